#pragma once

#include <string>

// The operating system's description (the toolkit's), in the system's narrow
// code page, as the application information sends it.
std::string OsDescriptionText();

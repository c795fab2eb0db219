#pragma once

// True while the maker's PC diagnostic application holds the interface: its
// single-instance lock "QV-734" exists in the private runtime folder.
bool IsPcApplicationRunning();

#pragma once

#include <functional>

class wxMenu;

// Calls after(id) each time one of the menu's items is chosen, once the
// toolkit has handled the choice its own way. wxGTK drops the choice, with no
// event, while a modal dialog runs and the menu's window is not a dialog: a
// tray menu's window never is.
void WatchMenuActivations(wxMenu& menu, const std::function<void(int id)>& after);

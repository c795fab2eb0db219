#pragma once

// The top-level windows mapped on the display from construction on, in the
// order the X server mapped them. Each client's requests are carried out in
// the order it made them, so this order holds however slowly the server
// maps and however late a test looks.
#include <string>
#include <vector>

struct _XDisplay;

class CWindowMapWatcher {
public:
    CWindowMapWatcher();
    ~CWindowMapWatcher();
    CWindowMapWatcher(const CWindowMapWatcher&) = delete;
    CWindowMapWatcher& operator=(const CWindowMapWatcher&) = delete;

    bool Watching() const { return m_display != nullptr; }

    // The ids, as xdotool writes them, of the windows mapped so far, menus
    // and tooltips (override-redirect windows) left out.
    std::vector<std::string> Mapped();

private:
    _XDisplay* m_display;
    std::vector<std::string> m_mapped;
};

#pragma once

#include <functional>

class wxTopLevelWindow;

// While it lives, the window manager's requests to close the window reach
// take before GTK sees them: GTK drops them while a modal dialog of the
// window's group holds its grab. A request that take returns true for goes
// no further.
class CCloseRequestWatch {
public:
    CCloseRequestWatch(wxTopLevelWindow& window, std::function<bool()> take);
    ~CCloseRequestWatch();
    CCloseRequestWatch(const CCloseRequestWatch&) = delete;
    CCloseRequestWatch& operator=(const CCloseRequestWatch&) = delete;

    // Whether a request came and take took it.
    bool Taken() const { return m_taken; }

private:
    friend struct SCloseRequestHandler;

    wxTopLevelWindow& m_window;
    std::function<bool()> m_take;
    bool m_taken = false;
};

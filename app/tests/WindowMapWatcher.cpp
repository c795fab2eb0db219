/*
 * Opens its own X connection and listens for substructure events on the root. Mapped drains
 * whatever is pending, appends the decimal id of each MapNotify window that isn't
 * override-redirect, and returns everything collected so far.
 */
#include "WindowMapWatcher.h"

#include <X11/Xlib.h>

CWindowMapWatcher::CWindowMapWatcher() : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        return;
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    XSync(m_display, False); // watching before the constructor returns
}

CWindowMapWatcher::~CWindowMapWatcher()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::vector<std::string> CWindowMapWatcher::Mapped()
{
    while (m_display && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
            m_mapped.push_back(std::to_string(event.xmap.window));
    }
    return m_mapped;
}

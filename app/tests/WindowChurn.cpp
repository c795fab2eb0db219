/*
 * A thread on its own X connection creates and destroys a 1x1 child of the root about every 4 ms,
 * counting each, until the destructor stops and joins it; with no display the thread just ends.
 */
#include "WindowChurn.h"

#include <X11/Xlib.h>

#include <chrono>

CWindowChurn::CWindowChurn() : m_thread(&CWindowChurn::Run, this) {}

CWindowChurn::~CWindowChurn()
{
    m_stop = true;
    m_thread.join();
}

void CWindowChurn::Run()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const Window root = DefaultRootWindow(display);
    while (!m_stop) {
        const Window window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        XDestroyWindow(display, window);
        XSync(display, False);
        ++m_windows;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
}

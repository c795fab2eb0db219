#include "InstanceWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

bool ReadUtf8Name(Display* d, Window w, std::string& name)
{
    const Atom netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, netWmName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) != Success)
        return false;
    const bool ok = data && type == utf8 && format == 8;
    if (ok)
        name.assign(reinterpret_cast<char*>(data), count);
    if (data)
        XFree(data);
    return ok;
}

bool TitleMatches(Display* d, Window w, const std::string& title)
{
    std::string name;
    if (ReadUtf8Name(d, w, name))
        return name == title;
    char* legacy = nullptr;
    if (XFetchName(d, w, &legacy) && legacy) {
        name = legacy;
        XFree(legacy);
        return name == title;
    }
    return false;
}

// Depth-first over the tree: window managers reparent top-level windows.
Window FindByTitle(Display* d, Window parent, const std::string& title, int depth)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (TitleMatches(d, children[i], title))
            found = children[i];
        else if (depth < 3)
            found = FindByTitle(d, children[i], title, depth + 1);
    }
    if (children)
        XFree(children);
    return found;
}

void Activate(Display* d, Window w)
{
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state != IsViewable)
        XMapRaised(d, w);
    XRaiseWindow(d, w);
    // Ask the window manager, if there is one, to bring it to the front.
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // from a pager: the request is the user's own
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
}

} // namespace

bool RaiseWindowByTitle(const wxString& title)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    const Window w = FindByTitle(display.get(), DefaultRootWindow(display.get()), title.utf8_string(), 0);
    if (!w)
        return false;
    Activate(display.get(), w);
    return true;
}

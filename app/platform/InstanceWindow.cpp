/*
 * Lets a second start of the program find the running program's window on X11 by its title and ask
 * it to show itself. In the running program, CInstanceWindow installs a GDK filter that catches
 * request messages sent to its window. From the event loop it then calls show and answers with its
 * own window id and the request's token. AskToShow, in the new process, opens its own display
 * connection and searches the window tree for matching titles. It sends each match a request
 * naming a fresh helper window, waits for an answer, and asks the window manager to activate the
 * window that answered.
 */
#include "InstanceWindow.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <poll.h>

namespace {

// The request and its answer share this type: data.l[0] is the sender's
// window (where the answer goes), data.l[1] a token the answer echoes.
constexpr const char* kShowRequestAtom = "_QV734WIFI_UTILITY_SHOW";

// Closes the display connection when the pointer goes out of scope, including on AskToShow's early
// returns.
struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Xlib's error handler is process-wide, and the default one ends the process:
// a window that goes away while it is looked at must not do that.
class CXErrorsIgnored {
public:
    explicit CXErrorsIgnored(Display* d) : m_display(d), m_previous(XSetErrorHandler(Ignore)) {}
    ~CXErrorsIgnored()
    {
        // Syncs before restoring the previous handler, so errors from requests still in flight
        // reach Ignore and not the previous handler.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    CXErrorsIgnored(const CXErrorsIgnored&) = delete;
    CXErrorsIgnored& operator=(const CXErrorsIgnored&) = delete;

private:
    static int Ignore(Display*, XErrorEvent*) { return 0; }
    Display* m_display;
    XErrorHandler m_previous;
};

// Reads at most 4096 32-bit units of _NET_WM_NAME. The read fails when the property is missing or
// is not 8-bit UTF8_STRING, and the returned data is freed in either case.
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

// Prefers the UTF-8 name and falls back to the older WM_NAME; either way the title must match
// exactly.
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
void FindByTitle(Display* d, Window parent, const std::string& title, int depth, std::vector<Window>& found)
{
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return;
    // A matching window is not searched below. Recursion stops once depth reaches 3, so windows up
    // to four levels below the root are examined.
    for (unsigned i = 0; i < count; ++i) {
        if (TitleMatches(d, children[i], title))
            found.push_back(children[i]);
        else if (depth < 3)
            FindByTitle(d, children[i], title, depth + 1, found);
    }
    if (children)
        XFree(children);
}

// Builds a 32-bit client message; the memset zeroes the unused data slots.
XEvent ClientMessage32(Window window, Atom type, long first, long second)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    return event;
}

// Asks the window manager, if there is one, to bring the window to the front;
// the source "pager" (2) marks the request as the user's own.
void RequestActivation(Display* d, Window w)
{
    // CurrentTime stands in for the timestamp of the user's action.
    XEvent event = ClientMessage32(w, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 2, CurrentTime);
    // Sent to the root window with these masks, where the window manager listens for such
    // requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(d);
}

// Reads events until one of the asked windows answers (its id, or 0 when the
// time runs out or every asked window has gone).
Window WaitForAnswer(Display* d, Window self, Atom atom, long token, std::vector<Window> asked, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so the total wait never exceeds timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!asked.empty()) {
        // Drains queued events before polling. DestroyNotify events arrive because AskToShow
        // selected StructureNotifyMask on each asked window.
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == DestroyNotify) {
                asked.erase(std::remove(asked.begin(), asked.end(), event.xdestroywindow.window), asked.end());
            } else if (event.type == ClientMessage && event.xclient.window == self &&
                       event.xclient.message_type == atom && event.xclient.format == 32 &&
                       event.xclient.data.l[1] == token) {
                const Window from = static_cast<Window>(event.xclient.data.l[0]);
                // Accepts only an asked window's answer, and only one carrying the token, so an
                // answer to an earlier request is ignored.
                if (std::find(asked.begin(), asked.end(), from) != asked.end())
                    return from;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || asked.empty())
            break;
        pollfd connection{ConnectionNumber(d), POLLIN, 0};
        // Waits at most a second per round for data on the connection: a 2500 ms timeout waits
        // 1000, 1000 and then 500 ms.
        poll(&connection, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
    return 0;
}

// Null when GDK is not running on X11.
GdkDisplay* ToolkitX11Display()
{
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

// Returns 0 when there is no window or when it is not an X11 window.
Window X11WindowOf(wxTopLevelWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkWindow* native = widget ? gtk_widget_get_window(widget) : nullptr;
    return native && GDK_IS_X11_WINDOW(native) ? gdk_x11_window_get_xid(native) : 0;
}

// Sees every X event. Only 32-bit client messages of the request type are taken and removed from
// the toolkit's handling; xclient.window is the window that was asked.
GdkFilterReturn FilterShowRequests(GdkXEvent* native, GdkEvent*, gpointer data)
{
    const XEvent* event = static_cast<const XEvent*>(native);
    auto* self = static_cast<CInstanceWindow*>(data);
    if (event->type != ClientMessage || event->xclient.format != 32 ||
        event->xclient.message_type != self->RequestAtom())
        return GDK_FILTER_CONTINUE;
    self->OnShowRequest(event->xclient.window, static_cast<unsigned long>(event->xclient.data.l[0]),
                        event->xclient.data.l[1]);
    return GDK_FILTER_REMOVE;
}

} // namespace

// m_requestAtom stays 0 off X, which tells the destructor that no filter was added.
CInstanceWindow::CInstanceWindow(wxTopLevelWindow* window, std::function<bool()> show)
    : m_window(window), m_show(std::move(show)), m_requestAtom(0)
{
    GdkDisplay* display = ToolkitX11Display();
    if (!display)
        return; // not on X: no later start can find the window either
    m_requestAtom = gdk_x11_get_xatom_by_name_for_display(display, kShowRequestAtom);
    gdk_window_add_filter(nullptr, FilterShowRequests, this);
}

CInstanceWindow::~CInstanceWindow()
{
    if (m_requestAtom)
        gdk_window_remove_filter(nullptr, FilterShowRequests, this);
}

void CInstanceWindow::OnShowRequest(unsigned long target, unsigned long requester, long token)
{
    // Requests aimed at other windows of this process are ignored.
    if (!m_window || target != X11WindowOf(m_window))
        return;
    // Shown from the event loop, not from inside the toolkit's event filter.
    CallAfter([this, requester, token] {
        // Answers only when show returns true; otherwise the asker waits out its timeout.
        if (m_show && m_show())
            Answer(requester, token);
    });
}

void CInstanceWindow::Answer(unsigned long requester, long token)
{
    GdkDisplay* display = ToolkitX11Display();
    const Window self = X11WindowOf(m_window);
    if (!display || !self)
        return;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The answer carries this window's id, which the asker checks against the windows it asked,
    // and the echoed token.
    XEvent answer = ClientMessage32(requester, m_requestAtom, static_cast<long>(self), token);
    // The requester may be gone already; that is no error of ours.
    gdk_x11_display_error_trap_push(display);
    XSendEvent(x, requester, False, NoEventMask, &answer);
    XFlush(x);
    gdk_x11_display_error_trap_pop_ignored(display);
}

bool CInstanceWindow::AskToShow(const wxString& title, int timeoutMs)
{
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return false;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    // Declared after display, so it is destroyed first and its XSync still has an open connection.
    CXErrorsIgnored ignored(d);

    std::vector<Window> asked;
    FindByTitle(d, root, title.utf8_string(), 0, asked);
    if (asked.empty())
        return false;

    const Atom atom = XInternAtom(d, kShowRequestAtom, False);
    // A 1x1 input-only window that serves only as the address for answers. Events sent with no
    // mask go to the window's creator, which here is this process.
    const Window self = XCreateWindow(d, root, 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0, nullptr);
    // Masked to 31 bits, so the token is never negative as a long.
    const long token = static_cast<long>(std::random_device{}() & 0x7fffffff);
    for (Window w : asked) {
        XSelectInput(d, w, StructureNotifyMask); // so that a window that goes ends the wait
        XEvent request = ClientMessage32(w, atom, static_cast<long>(self), token);
        XSendEvent(d, w, False, NoEventMask, &request);
    }
    // Flushes the requests and waits for them to be processed, so the StructureNotify selections
    // are in place before the wait begins.
    XSync(d, False);

    const Window answered = WaitForAnswer(d, self, atom, token, asked, timeoutMs);
    if (answered)
        RequestActivation(d, answered);
    // The helper window is destroyed either way; the result is true only when a window answered.
    XDestroyWindow(d, self);
    return answered != 0;
}

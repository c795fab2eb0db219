#include "CloseRequest.h"

#include <wx/toplevel.h>

#include <gtk/gtk.h>

// The window manager's close request reaches GTK as a delete event, made by
// GDK's own event filter, which runs before any filter of ours could: so the
// watch sees the toolkit's events before GTK's dispatch does.
struct SCloseRequestHandler {
    static void Handle(GdkEvent* event, gpointer data)
    {
        auto* watch = static_cast<CCloseRequestWatch*>(data);
        GtkWidget* widget = watch->m_window.GetHandle();
        if (event->type == GDK_DELETE && widget && event->any.window == gtk_widget_get_window(widget) &&
            watch->m_take()) {
            watch->m_taken = true;
            return;
        }
        gtk_main_do_event(event);
    }
    static void HandleAsGtk(GdkEvent* event, gpointer) { gtk_main_do_event(event); }
};

CCloseRequestWatch::CCloseRequestWatch(wxTopLevelWindow& window, std::function<bool()> take)
    : m_window(window), m_take(std::move(take))
{
    gdk_event_handler_set(&SCloseRequestHandler::Handle, this, nullptr);
}

CCloseRequestWatch::~CCloseRequestWatch()
{
    gdk_event_handler_set(&SCloseRequestHandler::HandleAsGtk, nullptr, nullptr);
}

/*
 * Works with the window's GTK property notifications. ListenToFrameExtents blocks or unblocks the
 * toolkit's own handler. WhenFrameExtentsChange connects another handler that calls a callback
 * whenever _NET_FRAME_EXTENTS gets a new value.
 */
#include "platform/FrameExtents.h"

#include <wx/toplevel.h>

#include <gtk/gtk.h>

namespace {

gboolean OnPropertyNotify(GtkWidget*, GdkEventProperty* event, gpointer data)
{
    // The atom is looked up once, on first use.
    static const GdkAtom extents = gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
    if (event->atom == extents && event->state == GDK_PROPERTY_NEW_VALUE)
        (*static_cast<std::function<void()>*>(data))();
    return FALSE; // others may want it too
}

// GLib calls this when the handler is disconnected, which frees the callback's heap copy.
void Release(gpointer data, GClosure*)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void ListenToFrameExtents(wxTopLevelWindow& window, bool listen)
{
    GtkWidget* widget = window.GetHandle();
    // Without a native window there is no handler to block.
    if (!widget)
        return;
    // The toolkit's handler is the one with the window as its data.
    const guint signal = g_signal_lookup("property-notify-event", GTK_TYPE_WIDGET);
    const auto mask = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    // Cast to the GTK class so that the pointer compared is the one the toolkit passed as data.
    void* data = static_cast<wxTopLevelWindowGTK*>(&window);
    if (listen)
        g_signal_handlers_unblock_matched(widget, mask, signal, 0, nullptr, nullptr, data);
    else
        g_signal_handlers_block_matched(widget, mask, signal, 0, nullptr, nullptr, data);
}

void WhenFrameExtentsChange(wxTopLevelWindow* window, std::function<void()> changed)
{
    GtkWidget* widget = window->GetHandle();
    // Without this event mask, the widget receives no property-notify events at all.
    gtk_widget_add_events(widget, GDK_PROPERTY_CHANGE_MASK);
    // Connected after the toolkit's own handler, which records the new extents.
    g_signal_connect_data(widget, "property-notify-event", G_CALLBACK(OnPropertyNotify),
                          new std::function<void()>(std::move(changed)), Release, GConnectFlags(0));
}

#include "FrameExtents.h"

#include <wx/toplevel.h>

#include <gtk/gtk.h>

void ListenToFrameExtents(wxTopLevelWindow& window, bool listen)
{
    GtkWidget* widget = window.GetHandle();
    if (!widget)
        return;
    // The toolkit's handler is the one with the window as its data.
    const guint signal = g_signal_lookup("property-notify-event", GTK_TYPE_WIDGET);
    const auto mask = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
    void* data = static_cast<wxTopLevelWindowGTK*>(&window);
    if (listen)
        g_signal_handlers_unblock_matched(widget, mask, signal, 0, nullptr, nullptr, data);
    else
        g_signal_handlers_block_matched(widget, mask, signal, 0, nullptr, nullptr, data);
}

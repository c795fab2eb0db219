/*
 * Hooks each menu item that has a native widget to a handler on its native activate signal. The
 * handler runs after the toolkit's own handler and calls the given function with the item's id.
 * Each connection owns a heap SWatch that holds a copy of the function and the id. FreeWatch
 * deletes that SWatch when the signal connection is destroyed.
 */
#include "MenuActivation.h"

#include <wx/menu.h>

#include <gtk/gtk.h>

namespace {

struct SWatch {
    // A copy of the caller's function, so it outlives the caller's own object for as long as the
    // connection lasts.
    std::function<void(int)> after;
    int id;
};

void OnActivate(GtkMenuItem*, gpointer data)
{
    const SWatch* watch = static_cast<const SWatch*>(data);
    watch->after(watch->id);
}

void FreeWatch(gpointer data, GClosure*)
{
    delete static_cast<SWatch*>(data);
}

} // namespace

void WatchMenuActivations(wxMenu& menu, const std::function<void(int id)>& after)
{
    for (wxMenuItem* item : menu.GetMenuItems()) {
        GtkWidget* widget = item->GetMenuItem();
        if (item->IsSeparator() || !widget)
            continue;
        // After the toolkit's own handler, which was connected when the item was added.
        g_signal_connect_data(widget, "activate", G_CALLBACK(OnActivate), new SWatch{after, item->GetId()},
                              FreeWatch, G_CONNECT_AFTER);
    }
}

/*
 * Tells whether GTK's current event is a pointer, touch or focus-change event.
 */
#include "FocusCause.h"

#include <gtk/gtk.h>

bool FocusFollowsPointerOrActivation()
{
    GdkEvent* event = gtk_get_current_event();
    if (!event)
        return false;
    bool follows = false;
    switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_FOCUS_CHANGE: // the window activated: its focused control regains the focus
        follows = true;
        break;
    default:
        break;
    }
    // gtk_get_current_event returns a copy, which must be freed here.
    gdk_event_free(event);
    return follows;
}

/*
 * Sends a notification through a replaceable sender kept in a function-local static, falling back
 * to wxNotificationMessage when no sender is set.
 */
#include "Notification.h"

#include <wx/notifmsg.h>

namespace {

NotificationSender& Sender()
{
    static NotificationSender sender;
    return sender;
}

} // namespace

void ShowNotification(const wxString& title, const wxString& text, int timeoutMs)
{
    if (Sender()) {
        Sender()(title, text, timeoutMs);
        return;
    }
    wxNotificationMessage message(title, text);
    // The timeout is rounded up to whole seconds: 1500 ms shows for 2 s, 1 ms for 1 s, and 0 for
    // 0.
    message.SetFlags(wxICON_INFORMATION);
    // The toolkit counts in whole seconds.
    message.Show((timeoutMs + 999) / 1000);
}

void SetNotificationSender(NotificationSender sender)
{
    Sender() = std::move(sender);
}

#pragma once

#include <wx/string.h>

#include <functional>

// The tray balloon: a desktop notification with the information icon.
void ShowNotification(const wxString& title, const wxString& text, int timeoutMs);

using NotificationSender = std::function<void(const wxString& title, const wxString& text, int timeoutMs)>;
// Replaces the desktop notification (tests); null restores it.
void SetNotificationSender(NotificationSender sender);

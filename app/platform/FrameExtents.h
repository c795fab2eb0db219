#pragma once

#include <functional>

class wxTopLevelWindow;

// Calls `changed` on the GUI thread each time the window manager tells how
// wide its frame around the window is (_NET_FRAME_EXTENTS), after the toolkit
// itself has taken the news in. Nothing happens without a window manager.
void WhenFrameExtentsChange(wxTopLevelWindow* window, std::function<void()> changed);

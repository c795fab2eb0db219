#pragma once

#include <functional>

class wxTopLevelWindow;

// Whether the toolkit takes note of the frame that the window manager draws
// around window. A window manager may clear the frame size of a window it
// lets go (openbox sets it to 0), and the toolkit would take those zeros as
// the frame of every window shown after it: the next one would come up in
// the screen's corner, its contents squeezed by the frame. So a hidden
// window stops listening. Calls pair up: one listen undoes one stop.
void ListenToFrameExtents(wxTopLevelWindow& window, bool listen);

// Calls `changed` on the GUI thread each time the window manager tells how
// wide its frame around the window is (_NET_FRAME_EXTENTS), after the toolkit
// itself has taken the news in. Nothing happens without a window manager.
void WhenFrameExtentsChange(wxTopLevelWindow* window, std::function<void()> changed);

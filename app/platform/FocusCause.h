#pragma once

// Whether the focus moving now follows the pointer (a button press or
// release, a touch) or the window's activation, rather than the keyboard or
// the program: judged by the event the toolkit is handling at the time.
bool FocusFollowsPointerOrActivation();

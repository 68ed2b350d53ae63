#pragma once
// The bar that upload progress is drawn on when nothing else has been made the active one: a
// progress bar of the key window itself (the app's terminal display draws that one).

// Main queue, at a request's start. When no bar is active and there is a key window, adds a
// bar to it, makes it the active one and shows it, as the request's start would have.
void useKeyWindowProgressBarIfNone();

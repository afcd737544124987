// The host's one full-screen window on the display server.
#pragma once

#include <cstdint>

extern uint32_t main_window;
extern uint32_t main_gc;
extern uint32_t previous_focus;

// Connects to the display server, hides the focused window and shows ours.
void open_host_window();
// Copies the whole screen buffer to the window, then asks for an e-ink print
// of the given rectangle only.
void update_screen(int x, int y, int width, int height);
// Destroys our window and GC, gives the screen back to the previous focus
// window and closes the connection.
void close_host_window();

// The host table `davok` that scripts reach the host through, and `print`,
// which writes to the debug log instead of standard output.
#pragma once

#include <cstdint>
#include <cstdio>

struct lua_State;

extern int quit_requested;      // set by post_quit and key 40; read by the main loop
extern uint32_t current_timer;  // the timer start_timer created last, 0 when none
extern FILE *debug_log;         // null until the first print that could open it

// Path of the debug log; set once at start-up, before any script runs.
extern char debug_log_path[256];

// Registers the debug-log writer as the global "print".
void install_print(lua_State *L);
// Builds the host table (screen image first) and stores it as global "davok".
void install_host_table(lua_State *L);

// The main loop: display events become calls of the script's
// davok_handle_event(0, code, value, 0) until the script or key 40 ends it.
#pragma once

#include <cstdint>

constexpr uint32_t kCodeKeyPress = 123;
constexpr uint32_t kCodeEndOfRun = 125;
constexpr uint32_t kCodeTimerOrExposure = 126;
constexpr uint32_t kQuitKey = 40;

// Calls the global davok_handle_event, looked up afresh, unprotected: a
// script error ends the process through the interpreter's panic function.
void call_event_function(uint32_t a, uint32_t code, uint32_t value, uint32_t d);

// Runs the loop, the last script call and the shutdown.  Returns the exit
// status of a normal end (0).
int run_main_loop();

// Start-up: signals, LED device, window, paths, interpreter, host table and
// the two scripts.
#pragma once

struct lua_State;

constexpr int kPathSize = 256;

extern lua_State *interpreter;
extern int led_fd;
extern char executable_path[kPathSize];
extern char executable_dir[kPathSize];
extern char script_path[kPathSize];
extern char script_dir[kPathSize];
extern char init_script_path[kPathSize];

// Reads DAVOK_ROOT (development and tests only): an absolute directory that
// stands in for "/mnt/davok/".  Unset: the fixed directory.  A value that is
// not absolute or does not fit the path buffers: an error line on standard
// error and false.
bool choose_root_directory();

// Everything before the main loop.  Returns false (after an error line) only
// when the interpreter cannot be created.
bool start_up();

// Loads and runs one script file in protected mode with a traceback; reports
// a failure on standard error.  0 when the chunk loaded and ran cleanly.
int run_script_file(const char *path);

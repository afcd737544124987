/*
 * Builds the global table davok through which scripts reach the host, and replaces print with a
 * writer to the debug log. Script numbers reach the host through int_arg; invalidate forwards a
 * rectangle to update_screen, while post_quit, start_timer and stop_timer only set quit_requested
 * or current_timer, or send the timer requests. The shell and socket entries are functions that do
 * nothing and return no values. install_host_table pushes the screen image first, so window_image
 * sits in the table beside the start-up path strings.
 */
#include "host_table.h"

#include <cmath>

extern "C" {
#include <lua.h>
}

#include "host_window.h"
#include "nxclient.h"
#include "startup.h"
#include "screen_image.h"

int quit_requested = 0;
uint32_t current_timer = 0;
FILE *debug_log = nullptr;
char debug_log_path[256];

namespace {

// A script argument as a 32-bit integer: the interpreter's number conversion
// (numeric strings count, anything else is 0), truncated toward zero, and
// cut to 32 bits when out of range (never undefined behaviour).
int32_t int_arg(lua_State *L, int index) {
    // Examples: 3.7 gives 3, -3.7 gives -3, NaN and infinities give 0, 4294967297 wraps to 1 and
    // 2147483648 to -2147483648.
    double d = std::trunc(static_cast<double>(lua_tonumber(L, index)));
    if (!std::isfinite(d)) return 0;
    if (d >= -2147483648.0 && d <= 2147483647.0) return static_cast<int32_t>(d);
    double m = std::fmod(d, 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

// Subtracts modulo 2^32 so edges far apart wrap instead of overflowing signed arithmetic; right 10
// and left -5 give 15.
int32_t difference(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int host_invalidate(lua_State *L) {
    int n = lua_gettop(L);
    // No argument or one argument repaints the whole screen; two, three or more than four
    // arguments do nothing. Four arguments are edges: left, top, right, bottom, turned into a
    // width and height.
    if (n == 0 || n == 1) {
        update_screen(0, 0, kScreenWidth, kScreenHeight);
    } else if (n == 4) {
        int32_t left = int_arg(L, 1), top = int_arg(L, 2);
        int32_t right = int_arg(L, 3), bottom = int_arg(L, 4);
        update_screen(left, top, difference(right, left), difference(bottom, top));
    }
    return 0;
}

int host_post_quit(lua_State *) {
    quit_requested = 1;
    return 0;
}

int host_start_timer(lua_State *L) {
    if (lua_gettop(L) < 2) return 0;
    // An earlier timer is not stopped; its identifier is simply forgotten.
    current_timer = nxCreateTimer(main_window, int_arg(L, 2));
    return 0;
}

int host_stop_timer(lua_State *L) {
    if (lua_gettop(L) < 1) return 0;
    // The argument is required but unused: the timer stopped is always the one start_timer created
    // last.
    nxDestroyTimer(current_timer);
    current_timer = 0;
    return 0;
}

int host_do_nothing(lua_State *) { return 0; }

int host_print(lua_State *L) {
    // A log that cannot be opened is skipped; the next call tries again.
    if (!debug_log) debug_log = std::fopen(debug_log_path, "w");
    if (!debug_log) return 0;
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        // lua_isstring is also true for numbers, which lua_tostring then prints in decimal.
        if (lua_isstring(L, i)) {
            std::fprintf(debug_log, ">> %s\n", lua_tostring(L, i));
        } else if (lua_isnil(L, i)) {
            std::fprintf(debug_log, ">> %s\n", "nil");
        } else if (lua_isboolean(L, i)) {
            std::fprintf(debug_log, ">> %s\n", lua_toboolean(L, i) ? "true" : "false");
        } else {
            // Tables, functions and other values print as their type name and address.
            std::fprintf(debug_log, ">> %s:%p\n", lua_typename(L, lua_type(L, i)), lua_topointer(L, i));
        }
    }
    // Flushed after each call so the file is current even if the process ends without closing it.
    std::fflush(debug_log);
    return 0;
}

// Both setters need the table at the top of the stack: the value is pushed, stored under name in
// the table at -2, and popped, leaving the table on top.
void set_function(lua_State *L, const char *name, lua_CFunction f) {
    lua_pushcfunction(L, f);
    lua_setfield(L, -2, name);
}

void set_string(lua_State *L, const char *name, const char *value) {
    lua_pushstring(L, value);
    lua_setfield(L, -2, name);
}

}  // namespace

void install_print(lua_State *L) {
    lua_pushcfunction(L, host_print);
    lua_setglobal(L, "print");
}

void install_host_table(lua_State *L) {
    lua_newtable(L);
    push_screen_image(L);
    set_string(L, "platform", "kolvar");
    set_function(L, "os_shell", host_do_nothing);
    set_function(L, "os_netConnect", host_do_nothing);
    set_function(L, "os_netDisconnect", host_do_nothing);
    set_function(L, "invalidate", host_invalidate);
    set_function(L, "post_quit", host_post_quit);
    set_function(L, "start_timer", host_start_timer);
    set_function(L, "stop_timer", host_stop_timer);
    set_function(L, "sent_socket_events", host_do_nothing);
    set_function(L, "sent_socket_read_events", host_do_nothing);
    set_function(L, "sent_socket_write_events", host_do_nothing);
    set_function(L, "stop_socket_events", host_do_nothing);
    set_string(L, "executable_path", executable_path);
    set_string(L, "executable_dir", executable_dir);
    set_string(L, "script_path", script_path);
    set_string(L, "script_dir", script_dir);
    set_string(L, "init_script_path", init_script_path);
    // lua_setglobal pops the table, leaving the stack as it was before install_host_table.
    lua_setglobal(L, "davok");
}

/*
 * Prepares everything the host needs before its main loop: it blocks every signal, opens the LED
 * device and the window, builds the fixed file paths under the root directory, creates the Lua
 * interpreter with its libraries, print and host table, and runs the init script and then the app
 * script. choose_root_directory must run before start_up, because join copies root_dir into each
 * path. run_script_file is the one way scripts are run: it puts a traceback handler under the
 * chunk and swaps the SIGINT disposition only around the protected call.
 */
#include "startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "host_table.h"
#include "host_window.h"
#include "interpreter.h"

lua_State *interpreter = nullptr;
int led_fd = -1;
char executable_path[kPathSize];
char executable_dir[kPathSize];
char script_path[kPathSize];
char script_dir[kPathSize];
char init_script_path[kPathSize];

namespace {

constexpr const char *kDefaultRoot = "/mnt/davok/";
constexpr const char *kLedDevice = "/dev/misc/s3c2410_led";
constexpr const char *kDebugLogName = "davok_debug.txt";  // the longest name under the root
constexpr const char *kProgramWord = "davok";

// The directory that holds the scripts and the debug log, ending in "/".
char root_dir[kPathSize];

void ignore_interrupt(int) {}
void ignore_termination(int) {}

// The root was checked to leave room for the longest name.
void join(char *dest, const char *name) {
    // No bounds check here; copying name_len + 1 bytes carries the terminator along.
    size_t root_len = std::strlen(root_dir), name_len = std::strlen(name);
    std::memcpy(dest, root_dir, root_len);
    std::memcpy(dest + root_len, name, name_len + 1);
}

// The hook removes itself before raising, so the error cannot trigger it again while the stack
// unwinds; luaL_error jumps back to the protected call.
void interrupt_hook(lua_State *L, lua_Debug *) {
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted!");
}

// With a count of 1 the hook fires at the very next instruction; restoring the default disposition
// lets a second SIGINT end the process.
void interrupt_handler(int sig) {
    signal(sig, SIG_DFL);
    lua_sethook(interpreter, interrupt_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

// Message handler for lua_pcall; level 2 starts the trace above this handler, and a missing
// debug.traceback leaves the message unchanged.
int add_traceback(lua_State *L) {
    if (!lua_isstring(L, 1)) return 1;  // tables, nil and the like pass unchanged
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

void report_error(lua_State *L) {
    const char *msg = lua_tostring(L, -1);
    if (!msg) msg = "(error object is not a string)";
    std::fprintf(stderr, "%s: ", kProgramWord);
    std::fprintf(stderr, "%s\n", msg);
    std::fflush(stderr);
}

}  // namespace

bool choose_root_directory() {
    const char *root = std::getenv("DAVOK_ROOT");
    if (!root) {
        std::snprintf(root_dir, sizeof root_dir, "%s", kDefaultRoot);
        return true;
    }
    if (root[0] != '/') {
        std::fprintf(stderr, "%s: DAVOK_ROOT must be an absolute directory: \"%s\"\n", kProgramWord, root);
        return false;
    }
    size_t len = std::strlen(root);
    // len is at least 1 because root[0] is '/'; for "/tmp/x" (6 characters, no slash) longest is 6
    // + 1 + 15 + 1 = 23, and with 256 the longest root without a slash is 239 characters.
    bool slash = root[len - 1] == '/';
    size_t longest = len + (slash ? 0 : 1) + std::strlen(kDebugLogName) + 1;
    if (longest > kPathSize) {
        std::fprintf(stderr, "%s: DAVOK_ROOT is too long: at most %zu characters fit\n", kProgramWord,
                     kPathSize - std::strlen(kDebugLogName) - 2);
        return false;
    }
    std::snprintf(root_dir, sizeof root_dir, "%s%s", root, slash ? "" : "/");
    return true;
}

int run_script_file(const char *path) {
    lua_State *L = interpreter;
    int status = luaL_loadfile(L, path);
    if (status == 0) {
        // The handler goes under the chunk so that pcall's error-function index is base, with the
        // chunk moved to base + 1.
        int base = lua_gettop(L);
        lua_pushcfunction(L, add_traceback);
        lua_insert(L, base);
        signal(SIGINT, interrupt_handler);
        status = lua_pcall(L, 0, 0, base);
        signal(SIGINT, SIG_DFL);
        lua_remove(L, base);
        // A full collection reclaims whatever the failed script left behind.
        if (status != 0) lua_gc(L, LUA_GCCOLLECT, 0);
    }
    // A failed load also leaves its message on top; a nil error object is not reported.
    if (status != 0 && !lua_isnil(L, -1)) {
        report_error(L);
        lua_pop(L, 1);
    }
    return status;
}

bool start_up() {
    // Every signal stays pending for the whole run; the handlers only matter
    // for the disposition changes around script runs.
    signal(SIGINT, ignore_interrupt);
    signal(SIGTERM, ignore_termination);
    signal(SIGQUIT, ignore_termination);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);

    // A failed open leaves -1.
    led_fd = open(kLedDevice, O_RDONLY);  // kept open, never used

    open_host_window();

    join(executable_path, "davok.exe.fb2");
    join(executable_dir, "");
    join(script_path, "app.lua");
    join(script_dir, "");
    join(init_script_path, "davok.lua");
    join(debug_log_path, kDebugLogName);

    interpreter = luaL_newstate();
    if (!interpreter) {
        std::fprintf(stderr, "%s: cannot create the Lua interpreter (out of memory)\n", kProgramWord);
        return false;
    }
    // The collector stays stopped while the libraries open and restarts afterwards.
    lua_gc(interpreter, LUA_GCSTOP, 0);
    davok_open_libs(interpreter);
    lua_gc(interpreter, LUA_GCRESTART, 0);

    install_print(interpreter);
    install_host_table(interpreter);

    // The app script runs only when the init script loaded and ran with status 0; script failures
    // never make start_up return false.
    if (run_script_file(init_script_path) == 0) run_script_file(script_path);
    return true;
}

/*
 * Runs the app after start-up: waits for display events one at a time, turns key presses, timers
 * and exposures into calls of the script's davok_handle_event, and ends once quit_requested is
 * set. A last end-of-run call follows, then the teardown: screen rows detached, interpreter
 * closed, screen image destroyed, window closed.
 */
#include "main_loop.h"

#include <cstdlib>

extern "C" {
#include <lua.h>
}

#include "host_table.h"
#include "host_window.h"
#include "nxclient.h"
#include "screen_image.h"
#include "startup.h"

namespace {

void handle_event(const NxEvent &ev) {
    switch (nxEventKind(&ev)) {
    case nx::EventKeyPress: {
        uint32_t key = nx::get16(ev.wire, nx::ev::key);
        call_event_function(0, kCodeKeyPress, key, 0);
        // The script handles key 40 first, so it sees the key before the loop ends.
        if (key == kQuitKey) quit_requested = 1;
        break;
    }
    case nx::EventTimer:
        call_event_function(0, kCodeTimerOrExposure, nx::get32(ev.wire, nx::ev::timerId), 0);
        break;
    case nx::EventExposure:
        update_screen(nx::get32s(ev.wire, nx::ev::expX), nx::get32s(ev.wire, nx::ev::expY),
                      nx::get32s(ev.wire, nx::ev::expW), nx::get32s(ev.wire, nx::ev::expH));
        // The timer code, carrying the word at the timer id's place: the x.
        call_event_function(0, kCodeTimerOrExposure, nx::get32(ev.wire, nx::ev::expX), 0);
        break;
    default:
        break;
    }
}

}  // namespace

void call_event_function(uint32_t a, uint32_t code, uint32_t value, uint32_t d) {
    lua_State *L = interpreter;
    lua_getfield(L, LUA_GLOBALSINDEX, "davok_handle_event");
    lua_pushnumber(L, a);
    lua_pushnumber(L, code);
    lua_pushnumber(L, value);
    lua_pushnumber(L, d);
    lua_call(L, 4, 0);
}

int run_main_loop() {
    update_screen(0, 0, kScreenWidth, kScreenHeight);
    // Cleared so that only a quit from an event handler or key 40 ends the loop.
    quit_requested = 0;  // a quit asked for at load time is forgotten
    NxEvent ev{};
    do {
        nxWaitEvent(&ev);
        handle_event(ev);
        // The payload of kinds 19 and 23 belongs to the receiver: us.
        int32_t kind = nxEventKind(&ev);
        if (kind == nx::EventData || kind == nx::EventBuffer) std::free(ev.payload);
        ev.payload = nullptr;
    } while (!quit_requested);
    call_event_function(0, kCodeEndOfRun, 0, 0);

    // Nulls the image's row pointers so that destroying the image does not free rows that live in
    // the static screen_buffer.
    detach_screen_rows();
    lua_close(interpreter);
    interpreter = nullptr;
    destroy_screen_image();
    close_host_window();
    return 0;
}

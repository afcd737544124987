/*
 * Keeps the host's single full-screen window and its GC, and the window that had focus before.
 * open_host_window hides that window, creates ours white with a black foreground, asks for its
 * events and gives it focus; update_screen sends the whole shared screen buffer and then prints
 * only the named rectangle; close_host_window undoes this, mapping and focusing the earlier window
 * again.
 */
#include "host_window.h"

#include "nxclient.h"
#include "screen_image.h"

uint32_t main_window = 0;
uint32_t main_gc = 0;
uint32_t previous_focus = 0;

namespace {
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
// Exposure (1), key press (8), kind 15 and timer (21).
constexpr uint32_t kEventMask = nx::eventMaskBit(nx::EventExposure) | nx::eventMaskBit(nx::EventKeyPress) |
                                nx::eventMaskBit(15) | nx::eventMaskBit(nx::EventTimer);
constexpr int kPixelType32 = 0;  // four bytes per pixel, sent as stored
}  // namespace

void open_host_window() {
    nxOpenConnection();  // a failed open shows at the first flush below
    previous_focus = nxGetFocus();
    nxUnmapWindow(previous_focus);
    main_window = nxCreateWindowEx(nx::kRootWindow, 0, 0, kScreenWidth, kScreenHeight, 0, kWhite, 0);
    main_gc = nxCreateGC();
    nxSetForeground(main_gc, kBlack);
    nxSetBackground(main_gc, kWhite);
    NxWindowProperties props{};
    props.flags = 1;
    props.props = 16;
    nxSetWindowProperties(main_window, &props);
    nxSelectEvents(main_window, kEventMask);
    nxMoveWindow(main_window, 0, 0);
    nxMapWindow(main_window);
    nxSetFocus(main_window);
}

void update_screen(int x, int y, int width, int height) {
    // The whole buffer goes every time, whatever the rectangle, so the window content stays
    // complete while the e-ink print covers only the named part.
    nxAreaEx(main_window, main_gc, 0, 0, kScreenWidth, kScreenHeight, screen_buffer, kPixelType32);
    GrPartialPrint_Teskel(x, y, width, height);
}

void close_host_window() {
    nxDestroyWindow(main_window);
    nxDestroyGC(main_gc);
    nxMapWindow(previous_focus);
    nxSetFocus(previous_focus);
    nxCloseConnection();
}

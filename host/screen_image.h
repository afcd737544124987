// The screen image: a libgd true-colour image whose rows are the host's
// static screen buffer, so gd drawing lands straight in the bytes that the
// host copies to its window.
#pragma once

#include <gd.h>

#include <cstdint>

#include "protocol.h"

struct lua_State;

constexpr int kScreenWidth = nx::kScreenWidth;
constexpr int kScreenHeight = nx::kScreenHeight;
constexpr int kScreenStride = kScreenWidth * 4;  // bytes per row

// 600 x 800 pixels in libgd's true-colour layout, zero (opaque black) at start.
extern int screen_buffer[kScreenHeight * kScreenWidth];

// The record built over screen_buffer, or null before it is built or when
// building it failed.
extern gdImagePtr screen_image;

// Builds the record over screen_buffer: every field is what libgd's own
// true-colour constructor gives a 600 x 800 image; only the rows differ.
// Null when an allocation fails.
gdImagePtr create_screen_image();

// Builds the screen image and stores it as field `window_image` of the table
// on top of the stack.  The image is pinned: the gd module never destroys it
// or replaces its rows, so scripts dropping it is harmless.
void push_screen_image(lua_State *L);

// Points every row at null, so that releasing the record cannot reach the
// static buffer.  Runs before the interpreter is closed.
void detach_screen_rows();

// Releases the record and its row array (rows must be detached first).
void destroy_screen_image();

// The font search of the gd text functions.
#pragma once

#include <cstddef>

// Searches for the first readable font file of name_list (names separated by
// ";") in the directories of GDFONTPATH (":"-separated, read at each call),
// or of ".:/ext2fs/root/fonts/truetype:/mnt/fonts/" when it is not set.  A
// name with "/" (or a drive prefix such as "c:/") is tried as a path first; a
// name with "." is tried as dir/name only; any other name as dir/name.ttf,
// .pfa, .pfb and .dfont in that order.  On success writes the path (always
// NUL-terminated) and returns true; candidates that do not fit path_size are
// skipped.
bool davok_find_font(const char *name_list, char *path, size_t path_size);

// The gd and gd2 image file formats, encoded and decoded here because the
// system's libgd is built without them.  Plain functions over gdImagePtr and
// byte buffers; nothing here touches Lua.
#pragma once

#include <cstddef>
#include <gd.h>

// Encoders return a malloc'd buffer (release with free()) and its size, or
// null when the image cannot be stored in the format (a side over 65535).

// .gd: signature, size, colour block, then the pixels row by row.
unsigned char *davok_gd_encode_gd(gdImagePtr im, size_t *size);

// .gd2: header, chunk index (compressed only), colour block, chunks.
// chunk_size 0 means 128, others are clamped to 64..4096; fmt 1 is raw, any
// other value compressed (zlib, one stream per chunk).
unsigned char *davok_gd_encode_gd2(gdImagePtr im, int chunk_size, int fmt, size_t *size);

// Decoders return a new image, or null for data that is not a well-formed
// file of the format (bad header, truncated colour block or .gd pixels,
// chunk index outside the data, chunk that does not decompress to its size).
gdImagePtr davok_gd_decode_gd(const unsigned char *data, size_t size);
gdImagePtr davok_gd_decode_gd2(const unsigned char *data, size_t size);

// The w x h region at (x, y) of a .gd2 file, as an image of the file's kind;
// pixels of the region outside the stored image stay 0.
gdImagePtr davok_gd_decode_gd2_part(const unsigned char *data, size_t size, int x, int y, int w,
                                    int h);

// Whole-file helpers.  read returns a malloc'd buffer or null; write returns
// false when the file cannot be created or fully written.
unsigned char *davok_gd_read_file(const char *path, size_t *size);
bool davok_gd_write_file(const char *path, const void *data, size_t size);

/*
 * Encodes and decodes the gd and gd2 image formats between libgd images and byte buffers, with
 * zlib for compressed gd2 chunks. Reader is a bounds-checked big-endian cursor over the input, and
 * Writer appends big-endian values to a growing vector. Decoders read the colour block into Colors
 * before the size is known, then create the image and copy the colours into it. Both gd2 entry
 * points share decode_gd2_region. Encoders build the whole file in a Writer, and release copies it
 * into a malloc'd buffer for the caller.
 */
#include "gd_formats.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

// Every integer in these files is big-endian: word = 16 bits, int = 32 bits.

namespace {

constexpr int gd_signature_palette = 0xFFFF;
constexpr int gd_signature_truecolor = 0xFFFE;
constexpr int gd2_fmt_raw = 1;
constexpr int gd2_fmt_compressed = 2;
constexpr int gd2_fmt_truecolor_raw = 3;
constexpr int gd2_fmt_truecolor_compressed = 4;
constexpr int gd2_header_size = 18;
constexpr int max_side = 0xFFFF;  // sides are stored in words

// Each read first checks the bytes left; on failure neither pos nor *v changes.
struct Reader {
  const unsigned char *data;
  size_t size;
  size_t pos;

  size_t left() const { return size - pos; }
  bool byte(int *v) {
    if (left() < 1) return false;
    *v = data[pos++];
    return true;
  }
  bool word(int *v) {
    if (left() < 2) return false;
    *v = (data[pos] << 8) | data[pos + 1];
    pos += 2;
    return true;
  }
  bool int32(int *v) {
    if (left() < 4) return false;
    // Built in unsigned arithmetic so no shift reaches the sign bit, then taken as signed: FF FF
    // FF FF gives -1.
    uint32_t u = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                 (uint32_t(data[pos + 2]) << 8) | uint32_t(data[pos + 3]);
    pos += 4;
    *v = static_cast<int32_t>(u);
    return true;
  }
};

// Same decoding as Reader::int32 but with no bounds check; the caller must know 4 bytes are
// readable.
int get_int_at(const unsigned char *p) {
  uint32_t u = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  return static_cast<int32_t>(u);
}

struct Writer {
  std::vector<unsigned char> out;

  void byte(int v) { out.push_back(static_cast<unsigned char>(v)); }
  // Only the low 16 bits are kept, because byte() truncates; callers keep sides within max_side.
  void word(int v) {
    byte(v >> 8);
    byte(v);
  }
  void int32(int v) {
    uint32_t u = static_cast<uint32_t>(v);
    byte(static_cast<int>(u >> 24));
    byte(static_cast<int>(u >> 16));
    byte(static_cast<int>(u >> 8));
    byte(static_cast<int>(u));
  }
  // Overwrites bytes already in out, so at + 4 must not pass out.size(); used to fill the gd2
  // chunk index reserved earlier.
  void int32_at(size_t at, int v) {
    uint32_t u = static_cast<uint32_t>(v);
    out[at] = static_cast<unsigned char>(u >> 24);
    out[at + 1] = static_cast<unsigned char>(u >> 16);
    out[at + 2] = static_cast<unsigned char>(u >> 8);
    out[at + 3] = static_cast<unsigned char>(u);
  }
};

// The colour block as read, before the image exists.
struct Colors {
  bool truecolor = false;
  int total = 0;
  int transparent = -1;
  // Four bytes per palette entry in red, green, blue, alpha order; the 1.x reader sets alpha to 0.
  unsigned char rgba[gdMaxColors][4] = {};
};

// gd 2.x colour block.
bool read_colors(Reader &r, Colors &c) {
  int tc;
  // A byte is never negative, so only values above 1 need rejecting.
  if (!r.byte(&tc) || tc > 1) return false;
  c.truecolor = tc == 1;
  // Truecolor blocks store no colour count, so total stays 0.
  if (!c.truecolor && (!r.word(&c.total) || c.total > gdMaxColors)) return false;
  if (!r.int32(&c.transparent)) return false;
  if (c.truecolor) return true;
  // A palette index outside the palette would be used by libgd to index its
  // colour arrays.
  if (c.transparent < -1 || c.transparent >= gdMaxColors) return false;
  // All gdMaxColors entries are stored whatever total says.
  if (r.left() < gdMaxColors * 4) return false;
  for (int i = 0; i < gdMaxColors; i++)
    for (int k = 0; k < 4; k++) c.rgba[i][k] = r.data[r.pos++];
  return true;
}

// gd 1.x colour block (old .gd files and version 1 .gd2 files): always a
// palette, transparent 257 means none, no alpha.
bool read_colors_1x(Reader &r, Colors &c) {
  c.truecolor = false;
  // total comes from one byte and transparent from one word, so neither can be negative and needs
  // no lower check.
  if (!r.byte(&c.total) || !r.word(&c.transparent)) return false;
  if (c.transparent == 257) c.transparent = -1;
  if (c.transparent >= gdMaxColors) return false;
  if (r.left() < gdMaxColors * 3) return false;
  for (int i = 0; i < gdMaxColors; i++) {
    for (int k = 0; k < 3; k++) c.rgba[i][k] = r.data[r.pos++];
    c.rgba[i][3] = 0;
  }
  return true;
}

gdImagePtr create_image(bool truecolor, int w, int h) {
  return truecolor ? gdImageCreateTrueColor(w, h) : gdImageCreate(w, h);
}

// Writes libgd's image fields directly. open marks the entries past total as free: with total 3,
// entries 0..2 get open 0 and the rest get 1.
void apply_colors(gdImagePtr im, const Colors &c) {
  im->transparent = c.transparent;
  if (c.truecolor) return;
  im->colorsTotal = c.total;
  for (int i = 0; i < gdMaxColors; i++) {
    im->red[i] = c.rgba[i][0];
    im->green[i] = c.rgba[i][1];
    im->blue[i] = c.rgba[i][2];
    im->alpha[i] = c.rgba[i][3];
    im->open[i] = i < c.total ? 0 : 1;
  }
}

// Always writes the 2.x layout, the one read_colors expects.
void write_colors(Writer &w, gdImagePtr im) {
  w.byte(im->trueColor ? 1 : 0);
  if (!im->trueColor) w.word(im->colorsTotal);
  w.int32(im->transparent);
  if (im->trueColor) return;
  for (int i = 0; i < gdMaxColors; i++) {
    w.byte(im->red[i]);
    w.byte(im->green[i]);
    w.byte(im->blue[i]);
    w.byte(im->alpha[i]);
  }
}

// An empty Writer still gets a 1-byte allocation, so the pointer is null only when malloc fails;
// the caller frees it.
unsigned char *release(Writer &w, size_t *size) {
  auto *buf = static_cast<unsigned char *>(std::malloc(w.out.empty() ? 1 : w.out.size()));
  if (buf == nullptr) return nullptr;
  if (!w.out.empty()) std::memcpy(buf, w.out.data(), w.out.size());
  *size = w.out.size();
  return buf;
}

struct Gd2Header {
  int version, sx, sy, cs, fmt, ncx, ncy;
  // Formats 2 and 4 are compressed, and formats 3 and 4 are truecolor.
  bool compressed() const { return fmt == gd2_fmt_compressed || fmt == gd2_fmt_truecolor_compressed; }
  bool truecolor() const { return fmt >= gd2_fmt_truecolor_raw; }
};

bool read_gd2_header(Reader &r, Gd2Header &h) {
  // The signature is checked at the start of the data, and pos is then set absolutely past it.
  if (r.left() < 4 || std::memcmp(r.data, "gd2\0", 4) != 0) return false;
  r.pos = 4;
  if (!r.word(&h.version) || !r.word(&h.sx) || !r.word(&h.sy) || !r.word(&h.cs) ||
      !r.word(&h.fmt) || !r.word(&h.ncx) || !r.word(&h.ncy))
    return false;
  if (h.version != 1 && h.version != 2) return false;
  // The same range the encoder clamps chunk sizes to.
  if (h.cs < 64 || h.cs > 4096) return false;
  if (h.fmt < gd2_fmt_raw || h.fmt > gd2_fmt_truecolor_compressed) return false;
  // Version 1 files can only hold palette images.
  if (h.version == 1 && h.truecolor()) return false;
  return true;
}

// Decodes the region (x0, y0, w, h) of a .gd2 file; the whole file when the
// region is the stored image.
gdImagePtr decode_gd2_region(const unsigned char *data, size_t size, bool whole, int x0, int y0,
                             int w, int h) {
  Reader r{data, size, 0};
  Gd2Header hd;
  if (!read_gd2_header(r, hd)) return nullptr;

  // Both factors are at most 65535, so the product fits even in 32 bits.
  const size_t nchunks = size_t(hd.ncx) * size_t(hd.ncy);
  const size_t index_pos = r.pos;
  if (hd.compressed()) {
    // Divides instead of multiplying nchunks by 8, so the comparison cannot overflow.
    if (r.left() / 8 < nchunks) return nullptr;
    r.pos += nchunks * 8;
  }
  Colors colors;
  if (!(hd.version == 2 ? read_colors(r, colors) : read_colors_1x(r, colors))) return nullptr;
  // The colour block must agree with the header's format, or later pixel reads would use the wrong
  // width.
  if (colors.truecolor != hd.truecolor()) return nullptr;

  if (whole) {
    x0 = 0;
    y0 = 0;
    w = hd.sx;
    h = hd.sy;
  }
  // For a part, the size is the caller's; any failure of libgd to create the image makes the
  // decode return null.
  gdImagePtr im = create_image(hd.truecolor(), w, h);
  if (im == nullptr) return nullptr;
  apply_colors(im, colors);

  const int bpp = hd.truecolor() ? 4 : 1;
  // Chunks past the image edge are empty; a header may name more of them.
  const int used_cx = std::min(hd.ncx, (hd.sx + hd.cs - 1) / hd.cs);
  const int used_cy = std::min(hd.ncy, (hd.sy + hd.cs - 1) / hd.cs);
  // Kept in 64 bits because x0 + w can exceed the range of int.
  const int64_t rx1 = int64_t(x0) + w, ry1 = int64_t(y0) + h;

  std::vector<unsigned char> chunk;
  // Sized for the largest chunk, which is smaller than cs when a side is: sx 100 with cs 128 gives
  // chunks 100 wide.
  if (hd.compressed()) chunk.resize(size_t(std::min(hd.cs, hd.sx)) * std::min(hd.cs, hd.sy) * bpp);
  size_t raw_pos = r.pos;

  for (int cy = 0; cy < used_cy; cy++) {
    const int ylo = cy * hd.cs, yhi = std::min(ylo + hd.cs, hd.sy);
    for (int cx = 0; cx < used_cx; cx++) {
      const int xlo = cx * hd.cs, xhi = std::min(xlo + hd.cs, hd.sx);
      const size_t cw = size_t(xhi - xlo), ch = size_t(yhi - ylo);
      const size_t nbytes = cw * ch * bpp;
      const unsigned char *src;
      size_t avail;
      if (hd.compressed()) {
        // Only chunks that overlap the region are decompressed.
        if (xhi <= x0 || xlo >= rx1 || yhi <= y0 || ylo >= ry1) continue;
        // Index entries are 8 bytes, offset then length, in row-major chunk order.
        const unsigned char *entry = data + index_pos + (size_t(cy) * size_t(hd.ncx) + size_t(cx)) * 8;
        const int offset = get_int_at(entry), length = get_int_at(entry + 4);
        // Starts as the buffer capacity; uncompress replaces it with the bytes produced, which
        // must equal nbytes exactly.
        uLongf out_len = nbytes;
        // offset is checked against size first, so size - offset cannot wrap around.
        if (offset < 0 || length < 0 || size_t(offset) > size || size_t(length) > size - size_t(offset) ||
            uncompress(chunk.data(), &out_len, data + offset, uLong(length)) != Z_OK || out_len != nbytes) {
          gdImageDestroy(im);
          return nullptr;
        }
        src = chunk.data();
        avail = nbytes;
      } else {
        // Raw chunks follow one another; data that ends early reads as 0,
        // which the new image already holds.
        if (raw_pos >= size) return im;
        src = data + raw_pos;
        avail = std::min(nbytes, size - raw_pos);
        // Advances by the full chunk size even when the data is short, so the next chunk sees
        // raw_pos >= size and returns.
        raw_pos += nbytes;
        // The skip comes after advancing, because each raw chunk's position depends on the sizes
        // of all chunks before it.
        if (xhi <= x0 || xlo >= rx1 || yhi <= y0 || ylo >= ry1) continue;
      }
      // The overlap of chunk and region in file coordinates; subtracting x0 and y0 below turns it
      // into image coordinates.
      const int ya = int(std::max<int64_t>(ylo, y0)), yb = int(std::min<int64_t>(yhi, ry1));
      const int xa = int(std::max<int64_t>(xlo, x0)), xb = int(std::min<int64_t>(xhi, rx1));
      for (int y = ya; y < yb; y++) {
        for (int x = xa; x < xb; x++) {
          const size_t at = (size_t(y - ylo) * cw + size_t(x - xlo)) * bpp;
          if (at + bpp > avail) continue;  // already 0
          if (bpp == 4)
            im->tpixels[y - y0][x - x0] = get_int_at(src + at);
          else
            im->pixels[y - y0][x - x0] = src[at];
        }
      }
    }
  }
  return im;
}

}  // namespace

unsigned char *davok_gd_encode_gd(gdImagePtr im, size_t *size) {
  if (im->sx > max_side || im->sy > max_side) return nullptr;
  Writer w;
  w.out.reserve(size_t(7 + 4 + 1024) + size_t(im->sx) * im->sy * (im->trueColor ? 4 : 1));
  w.word(im->trueColor ? gd_signature_truecolor : gd_signature_palette);
  w.word(im->sx);
  w.word(im->sy);
  write_colors(w, im);
  // Pixels row by row, one byte per palette index or four per truecolor pixel.
  for (int y = 0; y < im->sy; y++)
    for (int x = 0; x < im->sx; x++) {
      if (im->trueColor)
        w.int32(im->tpixels[y][x]);
      else
        w.byte(im->pixels[y][x]);
    }
  return release(w, size);
}

unsigned char *davok_gd_encode_gd2(gdImagePtr im, int chunk_size, int fmt, size_t *size) {
  if (im->sx > max_side || im->sy > max_side) return nullptr;
  // 0 gives 128, 10 gives 64 and 5000 gives 4096.
  const int cs = chunk_size == 0 ? 128 : std::clamp(chunk_size, 64, 4096);
  const bool compressed = fmt != gd2_fmt_raw;
  // For example a compressed truecolor image gets 2 + 2 = 4.
  const int file_fmt = (compressed ? gd2_fmt_compressed : gd2_fmt_raw) + (im->trueColor ? 2 : 0);
  // One more chunk column and row than needed when a side is a multiple of
  // the chunk size, as files of this format have always been written.
  const int ncx = im->sx / cs + 1, ncy = im->sy / cs + 1;
  const int bpp = im->trueColor ? 4 : 1;

  Writer w;
  w.byte('g');
  w.byte('d');
  w.byte('2');
  w.byte(0);
  w.word(2);
  w.word(im->sx);
  w.word(im->sy);
  w.word(cs);
  w.word(file_fmt);
  w.word(ncx);
  w.word(ncy);
  const size_t index_pos = w.out.size();
  // The index is reserved zero-filled here and each entry is filled by int32_at once its chunk has
  // been compressed.
  if (compressed) w.out.resize(index_pos + size_t(ncx) * ncy * 8);
  write_colors(w, im);

  std::vector<unsigned char> chunk(size_t(cs) * cs * bpp);
  // compressBound of the largest chunk, so compress has room for any chunk.
  std::vector<unsigned char> packed(compressBound(uLong(chunk.size())));
  for (int cy = 0; cy < ncy; cy++) {
    const int ylo = cy * cs, yhi = std::min(ylo + cs, im->sy);
    for (int cx = 0; cx < ncx; cx++) {
      const int xlo = cx * cs, xhi = std::min(xlo + cs, im->sx);
      size_t n = 0;
      for (int y = ylo; y < yhi; y++)
        for (int x = xlo; x < xhi; x++) {
          if (im->trueColor) {
            const uint32_t p = static_cast<uint32_t>(im->tpixels[y][x]);
            chunk[n++] = static_cast<unsigned char>(p >> 24);
            chunk[n++] = static_cast<unsigned char>(p >> 16);
            chunk[n++] = static_cast<unsigned char>(p >> 8);
            chunk[n++] = static_cast<unsigned char>(p);
          } else {
            chunk[n++] = im->pixels[y][x];
          }
        }
      // Only n bytes are copied, since edge chunks are smaller than cs by cs.
      if (!compressed) {
        w.out.insert(w.out.end(), chunk.begin(), chunk.begin() + long(n));
        continue;
      }
      uLongf packed_len = uLongf(packed.size());
      // Empty chunks (n = 0) still get a short zlib stream and an index entry.
      if (compress(packed.data(), &packed_len, chunk.data(), uLong(n)) != Z_OK) return nullptr;
      // Offsets are 32-bit signed ints in the file.
      if (w.out.size() + packed_len > size_t(INT32_MAX)) return nullptr;
      const size_t entry = index_pos + size_t(cy * ncx + cx) * 8;
      // The offset is absolute from the start of the file, as decode_gd2_region reads it.
      w.int32_at(entry, int(w.out.size()));
      w.int32_at(entry + 4, int(packed_len));
      w.out.insert(w.out.end(), packed.begin(), packed.begin() + long(packed_len));
    }
  }
  return release(w, size);
}

gdImagePtr davok_gd_decode_gd(const unsigned char *data, size_t size) {
  Reader r{data, size, 0};
  int first, w, h;
  Colors colors;
  bool truecolor = false;
  if (!r.word(&first)) return nullptr;
  if (first == gd_signature_palette || first == gd_signature_truecolor) {
    truecolor = first == gd_signature_truecolor;
    // The 2.x colour block's truecolor byte must agree with the signature.
    if (!r.word(&w) || !r.word(&h) || !read_colors(r, colors) || colors.truecolor != truecolor)
      return nullptr;
  } else {
    // gd 1.x: no signature, the first word is the width.
    w = first;
    // Always a palette image; a 1.x width of 65534 or 65535 would be taken as a signature instead.
    if (!r.word(&h) || !read_colors_1x(r, colors)) return nullptr;
  }
  const size_t bpp = truecolor ? 4 : 1;
  // Checks that the pixels fit before allocating, dividing to avoid overflow: w 10, h 5 and bpp 4
  // need at least 200 bytes left. With w 0 it divides by 1, and any h passes.
  if (r.left() / bpp / (w ? size_t(w) : 1) < size_t(h)) return nullptr;
  gdImagePtr im = create_image(truecolor, w, h);
  if (im == nullptr) return nullptr;
  apply_colors(im, colors);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      if (truecolor) {
        im->tpixels[y][x] = get_int_at(data + r.pos);
        r.pos += 4;
      } else {
        im->pixels[y][x] = data[r.pos++];
      }
    }
  return im;
}

gdImagePtr davok_gd_decode_gd2(const unsigned char *data, size_t size) {
  // With whole set, the zero region arguments are replaced by the stored size.
  return decode_gd2_region(data, size, true, 0, 0, 0, 0);
}

gdImagePtr davok_gd_decode_gd2_part(const unsigned char *data, size_t size, int x, int y, int w,
                                    int h) {
  return decode_gd2_region(data, size, false, x, y, w, h);
}

unsigned char *davok_gd_read_file(const char *path, size_t *size) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  struct stat st;
  // Only regular files: a device such as /dev/zero would never end.
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  // The size is taken once from fstat, and fread must then return exactly that many bytes, or the
  // read fails.
  const size_t n = size_t(st.st_size);
  // An empty file still gets a 1-byte allocation, so the result is non-null.
  auto *buf = static_cast<unsigned char *>(std::malloc(n ? n : 1));
  if (buf == nullptr || std::fread(buf, 1, n, f) != n) {
    std::free(buf);
    std::fclose(f);
    return nullptr;
  }
  std::fclose(f);
  *size = n;
  return buf;
}

bool davok_gd_write_file(const char *path, const void *data, size_t size) {
  FILE *f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  // fclose is always called, and its result is checked too, since buffered data may only fail to
  // write when it is flushed.
  return std::fclose(f) == 0 && written;
}

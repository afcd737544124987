// PNG screenshots of the panel, and reading the expected screenshots.
#include <png.h>

#include <cstring>

#include "emulator.h"

namespace emu {

// libpng's write callback: png_get_io_ptr gives back the vector that encodeGrayPng registered with
// png_set_write_fn, and each chunk of encoded bytes is appended to it, so the vector ends up
// holding the whole file.
static void appendToVector(png_structp png, png_bytep data, png_size_t n) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// The viewer encodes the panel after every change: fast zlib settings and
// the Sub filter, which suit the panel's long runs of one gray.
bool encodeGrayPng(const uint8_t *gray, int w, int h, std::vector<uint8_t> &out) {
    // Cleared first so that a reused vector never holds old bytes in front of the new file.
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp returns nonzero when a later libpng call fails and jumps back here, so every failure
    // frees both structs and leaves out empty before returning false.
    if (!info || setjmp(png_jmpbuf(png))) {
        // libpng reports errors by longjmp; nothing here has a destructor to skip.
        png_destroy_write_struct(&png, &info);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, appendToVector, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    // Rows are read at a stride of exactly w bytes, so gray must hold w*h bytes with no padding
    // between rows.
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(gray + size_t(y) * size_t(w)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

static bool writeFile(const char *path, const uint8_t *px, int w, int h, uint32_t format, int channels) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = format;
    // The row stride is w*channels, so px must be tightly packed rows; libpng returns nonzero on
    // success.
    bool ok = png_image_write_to_file(&img, path, 0, px, w * channels, nullptr) != 0;
    png_image_free(&img);
    return ok;
}

bool writeGrayPng(const char *path, const uint8_t *gray, int w, int h) {
    return writeFile(path, gray, w, h, PNG_FORMAT_GRAY, 1);
}

bool writeRgbPng(const char *path, const uint8_t *rgb, int w, int h) {
    return writeFile(path, rgb, w, h, PNG_FORMAT_RGB, 3);
}

bool readGrayPng(const char *path, std::vector<uint8_t> &gray, int &w, int &h, std::string &err) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path)) {
        err = img.message;
        return false;
    }
    // Setting the format after begin_read makes libpng convert whatever the file holds to one byte
    // of gray per pixel, which is why the buffer is sized w*h and read with a stride of w.
    img.format = PNG_FORMAT_GRAY;
    w = int(img.width);
    h = int(img.height);
    gray.assign(size_t(w) * size_t(h), 0);
    if (!png_image_finish_read(&img, nullptr, gray.data(), w, nullptr)) {
        // img.message carries libpng's own text for the failure; the caller gets it through err.
        err = img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

}  // namespace emu

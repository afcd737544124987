// PNG screenshots of the panel, and reading the expected screenshots.
#include <png.h>

#include <cstring>

#include "emulator.h"

namespace emu {

bool encodeGrayPng(const uint8_t *gray, int w, int h, std::vector<uint8_t> &out) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(img, size, 0, gray, w, nullptr)) return false;
    out.resize(size);
    bool ok = png_image_write_to_memory(&img, out.data(), &size, 0, gray, w, nullptr) != 0;
    out.resize(ok ? size : 0);
    png_image_free(&img);
    return ok;
}

static bool writeFile(const char *path, const uint8_t *px, int w, int h, uint32_t format, int channels) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = format;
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
    img.format = PNG_FORMAT_GRAY;
    w = int(img.width);
    h = int(img.height);
    gray.assign(size_t(w) * size_t(h), 0);
    if (!png_image_finish_read(&img, nullptr, gray.data(), w, nullptr)) {
        err = img.message;
        png_image_free(&img);
        return false;
    }
    return true;
}

}  // namespace emu

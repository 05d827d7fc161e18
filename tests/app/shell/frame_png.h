// A frame of 5-5-5 pixels, rows top to bottom, and its PNG file: what the
// display dumps, what the golden images hold, what the tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tmem.h"
#include "platform/display.h"

namespace framepng {

struct frame {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;  // 5-5-5
    bool operator==(const frame&) const = default;
    uint16_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// False when the file is missing or no PNG.
inline bool read_frame(const std::string& path, frame* f) {
    tfs_image img{nullptr, TFS_PIXEL_RGB555, 0, 0};
    if (tfs_load_png(nullptr, path.c_str(), 0, &img) != 0) return false;
    auto* p = static_cast<const uint16_t*>(img.pixels);
    f->width = img.width;
    f->height = img.height;
    f->pixels.assign(p, p + size_t(img.width) * size_t(img.height));
    tmem_free(img.pixels);
    return true;
}

inline bool write_frame(const std::string& path, const frame& f) {
    return !f.pixels.empty() && plat_display_write_png(path.c_str(), f.pixels.data(), f.width, f.height, f.width) == 0;
}

}  // namespace framepng

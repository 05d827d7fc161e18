// Shared body of the image-loader fuzz targets: the input is a file in
// memory, loaded once in every pixel format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/codecs/image/tfs_image.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

using image_loader = int (*)(void* user, const char* name, int fd, tfs_image* image);

inline int image_fuzz_one(image_loader load, const uint8_t* data, size_t size) {
    static bool quiet = (tlog_disable(1, 1), true);
    (void)quiet;
    if (size > (1u << 24)) return 0;
    void* block = tmem_new(static_cast<uint32_t>(size ? size : 1), "fuzz");
    if (!block) return 0;
    if (size) std::memcpy(block, data, size);
    for (int format = 0; format < 3; format++) {
        int fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(size));
        tfs_image img = {nullptr, format, 0, 0};
        load(nullptr, nullptr, fd, &img);
        tmem_free(img.pixels);  // also a picture loaded in part
        tfs_close(fd);
    }
    tmem_free(block);
    return 0;
}

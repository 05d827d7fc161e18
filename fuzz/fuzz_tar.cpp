// TAR member reading over arbitrary archive bytes held in a memory file.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        tmem_global_init();
        tfs_global_init();
        return true;
    }();
    (void)ready;
    if (size > (1u << 24)) return 0;
    void* block = tmem_new(uint32_t(size), "fuzz_tar");
    if (!block) return 0;
    if (size) memcpy(block, data, size);
    int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
    if (!fd) {
        tmem_free(block);
        return 0;
    }
    // The first header's own name reaches the matching path; the others
    // walk the whole archive.
    std::string first(reinterpret_cast<const char*>(data), size < 100 ? size : 100);
    first = first.c_str();
    for (const std::string& name : {first, std::string("a.bin"), std::string("missing")}) {
        int m = tfs_open_tar_member(fd, name.c_str());
        if (!m) continue;
        uint8_t buf[256];
        while (tfs_read(buf, 1, sizeof buf, m) > 0) {
        }
        tfs_close(m);
    }
    tfs_close(fd);
    tmem_free(block);
    return 0;
}

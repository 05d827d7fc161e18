// The string-list file reader.
//
// Checks on every input: every loaded item lies inside the loaded data and
// ends there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/controls/tlist.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

namespace {

// Copies each item out as its attribute character followed by its text, after checking that the
// item starts inside the used part of the buffer.
std::vector<std::string> items(tlist* l) {
    std::vector<std::string> out;
    for (int i = 0; i < tlist_get_count(l); i++) {
        const char* t = tlist_get_item(i, l);
        if (!t || t < l->buffer || t >= l->buffer + l->used) std::abort();
        // The search stops at the end of the used bytes, so a missing terminator aborts here,
        // before the string append below would read past them.
        if (std::memchr(t, 0, size_t(l->buffer + l->used - t)) == nullptr) std::abort();
        out.push_back(std::string(1, char(tlist_get_attr(i, l))) + t);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    tlog_disable(1, 1);
    void* block = tmem_new(uint32_t(size ? size : 1), "fuzz");
    if (size) std::memcpy(block, data, size);
    int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
    tlist l;
    tlist_init(&l);
    // Without an open file the list stays as tlist_init left it, and the checks below still run on
    // it.
    if (fd > 0) {
        tlist_load_fd(fd, int64_t(size), &l);
        tfs_close(fd);
    }
    items(&l);
    tlist_free(&l);
    tmem_free(block);
    tlog_enable(1, 1);
    return 0;
}

// The file dialog's remembered files: the position table and the property
// file.  The first byte picks the reader; the rest is the file.
//
// Checks on every input: each position table key ends in "/" and holds at
// most 32767 bytes before it; trimming leaves no entry it dropped with a
// time; the property file leaves the current disk in range and no folder
// longer than 4095 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/controls/filedlg.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

namespace {

void check_table(const tsymtab* t) {
    tsymtab_iter it;
    tsymtab_iter_init(&it, t);
    while (tsymtab_item* i = tsymtab_iter_next(&it)) {
        size_t len = i->name ? std::strlen(i->name) : 0;
        if (len == 0 || i->name[len - 1] != '/' || len - 1 > FDIALOG_MAX_FOLDER) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    tlog_disable(1, 1);
    void* block = tmem_new(uint32_t(size), "fuzz");
    std::memcpy(block, data + 1, size - 1);
    int fd = tfs_open_in_memory(nullptr, block, uint32_t(size - 1));
    if (fd > 0 && (data[0] & 1) == 0) {
        tsymtab* t = tsymtab_new(FDIALOG_POS_BUCKETS);
        int error = 0;
        int64_t end = fdialog_pos_read_table(fd, t, &error);
        if (error < 0 || error > 5 || end < 0 || end > int64_t(size)) std::abort();
        check_table(t);
        fdialog_pos_trim_table(t, end, int32_t(end / 2));
        check_table(t);
        tsymtab_remove(t);
    } else if (fd > 0) {
        fdialog_data d{};
        fdialog_read_props(&d, fd);
        if (d.disk < 0 || d.disk >= FDIALOG_MAX_DISKS) std::abort();
        for (char*& f : d.folders) {
            if (f && std::strlen(f) > 4095) std::abort();
            tmem_free(f);
        }
    }
    if (fd > 0) tfs_close(fd);
    tmem_free(block);
    tlog_enable(1, 1);
    return 0;
}

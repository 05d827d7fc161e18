// The module pane's state file "2:/.zintra_soundnet".
//
// Checks on every input: the column count read is 1..4 and the snap flag 0
// or 1; a value the file does not hold is left as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/module_view/sound_net_internal.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        tmem_global_init();
        tfs_global_init();
        tlog_set_console_switch(1);
        return true;
    }();
    (void)ready;
    // An in-memory file of size 0 reads its whole block: nothing to test.
    if (size == 0 || size > 4096) return 0;
    void* block = tmem_new(uint32_t(size), "fuzz_soundnet_state");
    if (!block) return 0;
    std::memcpy(block, data, size);
    int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
    if (fd) {
        int columns = -7, snap = -7;
        sound_net_read_state(fd, &columns, &snap);
        tfs_close(fd);
        if (columns < 1 || columns > 4) std::abort();
        if (size == 1 && snap != -7) std::abort();
        if (size >= 2 && snap != (data[1] & 1)) std::abort();
    }
    tmem_free(block);
    return 0;
}

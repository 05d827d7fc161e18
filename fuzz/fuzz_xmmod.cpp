// Tracker song reader over arbitrary bytes: the XM or MOD reader, each
// instrument written as XI, and the song imported as a whole project and
// merged into it again.
#include <vector>

#include "files_fuzz.h"
#include "synth/project/zintra_xm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    fuzz_memory_file(data, size, [&](int fd) {
        xm_song* song = xm_load_song(fd);
        if (!song) return;
        for (int i = 0; i < XM_MAX_INSTRUMENTS; i++) {
            const uint32_t n = xm_instrument_file_size(i, song);
            if (!n) continue;
            void* block = tmem_new(n, "fuzz_xmmod");
            const int out = block ? tfs_open_in_memory(nullptr, block, n) : 0;
            if (out) {
                xm_save_instrument(out, i, song);
                block = tfs_get_data(out);
                tfs_close(out);
            }
            tmem_free(block);
        }
        xm_remove_song(song);
        zintra_load_proj_from_fd(fd, 0, e);
        zintra_load_proj_from_fd(fd, ZINTRA_LOAD_PATTERNS, e);
    });
    return 0;
}

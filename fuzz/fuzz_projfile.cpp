// Project reader over arbitrary bytes: a full load, then a merge of the
// same bytes into what loaded, the song's length as the export and the
// window take it (patterns may lie anywhere on the timeline), then a save
// of the result.  Only inputs
// with the project magic go in: the reader hands anything else to the
// MIDI and tracker imports, which fuzz_midi and fuzz_xmmod drive (the MOD
// reader takes almost any bytes, and its songs' samples made most of the
// time here).
#include "files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static constexpr uint8_t magic[8] = {'Z', 'N', 'T', 'R', 0, 0, 0, 0};
    if (size < sizeof magic || std::memcmp(data, magic, sizeof magic) != 0) return 0;
    zintra_engine* e = fuzz_engine();
    fuzz_memory_file(data, size, [&](int fd) {
        zintra_load_proj_from_fd(fd, 0, e);
        zintra_load_proj_from_fd(fd, ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS, e);
    });
    (void)zintra_get_proj_frames_uncapped(e);
    void* out = tmem_new(16, "fuzz_projfile");
    int fd = tfs_open_in_memory(nullptr, out, 0);
    if (fd) {
        zintra_save_proj_to_fd(fd, ZINTRA_SAVE_TRIM, e);
        out = tfs_get_data(fd);
        tfs_close(fd);
    }
    tmem_free(out);
    return 0;
}

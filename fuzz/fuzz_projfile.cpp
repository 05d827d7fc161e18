// Project reader over arbitrary bytes: a full load, then a merge of the
// same bytes into what loaded, then a save of the result.
#include "files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    fuzz_memory_file(data, size, [&](int fd) {
        zintra_load_proj_from_fd(fd, 0, e);
        zintra_load_proj_from_fd(fd, ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_KEEP_NEW_FLAGS, e);
    });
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

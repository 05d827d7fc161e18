// Module-file reader over arbitrary bytes, plain and restoring links.
#include "files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    fuzz_memory_file(data, size, [&](int fd) {
        int a = zintra_load_module_from_fd(-1, 10, 20, 1, fd, ZINTRA_MODLOAD_CLEAR_MSB, e);
        // The first load has moved the read position; the second must start from the same bytes.
        tfs_rewind(fd);
        int b = zintra_load_module_from_fd(-1, 0, 0, 0, fd, ZINTRA_MODLOAD_RESTORE, e);
        // The engine outlives this input, so modules left in its net would pile up.
        if (b > 0) tembra_remove_module(b, e->net);
        if (a > 0) tembra_remove_module(a, e->net);
    });
    return 0;
}

// The engine clipboard.  This platform offers no system clipboard: a copy
// reads the file it is given and hands it nowhere, a paste finds nothing.
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"

int tclipboard_copy(void*, const char* name, int) {
    int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return -1;
    int64_t size = tfs_get_fd_file_size(fd);
    if (size > 0 && size < int64_t(UINT32_MAX) - 64) {
        void* block = tmem_new(uint32_t(size), "tclipboard_copy");
        if (block) tfs_read(block, 1, size_t(size), fd);
        tmem_free(block);
    }
    tfs_close(fd);
    return -1;
}

char* tclipboard_paste(void*, int, int) { return nullptr; }

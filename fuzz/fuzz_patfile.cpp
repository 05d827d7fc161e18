// Pattern-data reader over arbitrary bytes (it reads by file name).
#include <string>
#include <unistd.h>

#include "files_fuzz.h"

// Loads the input as a pattern through a scratch file and traps unless the returned block holds
// exactly tracks * lines events; a null result counts as a refusal and passes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine();
    static const std::string path = fuzz_scratch_file("fuzz_patfile", ".zinpat");
    int fd = tfs_open(nullptr, path.c_str(), "wb");
    if (!fd) return 0;
    tfs_write(data, 1, size, fd);
    tfs_close(fd);
    int tracks = 0, lines = 0;
    zintra_pattern_event* ev = zintra_load_pattern_from_file(path.c_str(), &tracks, &lines);
    if (ev && tmem_get_size(ev) != uint32_t(tracks) * uint32_t(lines) * sizeof(zintra_pattern_event)) __builtin_trap();
    tmem_free(ev);
    return 0;
}

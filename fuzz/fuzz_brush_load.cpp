// Brush loading from arbitrary pattern-data files: whatever the file holds,
// the brush keeps to 32 tracks, its lines fit its block, and a refused file
// leaves the brush as it was.
#include <string>

#include "app/core/brush.h"
#include "files_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine();
    static const std::string path = fuzz_scratch_file("fuzz_brush", ".zinpat");
    int fd = tfs_open(nullptr, path.c_str(), "wb");
    if (!fd) return 0;
    tfs_write(data, 1, size, fd);
    tfs_close(fd);
    zintra_brush b{};
    if (zintra_brush_resize(&b, 1, 1) != 0) return 0;
    brush_event(&b, 0, 0)->note = 77;
    int r = zintra_brush_load_file(&b, path.c_str());
    if (b.tracks < 0 || b.tracks > BRUSH_LINE_EVENTS || b.lines < 1 || b.lines > b.alloc_lines) __builtin_trap();
    if (uint64_t(b.alloc_lines) * BRUSH_LINE_BYTES > tmem_get_size(b.events)) __builtin_trap();
    if (r != 0 && (b.tracks != 1 || b.lines != 1 || brush_event(&b, 0, 0)->note != 77)) __builtin_trap();
    if (r == 0 && b.tracks > 0) {
        // What was read saves and reads back alike.
        std::string back = path + ".back";
        zintra_brush c{};
        if (zintra_brush_save(&b, back.c_str()) != 0 || zintra_brush_load_file(&c, back.c_str()) != 0 ||
            c.tracks != b.tracks || c.lines != b.lines)
            __builtin_trap();
        tmem_free(c.events);
        tfs_remove_file(back.c_str());
    }
    tmem_free(b.events);
    tfs_remove_file(path.c_str());
    return 0;
}

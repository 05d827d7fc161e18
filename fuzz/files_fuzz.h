// Shared set-up of the project-file fuzz targets: one engine that renders
// nothing, and the input held in a memory file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra_files.h"

// The engine is closed at exit, before the static objects of the libraries
// go: a worker thread its modules started (a Sampler's recording worker)
// would otherwise run on into them.
inline zintra_engine* fuzz_engine() {
    static zintra_engine* e = [] {
        tmem_global_init();
        tfs_global_init();
        tlog_set_console_switch(1);
        zintra_global_init();
        auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "fuzz"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_MIDI, 44100, nullptr, nullptr,
                           nullptr, nullptr, x);
        return x;
    }();
    static const int closed_at_exit = std::atexit([] { zintra_engine_deinit(e); });
    (void)closed_at_exit;
    return e;
}

template <class F>
int fuzz_memory_file(const uint8_t* data, size_t size, F fn) {
    if (size > (1u << 22)) return 0;
    void* block = tmem_new(uint32_t(size ? size : 1), "fuzz_files");
    if (!block) return 0;
    if (size) std::memcpy(block, data, size);
    int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
    if (fd) {
        fn(fd);
        tfs_close(fd);
    }
    tmem_free(block);
    return 0;
}

// A scratch file name for targets that must go through named files (saves
// that rename a finished temporary file over the target): in shared memory
// where there is some, so that the saves' flushes to the disk cost nothing
// per input, else on the private temporary disk.  One name per process
// (name, the process id, then suffix); the file is removed at exit.
inline std::string fuzz_scratch_file(const char* name, const char* suffix = "") {
    const std::string own = std::string(name) + "_" + std::to_string(getpid()) + suffix;
    const std::string path = (access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm/" : "3:/") + own;
    static std::vector<std::string> made;
    static const int removed_at_exit = std::atexit([] {
        for (const std::string& f : made) tfs_remove_file(f.c_str());
    });
    (void)removed_at_exit;
    made.push_back(path);
    return path;
}

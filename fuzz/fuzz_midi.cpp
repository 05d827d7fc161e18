// MIDI reader and song conversion over arbitrary bytes: the reader alone,
// then a full load and a merge through the project reader, each with the
// song's length as the export and the window take it.
#include "files_fuzz.h"
#include "synth/project/zintra_midi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    fuzz_memory_file(data, size, [&](int fd) {
        midi_file* f = midi_file_load_from_fd(fd);
        bool usable = midi_file_usable(f);
        midi_file_remove(f);
        if (!usable) return;
        zintra_load_proj_from_fd(fd, 0, e);
        (void)zintra_get_proj_frames_uncapped(e);
        zintra_load_proj_from_fd(fd, ZINTRA_LOAD_PATTERNS | ZINTRA_LOAD_MODULES, e);
        (void)zintra_get_proj_frames_uncapped(e);
    });
    return 0;
}

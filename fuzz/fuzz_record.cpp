// A take's record stream read back into patterns over arbitrary bytes.
// The first 13 bytes set the streams as the writers left them (per stream
// a track count and a line count, then the quantisation bits); the rest
// is the stream.  The patterns made are undone again.
#include "files_fuzz.h"
#include "synth/project/zintra_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zintra_engine* e = [] {
        fuzz_engine();  // the runtime's global state
        auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "fuzz"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_MIDI, 44100, nullptr, nullptr, nullptr, nullptr, x);
        tembra_add_module(-1, tembra_find_type("Generator", x->net), "Gen", 0, 0, 0, 0, 125, 6, x->net);
        return x;
    }();
    constexpr size_t head = 2 * ZINTRA_REC_STREAMS + 1;
    if (size < head) return 0;
    for (int s = 0; s < ZINTRA_REC_STREAMS; s++) {
        zintra_rec_stream& st = e->rec.streams[s];
        st.tracks = data[2 * s] % 40;
        st.lines = data[2 * s + 1];
        st.first_line = data[2 * s + 1] / 3;
        st.used = st.lines > 0;
    }
    e->rec.note_q = data[head - 1] & 1;
    e->rec.ctl_q = (data[head - 1] >> 1) & 1;
    e->rec.first_time = int32_t(data[head - 1]) * 7;
    fuzz_memory_file(data + head, size - head, [&](int fd) {
        if (zintra_record_take(fd, e) > 0) execute_undo(&e->undo);
    });
    undo_reset(&e->undo);
    return 0;
}

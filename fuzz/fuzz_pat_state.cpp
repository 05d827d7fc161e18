// The pattern editor's state file over arbitrary bytes: whatever the file
// holds, the reader answers 0..3, the scale is at least 128 and the piano
// height above the minimum, and the bytes written back read alike.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "app/pattern_editor/pat_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kMin = 19;
    for (int zoom : {0, 1, 2, 3}) {
        pat_editor_state st{256, 0, 40};
        int err = pat_state_apply(data, size, zoom, kMin, &st);
        if (err < 0 || err > 3 || st.scale < 128 || st.add_cols_hidden > 1) __builtin_trap();
        if (err == 0 && st.piano_ysize <= kMin - 1) __builtin_trap();
        if (err != 0) continue;
        uint8_t out[PAT_STATE_BYTES];
        pat_state_bytes(st.scale, st.add_cols_hidden, st.piano_ysize, zoom, out);
        pat_editor_state back{};
        if (pat_state_apply(out, sizeof out, zoom, kMin, &back) != 0 || back.scale != st.scale ||
            back.add_cols_hidden != st.add_cols_hidden || back.piano_ysize != st.piano_ysize)
            __builtin_trap();
    }
    return 0;
}

// The timeline's state file over arbitrary bytes: whatever the file holds,
// the editor ends with a snap bit, a ruler of 1 to 128 control sizes and a
// vertical flag of 0 or 1, and the bytes written back are read alike.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "app/shell/zintra_timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int cs : {1, 24, 301}) {
        timeline_editor_data d{};
        d.snap = 1;
        d.ruler_size = cs;
        timeline_state_apply(data, size, cs, &d);
        if (d.snap > 1 || d.vertical > 1 || d.ruler_size < cs || d.ruler_size > 128 * cs) __builtin_trap();
        uint8_t out[TIMELINE_STATE_BYTES];
        timeline_state_bytes(&d, cs, out);
        timeline_editor_data back{};
        if (timeline_state_apply(out, sizeof out, cs, &back) != 0 || back.snap != d.snap || back.vertical != d.vertical ||
            back.ruler_size < cs || back.ruler_size > 128 * cs)
            __builtin_trap();
    }
    return 0;
}

// The interpolator's state file over arbitrary bytes: every value comes out
// in its range, and the bytes written back read alike.
#include <cstddef>
#include <cstdint>

#include "app/pattern_editor/pat_interp_win.h"

// Applies the input to a default state and traps on a field out of range, then turns the state
// into bytes and applies those to a second default state, which must match the first field by
// field.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pat_interp_state st = pat_interp_state_defaults();
    int items = pat_interp_state_apply(data, size, &st);
    if (items < 0 || items > 8) __builtin_trap();
    if (st.curve < 0 || st.curve > 4 || st.pingpong < 0 || st.pingpong > 1 || st.columns > 255) __builtin_trap();
    if (st.noise < 0 || st.noise > 32768 || st.repeat < 0 || st.repeat > 31) __builtin_trap();
    if (st.env_start < 0 || st.env_start > 32768 || st.env_end < 0 || st.env_end > 32768) __builtin_trap();
    if (st.step < 1 || st.step > 8) __builtin_trap();
    uint8_t out[PAT_INTERP_STATE_BYTES];
    pat_interp_state_bytes(st, out);
    pat_interp_state back = pat_interp_state_defaults();
    // Arbitrary input may supply 0 to 8 items, but a full record must supply all 8; otherwise a
    // field could keep its default in the second state and match by chance.
    if (pat_interp_state_apply(out, sizeof out, &back) != 8) __builtin_trap();
    if (back.curve != st.curve || back.pingpong != st.pingpong || back.columns != st.columns ||
        back.noise != st.noise || back.repeat != st.repeat || back.env_start != st.env_start ||
        back.env_end != st.env_end || back.step != st.step)
        __builtin_trap();
    return 0;
}

// The theremin's settings from an arbitrary configuration text: the bars
// always get values in their ranges, and a setting written back reads
// alike.
#include <cstddef>
#include <cstdint>

#include "app/pattern_editor/theremin.h"
#include "engine/runtime/tconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static tconfig_store store;
    // The store is static and shared by all runs, so each one starts it afresh here and empties it
    // at the end.
    tconfig_init(&store);
    tconfig_load_text(reinterpret_cast<const char*>(data), uint32_t(size), &store);
    theremin_settings s = theremin_read_settings(&store);
    if (s.octaves_value < 0 || s.octaves_value > THEREMIN_OCTAVES_MAX - 1) __builtin_trap();
    if (s.first_octave < 0 || s.first_octave > THEREMIN_FIRST_OCTAVE_MAX) __builtin_trap();
    // octaves_value counts from 0, while th_oct and theremin_pitch take a count from 1: a value of
    // 0 is stored as 1 and must read back as 0.
    tconfig_set_int_value("th_oct", s.octaves_value + 1, &store);
    tconfig_set_int_value("th_off", s.first_octave, &store);
    theremin_settings back = theremin_read_settings(&store);
    if (back.octaves_value != s.octaves_value || back.first_octave != s.first_octave) __builtin_trap();
    // An x below 0 or far beyond w, and a w of 0, must still give a pitch from 0 to
    // THEREMIN_TOP_PITCH.
    for (int x : {-1, 0, 1, 200, 65535})
        for (int w : {0, 1, 320}) {
            int p = theremin_pitch(x, w, s.octaves_value + 1, s.first_octave);
            if (p < 0 || p > THEREMIN_TOP_PITCH) __builtin_trap();
        }
    tconfig_clear(&store);
    return 0;
}

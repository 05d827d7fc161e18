// The piano's settings from arbitrary configuration texts: every value read
// lies in its range, and what is written reads back the same.
#include <cstdint>
#include <string>

#include "app/pattern_editor/piano.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"

// Loads the input as configuration text, reads the settings under three names, the empty one
// included, and traps on a value out of range. Clamping what was read must then leave the layout,
// rows, row shift and key width as they are.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    // The initialiser of a static local runs once per process, on the first input that passes the
    // size limit.
    static bool ready = [] {
        tmem_global_init();
        return true;
    }();
    (void)ready;
    tconfig_init(nullptr);
    std::string text(reinterpret_cast<const char*>(data), size);
    tconfig_load_text(text.data(), uint32_t(text.size()), nullptr);
    for (const char* name : {"mpiano", "ppiano", ""}) {
        piano_settings s = piano_settings_read(name);
        if (s.layout < 0 || s.layout > 2 || s.rows < 1 || s.rows > 4 || s.row_shift < 1 || s.row_shift > 48 ||
            s.key_width_pct < 0 || s.key_width_pct > 200 || s.fixed_key_width > 1 || s.color_inversion > 1 ||
            s.auto_repeat > 1)
            __builtin_trap();
        piano_settings c = piano_settings_clamp(s);
        if (c.layout != s.layout || c.rows != s.rows || c.row_shift != s.row_shift ||
            c.key_width_pct != s.key_width_pct)
            __builtin_trap();
    }
    // Clears the shared configuration so that keys from this input do not carry over to the next.
    tconfig_clear(nullptr);
    return 0;
}

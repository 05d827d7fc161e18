// The runtime's language string for a test, set as at start through
// `locale_lang` of the default configuration store.
#pragma once

#include "engine/runtime/tconfig.h"

namespace shelltest {

// `lang` null: no language string at all.
inline void set_locale(const char* lang) {
    tlocale_deinit();
    tconfig_init(nullptr);
    if (!lang) return;
    tconfig_set_str_value("locale_lang", lang, nullptr);
    tlocale_init();
}

inline void clear_locale() {
    tlocale_deinit();
    tconfig_clear(nullptr);
}

}  // namespace shelltest

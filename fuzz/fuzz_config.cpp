// The configuration reader and writer, and the settings-text parser.
//
// Checks on every input:
// - reading a text and writing it back unchanged gives the same bytes;
// - after the input (up to its first zero byte) is applied as a settings
//   text, writing and reading back gives every key the value it had.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tmem.h"

namespace {

std::string write_text(tconfig_store* s) {
    uint32_t len = 0;
    char* t = tconfig_make_text(s, &len);
    if (!t) std::abort();
    std::string out(t, len);
    tmem_free(t);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    static tconfig_store store, back;
    tconfig_init(&store);
    tconfig_init(&back);

    tconfig_load_text(text, uint32_t(size), &store);
    if (write_text(&store) != std::string(text, size)) std::abort();

    std::string settings(text, strnlen(text, size));
    tconfig_parse_text(settings.c_str(), '|', &store);
    std::string written = write_text(&store);
    tconfig_load_text(written.data(), uint32_t(written.size()), &back);
    for (uint32_t i = 0; i < store.item_count; i++) {
        const char* key = store.items[i].key;
        if (!key) continue;
        const char* a = tconfig_get_str_value(key, nullptr, &store);
        const char* b = tconfig_get_str_value(key, nullptr, &back);
        // A key set without a value is written as the key alone and reads
        // back as the empty text.
        int32_t current = tsymtab_get_int(key, -1, store.symtab);
        if (!a && current >= 0 && !store.items[current].removed) a = "";
        if ((a == nullptr) != (b == nullptr) || (a && std::strcmp(a, b) != 0)) std::abort();
    }
    tconfig_clear(&store);
    tconfig_clear(&back);
    return 0;
}

/*
 * Looks texts up by number in two parallel tables; the lookup by locale replaces a null or empty
 * Russian entry with the English one, the lookup by language does not.
 */
#include "app/core/zintra_text.h"

#include <cstring>

#include "engine/runtime/tconfig.h"

const char* zintra_get_text_lang(unsigned id, bool russian) {
    if (id >= ZINTRA_TEXT_COUNT) return nullptr;
    return russian ? zintra_text_ru[id] : zintra_text_en[id];
}

const char* zintra_get_text(unsigned id) {
    if (id >= ZINTRA_TEXT_COUNT) return nullptr;
    const char* lang = tlocale_get_lang();
    if (lang && std::strstr(lang, "ru_")) {
        const char* ru = zintra_text_ru[id];
        if (ru && *ru) return ru;
    }
    return zintra_text_en[id];
}

// The toolbar list grammar (the keys tb1_cfg, tb2_cfg and tb3_cfg).
//
// Checks on every input:
// - every kind handed over is a known kind, and its name stands in the
//   text as a whole item (after the spaces that start it, before the
//   space, comma or end that closes it);
// - the name table and the plain search before it agree;
// - there are never more kinds than items.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_toolbar.h"
#include "engine/runtime/tlog.h"

namespace {

void collect(void* user, int kind) { static_cast<std::vector<int>*>(user)->push_back(kind); }

std::vector<int> parse(const std::string& text, int* count) {
    std::vector<int> kinds;
    *count = zintra_toolbar_parse(text.c_str(), collect, &kinds);
    return kinds;
}

bool stands_as_item(const std::string& text, const char* name) {
    size_t n = std::strlen(name);
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t start = at;
        while (start > 0 && text[start - 1] == ' ') start--;
        bool opens = start == 0 || text[start - 1] == ',';
        char after = at + n < text.size() ? text[at + n] : 0;
        if (opens && (after == 0 || after == ' ' || after == ',')) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    tlog_disable(1, 1);
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    int plain_count = 0, table_count = 0;
    std::vector<int> plain = parse(text, &plain_count);
    if (make_zintra_widget_names() != 0) std::abort();
    std::vector<int> table = parse(text, &table_count);
    free_zintra_widget_names();
    if (plain != table || plain_count != table_count || size_t(plain_count) != plain.size()) std::abort();
    size_t items = 1;
    for (char c : text) items += c == ',';
    if (plain.size() > items) std::abort();
    for (int k : plain) {
        if (k < 0 || k >= ZW_KINDS) std::abort();
        if (!stands_as_item(text, zintra_widget_names[k])) std::abort();
    }
    tlog_enable(1, 1);
    return 0;
}

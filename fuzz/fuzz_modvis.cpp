// The visualizer clipboard file and the word decoder over arbitrary bytes:
// the reader takes exactly four bytes, every decoded item lies within its
// choices, and decoding then encoding gives a word that decodes alike.
#include <cstddef>
#include <cstdint>

#include "app/module_view/module_visualizer.h"
#include "engine/controls/dialog_items.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "files_fuzz.h"

namespace {

void check_word(int32_t word) {
    dialog_item* items = visualizer_make_items(word);
    if (!items) return;
    for (dialog_item* it = items; it->kind != DITEM_END; it++)
        if (it->kind != DITEM_GAP && (it->value < it->min || it->value > it->max)) __builtin_trap();
    int32_t once = visualizer_items_word(items);
    if (once != visualizer_word_normalize(word) || visualizer_word_normalize(once) != once) __builtin_trap();
    tmem_free(items);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_engine();  // the runtime's globals
    return fuzz_memory_file(data, size, [size](int fd) {
        int32_t word = 0;
        int r = module_visualizer_read_word(fd, &word);
        if ((r == 0) != (size >= 4)) __builtin_trap();
        if (r == 0) check_word(word);
    });
}

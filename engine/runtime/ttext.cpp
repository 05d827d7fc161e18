/*
 * Holds the installed table in one atomic pointer and translates by scanning its pairs in order,
 * the first equal key winning.
 */
#include "engine/runtime/ttext.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<const ttext_table*> g_table{nullptr};

}  // namespace

void ttext_install(const ttext_table* table) { g_table.store(table, std::memory_order_release); }

const ttext_table* ttext_installed() { return g_table.load(std::memory_order_acquire); }

const char* ttext_tr(const char* english) {
    // Loaded once, so a table installed during the scan does not affect it.
    const ttext_table* t = g_table.load(std::memory_order_acquire);
    if (!t || !english) return english;
    for (size_t i = 0; i < t->count; i++)
        if (std::strcmp(t->pairs[i].en, english) == 0) return t->pairs[i].tr;
    return english;
}

// The registry of module types, the default and bypass handlers, and the
// effect list.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "synth/net/tembra.h"

namespace {

// Set once at start by the program; read by every lookup.
std::atomic<const tembra_type_table*> installed_types{nullptr};

[[noreturn]] void types_fault(const char* what) {
    std::fprintf(stderr, "tembra: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void tembra_types_register(const tembra_type_table* table) {
    if (!table) types_fault("no table of module types given");
    const tembra_type_table* expected = nullptr;
    if (!installed_types.compare_exchange_strong(expected, table, std::memory_order_acq_rel) && expected != table)
        types_fault("a second, different table of module types installed");
}

const tembra_type_table& tembra_module_types() {
    const tembra_type_table* t = installed_types.load(std::memory_order_acquire);
    if (!t) types_fault("module types used before the program installed them");
    return *t;
}

intptr_t tembra_default_handler(int, const tembra_event* e, tembra_net*) {
    return (e->command == TEMBRA_CMD_INPUT_CHANNELS || e->command == TEMBRA_CMD_OUTPUT_CHANNELS) ? 2 : 0;
}

intptr_t tembra_bypass_handler(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_EFFECT;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = tembra_get_module(slot, net);
        if (!m || (m->flags & TEMBRA_NO_AUDIO_OUTPUT)) return 0;
        int p = m->span_pos, e_ = m->span_pos + m->span_len;
        bool any = false;
        for (int c = 0; c < m->out_channels && c < 2; c++) {
            int ic = c < m->in_channels ? c : m->in_channels - 1;
            if (!m->out[c]) continue;
            if (ic < 0 || !m->in[ic] || m->in_start[ic] >= e_) {
                std::memset(m->out[c] + p, 0, size_t(e_ - p) * 2);
                continue;
            }
            std::memcpy(m->out[c] + p, m->in[ic] + p, size_t(e_ - p) * 2);
            any = true;
        }
        return any ? TEMBRA_CHECK : TEMBRA_SILENCE;
    }
    default: return 0;
    }
}

intptr_t tembra_ask_type(tembra_handler handler, uint32_t command, tembra_net* net) {
    if (!handler) return 0;
    tembra_event e{};
    e.command = command;
    return handler(-1, &e, net);
}

const char* tembra_type_name(tembra_handler handler, tembra_net* net) {
    return reinterpret_cast<const char*>(tembra_ask_type(handler, TEMBRA_CMD_NAME, net));
}

const tembra_handler* tembra_effect_types(int* count) {
    struct list {
        tembra_handler types[TEMBRA_TYPE_COUNT];
        int count;
    };
    // The generator and effect groups: the walk stops at the third empty entry.
    static const list effects = [] {
        list l{};
        int empty = 0;
        for (tembra_handler h : tembra_module_types()) {
            if (!h) {
                if (++empty == 3) break;
                continue;
            }
            uint32_t f = uint32_t(tembra_ask_type(h, TEMBRA_CMD_FLAGS, nullptr));
            if ((f & TEMBRA_EFFECT) && !(f & (TEMBRA_GENERATOR | TEMBRA_INPUTS_APART | TEMBRA_NO_AUDIO_RENDER)))
                l.types[l.count++] = h;
        }
        return l;
    }();
    if (count) *count = effects.count;
    return effects.types;
}

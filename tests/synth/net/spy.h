// Test module types that record every command they receive.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"

namespace spy {

// Selects what the handler does on a render command. SILENT writes nothing and answers
// TEMBRA_NOTHING, while ZEROS_CHECK writes zeros and answers TEMBRA_CHECK.
enum render_kind { SILENT, CONSTANT, PASS, ZEROS_CHECK };

struct config {
    std::string name = "Spy";
    int in = 2, out = 2;
    uint32_t flags = 0, flags2 = 0;
    int data_size = 16;
    render_kind render = SILENT;
    int16_t value = 100;  // CONSTANT: the sample written
    intptr_t answer = 0;  // answer to commands other than questions and 15
};

struct call {
    int type;  // which spy type
    int slot;
    uint32_t cmd;
    int offset;
    int span_pos, span_len;
    uint16_t arg1, arg2;
};

// The function-local static gives one log for all spy types and all files of the program, so
// entries outlive a network until reset() clears them.
inline std::vector<call>& log() {
    static std::vector<call> l;
    return l;
}

// k must be 0 to 7; the index is not checked.
inline config& cfg(int k) {
    static config c[8];
    return c[k];
}

// K is fixed at compile time, so each spy type has its own function pointer to register and its
// own entry in cfg(). Questions about the type return from the first switch before the log is
// touched; the log holds the remaining commands.
template <int K>
intptr_t handler(int slot, const tembra_event* e, tembra_net* net) {
    config& c = cfg(K);
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return c.data_size;
    // The pointer leads into the config's own string, so it holds until the name is changed or
    // reset() assigns a new config.
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>(c.name.c_str());
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#102030");
    case TEMBRA_CMD_INPUT_CHANNELS: return c.in;
    case TEMBRA_CMD_OUTPUT_CHANNELS: return c.out;
    case TEMBRA_CMD_FLAGS: return c.flags;
    case TEMBRA_CMD_FLAGS2: return c.flags2;
    default: break;
    }
    tembra_module* m = tembra_get_module(slot, net);
    // A slot without a module is still logged, with -1 for both span fields.
    call rec{K, slot, e->command, e->offset, m ? m->span_pos : -1, m ? m->span_len : -1, e->arg1, e->arg2};
    log().push_back(rec);
    if (e->command != TEMBRA_CMD_RENDER) return c.answer;
    int p = m->span_pos, end = m->span_pos + m->span_len;
    switch (c.render) {
    case SILENT: return TEMBRA_NOTHING;
    case CONSTANT:
        for (int ch = 0; ch < m->out_channels; ch++)
            for (int i = p; i < end; i++) m->out[ch][i] = c.value;
        return TEMBRA_WRITTEN;
    case PASS:
        // Output channels beyond the inputs repeat input 0: with one input and two outputs, both
        // outputs get the same samples.
        for (int ch = 0; ch < m->out_channels; ch++)
            for (int i = p; i < end; i++) m->out[ch][i] = m->in[ch < m->in_channels ? ch : 0][i];
        return TEMBRA_CHECK;
    case ZEROS_CHECK:
        for (int ch = 0; ch < m->out_channels; ch++)
            for (int i = p; i < end; i++) m->out[ch][i] = 0;
        return TEMBRA_CHECK;
    }
    return 0;
}

inline void reset() {
    log().clear();
    for (int k = 0; k < 8; k++) cfg(k) = config{};
}

// Commands a slot received, in order, without the render command.
inline std::vector<uint32_t> commands(int slot, bool with_render = false) {
    std::vector<uint32_t> out;
    for (const call& c : log())
        if (c.slot == slot && (with_render || c.cmd != TEMBRA_CMD_RENDER)) out.push_back(c.cmd);
    return out;
}

// Returns null if the network can't be set up, after freeing its block. Otherwise the caller owns
// the network and ends it with tembra_close.
inline tembra_net* new_net(uint32_t flags = 0, int rate = 44100) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
    if (tembra_init(flags, rate, 125, 6, nullptr, 0, net) != 0) {
        tmem_free(net);
        return nullptr;
    }
    return net;
}

// Renders one piece of n frames with the given events queued before.
inline void render(tembra_net* net, int n, const std::vector<std::pair<int, tembra_event>>& events = {}) {
    // The begin and end pair comes first because ending a render empties the event queue; events
    // added before it would be lost.
    tembra_render_begin(net);
    tembra_render_end(net);
    for (const auto& [slot, e] : events) tembra_add_event(slot, &e, net);
    tembra_render_setup(n, 0, nullptr, 0, 0, net);
    tembra_render_net(net);
}

inline tembra_event event(uint32_t cmd, int offset, uint16_t a1 = 0, uint16_t a2 = 0) {
    tembra_event e{};
    e.command = cmd;
    e.offset = offset;
    e.arg1 = a1;
    e.arg2 = a2;
    return e;
}

}  // namespace spy

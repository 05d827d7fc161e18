// A one-module network for effect tests: settable input data and data
// starts, direct render calls over chosen spans, tempo and base version,
// controller values, source modules for types that read their links, and
// the events the module sends.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/runtime/tmem.h"
#include "synth/net/tembra.h"

namespace fx {

constexpr uint32_t k_new = 0x02010201;  // base version of new projects

class rig {
public:
    explicit rig(tembra_handler h, int rate = 44100, uint32_t base = k_new, bool setup = true) {
        net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
        tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, rate, 125, 6, nullptr, base, net);
        slot = tembra_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net);
        if (setup) cmd(TEMBRA_CMD_SETUP_FINISHED);
    }
    ~rig() { tembra_close(net); }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    tembra_module* m() const { return tembra_get_module(slot, net); }
    int block() const { return net->max_block; }
    template <class T>
    T& data() const { return *static_cast<T*>(m()->data); }

    // Input channel c holds `s` from frame `start` on (zeros before).
    void input(int c, const std::vector<int16_t>& s, int start = 0) {
        int16_t* b = m()->in[c];
        std::memset(b, 0, size_t(block()) * 2);
        std::copy_n(s.begin(), std::min<int>(int(s.size()), block() - start), b + start);
        m()->in_start[c] = start;
    }
    void input_both(const std::vector<int16_t>& s, int start = 0) {
        input(0, s, start);
        input(1, s, start);
    }
    void silence() {
        for (int c = 0; c < 2; c++) {
            if (!m()->in[c]) continue;
            std::memset(m()->in[c], 0, size_t(block()) * 2);
            m()->in_start[c] = block();
        }
    }
    // Renders frames pos .. pos+len-1 and returns the handler's result.
    intptr_t render(int pos, int len) {
        m()->span_pos = pos;
        m()->span_len = len;
        tembra_event e{};
        e.command = TEMBRA_CMD_RENDER;
        return m()->handler(slot, &e, net);
    }
    intptr_t render() { return render(0, block()); }
    std::vector<int16_t> out(int c, int pos = 0, int len = -1) const {
        if (len < 0) len = block() - pos;
        return std::vector<int16_t>(m()->out[c] + pos, m()->out[c] + pos + len);
    }
    // Fills the output buffers with a marker value, to see what a render leaves.
    void mark(int16_t v = 0x5A5A) {
        for (int c = 0; c < 2; c++)
            if (m()->out[c]) std::fill_n(m()->out[c], block(), v);
    }

    intptr_t cmd(uint32_t command) { return tembra_send_cmd(slot, command, net); }
    // A set-controller event with its wire value 0..32768, as the network delivers it.
    intptr_t send(int ctl, int wire) { return tembra_send_ctl(slot, ctl, wire, net); }
    // Stores a value word directly, as a loaded file may.
    void set(int ctl, int32_t v) { *m()->ctls[ctl].value = v; }
    int32_t get(int ctl) const { return *m()->ctls[ctl].value; }
    void tempo(int bpm, int speed) {
        tembra_event e{};
        e.command = TEMBRA_CMD_TEMPO;
        tembra_event_set_word(e, uint32_t(int64_t(net->rate) * 60 * 256 / bpm / 24));
        e.pitch = int32_t(uint32_t(bpm) | (uint32_t(speed) << 16));
        tembra_handle_event(slot, &e, net);
    }
    // A source module linked to this module's input at `position`; its
    // output buffers are the caller's to fill.
    int source(int position, int channels = 2) {
        int s = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
        tembra_module* src = tembra_get_module(s, net);
        src->out_channels = channels;
        tembra_add_link(1, slot, s, position, net);
        return s;
    }
    void source_out(int s, int c, const std::vector<int16_t>& v) {
        tembra_module* src = tembra_get_module(s, net);
        std::fill_n(src->out[c], block(), int16_t(0));
        std::copy_n(v.begin(), std::min<int>(int(v.size()), block()), src->out[c]);
        src->out_start[c] = 0;
    }

    // Events the module queued for other modules since the last call.
    std::vector<tembra_event> sent() {
        std::vector<tembra_event> e(net->events, net->events + net->event_count);
        tembra_render_end(net);
        return e;
    }

    tembra_net* net = nullptr;
    int slot = -1;
};

inline std::vector<int16_t> constant(int n, int16_t v) { return std::vector<int16_t>(size_t(n), v); }

// Sample-by-sample cases (input, expected output): feeds the inputs to
// both channels from frame 0, renders them and compares the first
// `channels` outputs.
using io_pairs = std::vector<std::pair<int16_t, int16_t>>;
inline void expect_io(rig& r, const io_pairs& io, int channels = 2) {
    std::vector<int16_t> in, want;
    for (auto [x, y] : io) {
        in.push_back(x);
        want.push_back(y);
    }
    const int n = int(in.size());
    r.input_both(in);
    ASSERT_EQ(r.render(0, n), 1);
    for (int c = 0; c < channels; c++) EXPECT_EQ(r.out(c, 0, n), want) << "channel " << c;
}

}  // namespace fx

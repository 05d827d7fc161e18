// A network holding one Sampler module, with its derived instrument state.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "genrig.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace smp {

class rig {
public:
    rig() : net(new_net()), slot(add_sampler(net)), st(sampler_get_data(slot, net)->inst) {}
    ~rig() { tembra_close(net); }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    uint8_t* chunk(int n) const { return static_cast<uint8_t*>(tembra_get_chunk(slot, n, net)); }
    uint32_t size(int n) const {
        uint32_t s = 0;
        return tembra_get_chunk_info(slot, n, net, &s, nullptr, nullptr) == 0 ? s : 0;
    }
    uint32_t flags(int n) const {
        uint32_t f = 0;
        tembra_get_chunk_info(slot, n, net, nullptr, &f, nullptr);
        return f;
    }
    uint32_t info(int n, uint32_t off) const { return tbytes_get_le32(chunk(sampler_info_chunk(n)) + off); }
    // Chunk numbers that exist, up to 300.
    std::vector<int> chunks() const {
        std::vector<int> v;
        for (int n = 0; n <= 300; n++)
            if (chunk(n)) v.push_back(n);
        return v;
    }
    uint8_t* new_sample(int n, uint32_t bytes, int bits = 16, int ch = 1, int rate = 44100) {
        return sampler_new_sample("inst", slot, bytes, bits, ch, rate, &st, net, n);
    }

    static tembra_net* new_net() {
        auto* n = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
        tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, n);
        return n;
    }
    static int add_sampler(tembra_net* n) {
        return tembra_add_module(-1, tembra_find_type("Sampler", n), nullptr, 0, 0, 0, 0, 125, 6, n);
    }

    tembra_net* net = nullptr;
    int slot = -1;
    // The module's own instrument state (what its render and notes use).
    sampler_instrument_state& st;
};

// A Sampler module driven through its handler: the rig of the generator
// tests plus the module's own instrument state.
class module_rig : public fx::rig {
public:
    explicit module_rig(uint32_t base = fx::k_new, int rate = 44100) : fx::rig(tembra_sampler, rate, base) {}
    sampler_data& d() const { return data<sampler_data>(); }
    uint8_t* chunk(int n) const { return static_cast<uint8_t*>(tembra_get_chunk(slot, n, net)); }
    uint8_t* instrument() const { return chunk(SAMPLER_CHUNK_INSTRUMENT); }
    sampler_voice& voice(int i) const { return d().voices[i]; }
    bool playing(int i) const { return (voice(i).p.flags & SAMPLER_VOICE_PLAYING) != 0; }
    uint32_t info_len(int n) const { return tbytes_get_le32(chunk(sampler_info_chunk(n)) + SS_LENGTH); }

    // Slot n holds 16-bit frames (interleaved when stereo); n < 0 starts a
    // new instrument.  loop: header flag bits 0-2.
    void sample(int n, const std::vector<int16_t>& frames, int channels = 1, int rate = 44100, int loop = 0,
                uint32_t loop_start = 0, uint32_t loop_len = 0) {
        uint8_t* p = sampler_new_sample("s", slot, uint32_t(frames.size() * 2), 16, channels, rate, &d().inst, net, n);
        ASSERT_NE(p, nullptr);
        for (size_t i = 0; i < frames.size(); i++) tbytes_put_le16(p + 2 * i, uint16_t(frames[i]));
        uint8_t* h = chunk(sampler_info_chunk(n < 0 ? 0 : n));
        h[SS_FLAGS] = uint8_t(h[SS_FLAGS] | loop);
        tbytes_put_le32(h + SS_LOOP_START, loop_start);
        tbytes_put_le32(h + SS_LOOP_LEN, loop_len);
    }
    // Envelope i: flags, points (x, y) and sustain / loop point indexes;
    // the module's tables follow at once.
    void envelope(int i, uint16_t flags, const std::vector<std::pair<int, int>>& pts, int sustain = 0, int ls = 0,
                  int le = 0) {
        const int c = SAMPLER_CHUNK_ENV + i;
        tembra_new_chunk(slot, c, uint32_t(SE_POINTS + 4 * pts.size()), 0, 0, net);
        uint8_t* e = chunk(c);
        e[SE_GAIN] = 100;
        tbytes_put_le16(e + SE_FLAGS, flags);
        tbytes_put_le16(e + SE_COUNT, uint32_t(pts.size()));
        tbytes_put_le16(e + SE_SUSTAIN, uint32_t(sustain));
        tbytes_put_le16(e + SE_LOOP_START, uint32_t(ls));
        tbytes_put_le16(e + SE_LOOP_END, uint32_t(le));
        for (size_t k = 0; k < pts.size(); k++)
            tbytes_put_le32(e + SE_POINTS + 4 * k, uint32_t(pts[k].first) | uint32_t(pts[k].second) << 16);
        cmd(TEMBRA_CMD_SETUP_FINISHED);
    }
    // A volume envelope that stays at full level (released notes play on).
    void flat_volume() { envelope(0, SAMPLER_ENV_ON, {{0, 0x8000}}); }
    void option(int byte, int value) { send(SAMPLER_CTL_OPTION_LAST - byte, value); }

    intptr_t note(int id, int note, int velocity = 256) { return gen::note_on(*this, id, note, velocity); }
    intptr_t off(int id) { return gen::note_off(*this, id); }
    // Frames of both channels rendered in network blocks.
    std::vector<int16_t> play(int frames, std::vector<int16_t>* right = nullptr) {
        return gen::play(*this, frames, 0, right);
    }
};

}  // namespace smp

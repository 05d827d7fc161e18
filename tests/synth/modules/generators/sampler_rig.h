// A network holding one Sampler module, with its derived instrument state.
#pragma once

#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace smp {

class rig {
public:
    rig() {
        net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
        tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net);
        slot = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
    }
    ~rig() {
        sampler_free_state(&st);
        tembra_close(net);
    }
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

    tembra_net* net = nullptr;
    int slot = -1;
    sampler_instrument_state st{};
};

}  // namespace smp

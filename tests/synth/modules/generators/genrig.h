// Note events and formula helpers for generator tests (the one-module rig
// of the effect tests serves as the network).
#pragma once

#include <cstdint>

#include "../effects/fxrig.h"
#include "support/testsupport.h"
#include "synth/modules/generators/tembra_gen.h"

namespace gen {

inline constexpr int32_t pitch_of(int note) { return 30720 - 256 * note; }

// Polls `f` until it holds (true) or a generous time has passed (what it
// says then): for what a module's worker thread does.
template <class F>
bool wait_for(F f) {
    return testsupport::wait_until(f);
}

inline tembra_event note_event(int id, int note, int velocity = 256) {
    tembra_event e{};
    e.command = TEMBRA_CMD_NOTE_ON;
    e.id = id;
    e.arg1 = uint16_t(note);
    e.arg2 = uint16_t(int16_t(velocity));
    e.pitch = pitch_of(note);
    return e;
}

inline intptr_t note_on(fx::rig& r, int id, int note, int velocity = 256) {
    const tembra_event e = note_event(id, note, velocity);
    return tembra_handle_event(r.slot, &e, r.net);
}

inline intptr_t voice_event(fx::rig& r, uint32_t command, int id, int arg1 = 0, int arg2 = 0, int32_t pitch = 0) {
    tembra_event e{};
    e.command = command;
    e.id = id;
    e.arg1 = uint16_t(arg1);
    e.arg2 = uint16_t(arg2);
    e.pitch = pitch;
    return tembra_handle_event(r.slot, &e, r.net);
}

inline intptr_t note_off(fx::rig& r, int id) { return voice_event(r, TEMBRA_CMD_NOTE_OFF, id); }

// Renders `frames` frames in block-sized spans, keeping the outputs' data
// starts as the network does after each span, and returns channel c.
inline std::vector<int16_t> play(fx::rig& r, int frames, int c = 0, std::vector<int16_t>* other = nullptr) {
    std::vector<int16_t> out;
    while (int(out.size()) < frames) {
        int len = std::min(r.block(), frames - int(out.size()));
        intptr_t res = r.render(0, len);
        tembra_fill_outputs(0, len, int(res), r.m());
        for (int k = 0; k < 2; k++) {
            std::vector<int16_t> v = res == 0 || !r.m()->out[k] || k >= r.m()->out_channels ? std::vector<int16_t>(size_t(len), 0)
                                                                                         : r.out(k, 0, len);
            if (k == c) out.insert(out.end(), v.begin(), v.end());
            else if (other) other->insert(other->end(), v.begin(), v.end());
        }
    }
    return out;
}

}  // namespace gen

// A network for control module tests: the module under test, target
// modules linked to its output, the events each target received, and a
// recording host engine with its record ring.
#pragma once

#include <memory>
#include <vector>

#include "../effects/fxrig.h"
#include "engine/runtime/tring_buf.h"
#include "synth/project/zintra.h"

namespace ctl {

struct rig : fx::rig {
    explicit rig(tembra_handler h, int rate = 44100) : fx::rig(h, rate) {}
    ~rig() {
        if (engine) {
            net->host = nullptr;
            tring_buf_remove(engine->record_ring);
        }
    }

    // A plain module on the output links (driven by the module under test).
    int target(int relative_note = 0, int finetune = 0) {
        const int t = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, 125, 6, net);
        tembra_toggle_link(t, slot, net);
        tembra_get_module(t, net)->relative_note = relative_note;
        tembra_get_module(t, net)->finetune = finetune;
        return t;
    }
    // Events queued for module t in the current block.
    std::vector<tembra_event> got(int t) const {
        std::vector<tembra_event> v;
        const tembra_module* m = tembra_get_module(t, net);
        for (uint32_t i = 0; i < m->event_count; i++) v.push_back(net->events[m->event_list[i]]);
        return v;
    }
    intptr_t event(uint32_t command, int32_t id, int offset, int arg2 = 0, int32_t pitch = 0, int arg1 = 0) {
        tembra_event e{};
        e.command = command;
        e.id = id;
        e.offset = offset;
        e.arg1 = uint16_t(arg1);
        e.arg2 = uint16_t(arg2);
        e.pitch = pitch;
        return m()->handler(slot, &e, net);
    }

    // A host engine that records (play position 0): only what the record
    // writers touch.
    void recording() {
        engine = std::make_unique<zintra_engine>();
        engine->record_ring = tring_buf_new(16384, TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK);
        engine->recording = 1;
        engine->speed = 6;
        engine->rec.first = 1;
        net->host = engine.get();
    }
    std::vector<uint8_t> recorded() {
        std::vector<uint8_t> b(tring_buf_avail(engine->record_ring));
        if (!b.empty()) tring_buf_read(engine->record_ring, b.data(), uint32_t(b.size()));
        tring_buf_next(engine->record_ring, uint32_t(b.size()));
        return b;
    }

    std::unique_ptr<zintra_engine> engine;
};

}  // namespace ctl

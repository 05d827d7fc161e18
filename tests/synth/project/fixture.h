// An engine without a sound thread, a recorder module type that logs the
// events it gets with their frame in the song, and helpers to fill
// patterns and render.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/tmem.h"
#include "synth/project/zintra.h"

namespace proj {

struct heard {
    uint32_t cmd;
    int64_t frame;  // frame since the first render of the test
    int32_t voice;
    uint16_t arg1, arg2;
    int32_t pitch;
    int slot;
};

struct recorder {
    std::vector<heard> log;
    zintra_engine* engine = nullptr;
    int64_t base = 0;  // frames rendered before the current call
    uint32_t flags = TEMBRA_WANTS_TEMPO | TEMBRA_GETS_PLAY | TEMBRA_GETS_STOP;
};

inline recorder& rec() {
    static recorder r;
    return r;
}

inline intptr_t recorder_handler(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 16;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Recorder");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#112233");
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 1;
    case TEMBRA_CMD_FLAGS: return rec().flags;
    case TEMBRA_CMD_FLAGS2: return 0;
    case TEMBRA_CMD_RENDER: return TEMBRA_NOTHING;
    default: break;
    }
    (void)net;
    recorder& r = rec();
    int64_t at = r.base + (r.engine ? r.engine->chunk_offset : 0) + e->offset;
    r.log.push_back({e->command, at, e->id, e->arg1, e->arg2, e->pitch, slot});
    return 0;
}

// Commands of one kind, in order.
inline std::vector<heard> heard_cmd(uint32_t cmd) {
    std::vector<heard> out;
    for (const heard& h : rec().log)
        if (h.cmd == cmd) out.push_back(h);
    return out;
}

class Engine : public ::testing::Test {
protected:
    zintra_engine* e = nullptr;
    int module = -1;  // the recorder's slot

    void make(uint32_t flags = ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, int rate = 44100) {
        e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        ASSERT_NE(e, nullptr);
        zintra_engine_init(flags, rate, nullptr, nullptr, nullptr, nullptr, e);
        ASSERT_NE(e->net, nullptr);
        rec() = recorder{};
        rec().engine = e;
        module = tembra_add_module(-1, recorder_handler, nullptr, 0, 0, 0, 0, 125, 6, e->net);
        ASSERT_GE(module, 1);
    }
    void SetUp() override { make(); }
    void TearDown() override {
        if (e) {
            zintra_engine_deinit(e);
            tmem_free(e);
        }
    }

    // A pattern of `lines` x `tracks` at line x; returns its slot.
    int pattern(int lines, int tracks, int x, int y = 0) {
        int s = zintra_new_pattern(lines, tracks, x, y, 1, e);
        EXPECT_GE(s, 0);
        return s;
    }
    void put(int slot, int line, int track, zintra_pattern_event ev) {
        *zintra_cell(zintra_get_pattern(slot, e), line, track) = ev;
    }
    zintra_pattern_event note(int n, int vel = 0, int effect = 0, int value = 0) const {
        zintra_pattern_event ev{};
        ev.note = uint8_t(n);
        ev.velocity = uint8_t(vel);
        ev.module = uint16_t(module + 1);
        ev.effect = uint8_t(effect);
        ev.value = uint16_t(value);
        return ev;
    }
    // Renders `frames` frames in calls of `block` frames (no output buffer
    // unless `out` is given).
    void render(int frames, int block = 512, int16_t* out = nullptr, int channels = 2) {
        for (int done = 0; done < frames;) {
            zintra_render_request r{};
            r.frames = std::min(block, frames - done);
            r.out_type = 1;
            r.out_channels = channels;
            r.out = out ? out + size_t(done) * channels : nullptr;
            rec().base = done + rendered;
            zintra_render(&r, e);
            done += std::min(block, frames - done);
        }
        rendered += frames;
    }
    // Starts the song (or one pattern) from the engine's line: the silent
    // pass of the play call renders the first frame.
    void play(int slot = -1) {
        rec().base = rendered;
        zintra_play(slot, e);
        rendered += 1;
    }
    int64_t rendered = 0;
};

}  // namespace proj

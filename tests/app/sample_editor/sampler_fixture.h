// The main window on the offscreen display with a Sampler module in its
// project holding samples of every format: 0 int16 mono, 1 int8 mono,
// 2 float mono, 3 int16 stereo, 4 int8 stereo, 5 float stereo (100 frames
// each, a ramp, 44100 Hz), and the instrument editor opened for it as the
// Sampler's window opens it.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "app/sample_editor/sample_editor.h"
#include "engine/controls/divider.h"
#include "engine/runtime/tbytes.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "tests/app/shell/dialog_driver.h"

namespace smped {

// What sample n of the fixture holds.
struct sample_kind {
    int bits, channels;
};
inline constexpr sample_kind k_kinds[6] = {{16, 1}, {8, 1}, {32, 1}, {16, 2}, {8, 2}, {32, 2}};
inline constexpr int k_frames = 100;

// The ramp value of frame f, channel c, in a sample of `bits` (float:
// -1..1, int: the format's range).
inline double ramp(int bits, int f, int c) {
    double v = (f - 50) / 50.0 * (c ? -1 : 1);
    if (bits == 32) return v * 0.5;
    return bits == 16 ? v * 16000 : v * 100;
}

class SamplerEditor : public mainwin::DialogDriver {
protected:
    tembra_net* net = nullptr;
    int slot = -1;
    sampler_data* sd = nullptr;
    window* frame = nullptr;  // the decorated "Multisample instrument"
    sample_editor_container* c = nullptr;
    sample_editor_left_data* left = nullptr;

    // Main window, Sampler and editor (hidden); fails the test when any
    // piece is missing.
    void SetUp() override {
        DialogDriver::SetUp();
        boot(640, 480);
        ASSERT_NE(open_driven(), nullptr);
        net = e->net;
        slot = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
        ASSERT_GE(slot, 0);
        sd = sampler_get_data(slot, net);
        ASSERT_NE(sd, nullptr);
        for (int n = 0; n < 6; n++) fill(n, k_kinds[n].bits, k_kinds[n].channels, k_frames);
        frame = sample_editor_create(slot, sd, net, &wm);
        ASSERT_NE(frame, nullptr);
        ASSERT_GT(frame->children_count, 0);
        window* inner = frame->children[0];
        ASSERT_EQ(inner->handler, sample_editor_container_handler);
        c = static_cast<sample_editor_container*>(inner->data);
        ASSERT_NE(c->panels[0], nullptr);
        left = static_cast<sample_editor_left_data*>(c->panels[0]->data);
    }

    // Slot n: a new sample of the format holding the ramp.
    uint8_t* fill(int n, int bits, int channels, int frames, int rate = 44100) {
        uint32_t bytes = uint32_t(frames * channels * (bits / 8));
        uint8_t* p = sampler_new_sample("s", slot, bytes, bits, channels, rate, &sd->inst, net, n);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        for (int f = 0; f < frames; f++)
            for (int ch = 0; ch < channels; ch++) {
                double v = ramp(bits, f, ch);
                uint8_t* q = p + (f * channels + ch) * (bits / 8);
                if (bits == 8) *q = uint8_t(int8_t(v));
                if (bits == 16) tbytes_put_le16(q, uint16_t(int16_t(v)));
                if (bits == 32) tbytes_put_le32(q, std::bit_cast<uint32_t>(float(v)));
            }
        return p;
    }

    uint8_t* chunk(int n) const { return static_cast<uint8_t*>(tembra_get_chunk(slot, n, net)); }
    uint8_t* header(int n) const { return chunk(sampler_info_chunk(n)); }
    uint8_t* instrument() const { return chunk(SAMPLER_CHUNK_INSTRUMENT); }
    uint16_t changes() const { return tembra_change_counter(tembra_get_module(slot, net)); }

    // Shows the editor (as the Sampler's "Edit" does) and lays it out.
    void show_editor() {
        clear_window_hidden(frame);
        show_window(frame);
        move_window_to_top(frame);
        recalc_regions(&wm);
        draw_window(wm.root, &wm);
        drain();
    }
    // The divider moved right so that the left panel is two thirds wide.
    void widen_left() {
        c->divider->x = int16_t(c->win->xsize * 2 / 3);
        recalc_regions(&wm);
        draw_window(wm.root, &wm);
        drain();
    }
    void press(window* w, int x, int y, uint32_t key = WM_BUTTON_LEFT) {
        push_event(EV_POINTER_DOWN, 0, w->screen_x + x, w->screen_y + y, key, 0, &wm);
        push_event(EV_POINTER_UP, 0, w->screen_x + x, w->screen_y + y, key, 0, &wm);
        drain();
    }
};

}  // namespace smped

// Every module type renders the same song the same way each time: a
// project with one module of the type at its defaults playing a few
// notes, exported twice in one session with two plays from the start
// between, gives two equal files, equal to the export of a fresh load of
// the project's file, and the two plays are equal.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/testsupport.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_files.h"

namespace {

// The source an effect works on: a tone that starts at each note and
// depends on nothing else.
intptr_t tone(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 8;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Tone");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#102030");
    case TEMBRA_CMD_INPUT_CHANNELS: return 0;
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    default: break;
    }
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return 0;
    auto* st = static_cast<int32_t*>(m->data);  // phase, sounding
    switch (e->command) {
    case TEMBRA_CMD_NOTE_ON: st[0] = 0, st[1] = 1; return 1;
    case TEMBRA_CMD_CLEAN: st[0] = 0, st[1] = 0; return 1;
    case TEMBRA_CMD_RENDER:
        if (!st[1]) return TEMBRA_SILENCE;
        for (int i = m->span_pos; i < m->span_pos + m->span_len; i++) {
            const int32_t p = st[0]++;
            const auto v = int16_t(2500 * std::sin(2 * std::numbers::pi * p / 97) + 800 * std::sin(p * 0.0013));
            for (int ch = 0; ch < 2; ch++) m->out[ch][i] = v;
        }
        return TEMBRA_WRITTEN;
    default: return 0;
    }
}

// What the module under test sends on (notes, controller values) made
// audible, its input passed through: a square wave at the last note's
// pitch, as loud as the last controller value that came.
struct listener_state {
    int32_t phase, period, level, sounding;
};
intptr_t listener(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return sizeof(listener_state);
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Listener");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#302010");
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_EFFECT;
    case TEMBRA_CMD_FLAGS2: return TEMBRA_F2_TAKES_EVENTS;
    default: break;
    }
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return 0;
    auto* st = static_cast<listener_state*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_CLEAN: *st = {0, 100, 8192, 0}; return 1;
    case TEMBRA_CMD_NOTE_ON:
    case TEMBRA_CMD_PITCH:
        st->period = 20 + (uint32_t(e->pitch) >> 6) % 300;
        st->sounding |= e->command == TEMBRA_CMD_NOTE_ON;
        return 1;
    case TEMBRA_CMD_NOTE_OFF: st->sounding = 0; return 1;
    case TEMBRA_CMD_CTL:
        st->level = e->arg2;
        st->sounding = 1;
        return 1;
    case TEMBRA_CMD_RENDER:
        for (int i = m->span_pos; i < m->span_pos + m->span_len; i++) {
            const int sq = st->sounding ? ((st->phase++ % st->period) * 2 < st->period ? 1 : -1) * st->level / 16 : 0;
            for (int ch = 0; ch < 2; ch++) {
                const int in = m->in[ch] && i >= m->in_start[ch] ? m->in[ch][i] : 0;
                m->out[ch][i] = int16_t(std::clamp(in + sq, -32768, 32767));
            }
        }
        return TEMBRA_WRITTEN;
    default: return 0;
    }
}

class ExportTypes : public ::testing::Test {
protected:
    std::string dir = testsupport::make_temp_dir("types");

    static zintra_engine* new_engine() {
        auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                           nullptr, e);
        return e;
    }
    static void free_engine(zintra_engine* e) {
        zintra_engine_deinit(e);
        tmem_free(e);
    }
    // The tone in the slot after the module under test, feeding it, and
    // the listener after that between it and the Output.
    static void add_helpers(int module, zintra_engine* e) {
        const int t = tembra_add_module(-1, tone, "Tone", 0, 0, 0, 0, 125, 6, e->net);
        const int l = tembra_add_module(-1, listener, "Listener", 0, 0, 0, 0, 125, 6, e->net);
        ASSERT_EQ(t, module + 1);
        ASSERT_EQ(l, module + 2);
        tembra_toggle_link(module, t, e->net);
        tembra_toggle_link(l, module, e->net);
        tembra_toggle_link(0, l, e->net);
    }
    // One module of the type at its defaults (its slot); notes for it on
    // track 0 and for the tone (added later, see add_helpers) on track 1.
    static int song(tembra_handler type, zintra_engine* e) {
        const int s = tembra_add_module(-1, type, nullptr, 0, 0, 0, 0, 125, 6, e->net);
        EXPECT_GT(s, 0);
        if (s <= 0) return s;
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
        const int p = zintra_new_pattern(16, 2, 0, 0, 1, e);
        EXPECT_GE(p, 0);
        const int tone_slot = s + 1;
        for (int l = 0; l < 16; l += 4)
            for (int track = 0; track < 2; track++)
                *zintra_cell(zintra_get_pattern(p, e), l, track) = {
                    uint8_t(49 + 5 * l % 24), 0, uint16_t((track ? tone_slot : s) + 1), 0, 0, 0};
        *zintra_cell(zintra_get_pattern(p, e), 10, 0) = {ZINTRA_NOTE_OFF, 0, uint16_t(s + 1), 0, 0, 0};
        return s;
    }
    // The mix as the export writes it.
    std::vector<uint8_t> export_wav(const std::string& name, zintra_engine* e) {
        const std::string path = dir + name;
        EXPECT_EQ(zintra_export_to_wav(path.c_str(), 1, SOUND_FORMAT_WAV, 40, ZINTRA_EXPORT_OUTPUT, 0, nullptr,
                                       nullptr, e),
                  0);
        return testsupport::read_file(path);
    }
    // The first frames of a play of the song from its start, rendered as
    // the sound thread renders them; then Stop.
    static std::vector<int16_t> play_from_start(zintra_engine* e) {
        zintra_play_from_line(0, 1, -1, e);
        std::vector<int16_t> out(2 * 1024 * 20);
        for (int i = 0; i < 20; i++) {
            zintra_render_request r{};
            r.frames = 1024;
            r.out_type = 1;
            r.out_channels = 2;
            r.out = out.data() + 2 * 1024 * i;
            zintra_render(&r, e);
        }
        zintra_stop(e);
        return out;
    }
};

// Where two renders begin to differ, for the message: the frame of the
// first item that differs after `from` items, `per_frame` items a frame.
template <class T>
std::string first_difference(const std::vector<T>& a, const std::vector<T>& b, size_t from, size_t per_frame) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = from; i < a.size(); i++)
        if (a[i] != b[i]) return "from frame " + std::to_string((i - from) / per_frame);
    return "none";
}

TEST_F(ExportTypes, EveryTypeExportsTheSameEachTimeAsAFreshLoadDoes) {
    for (int row = 0; row < TEMBRA_TYPE_COUNT; row++) {
        tembra_handler type = tembra_module_types()[row];
        if (!type) continue;
        const std::string name = tembra_type_name(type, nullptr);
        SCOPED_TRACE(name);
        zintra_engine* e = new_engine();
        const int s = song(type, e);
        if (s <= 0) {
            free_engine(e);
            continue;
        }
        const std::string project = dir + "song.zintra";
        ASSERT_EQ(zintra_save_proj_to_file(project.c_str(), 0, e), 0);
        add_helpers(s, e);
        const std::vector<uint8_t> first = export_wav("a.wav", e);
        const std::vector<int16_t> play = play_from_start(e);
        const std::vector<int16_t> replay = play_from_start(e);
        const std::vector<uint8_t> second = export_wav("b.wav", e);
        free_engine(e);

        zintra_engine* fresh = new_engine();
        ASSERT_EQ(zintra_load_proj_from_file(project.c_str(), 0, fresh), 0);
        add_helpers(s, fresh);
        const std::vector<uint8_t> loaded = export_wav("c.wav", fresh);
        free_engine(fresh);

        ASSERT_GT(first.size(), 44u);
        EXPECT_TRUE(first == second) << "second export: " << first_difference(first, second, 44, 4);
        EXPECT_TRUE(first == loaded) << "fresh load: " << first_difference(first, loaded, 44, 4);
        EXPECT_TRUE(play == replay) << "second play: " << first_difference(play, replay, 0, 2);
    }
}

}  // namespace

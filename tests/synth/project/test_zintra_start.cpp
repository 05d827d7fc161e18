// The starting state of a play: what the song's effects change (tempo,
// controllers, mute) goes back when the play comes to rest, so that every
// export and every play starts from the project as it was loaded; what the
// user sets while it plays stays.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/testsupport.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_start.h"

namespace {

constexpr int k_lines = 64;
constexpr int k_change_line = 16;  // BPM 200 and the level to its top
constexpr int k_mute_line = 40;    // the module muted

// A generator whose output is its one controller's value.
intptr_t level_generator(int slot, const tembra_event* e, tembra_net* net) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 4;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Level");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#808080");
    case TEMBRA_CMD_INPUT_CHANNELS: return 0;
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    case TEMBRA_CMD_RENDER: {
        tembra_module* m = tembra_get_module(slot, net);
        const int16_t v = int16_t(tembra_ctl_get(&m->ctls[0]));
        for (int ch = 0; ch < 2; ch++) std::fill(m->out[ch] + m->span_pos, m->out[ch] + m->span_pos + m->span_len, v);
        return TEMBRA_WRITTEN;
    }
    default: return 0;
    }
}

class StartState : public ::testing::Test {
protected:
    zintra_engine* e = nullptr;
    int level = -1;
    std::string dir;

    void SetUp() override {
        e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                           nullptr, e);
        level = tembra_add_module(-1, level_generator, "Level", 0, 0, 0, 0, 125, 6, e->net);
        ASSERT_GE(level, 1);
        tembra_module* m = tembra_get_module(level, e->net);
        tembra_register_ctl(level, "Level", "", 0, 4000, 1000, 0, static_cast<int32_t*>(m->data), -1, 0, e->net);
        tembra_toggle_link(0, level, e->net);
        const int slot = zintra_new_pattern(k_lines, 3, 0, 0, 1, e);
        zintra_pattern* p = zintra_get_pattern(slot, e);
        *zintra_cell(p, k_change_line, 0) = {0, 0, 0, 0x1F, 0, 200};                        // BPM 200
        *zintra_cell(p, k_change_line, 1) = {0, 0, uint16_t(level + 1), 0, 1, 0x8000};      // level 4000
        *zintra_cell(p, k_mute_line, 2) = {0, 0, uint16_t(level + 1), 0x13, 0, 0x1};        // mute
        dir = testsupport::make_temp_dir("start");
    }
    void TearDown() override {
        zintra_engine_deinit(e);
        tmem_free(e);
    }

    int32_t value() { return tembra_ctl_get(&tembra_get_module(level, e->net)->ctls[0]); }
    bool muted() { return tembra_flags(tembra_get_module(level, e->net)) & TEMBRA_MUTE; }
    // Renders frames as the sound thread would.
    void render(int frames) {
        int16_t buf[2 * 512];
        for (; frames > 0; frames -= 512) {
            zintra_render_request r{};
            r.out_type = 1;
            r.out = buf;
            r.frames = std::min(frames, 512);
            r.out_channels = 2;
            r.time = ttime_ticks();
            zintra_render(&r, e);
        }
    }
    // The level set by the user as the controller pane does (a live event),
    // and rendered.
    void set_level_live(uint16_t value) {
        zintra_engine_event ev{};
        ev.event.module = uint16_t(level + 1);
        ev.event.ctl = 1;
        ev.event.value = value;
        zintra_send_event(&ev, e);
        render(512);
    }
    void render_to_line(int line) {
        while (e->playing.load() && e->line.load() < line) render(512);
    }
    std::vector<uint8_t> export_wav(const std::string& name) {
        const std::string path = dir + name;
        EXPECT_EQ(zintra_export_to_wav(path.c_str(), 1, SOUND_FORMAT_WAV, 40, 0, 0, nullptr, nullptr, e), 0);
        return testsupport::read_file(path);
    }
};

// Two exports in a row give the same file, and each leaves the tempo, the
// controllers, the mute and the position as they were.
TEST_F(StartState, ExportsRepeatAndLeaveTheProjectAsItWas) {
    const int32_t frames = zintra_get_proj_frames(e);
    e->line.store(7);
    const std::vector<uint8_t> first = export_wav("a.wav");
    ASSERT_GT(first.size(), 44u);
    EXPECT_EQ(e->bpm, 125);
    EXPECT_EQ(e->speed, 6);
    EXPECT_EQ(value(), 1000);
    EXPECT_FALSE(muted());
    EXPECT_EQ(e->line.load(), 7);
    EXPECT_EQ(zintra_get_proj_frames(e), frames);
    EXPECT_EQ(e->start.load(), nullptr);
    EXPECT_EQ(export_wav("b.wav"), first);
}

// A play puts back at its stop what the song's effects changed, whether
// the user stops it or the song ends; the user's own edits while it plays
// stay.  An export after a play matches one before it.
TEST_F(StartState, PlayPutsBackWhatTheSongChangedAndKeepsTheUsersEdits) {
    const std::vector<uint8_t> before = export_wav("before.wav");

    zintra_play_from_line(0, 1, -1, e);
    render_to_line(k_mute_line + 1);
    ASSERT_TRUE(e->playing.load());
    EXPECT_EQ(e->bpm, 200);
    EXPECT_EQ(value(), 4000);
    EXPECT_TRUE(muted());
    zintra_stop(e);
    EXPECT_EQ(e->bpm, 125);
    EXPECT_EQ(value(), 1000);
    EXPECT_FALSE(muted());

    // The level set by the user while it plays, after the song set it: it
    // stays; the tempo goes back.
    zintra_play_from_line(0, 1, -1, e);
    render_to_line(k_change_line + 2);
    set_level_live(0x4000);
    ASSERT_EQ(value(), 2000);
    zintra_stop(e);
    EXPECT_EQ(e->bpm, 125);
    EXPECT_EQ(value(), 2000) << "the user's edit was undone";

    // The song ends by itself: what it changed goes back once the
    // interface sees it at rest.
    e->stop_at_end = 1;
    zintra_play_from_line(0, 1, -1, e);
    render_to_line(k_lines + 1);
    ASSERT_FALSE(e->playing.load());
    EXPECT_EQ(e->bpm, 200);
    EXPECT_TRUE(zintra_start_state_settle(e));
    EXPECT_EQ(e->bpm, 125);
    EXPECT_FALSE(muted());
    EXPECT_FALSE(zintra_start_state_settle(e)) << "once";

    tembra_ctl_put(&tembra_get_module(level, e->net)->ctls[0], 1000);
    EXPECT_EQ(export_wav("after.wav"), before);
}

// What the user changed (zintra_user_changes and zintra_user_net_changes,
// which "Save changes?" compares): a play and its stop, a song that ends by
// itself and an export leave it as it was, though the song's effects set
// the tempo, a controller, a mute and the options on the way; the user's
// controller values, live or at once, and a song effect that edits its
// pattern change it.
TEST_F(StartState, OnlyTheUsersChangesCount) {
    zintra_pattern* p = zintra_get_pattern(0, e);
    ASSERT_NE(p, nullptr);
    *zintra_cell(p, 2, 2) = {0, 0, 0, ZINTRA_FX_PROJECT_OPTIONS, 0, 0x0800};  // an option on
    const int rotate_line = k_mute_line + 2;
    struct Case {
        const char* what;
        std::function<void()> act;
        bool changed;
    } cases[] = {
        {"play and stop", [&] {
             zintra_play_from_line(0, 1, -1, e);
             render_to_line(k_mute_line + 1);
             zintra_stop(e);
         }, false},
        {"the song ends by itself", [&] {
             e->stop_at_end = 1;
             zintra_play_from_line(0, 1, -1, e);
             render_to_line(k_lines + 1);
             e->stop_at_end = 0;
             EXPECT_TRUE(zintra_start_state_settle(e));
         }, false},
        {"an export", [&] { export_wav("x.wav"); }, false},
        {"a live controller value while it plays", [&] {
             zintra_play_from_line(0, 1, -1, e);
             render_to_line(k_change_line + 2);
             set_level_live(0x4000);
             zintra_stop(e);
         }, true},
        {"a controller moved at rest", [&] { tembra_send_ctl(level, 0, 0x2000, e->net); }, true},
        {"a song effect that rotates a track", [&] {
             *zintra_cell(p, rotate_line, 0) = {0, 0, 0, ZINTRA_FX_SHIFT_TRACK, 0, 0x0101};
             zintra_play_from_line(0, 1, -1, e);
             render_to_line(rotate_line + 1);
             zintra_stop(e);
             *zintra_cell(p, rotate_line, 0) = {};
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t changes = zintra_user_changes(e), net = zintra_user_net_changes(e);
        const int32_t all = e->changes.load(), commands = e->net->cmd_counter;
        c.act();
        EXPECT_EQ(zintra_user_changes(e) != changes || zintra_user_net_changes(e) != net, c.changed);
        EXPECT_TRUE(e->changes.load() != all || e->net->cmd_counter != commands) << "the song did its work";
        EXPECT_EQ(e->bpm, 125);
    }
}

}  // namespace

// The application event hook: the UI ring drained per frame, status
// messages and the transport buttons, the play line, tempo, the pressed-
// pointer mask, focus loss and the quit question.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "app/module_view/module_ctls.h"
#include "app/shell/zintra_timeline.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "mainwin_fixture.h"
#include "temp_cwd.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_private.h"

using mainwin::MainWin;

namespace {

class Hook : public MainWin {
protected:
    void SetUp() override {
        MainWin::SetUp();
        ASSERT_NE(open_with_timeline(), nullptr);
    }
    uint32_t ring_bytes() const { return tring_buf_avail(e->ui_ring); }
    // The engine's play position as its history shows it now.
    void play_position(int line) {
        for (zintra_history& h : e->history) h.time.store(0);
        e->history[0].time.store(ttime_ticks());
        e->history[0].fill.store(1);
        e->history[0].pos[0].store(line * 32);
    }
    // Pixels of the button's rectangle in its own colour (active) or in
    // its parent's (idle).
    int own_colour_pixels(window* b) const {
        int n = 0;
        for (int y = b->screen_y; y < b->screen_y + b->ysize; y++)
            for (int x = b->screen_x; x < b->screen_x + b->xsize; x++) n += px(x, y) == b->color;
        return n;
    }
    bool drawn_active(window* b) const { return own_colour_pixels(b) > b->xsize * b->ysize / 2; }
    // What the sound thread would do next: a block of the mixer.
    void render() {
        std::vector<int16_t> out(1024);
        for (int i = 0; i < 2; i++) tolvan_sound_render_external(&snd, out.data(), 256, 256, ttime_ticks());
    }
};

TEST_F(Hook, DrainsAFramesShareOfWholeMessages) {
    frame();
    for (int i = 0; i < 300; i++) zintra_post_ui_status(ZINTRA_UI_STOPPED, e);
    ASSERT_EQ(ring_bytes(), 300u * ZINTRA_UI_MESSAGE_BYTES);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(ring_bytes(), 44u * ZINTRA_UI_MESSAGE_BYTES);
    frame();
    EXPECT_EQ(ring_bytes(), 0u);
    // A partial message stays for the writer to complete.
    uint8_t half[10] = {1};
    tring_buf_write(e->ui_ring, half, sizeof half);
    frame();
    EXPECT_EQ(ring_bytes(), 10u);
}

TEST_F(Hook, MessagesOfEachType) {
    frame();
    // Status 2: the PC-key channels, the brush highlight and the pianos are cleaned.
    pat_body_data* pe = pat_body_of(main_win);
    ASSERT_NE(pe, nullptr);
    pe->pc_channels[5] = 1;
    pe->brush_hl_track = 3;
    pe->brush_hl_line = 7;
    d->brush.flags = 3;
    d->brush.held_tracks = 5;
    zintra_post_ui_status(ZINTRA_UI_CLEANED, e);
    frame();
    EXPECT_EQ(pe->pc_channels[5], 0u);
    EXPECT_EQ(pe->brush_hl_track, -1);
    EXPECT_EQ(pe->brush_hl_line, -1);
    EXPECT_EQ(d->brush.flags, 0u);
    EXPECT_EQ(d->brush.held_tracks, 0u);

    // Type 0: the keyboard echo reaches the brush (a note-on lands in its
    // first line).
    zintra_kbd_event k{};
    k.note = 60;
    k.velocity = 100;
    k.flags = ZINTRA_KBD_ON | 0x8000 | 2u << 16;
    zintra_post_ui_echo(k, e);
    frame();
    EXPECT_EQ(d->brush.tracks, 3);
    EXPECT_EQ(brush_event(&d->brush, 0, 2)->note, 61);
    EXPECT_EQ(d->brush.held_tracks, 4u);

    // Type 2: a window event queued for the main thread; unknown types skipped.
    uint8_t m[ZINTRA_UI_MESSAGE_BYTES] = {2, 0, 0, 0, EV_HELP_REQUEST, 0, 0xF6, 0xFF, 20, 0, 7, 0, 0, 4};
    tring_buf_write(e->ui_ring, m, sizeof m);
    uint8_t other[ZINTRA_UI_MESSAGE_BYTES] = {9};
    tring_buf_write(e->ui_ring, other, sizeof other);
    int queued = wm.queue_count.load();
    frame();
    ASSERT_EQ(wm.queue_count.load(), queued + 1);
    const window_event& ev = wm.queue[(wm.queue_read + queued) % WM_QUEUE_SIZE];
    EXPECT_EQ(ev.type, EV_HELP_REQUEST);
    EXPECT_EQ(ev.x, -10);
    EXPECT_EQ(ev.y, 20);
    EXPECT_EQ(ev.key, 7u);
    EXPECT_EQ(ev.pressure, 1024);
    EXPECT_EQ(ev.target, nullptr);
}

TEST_F(Hook, TransportButtonsFollowTheEngine) {
    frame();
    for (window* b : {d->play_btn, d->play3_btn, d->rec_btn}) ASSERT_NE(b, nullptr);
    struct Case {
        const char* what;
        void (*act)(window*, zintra_engine*);
        bool play, play3, rec, edit_state;
    } cases[] = {
        {"song", [](window* w, zintra_engine*) { main_play(w); }, true, false, false, false},
        {"stop", [](window* w, zintra_engine*) { main_stop(w); }, false, false, false, false},
        {"pattern", [](window* w, zintra_engine*) { main_play_pattern(w); }, false, true, false, false},
        {"stop again", [](window* w, zintra_engine*) { main_stop_timeline(w); }, false, false, false, false},
        {"record", [](window* w, zintra_engine*) { main_record(w); }, true, false, true, false},
        {"record off", [](window* w, zintra_engine*) { main_record(w); }, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d->edit_state = 1;
        c.act(main_win, e);
        render();
        drain();  // update requests queued by the recorder
        frame();
        EXPECT_EQ(drawn_active(d->play_btn), c.play);
        EXPECT_EQ(drawn_active(d->play3_btn), c.play3);
        EXPECT_EQ(drawn_active(d->rec_btn), c.rec);
        // Playback starting turns pattern edit mode off.
        EXPECT_EQ(d->edit_state, c.play || c.play3 ? 0 : 1);
    }
    // Without a redraw, resetting leaves the buttons as they were drawn.
    main_play(main_win);
    render();
    frame();
    ASSERT_TRUE(drawn_active(d->play_btn));
    main_reset_buttons(main_win, 0);
    EXPECT_TRUE(drawn_active(d->play_btn));
    EXPECT_EQ(button_get_flags(d->play_btn) & BUTTON_PARENT_BG, BUTTON_PARENT_BG);
    // Another window taking the focus leaves playback going; only a suspend
    // of the application stops it.
    EXPECT_EQ(send_event_now(nullptr, EV_APP_DEACTIVATE, &wm), 1);
    render();
    EXPECT_EQ(e->playing.load(), 1);
    mainwin::temp_cwd cwd;  // a suspend may write the session
    wm_suspend(1, &wm);
    render();
    EXPECT_EQ(e->playing.load(), 0);
    wm_suspend(0, &wm);
}

TEST_F(Hook, PlayLineRedrawsTheEditorOnlyInsideTheCurrentPattern) {
    int slot = zintra_new_pattern(8, 4, 16, 0, 1, e);
    ASSERT_GE(slot, 0);
    e->cur_pattern = slot;
    play_position(0);
    frame();
    struct Case {
        int line;
        bool editor;
    } moves[] = {{1, false}, {17, true}, {23, true}, {30, true}, {31, false}, {31, false}, {15, false}, {16, true}};
    for (const Case& c : moves) {
        SCOPED_TRACE(c.line);
        uint32_t pe = draws(d->pat_editor_win), tl = draws(d->timeline_win);
        bool moved = c.line != d->last_play_line;
        play_position(c.line);
        frame();
        EXPECT_EQ(d->play_line, c.line);
        EXPECT_EQ(draws(d->timeline_win) - tl, moved ? 1u : 0u);
        EXPECT_EQ(draws(d->pat_editor_win) - pe, c.editor ? 1u : 0u);
    }
}

TEST_F(Hook, TempoChanges) {
    // No patterns: the project's length (which follows the tempo) stays 0.
    for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
    frame();
    struct Case {
        int bpm, speed;
        bool panes;
    } cases[] = {
        {125, 3, false},  // speed alone: nothing here
        {140, 3, true},   // with a BPM change the speed counts too
        {150, 3, false},  // BPM alone: only the tempo widgets
        {150, 3, false},
        {120, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << "/" << c.speed);
        uint32_t pe = draws(d->pat_editor_win), tl = draws(d->timeline_win);
        e->bpm = uint16_t(c.bpm);
        e->speed = uint8_t(c.speed);
        frame();
        EXPECT_EQ(draws(d->pat_editor_win) - pe, c.panes ? 1u : 0u);
        EXPECT_EQ(draws(d->timeline_win) - tl, c.panes ? 1u : 0u);
        EXPECT_EQ(d->last_bpm, c.bpm);
    }
}

// The timeline's two times: the playing time runs with the frames while
// the song plays (and stays when it stops; a new play starts it at 0), and
// the project's length follows the project while it stands still.
TEST_F(Hook, PlayingTimeAndLengthStayCurrent) {
    for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
    frame();
    EXPECT_EQ(e->project_frames, 0);
    ASSERT_GE(zintra_new_pattern(64, 4, 0, 0, 7, e), 0);  // 64 lines at 125 BPM, speed 6: 7.68 s
    e->bpm = 125;
    e->speed = 6;
    frame();
    const int32_t length = zintra_get_proj_frames(e);
    EXPECT_EQ(e->project_frames, length);
    EXPECT_GT(e->project_frames, 7 * e->rate);

    // A load starts the engine afresh; a project of the same lines and
    // tempo as the one before still gets its length.
    {
        mainwin::temp_cwd cwd;
        ASSERT_EQ(zintra_save_proj_to_file("same.zintra", 0, e), 0);
        ASSERT_EQ(zintra_load_proj_from_file("same.zintra", 0, e), 0);
    }
    frame();
    EXPECT_EQ(e->project_frames, length) << "the length after a load";

    e->play_call_time[0].store(ttime_ms());
    e->playing.store(1);
    wmtest::advance_ms(2500);
    frame();
    EXPECT_EQ(timeline_playing_ms(e), 2500);
    e->playing.store(0);
    wmtest::advance_ms(1000);
    frame();
    EXPECT_EQ(timeline_playing_ms(e), 2500) << "the time of the last play stays";
    e->play_call_time[0].store(ttime_ms());
    EXPECT_EQ(timeline_playing_ms(e), 0) << "a new play starts at 0";
}

// A controller the engine changes (a pattern effect, MIDI, automation):
// the next frame shows the new value in the controller pane.
TEST_F(Hook, ControllerPaneShowsEngineChanges) {
    module_ctls_view* v = add_ctls_pane();
    ASSERT_NE(v, nullptr);
    e->sel_module = tembra_add_module(-1, tembra_find_type("Amplifier", e->net), nullptr, 0, 10, 10, 0, 125, 6, e->net);
    tembra_module* m = tembra_get_module(e->sel_module, e->net);
    ASSERT_TRUE(m && m->ctl_count > 0 && m->ctls[0].value);
    window* bar = v->bars[0];
    ASSERT_NE(bar, nullptr);
    tembra_ctl_put(&m->ctls[0], m->ctls[0].min);
    tembra_shared(m->change_counter).fetch_add(1);
    frame();
    auto bar_pixels = [&] {
        std::vector<uint16_t> out;
        for (int x = bar->screen_x; x < bar->screen_x + bar->xsize; x++) out.push_back(px(x, bar->screen_y + bar->ysize / 2));
        return out;
    };
    std::vector<uint16_t> low = bar_pixels();
    tembra_ctl_put(&m->ctls[0], m->ctls[0].max);
    tembra_shared(m->change_counter).fetch_add(1);
    frame();
    EXPECT_NE(bar_pixels(), low) << "the bar still shows the old value";
}

TEST_F(Hook, ClockTicksEveryHalfSecond) {
    frame();
    uint32_t tl = draws(d->timeline_win);
    wmtest::advance_ms(499);
    frame();
    EXPECT_EQ(draws(d->timeline_win), tl);
    wmtest::advance_ms(1);
    frame();
    EXPECT_EQ(draws(d->timeline_win), tl + 1);
}

TEST_F(Hook, PressedPointerMask) {
    struct Case {
        int type;
        uint32_t key;
        int pointer;
        uint32_t mask;
    } cases[] = {
        {EV_POINTER_DOWN, WM_BUTTON_LEFT, 0, 1},
        {EV_POINTER_DOWN, WM_BUTTON_RIGHT, 1, 1},  // only the primary button counts
        {EV_POINTER2_DOWN, WM_BUTTON_LEFT, 1, 3},
        {EV_POINTER_UP, WM_BUTTON_LEFT | WM_BUTTON_RIGHT, 0, 3},
        {EV_POINTER_UP, WM_BUTTON_LEFT, 0, 2},
        {EV_POINTER2_UP, WM_BUTTON_LEFT, 1, 0},
    };
    for (const Case& c : cases) {
        window_event ev{};
        ev.type = uint16_t(c.type);
        ev.key = c.key;
        ev.scancode = uint16_t(c.pointer);
        EXPECT_EQ(zintra_app_event_hook(&ev, &wm), 0) << "pointer events go on to the windows";
        EXPECT_EQ(snd.pointer_bits, c.mask);
    }
}

// The hook as the window manager calls it, with its answers logged.
std::vector<std::pair<int, int>> g_answers;
int logging_hook(window_event* ev, window_manager* wm) {
    int r = zintra_app_event_hook(ev, wm);
    if (ev->type == EV_QUIT_REQUEST) g_answers.push_back({ev->type, r});
    return r;
}

TEST_F(Hook, QuitAsksOnceAndYesEnds) {
    wm.app_event_hook = logging_hook;
    struct Case {
        uint32_t key;
        int exit_request;
    } cases[] = {{'n', 0}, {KEY_ENTER, 1}};
    for (const Case& c : cases) {
        g_answers.clear();
        // While the question is open a second request arrives, then the answer.
        push_event(EV_QUIT_REQUEST, 0, 0, 0, 0, 0, &wm);
        push_event(EV_QUIT_REQUEST, 0, 0, 0, 0, 0, &wm);
        push_event(EV_KEY_DOWN, 0, 0, 0, c.key, 0, &wm);
        push_event(EV_KEY_UP, 0, 0, 0, c.key, 0, &wm);
        // The loop stops taking events once the exit request is set.
        window_event ev;
        while (wm.queue_count > 0 && !wm.exit_request) wm_process_event(&ev, &wm);
        ASSERT_EQ(g_answers.size(), 2u);
        EXPECT_EQ(g_answers[0].second, 0) << "the second request is not consumed";
        EXPECT_EQ(g_answers[1].second, 1);
        EXPECT_EQ(wm.exit_request, c.exit_request);
        EXPECT_EQ(d->quit_asking, 0);
    }
}

TEST_F(Hook, NothingWithoutTheMainWindow) {
    mainwin::temp_cwd cwd;
    const std::string session = mainwin::private_dir() + ".zintra_prev_session.zintra";
    e->changes.fetch_add(1);
    remove_window(main_win, &wm);
    main_win = nullptr;
    EXPECT_TRUE(std::filesystem::exists(session)) << "the close saves the session";
    std::filesystem::remove(session);
    EXPECT_EQ(frame(), 0);
    window_event ev{};
    ev.type = EV_QUIT_REQUEST;
    EXPECT_EQ(zintra_app_event_hook(&ev, &wm), 0);
    ev.type = EV_APP_SUSPEND;
    wm.state_bits = 2;
    EXPECT_EQ(zintra_app_event_hook(&ev, &wm), 1);
    EXPECT_FALSE(std::filesystem::exists(session));
}

TEST_F(Hook, SuspendSavesTheSession) {
    mainwin::temp_cwd cwd;
    const std::string session = mainwin::private_dir() + ".zintra_prev_session.zintra";
    e->changes.fetch_add(1);
    window_event ev{};
    ev.type = EV_APP_SUSPEND;
    EXPECT_EQ(zintra_app_event_hook(&ev, &wm), 1);
    EXPECT_FALSE(std::filesystem::exists(session)) << "not suspended";
    wm.state_bits = 2;
    EXPECT_EQ(zintra_app_event_hook(&ev, &wm), 1);
    EXPECT_TRUE(std::filesystem::exists(session));
}

}  // namespace

// The status strip and its timer, undo and redo from the main window, and
// what the user interface restores after an undone or redone action.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "app/pattern_editor/pat_props.h"
#include "app/sample_editor/icon_editor.h"
#include "engine/controls/text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "mainwin_fixture.h"
#include "shell_locale.h"
#include "synth/project/zintra_undo.h"
#include "tests/support/testsupport.h"

using mainwin::MainWin;

namespace {

class Status : public MainWin {
protected:
    void SetUp() override {
        MainWin::SetUp();
        ASSERT_NE(open_with_timeline(), nullptr);
    }
    window* strip() const { return find_window(root, "status", status_win_handler); }
    std::string strip_text() const {
        window* s = strip();
        const char* t = s && s->data ? *static_cast<char* const*>(s->data) : nullptr;
        return t ? t : "";
    }
};

TEST_F(Status, StripAtTheBottomForItsTime) {
    show_status_message("a\nb", 0, &wm);
    window* s = strip();
    ASSERT_NE(s, nullptr);
    int glyph = font_char_y_size(s->font, &wm);
    EXPECT_EQ(s->ysize, 2 * glyph + 1);
    EXPECT_EQ(s->y + s->ysize, root->ysize);
    EXPECT_EQ(s->x, 0);
    EXPECT_EQ(s->xsize, root->xsize);
    // On the screen at once: the text's colour inside the strip.
    int text = 0;
    for (int y = s->screen_y + 1; y < s->screen_y + s->ysize; y++)
        for (int x = 0; x < s->xsize; x++) text += px(x, y) == wm.c_3;
    EXPECT_GT(text, 0);
    EXPECT_EQ(strip_text(), "a\nb");

    run_ms(1990);
    EXPECT_NE(strip(), nullptr);
    // A second message keeps the window and restarts the timer with its own time.
    show_status_message("second", 3, &wm);
    EXPECT_EQ(strip(), s);
    EXPECT_EQ(strip_text(), "second");
    EXPECT_EQ(s->ysize, glyph + 1);
    run_ms(2900);
    EXPECT_NE(strip(), nullptr);
    run_ms(200);
    EXPECT_EQ(strip(), nullptr);
    EXPECT_EQ(wm.status_words[2], -1);
}

int idle_timer(void*, wm_timer*, window_manager*) { return 0; }

TEST_F(Status, WithoutATimerItStaysUntilTapped) {
    while (add_timer(idle_timer, nullptr, 1000000, &wm) != -1) {
    }
    show_status_message("busy", 1, &wm);
    window* s = strip();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(wm.status_words[2], -1);
    run_ms(5000);
    ASSERT_EQ(strip(), s);
    // Down and moves are taken; the release hides it.
    int x = 2, y = s->screen_y + 1;
    push_event(EV_POINTER_DOWN, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_MOVE, 0, x + 1, y, WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_EQ(strip(), s);
    push_event(EV_POINTER_UP, 0, x + 1, y, WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_EQ(strip(), nullptr);
}

// The frame hook tells when the sound device went away, or did not open
// at the start (with the driver's error), and the strip stays; and when it
// is back or found, once for each change the sound object counts.
TEST_F(Status, LostAndReturnedSoundDevice) {
    struct news_case {
        uint8_t at_start;
        const char* lost;
        const char* back;
    };
    const news_case cases[] = {
        {0, "Sound device lost (sdl): the sound goes on without it; trying again every 3 s",
         "Sound device back (unknown)"},  // the fixture's sound object has no device
        {1, "No sound device (sdl: Connection refused); trying again every 3 s", "Sound device found (unknown)"},
    };
    for (const news_case& c : cases) {
        SCOPED_TRACE(c.lost);
        snd.lost_driver = 0;
        snd.lost_driver_name = "sdl";
        snd.lost_at_start = c.at_start;
        std::snprintf(snd.lost_why, sizeof snd.lost_why, "Connection refused");
        snd.device_news++;
        frame();
        EXPECT_EQ(strip_text(), c.lost);
        run_ms(5000);
        EXPECT_NE(strip(), nullptr);
        status_message_hide(&wm);
        frame();
        EXPECT_EQ(strip(), nullptr);  // told once

        snd.lost_driver = -1;
        snd.device_news++;
        frame();
        EXPECT_EQ(strip_text(), c.back);
        run_ms(3100);
        EXPECT_EQ(strip(), nullptr);
    }
}

// A take that its file could not hold whole is told once, with the line
// and time it was kept up to, or that nothing of it was kept; the strip
// stays until tapped.
TEST_F(Status, CutTake) {
    const char* cause = "Recording: the temporary disk is full or can't be written; ";
    e->rec.cut_line.store(184);
    e->rec.cut_ms.store(83999);
    e->rec.cut_news++;
    frame();
    EXPECT_EQ(strip_text(), std::string(cause) + "the take was kept up to line 184 (1:23)");
    run_ms(5000);
    EXPECT_NE(strip(), nullptr);
    status_message_hide(&wm);
    frame();
    EXPECT_EQ(strip(), nullptr);  // told once

    // Told after a device that came back in the same frame, so it stays.
    e->rec.cut_line.store(-1);
    e->rec.cut_news++;
    snd.lost_driver = -1;
    snd.device_news++;
    frame();
    EXPECT_EQ(strip_text(), std::string(cause) + "nothing of the take was kept");
    run_ms(5000);
    EXPECT_NE(strip(), nullptr);

    // A take thrown away (it ended inside an undo store's work) is told too.
    status_message_hide(&wm);
    e->rec.dropped_news++;
    frame();
    EXPECT_EQ(strip_text(), "Recording: the take ended while an undo or redo was at work; it was not kept");
    status_message_hide(&wm);
    frame();
    EXPECT_EQ(strip(), nullptr);  // told once
}

// Settings that cannot be saved (a configuration folder that cannot be
// written) are told once, with the file and the system's error, and the
// strip stays until tapped.
TEST_F(Status, UnsavableSettingsAreToldOnce) {
    const std::string user = tfs_get_user_dir();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        tconfig_set_int_value("round", round, nullptr);
        {
            testsupport::read_only_folder locked(user);
            ASSERT_TRUE(locked.ok());
            EXPECT_EQ(tconfig_save(nullptr), -1);
        }
        frame();
        if (round > 0) {
            EXPECT_EQ(strip(), nullptr) << "told once";
            break;
        }
        EXPECT_EQ(strip_text(), "Settings can't be saved; they hold until the program ends:\n" + user +
                                    "zintra_config.ini: Permission denied");
        run_ms(5000);
        EXPECT_NE(strip(), nullptr);
        status_message_hide(&wm);
    }
    EXPECT_EQ(tconfig_get_int_value("round", -1, nullptr), 1) << "the settings hold";
}

TEST_F(Status, ActionNames) {
    EXPECT_STREQ(zintra_undo_action_name(0), "change pattern event (note, effect, etc.)");
    EXPECT_STREQ(zintra_undo_action_name(22), "inject pattern(s)");
    EXPECT_STREQ(zintra_undo_action_name(46), "toggle supertrack mute");
    EXPECT_STREQ(zintra_undo_action_name(47), "?");
    EXPECT_STREQ(zintra_undo_action_name(0xFFFFFFFF), "?");
}

// A step larger than the undo store goes as it closes: the status line
// says so then, once, and an undo brings nothing back.
TEST_F(Status, AStepTheUndoStoreCannotKeepIsToldWhenItIsMade) {
    undo_deinit(&e->undo);
    undo_init(int64_t(1) << 20, zintra_action_handler, e.get(), &e->undo);  // a store of 1 MiB
    for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
    for (int i = 0; i < 1000; i++) ASSERT_GE(zintra_new_pattern(64, 4, (i % 64) * 64, (i / 64) * 32, 1, e), 0);
    for (int i = 0; i < e->slot_count; i++) e->infos[i].flags |= ZINTRA_INFO_SELECTED;
    timeline_delete_patterns(static_cast<timeline_editor_data*>(d->timeline), 0);
    frame();
    EXPECT_EQ(strip_text(), "Deleting 1,000 patterns cannot be undone: it is larger than the undo store");
    EXPECT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(zintra_get_proj_lines(e), 0) << "nothing came back";
    status_message_hide(&wm);
    frame();
    EXPECT_EQ(strip(), nullptr) << "told once";
}

// More patterns at once than the sequencer has play states: the status
// line says where as the patterns are placed so, once for each line and
// count, and again when the limit is passed anew.
TEST_F(Status, MorePatternsAtOnceThanPlayStatesAreToldAsTheyArePlaced) {
    for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
    auto place = [&](int from, int to) {
        for (int i = from; i < to; i++) ASSERT_GE(zintra_new_pattern(16, 1, 8 + i % 2, i * 32, 1, e), 0);
    };
    // What the next frame shows ("" nothing), then the strip closed.
    auto told = [&](const std::string& text) {
        frame();
        EXPECT_EQ(strip_text(), text);
        status_message_hide(&wm);
    };
    place(0, 64);
    told("");  // 64 at once are all heard
    place(64, 65);
    told("At line 9, 65 patterns play at once; 64 are heard");
    e->infos[0].x = 0;  // moved, the same crowd: told once
    zintra_patterns_changed(e);
    told("");
    place(65, 1065);
    told("At line 8, 533 patterns play at once; 64 are heard");
    std::vector<int32_t> gone(1001);
    std::iota(gone.begin(), gone.end(), 64);
    zintra_remove_patterns(gone.data(), int(gone.size()), e);
    told("");
    place(0, 1);
    told("At line 9, 65 patterns play at once; 64 are heard");  // passed anew
}

TEST(StatusText, UnkeptStepNamesTheStepInTheLanguage) {
    struct Case {
        bool russian;
        uint32_t type;
        int32_t p0;
        const char* text;
    } cases[] = {
        {false, ZINTRA_ACT_DELETE_PATTERNS, 1, "Deleting the pattern cannot be undone: it is larger than the undo store"},
        {false, ZINTRA_ACT_DELETE_PATTERNS, 999, "Deleting 999 patterns cannot be undone: it is larger than the undo store"},
        {false, ZINTRA_ACT_DELETE_PATTERNS, 1234567,
         "Deleting 1,234,567 patterns cannot be undone: it is larger than the undo store"},
        {false, ZINTRA_ACT_DELETE_MODULES, 3,
         "This step (delete module(s)) cannot be undone: it is larger than the undo store"},
        {true, ZINTRA_ACT_DELETE_PATTERNS, 1234567,
         "Удаление паттернов (1\u00A0" "234\u00A0" "567) нельзя отменить: оно больше, чем вмещает история отмен"},
    };
    for (const Case& c : cases) {
        shelltest::set_locale(c.russian ? "ru_RU" : "en_US");
        undo_action a{};
        a.type = c.type;
        a.p0 = c.p0;
        char text[512];
        zintra_unkept_step_text(a, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    shelltest::clear_locale();
}

// ------------------------------------------------------------ undo, redo

class Restore : public Status {
protected:
    int pats[3] = {};
    int mods[2] = {};
    pat_body_data* editor = nullptr;
    void SetUp() override {
        Status::SetUp();
        for (int i = 0; i < 3; i++) pats[i] = zintra_new_pattern(16, 4, 16 * (i + 1), 0, uint32_t(i), e);
        for (int i = 0; i < 2; i++) {
            mods[i] = tembra_add_module(-1, tembra_find_type("Generator", e->net), nullptr, 0, 100 * i, 0, 2 + i, 125,
                                        6, e->net);
            ASSERT_GT(mods[i], 0);
        }
        e->sel_module = mods[0];
        e->cur_pattern = pats[0];
        editor = pat_body_of(main_win);
        ASSERT_NE(editor, nullptr);
        frame();
    }
    // Names a pattern as one undo step.
    int rename(int slot, const char* name) {
        undo_action a{};
        a.type = ZINTRA_ACT_PAT_NAME;
        a.p0 = slot;
        a.data = tmem_strdup(name);
        int r = undo_add_action(&a, &e->undo);
        undo_next_level(&e->undo);
        return r;
    }
    // A region head: tracks t0..t1 (end exclusive), lines l0..l1, second value.
    static void* region_block(int t0, int t1, int l0, int l1, int second) {
        auto* b = static_cast<uint8_t*>(tmem_znew(ZINTRA_REGION_HEAD));
        tbytes_put_le32(b, uint32_t(t0) << 16 | uint32_t(t1));
        tbytes_put_le32(b + 4, uint32_t(l0));
        tbytes_put_le32(b + 8, uint32_t(l1));
        tbytes_put_le32(b + 12, uint32_t(second));
        return b;
    }
};

TEST_F(Restore, EachTypePutsBackWhatItChanged) {
    enum Redraw { none, editor_only, modules_only, screen };
    struct Case {
        const char* what;
        uint32_t type;
        int mode;  // 0 undo, 1 redo
        int32_t p0, p1, p2;
        int cur_pattern, sel_module;  // expected
        Redraw redraw;
        int rebuilds;  // of the controller pane
    };
    const int P0 = pats[0], P1 = pats[1], P2 = pats[2], M0 = mods[0], M1 = mods[1];
    const Case cases[] = {
        {"event", ZINTRA_ACT_PAT_EVENT, 0, P0, 3 | 2 << 8 | 10 << 12, 0, P0, M0, editor_only, 0},
        {"delete patterns undone", ZINTRA_ACT_DELETE_PATTERNS, 0, 1, 1, P2, P2, M0, screen, 0},
        {"new pattern redone", ZINTRA_ACT_NEW_PATTERN, 1, P1, P2, 0, P1, M0, screen, 0},
        {"new pattern undone", ZINTRA_ACT_NEW_PATTERN, 0, P1, P2, 0, P2, M0, screen, 0},
        {"move of the current module", ZINTRA_ACT_MOVE_MODULES, 0, M0, 0, 0, P0, M0, modules_only, 0},
        {"move of another module", ZINTRA_ACT_MOVE_MODULES, 0, M1, 0, 0, P0, M1, screen, 1},
        {"name of the current module", ZINTRA_ACT_MODULE_NAME, 0, M0, 0, 0, P0, M0, screen, 0},
        {"new module, already current", ZINTRA_ACT_NEW_MODULE, 1, M0, 0, 0, P0, M0, screen, 1},
        {"module gone", ZINTRA_ACT_DELETE_MODULES, 1, 77, 0, 0, P0, M0, screen, 1},
        {"module flags", ZINTRA_ACT_MODULE_FLAGS, 0, M1, 0, 0, P0, M0, modules_only, 0},
        {"merge", ZINTRA_ACT_MERGE, 0, M0, P1, 0, P1, M0, screen, 0},
        {"shrink", ZINTRA_ACT_PAT_SHRINK, 0, P2, 0, 0, P0, M0, screen, 0},
        {"supertracks", ZINTRA_ACT_TOGGLE_SUPERTRACKS, 0, 0, 0, 0, P0, M0, screen, 0},
        {"layer: nothing", ZINTRA_ACT_MODULE_LAYER, 0, M1, 0, 0, P0, M0, none, 0},
        {"unknown type", 60, 0, M1, 0, 0, P0, M0, none, 0},
    };
    // As on an action's first perform: no message, whose strip would
    // redraw the whole screen and hide what the action itself redraws.
    module_ctls_view* ctls = add_ctls_pane();
    ASSERT_NE(ctls, nullptr);
    e->undo.busy = UNDO_BUSY_ADD;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        e->sel_module = M0;
        e->cur_pattern = P0;
        ctls->content_ysize = -1;
        undo_action a{};
        a.type = c.type;
        a.p0 = c.p0;
        a.p1 = c.p1;
        a.p2 = c.p2;
        uint32_t pe = draws(d->pat_editor_win), mp = draws(d->sound_net_main_win), tl = draws(d->timeline_win);
        EXPECT_EQ(zintra_action_handler_gfx(c.mode, &a, &e->undo), 0);
        EXPECT_EQ(e->cur_pattern, c.cur_pattern);
        EXPECT_EQ(e->sel_module, c.sel_module);
        bool editor = draws(d->pat_editor_win) > pe, modules = draws(d->sound_net_main_win) > mp,
             whole = draws(d->timeline_win) > tl;
        EXPECT_EQ(whole, c.redraw == screen);
        EXPECT_EQ(editor, c.redraw == screen || c.redraw == editor_only);
        EXPECT_EQ(modules, c.redraw == screen || c.redraw == modules_only);
        EXPECT_EQ(ctls->content_ysize != -1, c.rebuilds != 0);
    }
    e->undo.busy = UNDO_IDLE;
    // The module made current brings its layer and, as a generator, becomes the played synth.
    undo_action a{};
    a.type = ZINTRA_ACT_MOVE_MODULES;
    a.p0 = M1;
    zintra_action_handler_gfx(0, &a, &e->undo);
    EXPECT_EQ(e->cur_layer, 3);
    EXPECT_EQ(e->last_generator, M1);
}

TEST_F(Restore, CursorAndPropertiesOfPatternActions) {
    undo_action a{};
    a.type = ZINTRA_ACT_PAT_EVENT;
    a.p0 = pats[1] | 0x05000000;  // the edit step in the top byte is no slot
    a.p1 = 3 | 2 << 8 | 10 << 12;
    zintra_action_handler_gfx(0, &a, &e->undo);
    EXPECT_EQ(e->cur_pattern, pats[1]);
    EXPECT_EQ(editor->cursor_track, 3);
    EXPECT_EQ(editor->cursor_char, 2);
    EXPECT_EQ(get_cursor_line(main_win), 10);
    // The pattern properties reload their fields after the size, shape
    // and position actions.
    show_pattern_properties(main_win);
    pat_props_data* props = pat_props_of(main_win);
    ASSERT_NE(props, nullptr);
    int x = e->infos[pats[1]].x;
    for (uint32_t t : {ZINTRA_ACT_PAT_SIZE, ZINTRA_ACT_PAT_SHRINK, ZINTRA_ACT_PAT_POSITION}) {
        draw_window(root, &wm);
        e->infos[pats[1]].x = ++x;  // changed behind the window's back
        a.type = t;
        zintra_action_handler_gfx(1, &a, &e->undo);
        EXPECT_EQ(text_get_int(props->x_field, &wm), x) << t;
    }
    // A colour action names the ground the icon editor edited.
    icon_editor_open(main_win);
    icon_editor_data* ie = icon_editor_of(main_win);
    ASSERT_NE(ie, nullptr);
    for (int ground : {0, 1}) {
        ie->ground = uint8_t(1 - ground);
        a.type = ZINTRA_ACT_PAT_ICON_COLOR;
        a.p2 = int32_t(uint32_t(ground) << 24);
        zintra_action_handler_gfx(0, &a, &e->undo);
        EXPECT_EQ(ie->ground, ground);
    }
}

TEST_F(Restore, SelectionAfterRegionOperations) {
    struct Case {
        uint32_t subop;
        int mode;
        int x1, y1, x2, y2;
    } cases[] = {
        {ZINTRA_REGION_TRANSPOSE, 0, 1, 4, 2, 12},
        {ZINTRA_REGION_CUT, 0, 1, 4, 2, 12},
        {ZINTRA_REGION_CUT, 1, 0, 0, 0, 0},                     // redone Cut: no selection
        {ZINTRA_REGION_REPEAT, 0, 1, 2, 2, 4},                  // from the second value to the start line
        {ZINTRA_REGION_TRANSPOSE | 1 << 8, 0, 9, 9, 9, 9},      // project scope: untouched
        {ZINTRA_REGION_PASTE, 0, 9, 9, 9, 9},                   // no selection for a paste
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subop << " mode " << c.mode);
        pat_editor_set_selection(main_win, 9, 9, 9, 9);
        undo_action a{};
        a.type = ZINTRA_ACT_PAT_REGION_OP;
        a.p0 = pats[0];
        a.p2 = int32_t(c.subop);
        a.data = region_block(1, 3, 4, 12, 2);
        zintra_action_handler_gfx(c.mode, &a, &e->undo);
        tmem_free(a.data);
        EXPECT_EQ(editor->sel_x1, c.x1);
        EXPECT_EQ(editor->sel_y1, c.y1);
        EXPECT_EQ(editor->sel_x2, c.x2);
        EXPECT_EQ(editor->sel_y2, c.y2);
    }
}

TEST_F(Restore, FirstPerformShowsNoMessage) {
    ASSERT_EQ(rename(pats[1], "Lead"), 0);
    EXPECT_EQ(strip(), nullptr);
    EXPECT_STREQ(zintra_get_pattern(pats[1], e)->name, "Lead");
    // Undo through the main window: the name goes back and the strip says so.
    EXPECT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(zintra_get_pattern(pats[1], e)->name, nullptr);
    EXPECT_EQ(strip_text(), "Undo: change pattern name");
    EXPECT_EQ(zintra_redo(main_win), 0);
    EXPECT_STREQ(zintra_get_pattern(pats[1], e)->name, "Lead");
    EXPECT_EQ(strip_text(), "Redo: change pattern name");
    EXPECT_EQ(zintra_undo(d->pat_editor_win), -1);
    EXPECT_EQ(zintra_redo(nullptr), -1);
}

TEST_F(Restore, UndoWhileRecordingUndoesNothing) {
    ASSERT_EQ(rename(pats[1], "Lead"), 0);
    main_record(main_win);
    ASSERT_NE(e->recording.load(), 0);
    EXPECT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(e->recording.load(), 0);
    EXPECT_STREQ(zintra_get_pattern(pats[1], e)->name, "Lead") << "nothing undone";
    EXPECT_EQ(zintra_undo(main_win), 0);
    EXPECT_EQ(zintra_get_pattern(pats[1], e)->name, nullptr);
}

// Ctrl+Y while recording ends the take as Stop does and keeps it: the
// take is the newest step, so the step undone before it is not redone;
// Ctrl+Z then takes the take back.
TEST_F(Restore, RedoWhileRecordingKeepsTheTake) {
    ASSERT_EQ(rename(pats[1], "Lead"), 0);
    ASSERT_EQ(zintra_undo(main_win), 0);
    ASSERT_EQ(zintra_get_pattern(pats[1], e)->name, nullptr);
    auto render = [this](int frames) {
        zintra_render_request r{};
        r.frames = frames;
        r.out_type = 1;
        r.out_channels = 2;
        zintra_render(&r, e);
    };
    auto key = [this](bool on) {
        zintra_kbd_event k{};
        k.note = 50;
        k.velocity = 100;
        k.module = uint16_t(mods[0]);
        k.flags = on ? uint32_t(ZINTRA_KBD_ON) : 0u;
        zintra_put_kbd_event(&k, e);
    };
    main_record(main_win);
    ASSERT_NE(e->recording.load(), 0);
    render(6000);
    key(true);
    render(12000);
    key(false);
    render(6000);
    const std::string take = "Keys: " + std::to_string(mods[0]) + "." + tembra_get_module(mods[0], e->net)->name;
    ASSERT_LT(zintra_find_pattern_by_name(take.c_str(), e), 0);
    EXPECT_EQ(zintra_redo(main_win), 0);
    EXPECT_EQ(e->recording.load(), 0);
    EXPECT_GE(zintra_find_pattern_by_name(take.c_str(), e), 0) << "the take is kept";
    EXPECT_EQ(zintra_get_pattern(pats[1], e)->name, nullptr) << "nothing redone";
    EXPECT_EQ(zintra_redo(main_win), 0);
    EXPECT_EQ(zintra_get_pattern(pats[1], e)->name, nullptr) << "the take is the newest step";
    EXPECT_EQ(zintra_undo(main_win), 0);
    EXPECT_LT(zintra_find_pattern_by_name(take.c_str(), e), 0);
}

}  // namespace

// The project properties window on the offscreen display: the version
// parser, the tempo events in the engine's ring, the Sync dialog as one
// undo step, hiding and reopening with fresh values, and the passphrases
// that load the built-in demonstration projects.
#include "app/shell/zintra_proj_props.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/zintra_demo_projects.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tring_buf.h"
#include "dialog_driver.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra_request.h"

using mainwin::DialogDriver;
using mainwin::g_during_modal;

namespace {

// Drives the window through the real handlers: show opens it and fetches p, type plays a text
// edit, and ring_events and play_peak read back what the engine was sent and what it renders.
class ProjProps : public DialogDriver {
protected:
    proj_props_data* p = nullptr;

    // The first call boots the display with config; later calls find main_win set, ignore config
    // and only show the window again. A failed ASSERT here returns from show, not from the test
    // that called it.
    void show(const std::string& config = "") {
        if (!main_win) {
            boot(320, 240, config);
            ASSERT_NE(open_driven(), nullptr);
        }
        show_proj_props(main_win);
        p = get_proj_props_data(main_win);
        ASSERT_NE(p, nullptr);
    }
    // Setting the text and reporting TEXT_CHANGED are separate steps; the second one runs the
    // window's handler as typing would.
    void type(window* field, const char* text) {
        text_set_text(field, text, &wm);
        text_invoke_action(field, TEXT_CHANGED);
    }
    // The engine events waiting in the ring, oldest first.
    std::vector<zintra_engine_event> ring_events() {
        // Empties the ring as it goes, so a second call returns only what was sent since the
        // first. A read shorter than one packed event ends the loop.
        std::vector<zintra_engine_event> out;
        uint8_t b[ZINTRA_ENGINE_EVENT_BYTES];
        while (tring_buf_read(e->event_ring, b, sizeof b) == sizeof b) {
            out.push_back(zintra_engine_event_unpack(b));
            tring_buf_next(e->event_ring, sizeof b);
        }
        return out;
    }
    // Loudest sample of `seconds` of playback from the start.
    int play_peak(double seconds) {
        // Renders on the calling thread in blocks of 1024 stereo frames, rounding the length up: 4
        // seconds are 176400 frames, so 173 blocks.
        zintra_play_from_line(0, 1, -1, e);
        std::vector<int16_t> out(1024 * 2);
        int peak = 0;
        for (int done = 0; done < int(seconds * 44100); done += 1024) {
            zintra_render_request r{};
            r.frames = 1024;
            r.out_type = 1;
            r.out = out.data();
            r.out_channels = 2;
            r.time = ttime_ticks();
            zintra_render(&r, e);
            // Widening to int before abs lets the sample -32768 count as 32768.
            for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
        }
        zintra_stop(e);
        return peak;
    }
};

TEST_F(ProjProps, VersionTextsAndHash) {
    struct Case {
        const char* text;
        uint32_t word;
    } cases[] = {
        {"1.6.9.9", 0x02010201}, {"1.7.0.0", 0x01070000},   {"1.7", 0x01070000},  {"300.1.1.1", 0x2C010101},
        {"2.2.3.4.5", 0x02020304}, {"1.2.3.4.5", 0x02010201}, {"", 0x02010201},   {"abc", 0x02010201},
        {"v2.x9", 0x02090000},   {"1.9.6.0 beta", 0x01090600},
    };
    for (const Case& c : cases) EXPECT_EQ(proj_props_parse_version(c.text), c.word) << c.text;

    // The values are those of h = h * 31 + byte with unsigned bytes: the two bytes of the last
    // text give 195 * 31 + 169 = 6214. Signed bytes would give another value.
    struct Hash {
        const char* text;
        uint32_t h;
    } hashes[] = {{"", 0}, {"a", 97}, {"hello world", 1794106052u}, {"\xc3\xa9", 6214}};
    for (const Hash& h : hashes) EXPECT_EQ(proj_props_hash(h.text), h.h) << h.text;
}

TEST_F(ProjProps, TypedVersionGoesToEngineAndNetwork) {
    show();
    // "Zintra" starts with a letter but matches no passphrase, so like the empty text it falls
    // back to the default version and opens no question.
    struct Case {
        const char* text;
        uint32_t word;
    } cases[] = {{"1.9.6.0", 0x01090600}, {"300.1.1.1", 0x2C010101}, {"Zintra", 0x02010201}, {"", 0x02010201}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Read anew for every text, so that each edit must raise the counter by exactly one.
        int changes = e->changes.load();
        type(p->version, c.text);
        EXPECT_EQ(e->base_version, c.word);
        EXPECT_EQ(e->net->base_version, c.word);
        EXPECT_EQ(e->changes.load(), changes + 1);
        EXPECT_EQ(top_dialog(), nullptr) << "no passphrase";
    }
    // A draw shows the word the engine holds.
    e->base_version = 0x01080102;
    // The word was changed behind the field's back; only the draw brings the text into line with
    // it.
    draw_window(d->proj_props_win, &wm);
    EXPECT_STREQ(text_get_text(p->version), "1.8.1.2");
    // The name goes to the engine on every change.
    int changes = e->changes.load();
    type(p->name, "Tune");
    EXPECT_STREQ(e->name, "Tune");
    EXPECT_EQ(e->changes.load(), changes + 1);
}

TEST_F(ProjProps, TempoSendsFourEventsInOrder) {
    show();
    // Drops whatever opening the window left in the ring, so that the first case counts its own
    // events only.
    ring_events();
    struct Case {
        int bpm, speed, grid, grid2;  // bar values
        uint16_t want[4];
    } cases[] = {
        {999, 5, 2, 2, {6, 1000, 0xF004, 0xF104}},  // the BPM bar at its end
        {0, 0, 0, 0, {1, 1, 0xF002, 0xF102}},      // every bar at its floor
        {124, 30, 30, 7, {31, 125, 0xF020, 0xF109}},
    };
    // Setting the bars must send nothing by itself: the one action on the BPM bar sends all four
    // events, which the size check relies on. Speed goes first, then BPM, each as bar value + 1,
    // then the grids as 0xF002 and 0xF102 plus the bar value: grid 30 gives 0xF020, grid2 7 gives
    // 0xF109.
    for (const Case& c : cases) {
        scrollbar_set_value(p->bpm, c.bpm);
        scrollbar_set_value(p->speed, c.speed);
        scrollbar_set_value(p->grid, c.grid);
        scrollbar_set_value(p->grid2, c.grid2);
        invoke_window_action(p->bpm);
        std::vector<zintra_engine_event> ev = ring_events();
        ASSERT_EQ(ev.size(), 4u);
        const uint8_t effects[4] = {0x0F, 0x1F, 0x0F, 0x0F};
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ev[i].event.effect, effects[i]);
            EXPECT_EQ(ev[i].event.value, c.want[i]);
            EXPECT_EQ(ev[i].event.note, 0);
            EXPECT_EQ(ev[i].event.module, 0);
            EXPECT_EQ(ev[i].track, 0);
        }
    }
}

TEST_F(ProjProps, EscapeHidesAndReopeningShowsFreshValues) {
    show();
    window* frame = d->proj_props_win;
    EXPECT_EQ(frame->children[0]->name, std::string("Project properties"));
    EXPECT_EQ(p->content_ysize, frame->children[0]->ysize);
    e->bpm = 140;
    draw_window(frame, &wm);
    // The bar counts from 0 and the tempo from 1, so 140 shows as 139.
    EXPECT_EQ(scrollbar_get_value(p->bpm), 139);
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    drain();
    EXPECT_FALSE(frame->visible);
    EXPECT_TRUE(frame->flags & WIN_HIDDEN);
    EXPECT_EQ(wm.focus, root);
    e->bpm = 150;
    e->speed = 3;
    // Name, BPM and speed change while the window is hidden, so the values checked below can only
    // come from the reopening.
    zintra_rename(e, "Fresh");
    show();
    EXPECT_EQ(d->proj_props_win, frame) << "the same window";
    EXPECT_TRUE(frame->visible);
    EXPECT_EQ(scrollbar_get_value(p->bpm), 149);
    EXPECT_EQ(scrollbar_get_value(p->speed), 2);
    EXPECT_STREQ(text_get_text(p->name), "Fresh");
    // The timer's redraw refreshes as well.
    e->bpm = 90;
    // Called directly, without waiting for a real timer to fire.
    proj_props_timer_handler(main_win, nullptr, &wm);
    EXPECT_EQ(scrollbar_get_value(p->bpm), 89);
    // "Close" hides it too.
    tap(p->close);
    EXPECT_FALSE(frame->visible);
}

TEST_F(ProjProps, SyncOkIsOneUndoStepAndCancelNone) {
    show();
    e->sync_flags = 0x100 | 0x09;  // a bit above the dialog's six is kept
    uint32_t count = e->undo.count;
    // Cancel records nothing.
    g_during_modal = [this] {
        if (!dialog_button(1)) return false;
        // Changes a toggle before cancelling, so that there is an edit to throw away.
        dialog_item_find(dialog_get_items(top_dialog()), ditem_id("msn2"))->value = 1;
        push_tap(dialog_button(1));
        return true;
    };
    // The hook has to be set before this tap, because the dialog runs modally inside it. The hook
    // returns false until the button exists and true once it has answered.
    tap(p->sync);
    EXPECT_EQ(e->sync_flags, 0x109u);
    EXPECT_EQ(e->undo.count, count);
    // OK: the dialog shows the bits; the toggles replace bits 0..5.
    int shown[6] = {};
    g_during_modal = [&] {
        if (!dialog_button(0)) return false;
        dialog_item* items = dialog_get_items(top_dialog());
        const int32_t ids[6] = {ditem_id("msn1"), ditem_id("msn2"), ditem_id("msn3"),
                                ditem_id("osn1"), ditem_id("osn2"), ditem_id("osn3")};
        for (int i = 0; i < 6; i++) shown[i] = dialog_item_find(items, ids[i])->value;
        dialog_item_find(items, ditem_id("msn1"))->value = 0;
        dialog_item_find(items, ditem_id("msn2"))->value = 7;  // any nonzero value is on
        dialog_item_find(items, ditem_id("osn3"))->value = 1;
        push_tap(dialog_button(0));
        return true;
    };
    tap(p->sync);
    // 0x09 has bits 0 and 3 set, which are the first toggle of each group of three.
    const int want_shown[6] = {1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(shown[i], want_shown[i]) << i;
    // Bit 0 was cleared, bits 1 and 5 were set, bit 3 was left as shown and 0x100 lies outside the
    // dialog: together 0x12A.
    EXPECT_EQ(e->sync_flags, 0x100u | 0x02 | 0x08 | 0x20);
    EXPECT_EQ(e->undo.count, count + 1);
    // One undo must bring back all the toggles at once, and one redo must set them again.
    execute_undo(&e->undo);
    EXPECT_EQ(e->sync_flags, 0x109u);
    execute_redo(&e->undo);
    EXPECT_EQ(e->sync_flags, 0x12Au);
}

TEST_F(ProjProps, PassphrasesLoadProjectsThatPlay) {
    const char* phrases[] = {"Bells of Zintra", "Pulse of Zintra", "Drift of Zintra"};
    const char* names[] = {"Bells", "Pulse", "Drift"};
    show();
    // A phrase that matches nothing, and one not starting with a letter.
    type(p->version, "Bells of Zintr");
    EXPECT_EQ(top_dialog(), nullptr);
    type(p->version, "0Bells of Zintra");
    EXPECT_EQ(top_dialog(), nullptr);
    // "No" loads nothing.
    zintra_rename(e, "Mine");
    // This question is still open when type returns, unlike the modal Sync dialog, so its buttons
    // are tapped directly.
    type(p->version, phrases[0]);
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_NE(wm.focus, p->version);
    tap(dialog_button(1));
    EXPECT_EQ(top_dialog(), nullptr);
    EXPECT_STREQ(e->name, "Mine");
    for (int i = 0; i < ZINTRA_DEMO_PROJECTS; i++) {
        SCOPED_TRACE(phrases[i]);
        show();
        type(p->version, phrases[i]);
        window* dlg = top_dialog();
        ASSERT_NE(dlg, nullptr);
        // The phrase is also stored with the dialog's content under "htn".
        EXPECT_STREQ(static_cast<const char*>(win_get_named_data(dlg->children[0], "htn")), phrases[i]);
        EXPECT_STREQ(dialog_get_data(dlg)->text, "You found a hidden demo project.\nLoad it now?");
        tap(dialog_button(0));
        EXPECT_EQ(top_dialog(), nullptr);
        EXPECT_STREQ(e->name, names[i]);
        // Silence would peak at 0; the threshold asks for clearly audible output on the 16-bit
        // scale.
        EXPECT_GT(play_peak(4.0), 1000) << "the project plays with sound";
    }
    // The block holds the three projects back to back.
    uint32_t end = 0;
    for (const zintra_demo_project& dp : zintra_demo_projects) {
        // Each offset must equal the sum of the lengths before it, which rules out gaps and
        // overlaps; the final sum must then match the unpacked size.
        EXPECT_EQ(dp.offset, end);
        end += dp.length;
    }
    EXPECT_EQ(end, zintra_demo_unpacked_bytes);
    // Valid indexes are 0 to 2, so 3 is the first one to be refused.
    EXPECT_EQ(proj_props_load_hidden_project(3, main_win), -1);
}

TEST_F(ProjProps, HiddenMessageInRussian) {
    // The language has to be passed to this first show, since only the boot takes the config; the
    // locale is set up after it and before the question is built.
    show("locale_lang ru_RU\n");
    tlocale_init();
    type(p->version, "Pulse of Zintra");
    window* dlg = top_dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_STREQ(dialog_get_data(dlg)->text, "Вы нашли скрытый демо-проект.\nЗагрузить его?");
    tlocale_deinit();
}

}  // namespace


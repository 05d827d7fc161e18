// The pattern properties window over the main window: what its fields show,
// and each control's undo step.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_props.h"
#include "app/core/zintra_text.h"
#include "engine/controls/button.h"
#include "engine/controls/text.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"
#include "tests/app/shell/mainwin_fixture.h"

namespace {

// Drives the pattern properties window inside a booted main window and compares three things: the
// pattern, the text in the fields and the undo position. The fixture makes one pattern, makes it
// current and opens the window on it. The tests then set field texts or queue pointer and key
// events, and drain the queue so the handlers have run before anything is checked. The window
// takes up outside changes when it is drawn, so after a new current pattern, a new grid or an
// undo, a test draws before it reads a field, caption or colour.
TEST(PatPropsPresets, BarsTimesPowersOfTwoWithinTheLineLimit) {
    // The expected count is g1 * g2 * 2^k: 3 x 7 with k 5 gives 21 * 32 = 672. At 255 x 255, k 4
    // gives 65025 * 16 = 1,040,400, which is kept, while k 5 is cut to the limit.
    struct Case {
        int g1, g2, k, lines;
    } cases[] = {
        {4, 4, 0, 16},   {4, 4, 1, 32},   {4, 4, 2, 64}, {4, 4, 3, 128}, {4, 4, 4, 256},
        {4, 4, 5, 512},  {3, 4, 0, 12},   {3, 7, 5, 672},
        {255, 255, 4, 1040400},           // just inside
        {255, 255, 5, PAT_PROPS_MAX_LINES},  // 2,080,800 would pass the field's limit
        {0, 4, 3, 1},                     // no grid: one line, never 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(pat_props_preset_lines(c.g1, c.g2, c.k), c.lines) << c.g1 << "x" << c.g2 << " k " << c.k;
}

// Every test starts from an unnamed pattern of 32 lines and 4 tracks at position 16, 2, with the
// window open and drawn. The expected numbers below count on these values.
class PatProps : public mainwin::MainWin {
protected:
    // Null until SetUp has shown the window, because the record is looked up from the main window
    // afterwards.
    pat_props_data* p = nullptr;
    // Kept apart from e->cur_pattern, so a test can make another pattern current, or none, and
    // still look at this one.
    int slot = -1;

    void SetUp() override {
        MainWin::SetUp();
        boot(640, 480);
        ASSERT_NE(open(), nullptr);
        slot = zintra_new_pattern(32, 4, 16, 2, 1, e);
        ASSERT_GE(slot, 0);
        // The pattern has to be current before the window is shown and drawn, since the fields
        // show the current pattern.
        e->cur_pattern = slot;
        show_pattern_properties(main_win);
        p = pat_props_of(main_win);
        ASSERT_NE(p, nullptr);
        draw_window(root, &wm);
    }
    // Looks the slot up on every call instead of keeping a pointer, because deleting, undoing and
    // refilling the slot change what is there. Returns null while the slot is empty.
    zintra_pattern* pat() { return zintra_get_pattern(slot, e); }
    // Tests compare this with a value taken just before the action, so steps recorded earlier do
    // not matter.
    uint32_t steps() const { return e->undo.position; }  // actions done
    // Calls the field's action directly, without focus or key events, so no drain is needed before
    // the result is checked.
    void enter(window* field, int value) {
        text_set_int(field, value, &wm);
        text_invoke_action(field, TEXT_ENTER);
    }
    // Clicks the middle of the control through the event queue. Press and release are both handled
    // by the time this returns, so the caller can check the effect at once.
    void tap(window* w) {
        int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
        push_event(EV_POINTER_DOWN, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_UP, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
        drain();
    }
    // Gives an empty string when there is no button record or no text, so a wrong control fails
    // the comparison instead of crashing the test.
    std::string caption(window* b) {
        auto* r = control_record<button_data>(b, button_handler, CK_BUTTON);
        return r && r->text ? r->text : "";
    }
    // A hidden window stays in props_win for reuse, so a non-null pointer is not enough and both
    // the visible state and the hidden flag are checked.
    bool shown() {
        window* frame = pat_frame_of(main_win)->props_win;
        return frame && frame->visible && !(frame->flags & WIN_HIDDEN);
    }
};

TEST_F(PatProps, OneWindowShowsTheCurrentPattern) {
    // The project gets a name while the pattern has none, so the empty name field below proves
    // that the field shows the pattern's name.
    zintra_rename(e, "song");
    zintra_pattern* q = pat();
    EXPECT_STREQ(text_get_text(p->name_field), "");
    EXPECT_EQ(text_get_int(p->tracks_field, &wm), 4);
    EXPECT_EQ(text_get_int(p->lines_field, &wm), 32);
    EXPECT_EQ(text_get_int(p->x_field, &wm), 16);
    EXPECT_EQ(text_get_int(p->y_field, &wm), 2);
    EXPECT_TRUE(shown());
    EXPECT_EQ(p->win->name, std::string(zintra_get_text(ZT_PATTERN_PROPERTIES)));
    // Another pattern becomes current: the next draw shows it.
    int other = zintra_new_pattern(8, 2, 100, 7, 1, e);
    // The pattern keeps this pointer, so it gets a tmem copy and not the literal itself.
    zintra_get_pattern(other, e)->name = tmem_strdup("Lead");
    e->cur_pattern = other;
    draw_window(root, &wm);
    EXPECT_STREQ(text_get_text(p->name_field), "Lead");
    EXPECT_EQ(text_get_int(p->x_field, &wm), 100);
    EXPECT_EQ(text_get_int(p->lines_field, &wm), 8);
    // Shown again: the same window.
    window* frame = pat_frame_of(main_win)->props_win;
    send_event(p->win, EV_CLOSE_REQUEST, &wm);
    drain();
    EXPECT_FALSE(shown());
    show_pattern_properties(main_win);
    EXPECT_EQ(pat_frame_of(main_win)->props_win, frame);
    EXPECT_TRUE(shown());
    // Escape hides it too.
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, &wm);
    drain();
    EXPECT_FALSE(shown());
    (void)q;
}

// At grid 4 x 4 the captions start at 16 and double from button to button. At 3 x 2 they start at
// 6, so button 3 stands for 6 * 8 = 48 lines.
TEST_F(PatProps, PresetCaptionsFollowTheGrid) {
    const char* at44[] = {"16", "32", "64", "128", "256", "512"};
    for (int k = 0; k < PAT_PROPS_PRESETS; k++) EXPECT_EQ(caption(p->preset_btns[k]), at44[k]) << k;
    e->grid = 3;
    e->grid2 = 2;
    draw_window(root, &wm);
    const char* at32[] = {"6", "12", "24", "48", "96", "192"};
    for (int k = 0; k < PAT_PROPS_PRESETS; k++) EXPECT_EQ(caption(p->preset_btns[k]), at32[k]) << k;
    // A preset sets the lines as one undo step.
    uint32_t before = steps();
    tap(p->preset_btns[3]);
    EXPECT_EQ(pat()->lines, 48);
    EXPECT_EQ(text_get_int(p->lines_field, &wm), 48);
    EXPECT_EQ(steps(), before + 1);
    zintra_undo(main_win);
    EXPECT_EQ(pat()->lines, 32);
    draw_window(root, &wm);
    EXPECT_EQ(text_get_int(p->lines_field, &wm), 32) << "the undo reloads the fields";
}

// A missing name and an empty text count as the same name in both directions: the empty text adds
// no step to an unnamed pattern, and emptying the field later stores null, not an empty string.
TEST_F(PatProps, NameChangesAreUndoStepsAndTheSameNameIsNone) {
    uint32_t before = steps();
    text_set_text(p->name_field, "", &wm);
    text_invoke_action(p->name_field, TEXT_CHANGED);
    EXPECT_EQ(steps(), before) << "empty text and no name are equal";
    text_set_text(p->name_field, "Bass", &wm);
    text_invoke_action(p->name_field, TEXT_CHANGED);
    ASSERT_EQ(steps(), before + 1);
    EXPECT_STREQ(pat()->name, "Bass");
    // Enter after a change reports the same text a second time, and must not leave a second step
    // that undoes nothing.
    text_invoke_action(p->name_field, TEXT_ENTER);
    EXPECT_EQ(steps(), before + 1) << "the same name again";
    text_set_text(p->name_field, "", &wm);
    text_invoke_action(p->name_field, TEXT_CHANGED);
    EXPECT_EQ(pat()->name, nullptr);
    // Two steps are on record, none to "Bass" and "Bass" to none, so two undos walk back through
    // both.
    zintra_undo(main_win);
    EXPECT_STREQ(pat()->name, "Bass");
    zintra_undo(main_win);
    EXPECT_EQ(pat()->name, nullptr);
}

TEST_F(PatProps, PositionMovesAtOnceAndUndoesInOneStep) {
    uint32_t before = steps();
    // The pattern is already at x 16, so this is an Enter without a change.
    enter(p->x_field, 16);
    EXPECT_EQ(steps(), before) << "unchanged position";
    enter(p->x_field, 200);
    EXPECT_EQ(e->infos[slot].x, 200);
    enter(p->y_field, -5);
    EXPECT_EQ(e->infos[slot].y, -5);
    EXPECT_EQ(steps(), before + 2);
    // The newest action sits count - 1 places after the oldest, wrapped at the end of the ring:
    // with first 0 and count 3 it is entry 2.
    const undo_action& a = e->undo.ring[(e->undo.first + e->undo.count - 1) % e->undo.capacity];
    EXPECT_EQ(a.type, uint32_t(ZINTRA_ACT_PAT_POSITION));
    EXPECT_EQ(a.p2, 1);
    // x and y were entered as separate steps. The first undo puts back y alone, from -5 to 2, and
    // x stays at 200 until the second.
    zintra_undo(main_win);
    EXPECT_EQ(e->infos[slot].x, 200);
    EXPECT_EQ(e->infos[slot].y, 2);
    zintra_undo(main_win);
    EXPECT_EQ(e->infos[slot].x, 16);
    zintra_redo(main_win);
    EXPECT_EQ(e->infos[slot].x, 200);
    draw_window(root, &wm);
    EXPECT_EQ(text_get_int(p->x_field, &wm), 200);
}

TEST_F(PatProps, SizeShapeAndFlagControls) {
    struct Case {
        const char* what;
        std::function<void()> use;
        int tracks, lines;
        uint32_t flags;
    };
    // The lambdas run when the loop calls use(), so a control is looked up and clicked in its own
    // case. Shrink halves 32 lines to 16 and expand doubles them to 64.
    const Case cases[] = {
        {"tracks", [&] { enter(p->tracks_field, 7); }, 7, 32, 0},
        {"lines", [&] { enter(p->lines_field, 20); }, 4, 20, 0},
        {"shrink", [&] { tap(find_window(p->win, "ShrinkPat", nullptr)); }, 4, 16, 0},
        {"expand", [&] { tap(find_window(p->win, "ExpandPat", nullptr)); }, 4, 64, 0},
        {"no icon", [&] { tap(p->no_icon_btn); }, 4, 32, ZINTRA_PAT_NO_ICON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t before = steps();
        c.use();
        EXPECT_EQ(steps(), before + 1);
        EXPECT_EQ(pat()->tracks, c.tracks);
        EXPECT_EQ(pat()->lines, c.lines);
        EXPECT_EQ(pat()->flags, c.flags);
        // Besides testing the undo, this returns the pattern to 4 x 32 without flags, which the
        // next case starts from.
        zintra_undo(main_win);
        EXPECT_EQ(pat()->tracks, 4);
        EXPECT_EQ(pat()->lines, 32);
        EXPECT_EQ(pat()->flags, 0u);
    }
    // The "No icon" button shows the flag.
    draw_window(root, &wm);
    // The last undo cleared the flag, so the button has its plain colour here. The tap below sets
    // the flag and the next draw tints the button.
    EXPECT_EQ(p->no_icon_btn->color, wm.c_btn);
    tap(p->no_icon_btn);
    draw_window(root, &wm);
    EXPECT_EQ(p->no_icon_btn->color, blend_colors(wm.c_btn, wm.c_sel, 90));
}

TEST_F(PatProps, ExpandStopsAtHalfTheLineLimit) {
    // One below the limit is the largest size that still doubles. At the limit itself, the second
    // tap must change neither the lines nor the undo position.
    ASSERT_EQ(zintra_pattern_set_number_of_lines(slot, PAT_PROPS_EXPAND_LIMIT - 1, 0, e), 0);
    ASSERT_EQ(pat()->lines, PAT_PROPS_EXPAND_LIMIT - 1);
    window* expand = find_window(p->win, "ExpandPat", nullptr);
    tap(expand);
    EXPECT_EQ(pat()->lines, 2 * (PAT_PROPS_EXPAND_LIMIT - 1));
    ASSERT_EQ(zintra_pattern_set_number_of_lines(slot, PAT_PROPS_EXPAND_LIMIT, 0, e), 0);
    uint32_t before = steps();
    tap(expand);
    EXPECT_EQ(pat()->lines, PAT_PROPS_EXPAND_LIMIT);
    EXPECT_EQ(steps(), before);
}

// The button is lit while ZINTRA_PAT_KEEP_NOTES is clear. Setting that flag needs the supertracks
// option, clearing it does not.
TEST_F(PatProps, NotesOffNeedsSupertracksOnlyToSwitchOff) {
    ASSERT_FALSE(zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS);
    draw_window(root, &wm);
    EXPECT_EQ(p->notes_off_btn->color, blend_colors(wm.c_btn, wm.c_sel, 90)) << "notes are turned off";
    uint32_t before = steps();
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);  // closes the message
    // Enter is already queued when the handler opens its message, so the call can finish without
    // further input. The refusal leaves the flags and the undo position alone.
    pat_props_notes_off_handler(p, p->notes_off_btn, &wm);
    EXPECT_EQ(pat()->flags, 0u);
    EXPECT_EQ(steps(), before);
    // Switching back on always works.
    pat()->flags = ZINTRA_PAT_KEEP_NOTES;
    tap(p->notes_off_btn);
    EXPECT_EQ(pat()->flags, 0u);
    EXPECT_EQ(steps(), before + 1);
    // With supertracks on, off is allowed too.
    e->flags.fetch_or(ZINTRA_OPT_SUPERTRACKS);
    tap(p->notes_off_btn);
    EXPECT_EQ(pat()->flags, uint32_t(ZINTRA_PAT_KEEP_NOTES));
    draw_window(root, &wm);
    // Unlit, this button takes the colour of the window, unlike the "No icon" button, which goes
    // back to wm.c_btn.
    EXPECT_EQ(p->notes_off_btn->color, p->win->color);
    zintra_undo(main_win);
    EXPECT_EQ(pat()->flags, 0u);
}

TEST_F(PatProps, DeleteAsksAndRemovesTheSelectedPattern) {
    e->infos[slot].flags |= ZINTRA_INFO_SELECTED;
    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);  // "Yes"
    // The answer to the question was queued first, as the handler asks before it deletes.
    pat_props_delete_handler(p, p->delete_btn, &wm);
    drain();
    EXPECT_EQ(pat(), nullptr);
    EXPECT_FALSE(shown());
    zintra_undo(main_win);
    // The undo must bring the pattern back into the same slot, because pat() looks nowhere else.
    ASSERT_NE(pat(), nullptr);
    // "Close" only hides.
    show_pattern_properties(main_win);
    tap(p->close_btn);
    EXPECT_FALSE(shown());
    EXPECT_NE(pat(), nullptr);
}

TEST_F(PatProps, NoCurrentPatternChangesNothing) {
    e->cur_pattern = -1;
    // Lets the window take up the state without a pattern before the controls are used.
    draw_window(root, &wm);
    uint32_t before = steps();
    enter(p->tracks_field, 9);
    enter(p->x_field, 999);
    tap(p->no_icon_btn);
    tap(p->preset_btns[0]);
    text_set_text(p->name_field, "x", &wm);
    text_invoke_action(p->name_field, TEXT_CHANGED);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(e->infos[slot].x, 16);
}

// A text being typed belongs to the pattern it was begun for: once another
// pattern becomes current (drawn or not before the next key; a new
// pattern in the slot) the edit is dropped - Enter or a key writes into
// neither pattern, and the field shows the current pattern's value.
TEST_F(PatProps, TypedTextStaysWithThePatternItWasBegunFor) {
    auto num = [](int v) { return std::to_string(v); };
    // Joins what the five fields show into one text, with an absent name as empty. The other
    // pattern gives "Lead|2|8|100|7", so one comparison catches a write to the wrong property too.
    auto state = [&](int s) {
        const zintra_pattern* q = zintra_get_pattern(s, e);
        const zintra_pattern_info& in = e->infos[s];
        return std::string(q->name ? q->name : "") + "|" + num(q->tracks) + "|" + num(q->lines) + "|" + num(in.x) +
               "|" + num(in.y);
    };
    struct Field {
        // A pointer to member, so one loop can run the same steps on all five fields.
        window* pat_props_data::*field;
        int part;  // of state()
    };
    const Field fields[] = {{&pat_props_data::name_field, 0},
                            {&pat_props_data::tracks_field, 1},
                            {&pat_props_data::lines_field, 2},
                            {&pat_props_data::x_field, 3},
                            {&pat_props_data::y_field, 4}};
    // NEW_IN_SLOT is the hard case: cur_pattern keeps its number while the pattern behind it is a
    // different one, so comparing slot numbers would not notice the switch.
    enum Switch { SELECT, SELECT_DRAWN, NEW_IN_SLOT };
    const int other = zintra_new_pattern(8, 2, 100, 7, 1, e);
    zintra_get_pattern(other, e)->name = tmem_strdup("Lead");
    for (const Field& f : fields)
        for (Switch sw : {SELECT, SELECT_DRAWN, NEW_IN_SLOT})
            for (bool key_first : {false, true}) {
                window* field = p->*f.field;
                SCOPED_TRACE(std::string(field->name) + " switch " + num(sw) + (key_first ? " key, Enter" : " Enter"));
                e->cur_pattern = slot;
                draw_window(root, &wm);
                tap(field);
                for (char k : std::string("12")) push_event(EV_KEY_DOWN, 0, 0, 0, uint8_t(k), 0, &wm);
                drain();
                // Without an edit under way the checks below would pass without testing anything.
                ASSERT_TRUE(text_is_editing(field));
                const std::string begun = state(slot);
                int now = other;
                if (sw == NEW_IN_SLOT) {
                    zintra_remove_pattern(slot, e);
                    // The new pattern must land in the freed slot, or this case would turn into a
                    // plain change of the current pattern.
                    ASSERT_EQ(zintra_new_pattern(16, 3, 40, 5, 1, e), slot);
                    now = slot;
                } else {
                    e->cur_pattern = other;
                }
                if (sw == SELECT_DRAWN) draw_window(root, &wm);
                const std::string now_before = state(now);
                // A further character must not carry on the old text for the new pattern, just as
                // Enter must not store it.
                if (key_first) push_event(EV_KEY_DOWN, 0, 0, 0, '3', 0, &wm);
                push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
                drain();
                EXPECT_EQ(state(now), now_before) << "the pattern the window turned to";
                // With NEW_IN_SLOT the first pattern no longer exists, so there is nothing to
                // compare.
                if (sw != NEW_IN_SLOT) {
                    EXPECT_EQ(state(slot), begun) << "the pattern the text was begun for";
                }
                draw_window(root, &wm);
                std::string shown = state(now);
                // Drops the parts before the wanted one: for part 2, "Lead|2|8|100|7" becomes
                // "8|100|7", and the text up to the next bar is 8. The last part has no bar after
                // it, and substr then takes the rest.
                for (int k = 0; k < f.part; k++) shown.erase(0, shown.find('|') + 1);
                EXPECT_EQ(text_get_text(field), shown.substr(0, shown.find('|')));
                EXPECT_FALSE(text_is_editing(field));
            }
}

}  // namespace

// The module properties window: every edit is one undo step (MIDI OUT, bank
// and program excepted), the pickers' drag arithmetic and the name field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/core/zintra_text.h"
#include "app/module_view/midi_selector.h"
#include "app/module_view/module_props.h"
#include "app/module_view/sound_net.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "props_fixture.h"
#include "synth/project/zintra_files.h"

namespace {

// 100 percent is 256. One percent would be 2.56 and becomes 3, which reads back as 1; zero percent
// becomes 1, so the scale does not reach 0.
TEST(ModuleProps, ScaleTable) {
    const std::pair<int, int> cases[] = {{100, 256}, {1, 3}, {0, 1}, {400, 1024}, {50, 128}};
    for (auto [pct, scale] : cases) EXPECT_EQ(module_scale_of_percent(pct), scale) << pct;
    EXPECT_EQ(module_percent_of_scale(256), 100);
    EXPECT_EQ(module_percent_of_scale(3), 1);
}

// Bits 1 to 5 hold the channel plus one, with 0 for no channel; mode 1 is bit 0 and mode 2 is bit
// 6. Mode 2 with channel 2 is therefore 64 + (3 << 1) = 70, and mode 1 with channel 15 is 1 + (16
// << 1) = 33. Both readers must give back what was packed.
TEST(ModuleProps, MidiInWords) {
    struct Case {
        int mode, channel;
        uint32_t word;
    };
    const Case cases[] = {{2, 2, 70}, {0, -1, 0}, {1, 0, 3}, {1, 15, 33}, {0, 7, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(module_midi_in_word(c.mode, c.channel), c.word);
        EXPECT_EQ(module_midi_in_mode(c.word), c.mode);
        EXPECT_EQ(module_midi_in_channel(c.word), c.channel);
    }
}

// The palette has 128 entries, so index 128 wraps to entry 0. The lookup uses the same 128 as its
// answer for a colour that is not in the palette.
TEST(ModuleProps, PaletteLookupAndColour) {
    EXPECT_EQ(module_palette_color(0), wm_rgb(0xFF, 0, 0));
    EXPECT_EQ(module_palette_color(64), wm_rgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(module_palette_color(127), wm_rgb(0xFF, 0x42, 0x47));
    EXPECT_EQ(module_palette_color(128), module_palette_color(0)) << "wraps";
    const uint8_t blue[3] = {0x00, 0x0A, 0xFF}, odd[3] = {1, 2, 3};
    EXPECT_EQ(module_color_index(blue), 42);
    EXPECT_EQ(module_color_index(odd), 128);
}

// With cells of 8 pixels, the index goes up by one for each whole cell to the left and wraps at
// 128. Seven pixels are no cell yet; from 128, a move of -20 is two whole cells, so 130 wraps to
// 2.
TEST(ModuleProps, ColourDragIndex) {
    struct Case {
        int start, dx, index;
    };
    const Case cases[] = {
        {10, -8, 11},  // one cell to the left: the next entry
        {10, 8, 9},    {10, 7, 10}, {0, 8, 127}, {127, -8, 0},
        {128, 3, 0},   // an absent colour: a move within one cell picks entry 0
        {128, -20, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(module_color_drag_index(c.start, c.dx, 8), c.index) << c.start << " " << c.dx;
}

// The drag is rounded to the nearest cell of 20 pixels and the offset is what remains. A move of
// -10 stays on layer 0, while -11 steps to layer 1 with -11 + 20 = 9 left over. 45 pixels to the
// right from layer 3 are two cells back and 5 over; 1030 cells to the left give 1030 mod 8 = 6.
TEST(ModuleProps, LayerDragWrapsAndOffsets) {
    struct Case {
        int start, dx, layer, offset;
    };
    const Case cases[] = {
        {0, 0, 0, 0},     {0, -10, 0, -10},   {0, -11, 1, 9}, {7, -20, 0, 0},  // past layer 8 wraps to 1
        {0, 20, 7, 0},    {3, 45, 1, 5},      {0, -20 * 1030, 6, 0},               // beyond 1024 cells
    };
    for (const Case& c : cases) {
        // No case expects 99, so an offset that was not written would show.
        int offset = 99;
        EXPECT_EQ(module_layer_drag(c.start, c.dx, 20, &offset), c.layer) << c.start << " " << c.dx;
        EXPECT_EQ(offset, c.offset) << c.start << " " << c.dx;
    }
}

// A name holds at most 32 bytes, and a UTF-8 character that would cross that limit is dropped
// whole. 31 letters and a 2-byte one make 33 bytes, so 31 remain; 29 letters and a 3-byte sign
// make exactly 32 and stay.
TEST(ModuleProps, NameCutOnACharacterBoundary) {
    struct Case {
        std::string text, cut;
    };
    const std::string cyr17 = "ГенераторГенерато";  // 17 letters, 34 bytes
    const Case cases[] = {
        {"Short", "Short"},
        {std::string(40, 'a'), std::string(32, 'a')},
        {cyr17, cyr17.substr(0, 32)},
        {std::string(31, 'a') + "Ж", std::string(31, 'a')},           // 2-byte letter across byte 32
        {std::string(30, 'a') + "\xE2\x82\xAC", std::string(30, 'a')},  // 3-byte sign across byte 32
        {std::string(29, 'a') + "\xE2\x82\xAC", std::string(29, 'a') + "\xE2\x82\xAC"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // 32 bytes of text and the closing zero.
        char out[33];
        module_props_cut_name(c.text.c_str(), out);
        EXPECT_EQ(std::string(out), c.cut) << c.text;
    }
}

// ------------------------------------------------------------- the window

class ModulePropsWin : public mvprops::PropsWin {
protected:
    int a = 0;
    // The controls of the open window; the struct hangs on the window itself and is not freed
    // here.
    module_props_data* p = nullptr;
    void SetUp() override {
        PropsWin::SetUp();
        a = add("Analog generator", 300, 400);
        // The module is made current before the window is shown, because the window has no module
        // of its own and follows sel_module.
        e->sel_module = a;
        show_module_props(main_win);
        window* f = frame();
        ASSERT_NE(f, nullptr);
        // The frame's first child is the properties window, and its data holds the controls.
        p = static_cast<module_props_data*>(f->children[0]->data);
        // Drawing is what fills the controls from the current module, so each test starts with
        // up-to-date fields.
        draw_window(root, &wm);
    }
    // Null when no properties window exists; a hidden one is still returned.
    window* frame() const {
        sound_net_view* v = sound_net_get_view(main_win);
        return v ? v->props_win : nullptr;
    }
    // A whole bar gesture: the bar reports begin, value and end.
    void drag_bar(window* bar, int value) {
        // Setting the value only moves the bar; the report after it is what carries the change to
        // the module.
        scrollbar_set_value(bar, value);
        scrollbar_report_change(bar);
    }
    void drag(window* w, int dx) {
        // The drag starts in the middle of the window and goes there in two moves, so a picker
        // that made an undo step for every move would be caught by the tests that count levels.
        // For dx = 1 the first move is 0 and the second does the work.
        int x = w->screen_x + w->xsize / 2, y = w->screen_y + w->ysize / 2;
        push_event(EV_POINTER_DOWN, 0, x, y, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_MOVE, 0, x + dx / 2, y, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_MOVE, 0, x + dx, y, WM_BUTTON_LEFT, 0, &wm);
        push_event(EV_POINTER_UP, 0, x + dx, y, WM_BUTTON_LEFT, 0, &wm);
        drain();
    }
    void type_name(const char* text) {
        // The text is replaced and then reported as changed, the way a key press would; no Enter
        // is needed for a name.
        text_set_text(p->name, text, &wm);
        text_invoke_action(p->name, TEXT_CHANGED);
    }
    // Number fields, unlike the name, are committed with Enter.
    void enter(window* field, int value) {
        text_set_int(field, value, &wm);
        text_invoke_action(field, TEXT_ENTER);
    }
};

TEST_F(ModulePropsWin, OpensOnceAndEscapeHides) {
    window* f = frame();
    EXPECT_STREQ(f->children[0]->name, "Module properties");
    EXPECT_TRUE(f->visible);
    EXPECT_EQ(f->children[0]->ysize, p->inner_ysize);
    // Escape only hides the window, which is why showing it again must bring back the same frame;
    // remove_module_props is what really takes it away.
    send_event_full(f->children[0], EV_KEY_DOWN, 0, 0, 0, KEY_ESCAPE, 0, 0, &wm);
    drain();
    EXPECT_FALSE(f->visible);
    show_module_props(main_win);
    EXPECT_EQ(frame(), f) << "the same window comes back";
    EXPECT_TRUE(f->visible);
    remove_module_props(main_win);
    EXPECT_EQ(frame(), nullptr);
}

TEST_F(ModulePropsWin, DrawingShowsTheCurrentModule) {
    tembra_module* m = mod(a);
    m->finetune = -100;
    m->relative_note = 12;
    m->scale = 128;
    m->midi_in_flags = 70;
    m->x = -5;
    draw_window(root, &wm);
    // The bars start at 0, so signed values are shifted: finetune by 256, giving -100 + 256 = 156,
    // and the relative note by 128, giving 12 + 128 = 140. The scale of 128 shows as 50 percent
    // and the word 70 as mode 2 with channel 2.
    EXPECT_EQ(scrollbar_get_value(p->finetune), 156);
    EXPECT_EQ(scrollbar_get_value(p->relative_note), 140);
    EXPECT_EQ(scrollbar_get_value(p->scale), 50);
    EXPECT_EQ(midi_selector_get_selected(p->midi_in), 2);
    EXPECT_EQ(midi_selector_get_channel(p->midi_in), 2);
    EXPECT_EQ(text_get_int(p->xpos, &wm), -5);
    EXPECT_STREQ(text_get_text(p->name), m->name);
    // Only the current module changes, and the next draw must refill the fields without the window
    // being shown again.
    e->sel_module = 0;
    draw_window(root, &wm);
    EXPECT_STREQ(text_get_text(p->name), mod(0)->name) << "follows the current module";
}

// Each edit is one undo level; undo restores the old value and redo the new.
TEST_F(ModulePropsWin, EveryEditUndoesAndRedoes) {
    tembra_module* m = mod(a);
    // One edit: act works a control as a user would, and state reads the module's value as text so
    // that every kind of value can be compared alike.
    struct Edit {
        const char* what;
        std::function<void()> act;
        std::function<std::string()> state;
    };
    auto num = [](auto v) { return std::to_string(v); };
    const Edit edits[] = {
        {"name", [&] { type_name("Lead"); }, [&] { return std::string(m->name); }},
        {"finetune", [&] { drag_bar(p->finetune, 300); }, [&] { return num(m->finetune); }},
        {"relative note", [&] { drag_bar(p->relative_note, 100); }, [&] { return num(m->relative_note); }},
        {"scale", [&] { drag_bar(p->scale, 50); }, [&] { return num(m->scale); }},
        {"midi in",
         [&] {
             midi_selector_set_selected(p->midi_in, 2);
             midi_selector_set_channel(p->midi_in, 2);
             p->midi_in->action_handler(p->midi_in->action_user_data, p->midi_in, &wm);
         },
         [&] { return num(m->midi_in_flags); }},
        {"x", [&] { enter(p->xpos, 777); }, [&] { return num(m->x) + "," + num(m->y); }},
        {"colour", [&] { drag(p->color, -2 * std::max(1, wm.control_size / 4)); },
         [&] { return num(m->color[0]) + "," + num(m->color[1]) + "," + num(m->color[2]); }},
        {"layer", [&] { drag(p->layer, -wm.control_size - 1); }, [&] { return num(int(m->layer)); }},
    };
    // Bar values come back shifted: 300 - 256 = 44 and 100 - 128 = -28. The x edit must leave y at
    // 400. The empty entry skips the fixed comparison for the colour, whose result depends on the
    // colour the module began with; it must still differ from before.
    const std::string expected_after[] = {"Lead", "44", "-28", "128", "70", "777,400", "", "1"};
    for (size_t i = 0; i < std::size(edits); i++) {
        const Edit& ed = edits[i];
        SCOPED_TRACE(ed.what);
        // The edits build on one another, as each pass ends with its redo, so the controls are
        // filled again before the next one.
        draw_window(root, &wm);
        std::string before = ed.state();
        uint32_t l0 = levels();
        ed.act();
        std::string after = ed.state();
        EXPECT_NE(after, before);
        if (!expected_after[i].empty()) {
            EXPECT_EQ(after, expected_after[i]);
        }
        // Exactly one level more, even for the drags and bars that report several events.
        EXPECT_EQ(levels(), l0 + 1);
        undo();
        EXPECT_EQ(ed.state(), before);
        redo();
        EXPECT_EQ(ed.state(), after);
    }
}

// Each TEXT_CHANGED with a new name is a step of its own. The long name is Cyrillic with two bytes
// a letter, so 16 letters fill the 32 bytes.
TEST_F(ModulePropsWin, TypingAFourLetterNameMakesFourSteps) {
    uint32_t l0 = levels();
    for (const char* t : {"B", "Ba", "Bas", "Bass"}) {
        type_name(t);
        EXPECT_STREQ(mod(a)->name, t);
    }
    EXPECT_EQ(levels(), l0 + 4);
    type_name("Bass");
    EXPECT_EQ(levels(), l0 + 4) << "no change, no step";
    type_name("ОченьДлинноеИмяМодуляСинтезатора");
    EXPECT_EQ(std::strlen(mod(a)->name), 32u);
    EXPECT_STREQ(mod(a)->name, "ОченьДлинноеИмяМ");
}

TEST_F(ModulePropsWin, ColourFromOutsideThePaletteStartsAtEntryZero) {
    tembra_module* m = mod(a);
    const uint8_t odd[3] = {1, 2, 3};
    std::memcpy(m->color, odd, 3);
    // An absent colour has index 128. One pixel is less than a cell, so the index stays 128 and
    // wraps to entry 0; undo must bring back the exact bytes, which no palette entry holds.
    drag(p->color, 1);
    EXPECT_EQ(module_color_index(m->color), 0);
    undo();
    EXPECT_EQ(std::memcmp(m->color, odd, 3), 0);
}

TEST_F(ModulePropsWin, MidiOutBankAndProgramAreNoUndoSteps) {
    tembra_module* m = mod(a);
    uint32_t l0 = levels();
    midi_selector_set_channel(p->midi_out, 4);
    p->midi_out->action_handler(p->midi_out->action_user_data, p->midi_out, &wm);
    EXPECT_EQ(m->midi_out_channel, 4);
    EXPECT_EQ(m->midi_out_name, nullptr);
    // The fields count from 1 and the module from 0: 3 is stored as 2, and 500 is clamped to 128
    // and stored as 127. An entry of 0 is stored as -1.
    enter(p->bank, 3);
    enter(p->prog, 500);
    EXPECT_EQ(text_get_int(p->prog, &wm), 128) << "clamped and rewritten";
    EXPECT_EQ(m->midi_out_bank, 2);
    EXPECT_EQ(m->midi_out_program, 127);
    enter(p->prog, 0);
    EXPECT_EQ(m->midi_out_program, -1) << "0 is not set";
    EXPECT_EQ(levels(), l0);
}

TEST_F(ModulePropsWin, ButtonsCloseDeleteInfoAndVisualizer) {
    tap(p->info);
    ASSERT_NE(top_dialog(), nullptr) << "the module's info";
    answer(0);
    ASSERT_EQ(top_dialog(), nullptr);
    tap(p->visualizer);
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_NE(std::string(dialog_get_data(top_dialog())->head.win->name).find(mod(a)->name), std::string::npos);
    answer(1);
    mod(a)->flags |= TEMBRA_SELECTED;
    tap(p->del);
    // The window hides as soon as Delete is tapped, before the question is answered, so it is gone
    // even after "No".
    EXPECT_FALSE(frame()->visible);
    ASSERT_NE(top_dialog(), nullptr) << "the delete question";
    answer(2);  // "No"
    EXPECT_NE(mod(a), nullptr);
    // Shown again because Delete hid it, and the Close button needs a visible window to be tapped.
    show_module_props(main_win);
    tap(p->close);
    EXPECT_FALSE(frame()->visible);
}

TEST_F(ModulePropsWin, CyrillicNameSurvivesSaveAndLoad) {
    type_name("Синтезатор");
    std::string path = cwd.dir + "/names.zintra";
    ASSERT_EQ(zintra_save_proj_to_file(path.c_str(), 0, e), 0);
    // Renamed after the save, so the name found later can only have come from the file.
    type_name("Other");
    ASSERT_EQ(zintra_load_proj_from_file(path.c_str(), 0, e), 0);
    // Looked up again by slot, because the load replaces the project's modules.
    tembra_module* m = tembra_get_module(a, e->net);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->name, "Синтезатор");
}

// The pickers' frames close at their right and bottom edges, and the
// layer swatches start right of the "Layer:" label, which stands on the
// plain control colour.
TEST_F(ModulePropsWin, PickersFramedAndLayerLabelClear) {
    for (window* w : {p->color, p->layer}) {
        SCOPED_TRACE(w->name);
        // The last column and row that belong to the picker; each pixel there must have the frame
        // colour c_3.
        const int r = w->screen_x + w->xsize - 1, b = w->screen_y + w->ysize - 1;
        int right = 0, bottom = 0;
        for (int y = w->screen_y; y <= b; y++) right += px(r, y) != wm.c_3;
        for (int x = w->screen_x; x <= r; x++) bottom += px(x, b) != wm.c_3;
        EXPECT_EQ(right, 0) << "pixels of the right edge not framed";
        EXPECT_EQ(bottom, 0) << "pixels of the bottom edge not framed";
    }
    window* l = p->layer;
    // Text 183: "Layer:".
    const int label_end = l->screen_x + 2 + font_string_x_size(zintra_get_text(ZT_LAYER), l->font, &wm);
    int swatch = 0, under_label = 0;
    // The loop stays one pixel inside the picker to leave out its frame. Pixels in the control
    // colour or in c_3 are passed over, and any other counts as swatch, left or right of the end
    // of the label.
    for (int y = l->screen_y + 1; y < l->screen_y + l->ysize - 1; y++)
        for (int x = l->screen_x + 1; x < l->screen_x + l->xsize - 1; x++) {
            const uint16_t c = px(x, y);
            if (c == l->color || c == wm.c_3) continue;
            (x < label_end ? under_label : swatch)++;
        }
    EXPECT_EQ(under_label, 0) << "swatch pixels under the label";
    EXPECT_GT(swatch, 0) << "no swatches";
}

// A text being typed belongs to the module it was begun for: once the
// window turns to another module (a new selection, drawn or not before the
// next key; a new module in the slot) the edit is dropped - Enter, a key or
// a step button writes nothing into either module, and the field shows the
// new module's value.
TEST_F(ModulePropsWin, TypedTextStaysWithTheModuleItWasBegunFor) {
    auto num = [](int v) { return std::to_string(v); };
    // A member pointer picks the control, and value gives the text it should show. Bank and
    // program are stored from 0 and shown from 1, hence the + 1.
    struct Field {
        window* module_props_data::*field;
        std::function<std::string(tembra_module*)> value;  // as the field shows it
    };
    const Field fields[] = {
        {&module_props_data::name, [](tembra_module* m) { return std::string(m->name); }},
        {&module_props_data::bank, [&](tembra_module* m) { return num(m->midi_out_bank + 1); }},
        {&module_props_data::prog, [&](tembra_module* m) { return num(m->midi_out_program + 1); }},
        {&module_props_data::xpos, [&](tembra_module* m) { return num(m->x); }},
        {&module_props_data::ypos, [&](tembra_module* m) { return num(m->y); }},
    };
    // SELECT changes the current module with no draw before the next input, SELECT_DRAWN draws in
    // between, and NEW_IN_SLOT keeps the slot number but puts another module there.
    enum Switch { SELECT, SELECT_DRAWN, NEW_IN_SLOT };
    enum Commit { ENTER, KEY_THEN_ENTER, PLUS };
    const int b = add("Analog generator", 100, 100);
    // The second module gets its own name, bank and program, so that a value written into the
    // wrong module, or a field left showing the first one, stands out.
    std::strcpy(mod(b)->name, "Other");
    mod(b)->midi_out_bank = 4;
    mod(b)->midi_out_program = 9;
    auto state = [&](int s) {
        tembra_module* m = mod(s);
        return std::string(m->name) + "|" + num(m->midi_out_bank) + "|" + num(m->midi_out_program) + "|" +
               num(m->x) + "|" + num(m->y);
    };
    // Five fields, three switches and three commits make 45 cases; the name has no step buttons,
    // which leaves 42.
    for (const Field& f : fields)
        for (Switch sw : {SELECT, SELECT_DRAWN, NEW_IN_SLOT})
            for (Commit c : {ENTER, KEY_THEN_ENTER, PLUS}) {
                window* field = p->*f.field;
                SCOPED_TRACE(std::string(field->name) + " switch " + num(sw) + " commit " + num(c));
                if (c == PLUS && field == p->name) continue;  // no step buttons
                e->sel_module = a;
                draw_window(root, &wm);
                tap(field);
                for (char k : std::string("12")) push_event(EV_KEY_DOWN, 0, 0, 0, uint8_t(k), 0, &wm);
                drain();
                // Without an edit still open at this point the pass would prove nothing.
                ASSERT_TRUE(text_is_editing(field));
                const std::string typed = text_get_text(field);
                const std::string a_before = state(a), b_before = state(b);
                int now = b;
                if (sw == NEW_IN_SLOT) {
                    const int old_x = mod(a)->x;
                    // The slot number and the type stay the same, so a window that compared only
                    // slot numbers would take the new module for the old one.
                    tembra_remove_module(a, e->net);
                    ASSERT_EQ(tembra_add_module(a, tembra_find_type("Analog generator", e->net), nullptr, 0, old_x,
                                                400, 0, 125, 6, e->net),
                              a);
                    now = a;
                } else {
                    e->sel_module = b;
                }
                if (sw == SELECT_DRAWN) draw_window(root, &wm);
                // Read after the switch and before the commit, so any difference later comes from
                // the commit.
                const std::string now_before = state(now);
                if (c == KEY_THEN_ENTER) push_event(EV_KEY_DOWN, 0, 0, 0, '3', 0, &wm);
                if (c == PLUS) {
                    tap(static_cast<text_data*>(field->data)->plus_button);
                } else {
                    push_event(EV_KEY_DOWN, 0, 0, 0, KEY_ENTER, 0, &wm);
                }
                drain();
                EXPECT_EQ(state(now), now_before) << "the module the window turned to";
                // With a new module in the slot, the one the text was begun for no longer exists,
                // and slot a has just been checked as the module turned to.
                if (sw != NEW_IN_SLOT) {
                    EXPECT_EQ(state(a), a_before) << "the module the text was begun for";
                }
                // The draw brings in the value of the module now current; the typed text must be
                // gone and the edit ended, whichever way it was committed.
                draw_window(root, &wm);
                EXPECT_EQ(text_get_text(field), f.value(mod(now))) << "typed " << typed;
                EXPECT_FALSE(text_is_editing(field));
            }
}

}  // namespace

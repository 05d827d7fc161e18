// The instrument editor's container and its Samples tab's left panel over a
// Sampler in the main window's project: the sample descriptor, tabs and the
// shared divider, the property bars, slot grid, key zoom and note map.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tlog.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "tests/app/sample_editor/sampler_fixture.h"

namespace {

using smped::SamplerEditor;

TEST_F(SamplerEditor, DescriptorOfEveryFormat) {
    struct Case {
        int n;
        uint8_t* frames;
        int format, bits, channels, frame_bytes;
    } cases[] = {
        {0, chunk(2), 1, 16, 1, 2}, {1, chunk(4), 0, 8, 1, 1},  {2, chunk(6), 2, 32, 1, 4},
        {3, chunk(8), 1, 16, 2, 4}, {4, chunk(10), 0, 8, 2, 2}, {5, chunk(12), 2, 32, 2, 8},
    };
    for (const Case& k : cases) {
        sample_descriptor d;
        sample_get_info(slot, k.n, net, &d);
        EXPECT_EQ(d.header, header(k.n)) << k.n;
        EXPECT_EQ(d.frames, k.frames) << k.n;
        EXPECT_EQ(d.format, k.format) << k.n;
        EXPECT_EQ(d.bits, k.bits) << k.n;
        EXPECT_EQ(d.channels, k.channels) << k.n;
        EXPECT_EQ(d.frame_bytes, k.frame_bytes) << k.n;
        EXPECT_EQ(d.length, uint32_t(smped::k_frames)) << k.n;
        EXPECT_EQ(d.byte_size, uint32_t(smped::k_frames * k.frame_bytes)) << k.n;
        EXPECT_EQ(d.rate, 44100) << k.n;
    }
}

TEST_F(SamplerEditor, DescriptorOfMissingAndSoundlessSamples) {
    sample_descriptor d;
    d.length = 77;
    sample_get_info(slot, 9, net, &d);  // no header at all
    EXPECT_EQ(d.header, nullptr);
    EXPECT_EQ(d.frames, nullptr);
    EXPECT_EQ(d.length, 0u);
    EXPECT_EQ(d.bits, 0);

    tembra_remove_chunk(slot, sampler_data_chunk(1), net);  // header without frames
    sample_get_info(slot, 1, net, &d);
    EXPECT_NE(d.header, nullptr);
    EXPECT_EQ(d.frames, nullptr);
    EXPECT_EQ(d.length, 0u);
    EXPECT_EQ(d.bits, 8);

    // The undefined format code reads as 8 bits; the length follows the chunk.
    header(0)[SS_FLAGS] = uint8_t((header(0)[SS_FLAGS] & 0x0F) | 0x30);
    sample_get_info(slot, 0, net, &d);
    EXPECT_EQ(d.format, 0);
    EXPECT_EQ(d.bits, 8);
    EXPECT_EQ(d.length, uint32_t(2 * smped::k_frames));
    sample_get_info(slot, -1, net, &d);
    EXPECT_EQ(d.header, nullptr);
    sample_get_info(slot, 128, net, &d);
    EXPECT_EQ(d.header, nullptr);
}

TEST_F(SamplerEditor, OpensHiddenOnTheEnvelopesTab) {
    EXPECT_TRUE(frame->flags & WIN_HIDDEN);
    EXPECT_EQ(c->tab, 1);
    EXPECT_EQ(c->module, slot);
    EXPECT_EQ(c->data, sd);
    EXPECT_EQ(left->data, sd);
    EXPECT_EQ(left->module, slot);
    show_editor();
    EXPECT_FALSE(window_is_visible(c->panels[0]));
    EXPECT_FALSE(window_is_visible(c->panels[1]));
    EXPECT_TRUE(window_is_visible(c->panels[2]));
    EXPECT_TRUE(window_is_visible(c->panels[3]));
    // The window fits the taller of the two left panels' contents.
    const int content = std::max(left->content_ysize, sample_editor_panel_content_ysize(c->panels[2]));
    EXPECT_GT(sample_editor_panel_content_ysize(c->panels[2]), 0);
    EXPECT_EQ(c->win->ysize, 3 * wm.interval + wm.text_ysize + content);
    // Wider than the usual window for what the left panels need (as far as
    // the screen allows).
    EXPECT_GT(c->win->xsize, wm.large_window_xsize);
    EXPECT_LE(c->win->parent->xsize, wm.screen_xsize);
}

TEST_F(SamplerEditor, TabStripSwitchesAndDividerPositionsComeBack) {
    show_editor();
    window* w = c->win;
    auto strip_y_now = [&] { return w->ysize - wm.text_ysize / 2 - wm.interval; };
    int strip_y = strip_y_now();
    int x_samples = wm.button_xsize + 2 * wm.interval + 4;
    int x_env = w->xsize - 3 * wm.interval;
    // Taps left of the strip do nothing.
    press(w, wm.button_xsize + 2 * wm.interval, strip_y);
    EXPECT_EQ(c->tab, 1);
    press(w, x_samples, strip_y);
    EXPECT_EQ(c->tab, 0);
    EXPECT_TRUE(window_is_visible(c->panels[0]));
    EXPECT_FALSE(window_is_visible(c->panels[2]));
    // A short window scrolls its left panel by the part that does not fit.
    resize_decorated_window(c->win, 0, left->content_ysize / 2);
    recalc_regions(&wm);
    draw_window(wm.root, &wm);
    window* p = c->panels[0];
    int overflow = wm.interval + left->content_ysize - (p->y + p->ysize);
    ASSERT_GT(overflow, 30);
    strip_y = strip_y_now();
    auto* dd = static_cast<divider_data*>(c->divider->data);
    EXPECT_EQ(dd->min, -overflow);
    EXPECT_EQ(dd->max, 0);
    // A scrolled Samples tab keeps its position across a visit to Envelopes.
    divider_set_pos(c->divider, -30);
    sample_editor_divider_handler(c, c->divider, &wm);
    recalc_regions(&wm);
    EXPECT_EQ(c->panels[0]->y, -30 + wm.interval);
    press(w, x_env, strip_y);
    EXPECT_EQ(c->tab, 1);
    EXPECT_EQ(divider_get_pos(c->divider), 0);
    press(w, x_samples, strip_y);
    EXPECT_EQ(c->tab, 0);
    EXPECT_EQ(divider_get_pos(c->divider), -30);
    EXPECT_EQ(c->panels[0]->y, -30 + wm.interval);
    // Close hides the decorated window.
    tap(c->close_btn);
    EXPECT_TRUE(frame->flags & WIN_HIDDEN);
}

TEST_F(SamplerEditor, PropertyBarsWriteTheHeader) {
    show_editor();
    sample_editor_switch_tab(c, 0);
    uint8_t* h = header(0);
    struct Case {
        int bar, value, offset;
        uint8_t want;
    } cases[] = {
        {0, 40, SS_VOLUME, 40}, {1, 200, SS_PANNING, 200}, {2, 100, SS_FINETUNE, uint8_t(-28)},
        {3, 140, SS_RELNOTE, 12}, {4, 2, SS_FLAGS, uint8_t((h[SS_FLAGS] & ~3) | 2)},
    };
    for (const Case& k : cases) {
        uint16_t before = changes();
        scrollbar_set_value(left->bars[k.bar], k.value);
        sample_editor_ctl_handler(k.bar, left->bars[k.bar]);
        EXPECT_EQ(h[k.offset], k.want) << k.bar;
        EXPECT_EQ(changes(), uint16_t(before + 1)) << k.bar;
    }
    // The bars read back what the header holds.
    h[SS_VOLUME] = 7;
    h[SS_FINETUNE] = uint8_t(-5);
    sample_editor_update_bars(left->win);
    EXPECT_EQ(scrollbar_get_value(left->bars[0]), 7);
    EXPECT_EQ(scrollbar_get_value(left->bars[2]), 123);
    EXPECT_EQ(scrollbar_get_value(left->bars[4]), 2);
    // Sustain flips bit 2 and colours the button.
    sample_editor_sustain_btn_handler(left, left->sustain_btn, &wm);
    EXPECT_TRUE(h[SS_FLAGS] & SAMPLER_SUSTAIN_LOOP);
    EXPECT_EQ(left->sustain_btn->color, blend_colors(wm.c_btn, wm.c_sel, 90));
    sample_editor_sustain_btn_handler(left, left->sustain_btn, &wm);
    EXPECT_FALSE(h[SS_FLAGS] & SAMPLER_SUSTAIN_LOOP);
    EXPECT_EQ(left->sustain_btn->color, wm.c_btn);
    // No header: nothing written, nothing counted.
    left->selected = 20;
    uint16_t before = changes();
    sample_editor_ctl_handler(0, left->bars[0]);
    sample_editor_sustain_btn_handler(left, left->sustain_btn, &wm);
    EXPECT_EQ(changes(), before);
}

// A number box opened on a property bar belongs to the sample selected
// then: with another sample picked, OK closes it writing into neither.
TEST_F(SamplerEditor, NumberBoxOfAPropertyBarWritesOnlyItsOwnSample) {
    show_editor();
    sample_editor_switch_tab(c, 0);
    for (int other : {0, 1}) {
        SCOPED_TRACE(other ? "another sample picked" : "the same sample");
        left->selected = 0;
        sample_editor_update_bars(left->win);
        scrollbar_value_popup_data* box = mainwin::open_number_box(left->bars[0]);
        ASSERT_NE(box, nullptr);
        const uint8_t before[2] = {header(0)[SS_VOLUME], header(1)[SS_VOLUME]};
        text_set_text(box->field, "33", &wm);
        left->selected = other;
        sample_editor_update_bars(left->win);
        scrollbar_value_popup_ok_handler(box, box->ok, &wm);
        EXPECT_EQ(static_cast<scrollbar_data*>(left->bars[0]->data)->number_window, nullptr);
        EXPECT_EQ(header(0)[SS_VOLUME], other ? before[0] : 33);
        EXPECT_EQ(header(1)[SS_VOLUME], before[1]);
    }
}

TEST_F(SamplerEditor, LoopTypeNeedsTheModuleMutex) {
    uint8_t* h = header(0);
    uint8_t flags = h[SS_FLAGS];
    tembra_module* m = tembra_get_module(slot, net);
    ASSERT_TRUE(m->flags & TEMBRA_OWN_MUTEX);
    // Without its mutex the module cannot be locked.
    m->flags &= ~TEMBRA_OWN_MUTEX;
    uint16_t before = changes();
    tlog_enable(1, 0);
    testing::internal::CaptureStderr();
    scrollbar_set_value(left->bars[4], 1);
    sample_editor_ctl_handler(4, left->bars[4]);
    std::string log = testing::internal::GetCapturedStderr();
    tlog_disable(1, 0);
    m->flags |= TEMBRA_OWN_MUTEX;
    EXPECT_EQ(h[SS_FLAGS], flags);
    EXPECT_NE(log.find("sample_editor_ctl_handler: mutex lock error -1\n"), std::string::npos) << log;
    // The change is counted all the same.
    EXPECT_EQ(changes(), uint16_t(before + 1));
    sample_editor_ctl_handler(4, left->bars[4]);
    EXPECT_EQ(h[SS_FLAGS] & 3, 1);
}

TEST_F(SamplerEditor, KeyZoomClamps) {
    struct Case {
        int from;
        bool in;
        int want;
    } cases[] = {{8, true, 16}, {32, true, 64}, {64, true, 64}, {31, true, 62}, {8, false, 4},
                 {4, false, 2},  {2, false, 2},   {3, false, 2}};
    for (const Case& k : cases) {
        left->key_xsize = k.from;
        if (k.in)
            sample_editor_zoom_in_handler(left, left->zoom_in_btn, &wm);
        else
            sample_editor_zoom_out_handler(left, left->zoom_out_btn, &wm);
        EXPECT_EQ(left->key_xsize, k.want) << k.from << (k.in ? " in" : " out");
    }
}

TEST_F(SamplerEditor, SlotGridPicksAndRangeMenuShifts) {
    show_editor();
    sample_editor_switch_tab(c, 0);
    widen_left();
    window* p = left->win;
    int cs = wm.control_size;
    int g = 5 * (wm.slider_ysize + wm.interval) + wm.interval + font_char_y_size(p->font, &wm);
    press(p, 3 * cs + 1, g + cs + 1);  // row 1, column 3
    EXPECT_EQ(left->selected, 11);
    EXPECT_EQ(left->selection_source, 1);
    button_set_selected(left->range_btn, 7);
    sample_editor_range_handler(left, left->range_btn, &wm);
    EXPECT_EQ(left->first_shown, 112);
    press(p, 7 * cs + 1, g + cs + 1);
    EXPECT_EQ(left->selected, 127);
    button_set_selected(left->range_btn, 8);  // beyond the slots: ignored
    sample_editor_range_handler(left, left->range_btn, &wm);
    EXPECT_EQ(left->first_shown, 112);
}

TEST_F(SamplerEditor, PlayingSetHoldsOnlyTheFirst32Samples) {
    struct Case {
        int sample;
        uint32_t flags;
        uint32_t want;
    } cases[] = {{0, 1, 1u}, {31, 1, 1u << 31}, {32, 1, 0}, {127, 3, 0}, {5, 0, 0}, {5, 2, 0}};
    for (const Case& k : cases) {
        for (sampler_voice& v : sd->voices) v.p.flags = 0;
        sd->voices[3].slot = int16_t(k.sample);
        sd->voices[3].p.flags = k.flags;
        EXPECT_EQ(sample_editor_playing_set(sd), k.want) << k.sample;
    }
    for (sampler_voice& v : sd->voices) v.p.flags = 0;
}

TEST_F(SamplerEditor, NoteMapPaintsOnlyRealNotesAndDifferences) {
    show_editor();
    sample_editor_switch_tab(c, 0);
    widen_left();
    uint8_t* inst = instrument();
    ASSERT_NE(inst, nullptr);
    std::memset(inst + SI_MAP, 0, 120);
    window* p = left->win;
    int cs = wm.control_size, iv = wm.interval, f = font_char_y_size(p->font, &wm);
    int g = 5 * (wm.slider_ysize + iv) + iv + f;
    int k = g + 2 * cs + iv + f + iv;
    int s = scrollbar_get_value(left->notes_scroll);
    int kw = left->key_xsize;
    auto x_of = [&](int note) { return p->xsize / 2 + (note - s) * kw; };
    left->selected = 3;
    uint16_t before = changes();
    press(p, x_of(s) + 1, k + 1);
    EXPECT_EQ(inst[SI_MAP + s], 3);
    EXPECT_EQ(changes(), uint16_t(before + 1));
    // Painting over a key already mapped to the selected sample counts nothing.
    press(p, x_of(s) + kw - 1, k + 1);
    EXPECT_EQ(changes(), uint16_t(before + 1));
    // A drag paints its way along the row.
    push_event(EV_POINTER_DOWN, 0, p->screen_x + x_of(s + 1) + 1, p->screen_y + k + 1, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_MOVE, 0, p->screen_x + x_of(s + 2) + 1, p->screen_y + k + 1, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_UP, 0, p->screen_x + x_of(s + 2) + 1, p->screen_y + k + 1, WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_EQ(inst[SI_MAP + s + 1], 3);
    EXPECT_EQ(inst[SI_MAP + s + 2], 3);
    // Scrolled to the far left, a position just left of note 0 is no note.
    scrollbar_set_value(left->notes_scroll, 0);
    before = changes();
    press(p, x_of(0) - s * kw - 1 + 0, k + 1);
    EXPECT_EQ(inst[SI_MAP + 0], 0);
    EXPECT_EQ(changes(), before);
    // Scrolled to the far right, a position right of note 119 is no note.
    left->key_xsize = 64;
    scrollbar_set_value(left->notes_scroll, 119);
    draw_window(p, &wm);
    int x120 = p->xsize / 2 + 64;
    if (x120 < p->xsize) {
        press(p, x120 + 1, k + 1);
        EXPECT_EQ(changes(), before);
    }
    EXPECT_EQ(inst[SI_MAP + 119], 0);
}

TEST_F(SamplerEditor, RootKeyFollowsTuningAndRate) {
    // A 44100 Hz sample with relative note 0 and finetune 0 sounds its rate
    // at note 60 - 0; the root key marker sits at R.
    uint8_t* h = header(0);
    struct Case {
        int rel, fine;
    } cases[] = {{0, 0}, {12, 0}, {-5, 64}, {0, -128}};
    for (const Case& k : cases) {
        h[SS_RELNOTE] = uint8_t(k.rel);
        h[SS_FINETUNE] = uint8_t(k.fine);
        int want = (30720 - sd->inst.base_pitch[0] - 2 * k.fine) / 256 - k.rel;
        EXPECT_EQ(sample_editor_root_key(left), want) << k.rel << " " << k.fine;
    }
    left->selected = 40;
    EXPECT_EQ(sample_editor_root_key(left), -1);
}

}  // namespace

namespace {

TEST_F(SamplerEditor, GridAndNoteMapPixels) {
    show_editor();
    sample_editor_switch_tab(c, 0);
    widen_left();
    window* p = left->win;
    const int cs = wm.control_size, iv = wm.interval, f = font_char_y_size(p->font, &wm);
    const int g = 5 * (wm.slider_ysize + iv) + iv + f;
    const int k = g + 2 * cs + iv + f + iv;
    uint8_t* inst = instrument();
    std::memset(inst + SI_MAP, 0, 120);
    left->selected = 2;
    inst[SI_MAP + 61] = 2;  // odd octave? 61 / 12 = 5: odd
    inst[SI_MAP + 48] = 2;  // 48 / 12 = 4: even
    left->key_xsize = 8;
    scrollbar_set_value(left->notes_scroll, 60);
    tembra_get_module(slot, net)->relative_note = 0;
    tembra_get_module(slot, net)->finetune = 0;
    draw_window(p, &wm);
    auto at = [&](int x, int y) { return px(p->screen_x + x, p->screen_y + y); };
    // The selected cell is filled, the others show the panel.
    EXPECT_EQ(at(2 * cs + 2, g + 2), blend_colors(wm.c_btn, wm.c_sel, 90));
    EXPECT_EQ(at(3 * cs + 2, g + 2), p->color);
    int s = scrollbar_get_value(left->notes_scroll);
    auto key_x = [&](int j) { return p->xsize / 2 + (j - s) * left->key_xsize; };
    int root_key = sample_editor_root_key(left);
    struct Case {
        int note;
        uint16_t want;
    } cases[] = {
        {61, blend_colors(p->color, wm.c_3, 80)},
        {48, blend_colors(p->color, wm.c_3, 128)},
        {62, p->color},
    };
    for (const Case& cse : cases) {
        if (cse.note == root_key) continue;
        EXPECT_EQ(at(key_x(cse.note) + 4, k + 3), cse.want) << cse.note;
    }
    // The root key's lower half.
    ASSERT_GE(key_x(root_key), 0);
    ASSERT_LT(key_x(root_key) + 8, p->xsize);
    EXPECT_EQ(at(key_x(root_key) + 4, k + cs - 3), wm.c_3);
    // A sounding voice marks its key in yellow.
    sd->voices[0].note = 62;
    sd->voices[0].slot = 0;
    sd->voices[0].p.flags = 3;
    draw_window(p, &wm);
    EXPECT_NE(at(key_x(62) + 4, k + 3), p->color);
    sd->voices[0].p.flags = 0;
}

}  // namespace

namespace {

TEST_F(SamplerEditor, FileMenuRunsTheSampleDialogs) {
    show_editor();
    sample_editor_switch_tab(c, 0);
    left->selected = 12;
    // New: the dialog for the selected slot.
    button_set_selected(left->sample_btn, 1);
    sample_editor_file_menu_handler(left, left->sample_btn, &wm);
    window* dlg = top_dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dialog_get_value(dlg, 1), 12);
    answer(0);
    EXPECT_NE(header(12), nullptr);
    // Load, cancelled: the selection source does not become 2
    left->selection_source = 1;
    mainwin::g_during_modal = [&] {
        window* fw = find_window_by_handler(root, fdialog_handler);
        fdialog_data* fd = fw ? fdialog_get_data(fw) : nullptr;
        if (!fd) return false;
        invoke_window_action(fd->cancel_button);
        return true;
    };
    button_set_selected(left->sample_btn, 2);
    sample_editor_file_menu_handler(left, left->sample_btn, &wm);
    // (the waveform panel, drawn while the dialog ran, may have consumed
    // the 1; a cancelled load never sets 2).
    EXPECT_NE(left->selection_source, 2);
    // Without an instrument nothing opens.
    tembra_remove_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    button_set_selected(left->sample_btn, 1);
    sample_editor_file_menu_handler(left, left->sample_btn, &wm);
    EXPECT_EQ(top_dialog(), nullptr);
    // The menu lists the five file commands.
    auto* b = static_cast<button_data*>(left->sample_btn->data);
    ASSERT_NE(b->menu, nullptr);
    EXPECT_EQ(std::string(b->menu), "Delete\nNew\nLoad\nSave\nSet saving format\n");
}

}  // namespace

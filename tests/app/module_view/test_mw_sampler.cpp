// The Sampler's window on the main window: made at init and hosted by the
// controller pane at its wanted height, removed with the module, absent
// without a window manager; the summary of bytes and base notes, the
// Record button's time, the options menu, Load (one dialog at a time, a
// module that goes while it is open), Edit and its timer, the effect
// envelope bound through the instrument editor's effect panel, and the
// question before recording nothing.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "app/module_view/module_view_state.h"
#include "app/sample_editor/envelope_editor.h"
#include "app/sample_editor/sample_editor.h"
#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/list.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/twav.h"
#include "app/core/tembra_app_services.h"
#include "app/module_view/tembra_submod.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "app/module_windows/tembra_sampler_gui.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "tests/app/module_view/mw_gen_fixture.h"
#include "tests/app/shell/dialog_driver.h"
#include "tests/synth/modules/effects/fxrig.h"

namespace {

class SamplerWin : public mwgen::GenWin {
protected:
    int s = -1;
    window* w = nullptr;
    sampler_gui_data* g = nullptr;
    sampler_data* d = nullptr;

    void SetUp() override {
        GenWin::SetUp();
        if (HasFatalFailure()) return;
        s = add("Sampler");
        ASSERT_GT(s, 0);
        w = own(s);
        g = sampler_gui_of(w);
        ASSERT_NE(g, nullptr);
        d = sampler_get_data(s, e->net);
    }
    // One sample of `frames` 16-bit frames at `rate` in slot n, with its
    // tuning at 0.
    void sample(int n, int rate, int frames = 100) {
        uint8_t* data = sampler_new_sample("t", s, uint32_t(frames) * 2, 16, 1, rate, &d->inst, e->net, n);
        ASSERT_NE(data, nullptr);
        auto* h = static_cast<uint8_t*>(tembra_get_chunk(s, sampler_info_chunk(n), e->net));
        ASSERT_NE(h, nullptr);
        h[SS_FINETUNE] = 0;
        h[SS_RELNOTE] = 0;
        d = sampler_get_data(s, e->net);
    }
    std::string note(int n) {
        char t[4];
        sampler_note_name(sampler_base_note(s, e->net, n), t);
        return t;
    }
    static std::string text_of(window* b) {
        auto* bd = b && b->data ? static_cast<button_data*>(b->data) : nullptr;
        return bd && bd->text ? bd->text : (b && b->name ? b->name : "");
    }
    bool shown(window* x) const { return x && x->visible && !(x->flags & WIN_HIDDEN); }
    int count(window_handler h) const {
        int n = 0;
        for (int i = 0; i < root->children_count; i++) n += find_window_by_handler(root->children[i], h) != nullptr;
        return n;
    }
    // Pixels of colour c inside the window's area below its two button rows.
    int below_buttons(uint16_t c) const {
        int n = 0;
        for (int y = g->ysize; y < w->ysize; y++)
            for (int x = 0; x < w->xsize; x++) n += px(w->screen_x + x, w->screen_y + y) == c;
        return n;
    }
    // Chooses line `line` of the option menu that opens next; its text
    // goes to menu_text.
    std::string menu_text;
    void choose_next(int line) {
        menu_text.clear();
        mainwin::g_during_modal = [this, line] {
            window* pm = find_window_by_handler(root, popup_menu_handler);
            auto* p = pm ? static_cast<popup_menu_data*>(pm->data) : nullptr;
            if (!p) return false;
            for (int i = 0; i < p->count; i++) {
                const char* item = popup_menu_item(pm, i);
                menu_text += std::string(item ? item : "") + "\n";
            }
            p->selected = line;
            popup_menu_choose(p);
            return true;
        };
    }
};

TEST_F(SamplerWin, HostedAtItsHeightAndRemovedWithTheModule) {
    const int cs = wm.control_size, iv = wm.interval;
    EXPECT_STREQ(w->name, "Sampler GUI");
    EXPECT_EQ(vs(s)->own_window_ysize, 2 * cs + 2 * iv);
    // Options, Load and Record in the first row, Edit below Options.
    ASSERT_TRUE(g->options_btn && g->load_btn && g->rec_btn && g->edit_btn);
    EXPECT_EQ(g->options_btn->x, 0);
    EXPECT_EQ(g->load_btn->x, g->options_btn->xsize + iv);
    EXPECT_EQ(g->rec_btn->x, g->load_btn->x + g->load_btn->xsize + iv);
    EXPECT_EQ(g->edit_btn->x, 0);
    EXPECT_EQ(g->edit_btn->y, cs + iv);
    EXPECT_EQ(text_of(g->options_btn), wm_get_text(112));
    EXPECT_EQ(text_of(g->rec_btn), "Record");
    // The editor: hidden, decorated, on the desktop.
    ASSERT_NE(g->editor, nullptr);
    EXPECT_TRUE(g->editor->flags & WIN_HIDDEN);
    EXPECT_EQ(g->editor->parent, root);
    EXPECT_TRUE(tembra_app.sample_editor_parts(g->editor, nullptr) == false);
    tembra_sample_editor_parts parts{};
    EXPECT_TRUE(tembra_app.sample_editor_parts(g->editor, &parts));
    EXPECT_FALSE(tembra_app.sample_editor_parts(w, &parts)) << "any other window";

    select(s);
    EXPECT_EQ(w->parent, v->win);
    EXPECT_TRUE(shown(w));
    EXPECT_GE(w->ysize, 2 * cs + 2 * iv) << "at least its wanted height";
    EXPECT_GE(v->content_ysize, w->y + 2 * cs + 2 * iv) << "the pane's content counts it";
    draw_window(root, &wm);
    for (int type : {EV_POINTER_DOWN, EV_POINTER_MOVE, EV_POINTER_UP}) {
        push_event(uint16_t(type), 0, w->screen_x + w->xsize - 2, w->screen_y + w->ysize - 2, WM_BUTTON_LEFT, 0, &wm);
        drain();
    }

    tembra_remove_module(s, e->net);
    select(0);
    EXPECT_EQ(find_window_by_handler(root, sampler_gui_handler), nullptr);
    EXPECT_EQ(count(sample_editor_container_handler), 0) << "the editor goes with it";
}

TEST(SamplerWinHeadless, NoWindowWithoutAWindowManager) {
    fx::rig r(tembra_sampler);
    EXPECT_EQ(module_view_state_find(r.net, r.slot), nullptr);
    EXPECT_EQ(r.data<sampler_data>().rec.target, -1) << "a recording becomes a new instrument";
}

TEST_F(SamplerWin, BaseNotesOfTheSummary) {
    sample(0, 16726);
    EXPECT_EQ(note(0), "C5");
    EXPECT_EQ(note(1), "") << "no sample";
    struct Case {
        int fine, rel;          // the sample's tuning
        int mfine, mrel;        // the module's
        uint32_t version;
        const char* want;
    } cases[] = {
        {0, 0, 0, 0, 0, "C5"},
        {0, 2, 0, 0, 0, "a4"},           // the sample's relative note lowers it
        {0, 0, 0, 12, 0, "C4"},          // and the module's
        {0, 0, -129, 0, 0, "c5"},        // module finetune below -128: one up
        {0, 0, 128, 0, 0, "B4"},         // 128 or more: one down
        {0, 0, 128, 12, 0x01070000, "C5"},  // old projects ignore the module's tuning
        {0, 61, 0, 0, 0, ""},            // -1 shows nothing
        {0, 62, 0, 0, 0, "??"},          // below that
        {0, -60, 0, 0, 0, "??"},         // 120 and above
        {-128, 0, 0, 0, 0, "c5"},        // finetune -128: a semitone up
        {127, 0, 0, 0, 0, "B4"},         // 127: just under a semitone down
    };
    auto* h = static_cast<uint8_t*>(tembra_get_chunk(s, sampler_info_chunk(0), e->net));
    const uint32_t version = e->net->base_version;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        h[SS_FINETUNE] = uint8_t(int8_t(c.fine));
        h[SS_RELNOTE] = uint8_t(int8_t(c.rel));
        mod(s)->finetune = c.mfine;
        mod(s)->relative_note = c.mrel;
        e->net->base_version = c.version ? c.version : version;
        EXPECT_EQ(note(0), c.want);
    }
    e->net->base_version = version;
}

TEST_F(SamplerWin, SummaryOnlyWithSampleData) {
    select(s);
    // A window tall enough for the text under the buttons.
    w->flags |= WIN_NO_LAYOUT;
    w->x = 0;
    w->y = int16_t(wm.control_size);
    w->xsize = int16_t(root->xsize / 2);
    w->ysize = int16_t(g->ysize + 3 * wm.control_size);
    recalc_regions(&wm);
    ASSERT_LE(w->screen_y + w->ysize, root->ysize);
    draw_window(w, &wm);
    EXPECT_EQ(below_buttons(wm.c_2), 0) << "no sample: only the buttons";
    sample(0, 44100, 500);
    sample(2, 22050, 250);
    draw_window(w, &wm);
    EXPECT_GT(below_buttons(wm.c_2), 0) << "bytes and base notes";
    EXPECT_EQ(note(0), "E6") << "44100 Hz, 16.8 semitones above 16726 Hz";
}

TEST_F(SamplerWin, RecordButtonShowsTheTime) {
    select(s);
    auto set = [&](int running, int32_t command, int32_t frames) {
        tembra_shared(d->rec.running).store(running);
        tembra_shared(d->rec.command).store(command);
        tembra_shared(d->rec.frames).store(frames);
    };
    set(1, 0, 0);
    sampler_gui_update_rec(g);
    EXPECT_GE(g->rec_timer, 0);
    EXPECT_EQ(g->rec_btn->color, wm.c_red);
    // Waiting for the first frame: the colour blinks.
    std::vector<uint16_t> blink;
    for (int i = 0; i < 3; i++) {
        sampler_gui_timer(g, nullptr, &wm);
        blink.push_back(g->rec_btn->color);
    }
    EXPECT_EQ(blink, (std::vector<uint16_t>{wm.c_red, wm.c_btn, wm.c_red}));
    struct Case {
        int32_t command, frames;
        const char* want;
    } cases[] = {
        {0, 75 * 44100, "1:15"},
        {0, 44100 * 61 + 100, "1:1"},  // seconds not padded
        {0, 44100 * 9, "0:9"},
        {1, 75 * 44100, "..."},        // the thread converts
    };
    for (const Case& c : cases) {
        set(1, c.command, c.frames);
        sampler_gui_timer(g, nullptr, &wm);
        EXPECT_EQ(text_of(g->rec_btn), c.want);
        EXPECT_EQ(g->rec_btn->color, wm.c_red);
        EXPECT_EQ(vs(s)->status_text, g->rec_text);
        EXPECT_STREQ(vs(s)->status_text, c.want);
    }
    char t[16];
    sampler_rec_time_text(75 * 48000, 48000, t, int(sizeof t));
    EXPECT_STREQ(t, "1:15");
    // The thread ended: the button is itself again.
    set(0, 1, 0);
    send_event_now(w, EV_REFRESH, &wm);
    EXPECT_EQ(g->rec_timer, -1);
    EXPECT_EQ(text_of(g->rec_btn), "Record");
    EXPECT_EQ(g->rec_btn->color, wm.c_btn);
    EXPECT_EQ(vs(s)->status_text, nullptr);
}

TEST_F(SamplerWin, OptionsMenuSendsTheInvertedByte) {
    // Menu line -> option byte (controller 126 - byte).
    const int bytes[7] = {0, 4, 1, 2, 3, 5, 6};
    uint8_t start[8];
    for (int k = 0; k < 8; k++) start[k] = sampler_option(s, e->net, k);
    for (int line = 0; line < 7; line++) {
        SCOPED_TRACE(line);
        const int b = bytes[line];
        uint8_t before[8];
        for (int k = 0; k < 8; k++) before[k] = sampler_option(s, e->net, k);
        choose_next(line);
        sampler_options_handler(g, g->options_btn, &wm);
        for (int k = 0; k < 8; k++)
            EXPECT_EQ(sampler_option(s, e->net, k), k == b ? (before[k] ? 0 : 1) : before[k]) << "byte " << k;
    }
    EXPECT_NE(menu_text.find("7F"), std::string::npos) << menu_text;
    EXPECT_NE(menu_text.find("79"), std::string::npos) << menu_text;
    // Again: every line goes back.
    for (int line = 0; line < 7; line++) {
        choose_next(line);
        sampler_options_handler(g, g->options_btn, &wm);
    }
    for (int b : bytes) EXPECT_EQ(sampler_option(s, e->net, b), start[b]) << b;
    // No line chosen: nothing changes.
    choose_next(-1);
    sampler_options_handler(g, g->options_btn, &wm);
    for (int b : bytes) EXPECT_EQ(sampler_option(s, e->net, b), start[b]) << b;
}

// A mono 16-bit WAV of `frames` frames.
std::string write_wav(int frames, int rate) {
    const std::string name = ::testing::TempDir() + "mw_sampler_" + std::to_string(getpid()) + ".wav";
    twav_format f{1, rate, 2, false, 0, 0, 0};
    uint8_t head[TWAV_HEADER_MAX];
    const twav_layout l = twav_make_header(head, f, uint64_t(frames) * 2);
    std::vector<uint8_t> data(size_t(frames) * 2, 0x10);
    const int fd = tfs_open(nullptr, name.c_str(), "wb");
    if (!fd) return "";
    tfs_write(head, 1, l.header_bytes, fd);
    tfs_write(data.data(), 1, data.size(), fd);
    tfs_close(fd);
    return name;
}

TEST_F(SamplerWin, LoadOpensOneDialogAndLoadsTheChosenFile) {
    const std::string file = write_wav(300, 22050);
    ASSERT_NE(file, "");
    int dialogs = -1;
    std::string preview;
    mainwin::g_during_modal = [&] {
        window* fw = find_window_by_handler(root, fdialog_handler);
        fdialog_data* fd = fdialog_get_data(fw);
        if (!fd) return false;
        // Pressed again while its dialog is open: nothing more opens.
        sampler_load_handler(g, g->load_btn, &wm);
        dialogs = count(fdialog_handler);
        EXPECT_EQ(fd->preview_handler, tembra_app.sample_preview_handler);
        preview = fd->preview_caption ? fd->preview_caption : "";
        const std::string dir = file.substr(0, file.rfind('/') + 1);
        fdialog_set_path(fd, dir.c_str());
        text_set_text(fd->name_field, file.substr(dir.size()).c_str(), &wm);
        fdialog_choose(fd->win, fd->ok_button, &wm);
        return true;
    };
    sampler_load_handler(g, g->load_btn, &wm);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(preview, "Preview");
    d = sampler_get_data(s, e->net);
    EXPECT_EQ(d->loading, 0);
    uint32_t size = 0, flags = 0;
    int rate = 0;
    ASSERT_EQ(tembra_get_chunk_info(s, sampler_data_chunk(0), e->net, &size, &flags, &rate), 0);
    EXPECT_EQ(size, 600u);
    EXPECT_EQ(rate, 22050);
    // The editor shows the whole new sample at its next draw.
    tembra_sample_editor_parts parts{};
    ASSERT_TRUE(tembra_app.sample_editor_parts(g->editor, &parts));
    EXPECT_EQ(static_cast<sample_editor_left_data*>(parts.panels[0]->data)->selection_source, 2);
    tfs_remove_file(file.c_str());
}

// Loading a file shows "Loading..." for a second and removes it when the
// file is in, also through the preview's load without the mutex.
std::vector<std::string> g_status;
TEST_F(SamplerWin, LoadShowsLoadingInTheStatusLine) {
    const std::string file = write_wav(300, 22050);
    ASSERT_NE(file, "");
    const tembra_app_services kept = tembra_app;
    tembra_app.show_status_message = [](const char* text, int seconds, window_manager*) {
        g_status.push_back(std::string(text) + " " + std::to_string(seconds));
    };
    tembra_app.status_message_hide = [](window_manager*) { g_status.push_back("hidden"); };
    for (bool locked : {true, false}) {
        SCOPED_TRACE(locked);
        g_status.clear();
        EXPECT_EQ(locked ? sampler_load_copy(file.c_str(), s, e->net, 1) : sampler_load_nolock(file.c_str(), s, e->net, 2), 0);
        EXPECT_EQ(g_status, (std::vector<std::string>{"Loading... 1", "hidden"}));
    }
    tembra_app = kept;
    tfs_remove_file(file.c_str());
}

// The module, and its window with it, goes while a modal menu, question
// or file dialog of the window is open: nothing of them is touched after.
TEST_F(SamplerWin, ModuleRemovedWhileAModalIsOpen) {
    struct Case {
        const char* what;
        window_handler modal;
        window_action_handler action;
    } cases[] = {
        {"Load", fdialog_handler, sampler_load_handler},
        {"Options", popup_menu_handler, sampler_options_handler},
        {"Record", dialog_handler, sampler_record_handler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.modal != fdialog_handler) {
            s = add("Sampler");
            ASSERT_GT(s, 0);
            w = own(s);
            g = sampler_gui_of(w);
            ASSERT_NE(g, nullptr);
        }
        const int slot = s;
        mainwin::g_during_modal = [&, slot] {
            window* m = find_window_by_handler(root, c.modal);
            if (!m) return false;
            tembra_remove_module(slot, e->net);
            if (fdialog_data* fd = fdialog_get_data(m)) fdialog_close(fd);
            else if (c.modal == dialog_handler) push_tap(dialog_button(1));
            else if (auto* p = static_cast<popup_menu_data*>(m->data)) {
                p->selected = -1;
                popup_menu_choose(p);
            }
            return true;
        };
        c.action(g, g->rec_btn, &wm);
        EXPECT_FALSE(mainwin::g_during_modal) << "the modal was open";
        mainwin::g_during_modal = nullptr;
        EXPECT_EQ(mod(slot), nullptr);
        EXPECT_EQ(find_window_by_handler(root, sampler_gui_handler), nullptr);
    }
}

TEST_F(SamplerWin, EditShowsAndHidesTheEditor) {
    select(s);
    sampler_edit_btn_handler(g, g->edit_btn, &wm);
    EXPECT_TRUE(shown(g->editor));
    EXPECT_GE(g->editor_timer, 0);
    // While a voice plays, and once after, the panels are redrawn.
    tembra_shared(d->voices[0].p.flags).store(SAMPLER_VOICE_PLAYING);
    sampler_editor_timer(g, nullptr, &wm);
    EXPECT_EQ(g->was_playing, 1);
    tembra_shared(d->voices[0].p.flags).store(0u);
    sampler_editor_timer(g, nullptr, &wm);
    EXPECT_EQ(g->was_playing, 0);
    sampler_edit_btn_handler(g, g->edit_btn, &wm);
    EXPECT_TRUE(g->editor->flags & WIN_HIDDEN);
    // The hidden editor's timer ends itself.
    ASSERT_GE(g->editor_timer, 0);
    sampler_editor_timer(g, nullptr, &wm);
    EXPECT_EQ(g->editor_timer, -1);
    // A tap on Edit opens it again.
    draw_window(root, &wm);
    push_event(EV_POINTER_DOWN, 0, g->edit_btn->screen_x + 2, g->edit_btn->screen_y + 2, WM_BUTTON_LEFT, 0, &wm);
    push_event(EV_POINTER_UP, 0, g->edit_btn->screen_x + 2, g->edit_btn->screen_y + 2, WM_BUTTON_LEFT, 0, &wm);
    drain();
    EXPECT_TRUE(shown(g->editor));
}

TEST_F(SamplerWin, EffectEnvelopeBoundThroughThePanel) {
    tembra_sample_editor_parts parts{};
    ASSERT_TRUE(tembra_app.sample_editor_parts(g->editor, &parts));
    submod_ctl_data* p = submod_ctl_get_data(parts.eff_module);
    ASSERT_NE(p, nullptr) << "the envelope editor's effect panel";
    EXPECT_EQ(p->owner, s);
    EXPECT_EQ(p->net, e->net);
    EXPECT_EQ(p->module_count, SAMPLER_VOICES);
    EXPECT_EQ(p->engine_flags, 0x200u);
    EXPECT_EQ(p->holder, &d->fx);
    // An effect type chosen in the panel's list: one module per voice.
    int types = 0;
    tembra_effect_types(&types);
    ASSERT_GT(types, 1);
    // The first type with two controllers or more.
    for (int row = 1; row < types; row++) {
        window fake{};
        fake.result = row;
        submod_list_action_handler(p, &fake, &wm);
        ASSERT_NE(d->fx, nullptr);
        ASSERT_NE(tembra_subengine_module(d->fx), nullptr);
        if (tembra_subengine_module(d->fx)->ctl_count >= 2) break;
    }
    EXPECT_NE(tembra_get_module(SAMPLER_VOICES, d->fx->engines[0]->net), nullptr);
    // Envelope 4 shown: a controller chosen in the panel is bound to it.
    auto* l = static_cast<envelope_editor_left_data*>(parts.panels[2]->data);
    list_select_item(l->list, 4, 0);
    envelope_select_handler(l, l->list, &wm);
    ASSERT_TRUE(tembra_app.sample_editor_parts(g->editor, &parts));
    EXPECT_EQ(parts.envelope, 4);
    scrollbar_set_value(p->selector, 1);
    submod_ctl_select_handler(p, p->selector, &wm);
    EXPECT_EQ(submod_ctl_get_value(parts.eff_module), 1);
    const auto* env4 = static_cast<const uint8_t*>(tembra_get_chunk(s, SAMPLER_CHUNK_ENV + 4, e->net));
    ASSERT_NE(env4, nullptr);
    EXPECT_EQ(env4[SE_CTL], 1);
    // With the envelope on and a voice playing, the editor timer refreshes
    // the panel for the current voice's effect module.
    d->inst.env[4][SE_FLAGS] |= SAMPLER_ENV_ON;
    sampler_edit_btn_handler(g, g->edit_btn, &wm);
    sample_editor_switch_tab(sample_editor_container_of(parts.panels[2]->parent), 1);
    tembra_shared(d->voices[0].p.flags).store(SAMPLER_VOICE_PLAYING);
    d->cur_voice = 5;
    sampler_editor_timer(g, nullptr, &wm);
    EXPECT_EQ(g->was_playing, 1);
    tembra_shared(d->voices[0].p.flags).store(0u);
}

TEST_F(SamplerWin, RecordingNothingIsAskedFirst) {
    select(s);
    answer_next(1);  // Cancel
    sampler_record_handler(g, g->rec_btn, &wm);
    EXPECT_FALSE(mainwin::g_during_modal) << "the question was shown";
    EXPECT_EQ(tembra_shared(d->rec.on).load(), 0) << "cancelled";
    answer_next(0);  // Continue
    sampler_record_handler(g, g->rec_btn, &wm);
    EXPECT_EQ(tembra_shared(d->rec.on).load(), 1);
    // Stopped with the button: no question.
    sampler_record_handler(g, g->rec_btn, &wm);
    EXPECT_EQ(tembra_shared(d->rec.on).load(), 0);
}

TEST_F(SamplerWin, RecordingTargetIsTheEditorsSample) {
    EXPECT_EQ(tembra_shared(d->rec.target).load(), 0) << "the editor starts on the first sample";
    tembra_sample_editor_parts parts{};
    ASSERT_TRUE(tembra_app.sample_editor_parts(g->editor, &parts));
    sample_editor_select(static_cast<sample_editor_left_data*>(parts.panels[0]->data), 7);
    EXPECT_EQ(tembra_shared(d->rec.target).load(), 7);
    // Without the window (and its editor) a recording is a new instrument.
    sampler_gui_close(s, e->net);
    EXPECT_EQ(tembra_shared(d->rec.target).load(), -1);
}

TEST_F(SamplerWin, RecordingStartAndEndRefreshTheWindow) {
    // The worker's news becomes a request to the main window: x 1, y the
    // module (the main window then refreshes the Sampler's window).
    const int before = wm.queue_count.load();
    tembra_view_changed(e->net, s, TEMBRA_VIEW_RECORDING);
    ASSERT_EQ(wm.queue_count.load(), before + 1);
    const window_event& ev = wm.queue[(wm.queue_read + before) % WM_QUEUE_SIZE];
    EXPECT_EQ(ev.type, EV_UPDATE_REQUEST);
    EXPECT_EQ(ev.target, main_win);
    EXPECT_EQ(ev.x, 1);
    EXPECT_EQ(ev.y, s);
}

}  // namespace

namespace {

// A file no reader takes goes through the two questions: "Load raw data",
// then the data format, whose answers make the sample.
TEST_F(SamplerWin, RawDataQuestions) {
    const std::string file = ::testing::TempDir() + "mw_sampler_raw_" + std::to_string(getpid()) + ".bin";
    {
        const int fd = tfs_open(nullptr, file.c_str(), "wb");
        ASSERT_NE(fd, 0);
        const std::string body(1200, 'z');
        tfs_write(body.data(), 1, body.size(), fd);
        tfs_close(fd);
    }
    ASSERT_EQ(sampler_raw_ask, nullptr);
    struct Case {
        const char* what;
        int first, second;  // buttons pressed; -1 the question is not reached
        int channels;       // set in the format dialog, 0 leaves the default
        int result;
        uint32_t frames;    // 0: slot 3 stays empty
        uint8_t header_flags;
    } cases[] = {
        {"refused", 1, -1, 0, -1, 0, 0},
        {"cancelled at the format", 0, 1, 0, 0, 0, 0},
        {"defaults: 8-bit mono", 0, 0, 0, 0, 1200, 0x00},
        {"stereo", 0, 0, 2, 0, 600, 0x40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sampler_reset("", s, &d->inst, e->net);
        int step = 0;
        std::string first_text;
        mainwin::g_during_modal = [&] {
            window* top = top_dialog();
            if (!top) return false;
            if (step == 0) {
                first_text = top_dialog_text();
                push_tap(dialog_button(c.first));
                step = 1;
                return c.second < 0;
            }
            if (top_dialog_text() != "") return false;  // the first is still closing
            if (dialog_item* ch = dialog_item_find(dialog_get_items(top), ditem_id("chan")); ch && c.channels) {
                ch->value = c.channels;
                dialog_item_update(ch);
            }
            push_tap(dialog_button(c.second));
            return true;
        };
        EXPECT_EQ(sampler_load_copy(file.c_str(), s, e->net, 3), c.result);
        EXPECT_EQ(first_text, "File format not recognized");
        EXPECT_FALSE(mainwin::g_during_modal) << "every question was shown";
        mainwin::g_during_modal = nullptr;
        d = sampler_get_data(s, e->net);
        const auto* h = static_cast<const uint8_t*>(tembra_get_chunk(s, sampler_info_chunk(3), e->net));
        if (!c.frames) {
            EXPECT_EQ(h, nullptr);
            continue;
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(tbytes_get_le32(h + SS_LENGTH), c.frames);
        EXPECT_EQ(h[SS_FLAGS], c.header_flags);
        uint32_t size = 0, flags = 0;
        int rate = 0;
        ASSERT_EQ(tembra_get_chunk_info(s, sampler_data_chunk(3), e->net, &size, &flags, &rate), 0);
        EXPECT_EQ(rate, e->net->rate);
    }
    tfs_remove_file(file.c_str());
}

}  // namespace

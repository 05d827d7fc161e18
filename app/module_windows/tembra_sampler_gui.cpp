/*
 * Runs the Sampler's window: two rows of buttons, a summary of the loaded samples and a separate
 * editor window that can be shown or hidden. sampler_gui_new builds the window first and fills in
 * the module, network and data pointer afterwards; handlers and timers go through live_data to
 * check that pointer before they use the module. Menus and dialogs run the event loop, so the
 * button handlers look the module up again after them. Recording state is polled: a refresh starts
 * or stops the record timer, and that timer keeps the button's text and colour current.
 */
#include "app/module_windows/tembra_sampler_gui.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "app/module_view/module_view_state.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/popup.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_view/tembra_submod.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"

namespace {

// Texts: engine 13 "Load", 18 "Edit", 58 "bytes", 112 "Options";
// application 198 "Preview", 315 "Record"; synth 319 "Load sample", 375..381
// the options, 386 "Base note(s):".
enum : int { WT_LOAD = 13, WT_EDIT = 18, WT_BYTES = 58, WT_OPTIONS = 112 };
enum : unsigned { AT_PREVIEW = 198, AT_RECORD = 315 };
enum : int { ST_LOAD_SAMPLE = 319, ST_OPTION_FIRST = 375, ST_NOTHING_TO_RECORD = 382, ST_CONTINUE_CANCEL = 383, ST_BASE_NOTES = 386 };
enum : int { WT_OK_CANCEL = 1 };
enum : int {
    ST_CHANNELS = 99,
    ST_NOT_RECOGNIZED = 286,
    ST_LOAD_RAW_CANCEL = 287,
    ST_DATA_FORMAT = 289,
    ST_SAMPLE_TYPE = 290,
    ST_SAMPLE_TYPES = 292,
    ST_SAMPLE_RATE = 317,
};

constexpr uint32_t k_old_version = 0x01070000;

// The option lines in menu order: the option byte each shows and toggles;
// its controller is 126 - byte and its shown id 127 - byte.
constexpr int k_option_bytes[7] = {SAMPLER_OPT_REC_ON_PLAY, SAMPLER_OPT_REC_STOP_ON_STOP, SAMPLER_OPT_REC_MONO,
                                   SAMPLER_OPT_REC_HALF_RATE, SAMPLER_OPT_REC_16BIT, SAMPLER_OPT_IGNORE_VELOCITY,
                                   SAMPLER_OPT_ACCURATE_PITCH};

// Reads one shared value without ordering it against any other, so two calls in a row may see
// different moments. Don't conclude from one field that another has already been written.
template <class T>
T relaxed(T& v) {
    return tembra_shared(v).load(std::memory_order_relaxed);
}

// The window's module, while it is still this Sampler.
sampler_data* live_data(const sampler_gui_data* g) {
    if (!g || g->module < 0 || !g->net) return nullptr;
    // The slot number alone proves nothing, since the slot may hold a different module by now.
    // Comparing the data pointer with the one stored by sampler_gui_new catches that, and a module
    // of -1 has already been turned away above.
    sampler_data* d = sampler_get_data(g->module, g->net);
    return d == g->data ? d : nullptr;
}

// Summed in 64 bits: 128 large samples would wrap a 32-bit total.
uint64_t total_bytes(int slot, tembra_net* net, int* last) {
    uint64_t total = 0;
    *last = -1;
    for (int n = 0; n < SAMPLER_SLOTS; n++) {
        uint32_t size = 0, flags = 0;
        int rate = 0;
        if (tembra_get_chunk_info(slot, sampler_data_chunk(n), net, &size, &flags, &rate) != 0) continue;
        total += size;
        // `last` moves only for a slot that has both sample bytes and an info chunk, because the
        // base note is computed from the info chunk. It stays -1 when no slot qualifies, and
        // draw_summary then lists no notes.
        if (size > 0 && tembra_get_chunk(slot, sampler_info_chunk(n), net)) *last = n;
    }
    return total;
}

void redraw_if_shown(window* w, window_manager* wm) {
    if (w && window_is_visible(w)) draw_window(w, wm);
}

void draw_summary(sampler_gui_data* g, window_manager* wm) {
    window* win = g->win;
    int last = -1;
    // A module that is gone counts as 0 bytes, so the window is still painted with its background
    // but gets no text.
    const uint64_t total = live_data(g) ? total_bytes(g->module, g->net, &last) : 0;
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    if (total == 0) return;
    std::string text;
    char line[64];
    std::snprintf(line, sizeof line, "%llu %s\n", static_cast<unsigned long long>(total), wm_get_text(WT_BYTES));
    text += line;
    const char* caption = tembra_text(ST_BASE_NOTES);
    text += caption ? caption : "Base note(s):";
    // Empty slots below `last` are not skipped: their base note is -1, which gives an empty name
    // and leaves just the space. Samples in slots 0 and 2 with notes 60 and 62 therefore read " C5
    // D5", with two spaces between them.
    for (int n = 0; n <= last; n++) {
        char name[4];
        sampler_note_name(sampler_base_note(g->module, g->net, n), name);
        text += ' ';
        text += name;
    }
    wm->draw_color = wm->c_2;
    const int y = g->ysize + wm->interval;
    draw_string(text.c_str(), wm->interval, y, wm);
}

// The button is as wide as its text needs and one control high. A null return is allowed: gui_init
// counts such a button as width 0, and place_record, set_rec_color and redraw_if_shown each test
// for it.
window* make_button(sampler_gui_data* g, const char* text, int x, int y, window_action_handler action,
                    window_manager* wm) {
    const int w = button_width_for_text(text, 0, 0, wm);
    window* b = new_window(text, x, y, w, wm->control_size, wm->c_btn, g->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_action_handler(b, action, g);
    show_window(b);
    return b;
}

void gui_init(sampler_gui_data* g, window* win, window_manager* wm) {
    g->win = win;
    g->module = -1;
    g->editor_timer = -1;
    g->rec_timer = -1;
    const int gap = wm->interval, bh = wm->control_size;
    g->options_btn = make_button(g, wm_get_text(WT_OPTIONS), 0, 0, sampler_options_handler, wm);
    int x = (g->options_btn ? g->options_btn->xsize : 0) + gap;
    g->load_btn = make_button(g, wm_get_text(WT_LOAD), x, 0, sampler_load_handler, wm);
    x += (g->load_btn ? g->load_btn->xsize : 0) + gap;
    g->rec_btn = make_button(g, tembra_app_text(AT_RECORD), x, 0, sampler_record_handler, wm);
    g->edit_btn = make_button(g, wm_get_text(WT_EDIT), 0, bh + gap, sampler_edit_btn_handler, wm);
    // Two button rows with a gap after each. draw_summary starts its text below this height, and
    // sampler_gui_new passes it on as the window's height.
    g->ysize = 2 * bh + 2 * gap;
    win->flags |= WIN_AFTER_LAYOUT;  // Record finds its row once the width is known
}

// Record stays right of Load while the window has room for it there; in a
// narrower window it goes to the second row, right of Edit.
void place_record(sampler_gui_data* g, window_manager* wm) {
    window* r = g->rec_btn;
    if (!r || !g->load_btn || !g->edit_btn) return;
    const int gap = wm->interval;
    int x = g->load_btn->x + g->load_btn->xsize + gap, y = g->load_btn->y;
    // With Load ending at 100 and a gap of 4, Record starts at 104; if it is 50 wide it needs a
    // window of at least 154, and at 153 it moves down beside Edit. Both positions are worked out
    // afresh on each layout, so widening the window brings it back up.
    if (x + r->xsize > g->win->xsize) {
        x = g->edit_btn->x + g->edit_btn->xsize + gap;
        y = g->edit_btn->y;
    }
    r->x = int16_t(x);
    r->y = int16_t(y);
}

// Resetting the id through the reference makes a second stop harmless and lets the `< 0` tests
// elsewhere start the timer again.
void stop_timer(int& id, window_manager* wm) {
    if (id >= 0) remove_timer(id, wm);
    id = -1;
}

void gui_close(sampler_gui_data* g, window_manager* wm) {
    // The timers go first because their callbacks receive `g` and reach the editor through it. The
    // editor is a window of its own, so it is removed explicitly here.
    stop_timer(g->rec_timer, wm);
    stop_timer(g->editor_timer, wm);
    if (g->editor) remove_window(g->editor, wm);
    g->editor = nullptr;
    // The recording thread stops before the module goes; without the
    // editor a recording becomes a new instrument.
    if (g->data) tembra_shared(g->data->rec.target).store(-1, std::memory_order_relaxed);
    module_view_state* st = g->net && tembra_get_module(g->module, g->net) ? module_view_state_find(g->net, g->module) : nullptr;
    // status_text points into this window's record, which goes away with the window, so it must
    // not stay behind. A status text set by someone else has a different address and is left
    // alone.
    if (st && st->status_text == g->rec_text) st->status_text = nullptr;
}

void set_rec_color(sampler_gui_data* g, uint16_t color) {
    if (g->rec_btn) g->rec_btn->color = color;
}

// A running preview counts as playing too, so the editor keeps refreshing while no voice sounds.
// The casts only drop const for the shared read; nothing is written through them.
bool any_voice_playing(const sampler_data* d) {
    for (const sampler_voice& v : d->voices)
        if (relaxed(const_cast<uint32_t&>(v.p.flags)) & SAMPLER_VOICE_PLAYING) return true;
    return relaxed(const_cast<uint8_t&>(d->preview_on)) != 0;
}

}  // namespace

// ------------------------------------------------------------ texts

int sampler_base_note(int slot, tembra_net* net, int n) {
    sampler_data* d = sampler_get_data(slot, net);
    tembra_module* m = tembra_get_module(slot, net);
    const auto* h = static_cast<const uint8_t*>(tembra_get_chunk(slot, sampler_info_chunk(n), net));
    if (!d || !m || !h || n < 0 || n >= SAMPLER_SLOTS) return -1;
    const int fine = int8_t(sampler_shared_byte(h + SS_FINETUNE));
    const int rel = int8_t(sampler_shared_byte(h + SS_RELNOTE));
    // Pitch is counted in 256 steps per semitone, and the sample's finetune in 128, hence the
    // factor 2. With base_pitch 15360 and no finetune or relative note this gives (30720 - 15360)
    // / 256 = 60. The division drops the fraction, so a finetune of 1 already gives 59.
    int o = (30720 - 2 * fine - d->inst.base_pitch[n]) / 256 - rel;
    // The module's own tuning counts except in projects of the old base version. A module finetune
    // of 128 or more lowers the listed note by one, one below -128 raises it, and a relative_note
    // of 12 turns 60 into 48.
    if (net->base_version != k_old_version) {
        if (m->finetune < -128) o += 1;
        if (m->finetune >= 128) o -= 1;
        o -= m->relative_note;
    }
    return o;
}

void sampler_note_name(int note, char* text) {
    static constexpr char k_letters[] = "CcDdEFfGgAaB";
    if (note == -1) {
        text[0] = 0;
    } else if (note >= 0 && note < 120) {
        // Lower-case letters are the sharps: 60 gives "C5" and 61 gives "c5". The limit of 120
        // keeps the octave to one digit, since 119 is "B9", so the name always fits in three bytes
        // with its terminator.
        text[0] = k_letters[note % 12];
        text[1] = char('0' + note / 12);
        text[2] = 0;
    } else {
        std::memcpy(text, "??", 3);
    }
}

void sampler_rec_time_text(int32_t frames, int rate, char* text, int size) {
    // A rate of 0 or less gives "0:0" instead of a division by zero. 3307500 frames at 44100 are
    // 75 seconds, shown as "1:15".
    const int64_t secs = rate > 0 ? int64_t(frames) / rate : 0;
    std::snprintf(text, size_t(size), "%d:%d", int(secs / 60), int(secs % 60));
}

// ------------------------------------------------------------ window

sampler_gui_data* sampler_gui_of(window* win) {
    // The handler identifies the kind of window; without that test the cast would read another
    // window's data as a Sampler record.
    if (!win || win->handler != sampler_gui_handler || !win->data) return nullptr;
    return static_cast<sampler_gui_data*>(win->data);
}

int sampler_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    // Answered before the data pointer is looked at, because this size is what the window's data
    // is allocated from.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(sampler_gui_data));
    auto* g = static_cast<sampler_gui_data*>(win ? win->data : nullptr);
    if (!g) return 0;
    switch (ev->type) {
    case EV_INIT: gui_init(g, win, wm); return 0;
    case EV_CLOSE: gui_close(g, wm); return 0;
    case EV_AFTER_LAYOUT: place_record(g, wm); return 0;
    case EV_DRAW: {
        control_draw_lock lock(win, wm);
        draw_summary(g, wm);
        return 1;
    }
    case EV_REFRESH: sampler_gui_update_rec(g); return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE: return 1;
    default: return 0;
    }
}

void sampler_gui_update_rec(sampler_gui_data* g) {
    sampler_data* d = live_data(g);
    window_manager* wm = g && g->win ? g->win->wm : nullptr;
    if (!d || !wm) return;
    if (relaxed(d->rec.running)) {
        // Refreshes can come repeatedly during one recording, and this test keeps them from adding
        // a second timer. Blink restarts at 0 so that the first tick is red, matching the colour
        // set just below.
        if (g->rec_timer < 0) {
            g->blink = 0;
            g->rec_timer = add_timer(sampler_gui_timer, g, SAMPLER_GUI_REC_PERIOD, wm);
        }
        set_rec_color(g, wm->c_red);
    } else {
        // This branch also runs on refreshes when nothing was being recorded, so each step has to
        // be harmless when repeated. It undoes what sampler_gui_timer left behind: the status
        // text, the red colour and the time shown on the button.
        stop_timer(g->rec_timer, wm);
        if (module_view_state* st = module_view_state_find(g->net, g->module)) st->status_text = nullptr;
        set_rec_color(g, wm->c_btn);
        if (g->rec_btn) button_set_text(g->rec_btn, tembra_app_text(AT_RECORD));
        if (g->editor && tembra_app.sample_editor_changed) tembra_app.sample_editor_changed(g->editor, 0);
    }
    redraw_if_shown(g->rec_btn, wm);
}

int sampler_gui_timer(void* user_data, wm_timer*, window_manager* wm) {
    auto* g = static_cast<sampler_gui_data*>(user_data);
    sampler_data* d = live_data(g);
    if (!d) return 0;
    const int32_t frames = relaxed(d->rec.frames);
    // Until the first frames arrive the button blinks, red on even ticks and normal on odd ones,
    // so a full cycle takes two periods of 333 ms. After that it stays red and shows the time, or
    // "..." while a command is still pending.
    if (frames > 0) {
        if (relaxed(d->rec.command) != 0)
            std::snprintf(g->rec_text, sizeof g->rec_text, "...");
        else
            sampler_rec_time_text(frames, g->net->rate, g->rec_text, int(sizeof g->rec_text));
        if (g->rec_btn) button_set_text(g->rec_btn, g->rec_text);
        // The view state keeps the pointer, not a copy, so later ticks change the shown text in
        // place. That is why gui_close has to clear it.
        if (tembra_get_module(g->module, g->net)) module_view_state_of(g->net, g->module)->status_text = g->rec_text;
        set_rec_color(g, wm->c_red);
    } else {
        set_rec_color(g, (g->blink & 1) ? wm->c_btn : wm->c_red);
    }
    g->blink++;
    redraw_if_shown(g->rec_btn, wm);
    return 0;
}

// ------------------------------------------------------------ buttons

int sampler_options_handler(void* user_data, window* win, window_manager* wm) {
    auto* g = static_cast<sampler_gui_data*>(user_data);
    sampler_data* const d = live_data(g);
    if (!d) return 0;
    opt_menu* menu = opt_menu_new(win);
    if (!menu) return 0;
    const int module = g->module;
    tembra_net* net = g->net;
    // Text rows and option bytes are paired by position: i = 2 takes text 377 and
    // SAMPLER_OPT_REC_MONO. The chosen line is mapped back through the same array, so the items
    // must be added in this order.
    for (int i = 0; i < 7; i++) {
        const int b = k_option_bytes[i];
        const char* t = tembra_text(ST_OPTION_FIRST + i);
        opt_menu_add_item(menu, t ? t : "", sampler_option(module, net, b) != 0, uint32_t(127 - b));
    }
    const int line = opt_menu_run(menu);
    opt_menu_remove(menu);
    // The menu ran the event loop: the module and this window may be gone.
    if (sampler_get_data(module, net) != d) return 0;
    if (line >= 0 && line < 7) {
        const int b = k_option_bytes[line];
        // The option is read again after the menu, so the toggle starts from its present value and
        // not from the tick the menu was opened with.
        const int value = sampler_option(module, net, b) ? 0 : 1;
        tembra_gui_send_ctl(module, SAMPLER_CTL_OPTION_LAST - b, value, net);
    }
    draw_window(g->win, wm);
    return 0;
}

namespace {

// Before recording with no input linked to an existing module: the user
// may go on or cancel (false).
bool ask_nothing_connected(int slot, tembra_net* net, window_manager* wm) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return true;
    // An entry may be negative or name a slot without a module; one entry that leads to an
    // existing module is enough to skip the question.
    for (uint32_t i = 0; i < m->in_link_count; i++)
        if (m->in_links[i] >= 0 && tembra_get_module(m->in_links[i], net)) return true;
    const char* text = tembra_text(ST_NOTHING_TO_RECORD);
    const char* buttons = tembra_text(ST_CONTINUE_CANCEL);
    return dialog_run(nullptr, text ? text : "", buttons ? buttons : "", wm) == 0;
}

}  // namespace

int sampler_record_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<sampler_gui_data*>(user_data);
    sampler_data* d = live_data(g);
    if (!d) return 0;
    const bool recording = relaxed(d->rec.on) != 0;
    if (!recording) {
        if (!ask_nothing_connected(g->module, g->net, wm)) return 0;
        // The question ran the event loop: the module may be gone.
        if (sampler_get_data(g->module, g->net) != d) return 0;
    }
    // Stopping asks nothing. The button is not changed here: sampler_gui_update_rec recolours it
    // once the recording is seen to run or to have ended.
    sampler_rec(g->net, g->module, 0, recording ? 0 : 2);
    return 0;
}

int sampler_edit_btn_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<sampler_gui_data*>(user_data);
    window* ed = g ? g->editor : nullptr;
    if (!ed) return 0;
    if (ed->flags & WIN_HIDDEN) {
        clear_window_hidden(ed);
        show_window(ed);
        recalc_regions(wm);
        draw_window(ed, wm);
        // Hiding the editor leaves the timer to stop itself at its next tick. If the editor is
        // shown again before then, the id is still set and no second timer is added.
        if (g->editor_timer < 0) g->editor_timer = add_timer(sampler_editor_timer, g, SAMPLER_GUI_EDITOR_PERIOD, wm);
    } else {
        set_window_hidden(ed);
        recalc_regions(wm);
        // The whole root is redrawn, because hiding the editor uncovers whatever windows lay
        // beneath it.
        draw_window(wm->root, wm);
    }
    return 0;
}

int sampler_load_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<sampler_gui_data*>(user_data);
    sampler_data* d = live_data(g);
    if (!d || d->loading || !g->net->host) return 0;
    // Set before the dialog opens: its event loop can deliver another press of Load, which the
    // test above then turns away.
    d->loading = 1;
    // The dialog runs the event loop: the module, and this window with it,
    // may go meanwhile, so nothing of the window is read before that is
    // known.
    const int module = g->module;
    tembra_net* net = g->net;
    sampler_data* const before = d;
    if (fdialog_state* st = fdialog_get_state(wm)) {
        st->next_preview_name = tembra_app_text(AT_PREVIEW);
        st->next_preview_handler = tembra_app.sample_preview_handler;
        st->next_preview_data = net->host;
    }
    char title[512];
    const char* t = tembra_text(ST_LOAD_SAMPLE);
    std::snprintf(title, sizeof title, "%s (XI/WAV/AIFF/OGG/MP3/FLAC/RAW)", t ? t : "");
    const char* chosen = fdialog_run(title, nullptr, ".zintra_opensample", nullptr, FDIALOG_OPEN, wm);
    d = sampler_get_data(module, net);
    if (!d || d != before) return 0;
    if (chosen && chosen[0]) {
        // A private copy of the path, so that the load does not depend on the buffer the dialog
        // returned.
        const std::string name = chosen;
        sampler_load_copy(name.c_str(), module, net, -1);
        d = sampler_get_data(module, net);
        if (!d) return 0;
    }
    // Cancelling the dialog comes through here as well, otherwise Load would stay blocked.
    d->loading = 0;
    if (g->editor && tembra_app.sample_editor_changed) tembra_app.sample_editor_changed(g->editor, 2);
    draw_window(g->win, wm);
    return 0;
}

// ------------------------------------------------------------ editor

int sampler_editor_timer(void* user_data, wm_timer*, window_manager* wm) {
    auto* g = static_cast<sampler_gui_data*>(user_data);
    window* ed = g ? g->editor : nullptr;
    sampler_data* d = live_data(g);
    if (!g) return 0;
    // The timer ends itself when there is nothing to animate; sampler_edit_btn_handler adds it
    // again when the editor is next shown.
    if (!ed || !d || (ed->flags & WIN_HIDDEN) || !window_is_visible(ed)) {
        stop_timer(g->editor_timer, wm);
        return 0;
    }
    const bool playing = any_voice_playing(d);
    tembra_sample_editor_parts parts{};
    // was_playing allows one more redraw after the last voice stops, so the panels don't keep
    // showing the final playing state.
    if ((playing || g->was_playing) && tembra_app.sample_editor_parts && tembra_app.sample_editor_parts(ed, &parts)) {
        for (int i : {0, 1, 3})
            if (parts.panels[i] && window_is_visible(parts.panels[i])) draw_window(parts.panels[i], wm);
        const int env = parts.envelope;
        const uint8_t* e = env >= 3 && env < SAMPLER_ENVELOPES ? d->inst.env[env] : nullptr;
        if (e && (sampler_shared_get_le16(e + SE_FLAGS) & SAMPLER_ENV_ON) && parts.eff_module &&
            window_is_visible(parts.eff_module)) {
            const int voice = relaxed(d->cur_voice);
            if (tembra_submod_reinit(parts.eff_module, 4, voice + 1)) recalc_regions(wm);
            draw_window(parts.eff_module, wm);
        }
    }
    g->was_playing = playing;
    return 0;
}

// ------------------------------------------------------------ raw data

int sampler_raw_questions(int, tembra_net* net, sampler_raw_format* format) {
    window_manager* wm = tembra_gui_wm(net);
    if (!wm || !format) return -1;
    auto text = [](int id) {
        const char* t = tembra_text(id);
        return t ? t : "";
    };
    if (dialog_run(nullptr, text(ST_NOT_RECOGNIZED), text(ST_LOAD_RAW_CANCEL), wm) != 0) return -1;
    // Kept in a local because the field below holds only its c_str() and the dialog reads it
    // later.
    const std::string rate_name = std::string(text(ST_SAMPLE_RATE)) + ":";
    struct field {
        int32_t id, kind, min, max, value;
        const char* text;
    } const fields[] = {
        {ditem_id("type"), DITEM_POPUP, 0, 3, format->type, text(ST_SAMPLE_TYPE)},
        {ditem_id("chan"), DITEM_DECIMAL, 1, 2, format->channels, text(ST_CHANNELS)},
        {ditem_id("rate"), DITEM_DECIMAL, 1, 500000, format->rate, rate_name.c_str()},
    };
    dialog_item* items = nullptr;
    for (const field& f : fields) {
        dialog_item* it = dialog_item_add(&items);
        if (!it) {
            tmem_free(items);
            return -1;
        }
        *it = dialog_item{};
        it->kind = f.kind;
        it->id = f.id;
        it->text = f.text;
        it->min = f.min;
        it->max = f.max;
        // Defaults are brought into range before they are shown: a rate of 0 becomes 1 and 600000
        // becomes 500000. The answers are clamped again on the way back.
        it->value = std::clamp(f.value, f.min, f.max);
        if (f.kind == DITEM_POPUP) it->popup_items = text(ST_SAMPLE_TYPES);
    }
    // Set only now, after the first question has been run, so that the list goes to the format
    // dialog.
    wm->next.dialog_items = items;
    const int button = dialog_run(text(ST_DATA_FORMAT), nullptr, wm_get_text(WT_OK_CANCEL), wm);
    // Same order as `fields`, since the loop pairs them by index. The values are written back
    // before the button is examined, so a cancel (return 1) can also change *format.
    int* const out[] = {&format->type, &format->channels, &format->rate};
    for (size_t i = 0; i < std::size(fields); i++)
        if (const dialog_item* it = dialog_item_find(items, fields[i].id))
            *out[i] = std::clamp(it->value, fields[i].min, fields[i].max);
    tmem_free(items);
    return button == 0 ? 0 : 1;
}

// ------------------------------------------------------------ module

window* sampler_gui_new(int slot, tembra_net* net) {
    sampler_data* d = sampler_get_data(slot, net);
    if (!d) return nullptr;
    window* win = tembra_module_window_make(slot, net, "Sampler GUI", 10, &window_manager::c_0, sampler_gui_handler, 0);
    sampler_gui_data* g = sampler_gui_of(win);
    if (!g) return nullptr;
    window_manager* wm = win->wm;
    // EV_INIT has already run by this point: it set module to -1 and computed the ysize used
    // below. Until these three fields are filled in, live_data returns null.
    g->data = d;
    g->module = slot;
    g->net = net;
    if (tembra_app.sample_editor_create) g->editor = tembra_app.sample_editor_create(slot, d, net, wm);
    tembra_module_window_ysize(slot, net, g->ysize);
    return win;
}

void sampler_gui_close(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    // The module's window is removed only if it really is a Sampler window.
    if (m && sampler_gui_of(tembra_module_own_window(slot, net))) tembra_module_window_remove(slot, net);
}

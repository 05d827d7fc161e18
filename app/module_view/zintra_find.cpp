// The find window.
#include "app/module_view/zintra_find.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/module_view/mv_float.h"
#include "app/module_view/sound_net.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tstring.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// Serves only until EV_SHOW, which resizes the window to the height worked out in find_init.
constexpr int k_ysize_before_show = 200;
constexpr unsigned k_wm_text_close = 10;

// The text lower-cased, or unchanged when that fails.
std::vector<char> lowered(const char* text) {
    size_t n = std::strlen(text);
    // A lower-cased letter can take more bytes in UTF-8 than the original, so there is room to
    // grow: 5 bytes of text get 18.
    std::vector<char> out(2 * n + 8);
    if (make_string_lowercase(out.data(), out.size(), text) != 0) {
        // Replaces whatever the failed call left in the buffer by the original bytes, with the
        // terminator added separately.
        out.assign(text, text + n);
        out.push_back(0);
    }
    return out;
}

void find_close(zintra_find_data* f, window_manager* wm) {
    mv_float_hide(f->win, f->d ? f->d->sound_net_main_win : nullptr, wm);
}

int find_close_button(void* user_data, window*, window_manager* wm) {
    auto* f = static_cast<zintra_find_data*>(user_data);
    if (f && f->win) send_event_now(f->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

void find_init(zintra_find_data* f, window* win, window_manager* wm) {
    f->win = win;
    // The host data is the main window that show_zintra_find passes on when it creates this one.
    f->host = static_cast<window*>(win->host_data);
    f->d = check_zintra_win(f->host, "zintra_find_win_handler");
    int iv = wm->interval;
    f->text = new_window("FindStr", iv, iv, 1, wm->text_field_ysize, wm->c_txtback, win, text_handler, wm);
    if (f->text) {
        set_window_controller(f->text, 0, wm, {iv, CTL_END});
        set_window_controller(f->text, 1, wm, {iv, CTL_END});
        // Numbers 0 to 3 set the left, top, right and bottom edges: the field widens with the
        // window but keeps its height.
        set_window_controller(f->text, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
        set_window_controller(f->text, 3, wm, {iv + wm->text_field_ysize, CTL_END});
        // Escape while typing closes the window at once, as it does with
        // the field at rest, rather than only ending the typing.
        text_set_flags(f->text, text_get_flags(f->text) | TEXT_OPT_EVERY_CHANGE | TEXT_OPT_REPORT_ESCAPE);
        set_window_action_handler(f->text, zintra_find_text_handler, f);
        show_window(f->text);
    }
    const char* close = wm_get_text(k_wm_text_close);
    f->close_btn = new_bottom_button(win, close, iv, button_width_for_text(close, win->font, 0, wm),
                                     find_close_button, f, wm);
    // Field and button row with an interval above, between and below: a field of 20, an interval
    // of 4 and a button height of 30 give 62.
    f->inner_ysize = wm->text_field_ysize + 2 * iv + wm->text_ysize + iv;
}

}  // namespace

// Returns the first slot whose hexadecimal number or name contains the text, ignoring case. Slot
// order decides, not the kind of match: for "1f", a module named "A1F" in slot 3 is found before
// slot 1f. Leading spaces are dropped, and a text of nothing else finds nothing.
int zintra_find_module_by_text(const char* text, tembra_net* net) {
    if (!text || !net) return -1;
    while (*text == ' ') text++;
    if (!*text) return -1;
    std::vector<char> find = lowered(text);
    for (uint32_t slot = 0; slot < net->slot_count; slot++) {
        tembra_module* m = tembra_get_module(int(slot), net);
        // A module without a name is passed over even if its number would match.
        if (!m || !m->name[0]) continue;
        char number[16];
        // At least two lower-case digits, to agree with the lowered search text: slot 10 is "0a"
        // and slot 256 is "100".
        const char* format = slot < 0x100 ? "%02x" : slot < 0x1000 ? "%03x" : "%04x";
        std::snprintf(number, sizeof number, format, slot);
        if (std::strstr(number, find.data()) || std::strstr(lowered(m->name).data(), find.data())) return int(slot);
    }
    return -1;
}

int zintra_find_text_handler(void* user_data, window* text, window_manager* wm) {
    auto* f = static_cast<zintra_find_data*>(user_data);
    // The field also reports each change while typing, so Escape has to be told apart before any
    // search.
    if (f && f->win && text_get_last_action(text) == TEXT_ESCAPE) {
        send_event(f->win, EV_CLOSE_REQUEST, wm);
        return 0;
    }
    if (!f || !f->d || !f->d->engine) return 0;
    int slot = zintra_find_module_by_text(text_get_text(text), f->d->engine->net);
    if (slot < 0) return 0;
    sound_net_highlight_module(slot, 1, f->host);
    // Further typing that still finds the selected module highlights it again but does not repeat
    // the selection.
    if (slot != f->d->engine->sel_module) sound_net_select_module(f->host, slot, 0, 1);
    return 0;
}

void show_zintra_find(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "show_zintra_find");
    if (!d) return;
    window_manager* wm = main_win->wm;
    // Closing only hides the window, so it is made once and reused until EV_CLOSE clears the
    // pointer.
    if (!d->find_win) {
        d->find_win = new_decorated_window_with_data(zintra_get_text(ZT_FIND_A_MODULE), wm->normal_window_xsize,
                                                     k_ysize_before_show, wm->c_dlg, wm->root, main_win,
                                                     zintra_find_win_handler, DECOR_ESC_CLOSES, wm);
        if (!d->find_win) return;
    }
    window* frame = d->find_win;
    // The stored window is the frame; the record belongs to its first child, whose handler is
    // checked before the cast.
    window* inner = frame->children_count > 0 ? frame->children[0] : frame;
    auto* f = inner->handler == zintra_find_win_handler ? static_cast<zintra_find_data*>(inner->data) : nullptr;
    mv_float_show(frame, f && f->text ? f->text : inner, wm);
}

int zintra_find_win_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(zintra_find_data));
    window* win = ev->target;
    auto* f = win ? static_cast<zintra_find_data*>(win->data) : nullptr;
    if (!f) return 0;
    switch (ev->type) {
    case EV_INIT: find_init(f, win, wm); return 0;
    case EV_DRAW: draw_window_fill(win, wm); return 1;
    case EV_SHOW: resize_decorated_window(win, 0, f->inner_ysize); return 0;
    case EV_SCREEN_RESIZE:
        // A hidden window needs nothing here, as EV_SHOW sets its height again.
        if (win->visible) resize_decorated_window(win, 0, f->inner_ysize);
        return 0;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    case EV_CLOSE_REQUEST: find_close(f, wm); return 1;
    case EV_CLOSE: {
        // The main window may have gone first: reach it afresh.
        window* main_win = zintra_find_main_window(wm);
        auto* d = main_win ? static_cast<zintra_win_data*>(main_win->data) : nullptr;
        // find_win holds the frame, hence the comparison with the parent; a pointer to some other
        // frame is kept.
        if (d && d->find_win == win->parent) d->find_win = nullptr;
        return 0;
    }
    default: return 0;
    }
}

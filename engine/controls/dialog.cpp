/*
 * Opens message dialogs, a wrapped text above a row of buttons inside a decorated frame, and can
 * wait for the answer. dialog_open leaves the text, button spec and items in wm->next; the EV_INIT
 * of the new window turns them into a dialog_data record and clears them, and only then is the
 * frame sized and shown. Mouse presses and answering keys both end in dialog_button_pressed, which
 * stores the button index in win->result and lets the window's action handler decide whether the
 * dialog closes. run_modal installs a handler that copies that index out and steps the window
 * manager until the frame is gone. The error and log dialogs use their own handler instead, and do
 * not wait.
 */
#include "engine/controls/dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

// While this is null, Save log in the error and log dialogs only closes them.
dialog_file_chooser edialog_choose_file = nullptr;

namespace {

constexpr int TEXT_CLOSE = 10;
constexpr int TEXT_SAVE_LOG = 41;
// Used whole as a button spec by dialog_overwrite, whereas the next two are single words that
// button_saying compares with captions.
constexpr int TEXT_YES_NO = 3;
constexpr int TEXT_YES = 4;
constexpr int TEXT_NO = 6;
constexpr int TEXT_OVERWRITE = 143;
constexpr uint32_t LOG_TAIL_BYTES = 256;

// Falls back to the screen size while the desktop size is zero or negative.
int desktop_xsize(window_manager* wm) { return wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize; }
int desktop_ysize(window_manager* wm) { return wm->desktop_ysize > 0 ? wm->desktop_ysize : wm->screen_ysize; }

dialog_data* dialog_of(window* win) { return control_record<dialog_data>(win, dialog_handler, CK_DIALOG); }

// The half-sine the alert pulse walks: about 255 * sin(pi * i / 256).
const uint8_t* pulse_table() {
    // Built once, on the first call. Entry 0 is 0, entry 64 is 180 and the peak, entry 128, is
    // 255; dialog_blink_weight supplies the sign for the other half of the wave.
    static const auto table = [] {
        struct t {
            uint8_t v[256];
        } r{};
        for (int i = 0; i < 256; i++) r.v[i] = uint8_t(std::lround(255.0 * std::sin(M_PI * i / 256.0)));
        return r;
    }();
    return table.v;
}

void redraw_root(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// Splits the spec at semicolons and lays the buttons out from left to right. Two semicolons, as in
// "Yes;No;Cancel", give three buttons; an empty spec still gives one, without a caption.
void make_buttons(dialog_data* d, const char* spec, window_manager* wm) {
    window* win = d->head.win;
    int count = 1 + int(std::count(spec, spec + std::strlen(spec), ';'));
    d->button_labels = static_cast<char**>(tmem_znew(uint32_t(count * sizeof(char*))));
    d->buttons = static_cast<window**>(tmem_znew(uint32_t(count * sizeof(window*))));
    if (!d->button_labels || !d->buttons) return;
    // Set only once both arrays exist: every loop over the buttons trusts this count, so after a
    // failed allocation it has to stay 0.
    d->button_count = count;
    const char* p = spec;
    for (int i = 0; i < count; i++) {
        const char* end = std::strchr(p, ';');
        size_t len = end ? size_t(end - p) : std::strlen(p);
        // An empty piece keeps a null label but still takes its slot, so indexes go on matching
        // positions in the spec. Readers of button_labels must allow for null.
        if (len) d->button_labels[i] = tmem_strdup(std::string(p, len).c_str());
        p = end ? end + 1 : p + len;
    }
    auto width = [&](int i, int small) {
        return button_width_for_text(d->button_labels[i] ? d->button_labels[i] : "", win->font, small, wm);
    };
    // The row's width at normal button size. With an interval of 10, a half interval of 5 and
    // three buttons of 80 it is 10 + 3 * 85 = 265; if that reaches the width of the window or of
    // the desktop, all the buttons are made small. The window still has its first width here, as
    // size_dialog runs later.
    int full = wm->interval;
    for (int i = 0; i < count; i++) full += width(i, 0) + wm->half_interval;
    int small = full >= std::min<int>(win->xsize, desktop_xsize(wm)) ? 1 : 0;
    int x = wm->interval;
    for (int i = 0; i < count; i++) {
        int w = width(i, small);
        window* b = new_window(d->button_labels[i], x, 0, w, wm->text_ysize, wm->c_btn, win, button_handler, wm);
        // The slot stays null when a button cannot be made, so code walking d->buttons checks each
        // entry.
        if (!b) continue;
        // The top and bottom edges are tied to the window's bottom, because the final height is
        // not known yet; the y of 0 given above is only a placeholder.
        set_window_controller(b, 1, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval + wm->text_ysize, CTL_END});
        set_window_controller(b, 3, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval, CTL_END});
        set_window_action_handler(b, dialog_button_pressed, d);
        show_window(b);
        d->buttons[i] = b;
        x += w + wm->half_interval;
    }
}

// Reads the parameters from wm->next. The text is copied, but the items pointer is kept as it is.
// A leading "!" marks an alert: it is cut from the shown text and starts the colour pulse.
void dialog_init(dialog_data* d, window_manager* wm) {
    window* win = d->head.win;
    d->head.kind = CK_DIALOG;
    const char* text = wm->next.dialog_text;
    // -1 means no timer. dialog_close removes any id from 0 up, so a zero here would be taken for
    // a real timer.
    d->blink_timer = -1;
    d->items_built = 0;
    d->focus_control = nullptr;
    d->items = wm->next.dialog_items;
    if (text) {
        bool alert = text[0] == '!';
        d->text = tmem_strdup(alert ? text + 1 : text);
        if (alert) {
            d->blink_start = ttime_ms();
            // The timer overwrites win->color on each run, so the blend needs the untouched colour
            // kept apart; otherwise the tint would build up.
            d->blink_color = win->color;
            d->blink_timer = add_timer(dialog_blink_timer, d, 0, wm);
        }
    }
    if (d->items) dialog_items_make_controls(d, wm);
    if (const char* buttons = wm->next.dialog_buttons) make_buttons(d, buttons, wm);
    // Cleared so that the next dialog does not inherit these parameters.
    dialog_clear_params(wm);
}

// Frees what dialog_init and make_buttons allocated. The labels go before the array that holds
// them, and the pointers and count are reset so that nothing walks freed memory afterwards.
void dialog_close(dialog_data* d, window_manager* wm) {
    for (int i = 0; i < d->button_count; i++) tmem_free(d->button_labels[i]);
    tmem_free(d->button_labels);
    tmem_free(d->buttons);
    d->button_labels = nullptr;
    d->buttons = nullptr;
    d->button_count = 0;
    tmem_free(d->text);
    d->text = nullptr;
    dialog_items_release(d);
    // The timer holds d as its user data, so it must not outlive the record.
    if (d->blink_timer >= 0) remove_timer(d->blink_timer, wm);
    d->blink_timer = -1;
}

void press(dialog_data* d, window* button, window_manager* wm) { dialog_button_pressed(d, button, wm); }

// The button whose caption is the engine's word `text_id` ("Yes", "No") in
// either language, or -1.
int button_saying(const dialog_data* d, int text_id) {
    for (int i = 0; i < d->button_count; i++) {
        const char* label = d->button_labels[i];
        if (!label) continue;
        for (bool russian : {false, true})
            if (std::strcmp(label, wm_get_text_lang(text_id, russian)) == 0) return i;
    }
    return -1;
}

bool dialog_key(dialog_data* d, uint32_t key, int flags, window_manager* wm) {
    int n = d->button_count;
    int which;
    // A shortcut (Ctrl+N, Alt+Y) answers nothing.
    if (flags & (KEYMOD_CTRL | KEYMOD_ALT)) return false;
    // Escape presses no button: the null gives a result of -1, even in a dialog without buttons.
    if (key == KEY_ESCAPE) {
        press(d, nullptr, wm);
        return true;
    }
    // y and n answer the buttons that say Yes and No wherever there are
    // such (n is No in "Yes;No;Cancel", never Cancel); elsewhere y is the
    // first button and n the last of two or more.
    const int yes = button_saying(d, TEXT_YES), no = button_saying(d, TEXT_NO);
    if (key == KEY_ENTER) which = 0;
    else if (key == 'y') which = yes >= 0 ? yes : 0;
    else if (key == 'n') which = no >= 0 ? no : n >= 2 ? n - 1 : -1;
    else if (key >= '1' && key <= '9') which = int(key - '1');
    else return false;
    // Drops an "n" that has no button to answer, and digits past the last one: "3" is index 2,
    // which a dialog of two buttons leaves unhandled.
    if (which < 0 || which >= n) return false;
    press(d, d->buttons[which], wm);
    return true;
}

void draw_dialog(dialog_data* d, window_manager* wm) {
    window* win = d->head.win;
    control_draw_lock lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    if (!d->text) return;
    wm->draw_color = wm->c_3;
    // The side margins match those size_dialog measured with; change both together, or the text
    // may wrap into more lines than the height allows for.
    draw_string_wrapped(d->text, wm->interval, wm->interval, win->xsize - 2 * wm->interval, nullptr, nullptr, 0, wm);
}

// Fits the inner window to its content. The width starts at the normal one, and a text nearly as
// tall as the desktop is measured again at almost the full desktop width. The height is capped to
// the desktop too.
void size_dialog(window* inner, const char* text, dialog_item* items, window_manager* wm) {
    int w = wm->normal_window_xsize;
    int h = 0;
    if (text && *text) {
        // Measuring uses the font of the locked window: the dialog's own.
        window* locked = wm->locked_window;
        wm->locked_window = inner;
        int mw = 0, mh = 0;
        draw_string_wrapped(text, 0, 0, w - 2 * wm->interval, &mw, &mh, 1, wm);
        if (mh >= desktop_ysize(wm) - 2 * wm->control_size)
            draw_string_wrapped(text, 0, 0, desktop_xsize(wm) - 2 * (wm->interval + wm->decor_border_size), &mw, &mh,
                                1, wm);
        wm->locked_window = locked;
        w = std::max(w, mw);
        h = std::min(mh, desktop_ysize(wm) - wm->control_size);
    }
    int rows = items ? dialog_items_rows_ysize(items, inner) : 0;
    // As wide as the items' texts need (within the desktop).
    if (items) w = std::max(w, std::min(dialog_items_xsize(items, inner), desktop_xsize(wm) - 2 * wm->decor_border_size));
    // The three intervals are the top margin, the gap above the buttons and the bottom margin. A
    // text 40 high with no items, a text_ysize of 20 and an interval of 8 gives 40 + 0 + 20 + 24 =
    // 84.
    resize_decorated_window(inner, w, h + rows + wm->text_ysize + 3 * wm->interval);
}

}  // namespace

// --------------------------------------------------------------- handler

int dialog_handler(window_event* ev, window_manager* wm) {
    // Answered before the data check, since the record whose size is being asked for does not
    // exist yet.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(dialog_data));
    if (control_without_data(ev)) return 0;
    window* win = ev->target;
    auto* d = static_cast<dialog_data*>(win->data);
    switch (ev->type) {
    case EV_INIT:
        // dialog_init takes its window from the record, so this has to come first.
        d->head.win = win;
        dialog_init(d, wm);
        return 0;
    case EV_CLOSE:
        modal_focus_pop(win);
        dialog_close(d, wm);
        return 0;
    case EV_SHOW:
        modal_focus_push(win);
        if (d->focus_control) set_focus_window(d->focus_control, wm);
        return 0;
    case EV_HIDE:
        modal_focus_pop(win);
        return 0;
    case EV_DRAW:
        draw_dialog(d, wm);
        return 1;
    case EV_KEY_DOWN:
        if (d->button_count == 0) {
            if (ev->key != KEY_ESCAPE) return 0;
        }
        return dialog_key(d, ev->key, ev->flags, wm) ? 1 : 0;
    default:
        // Relies on the numeric order of the event constants: whatever lies in this range and has
        // no case above counts as handled.
        if (ev->type >= EV_FOCUS_IN && ev->type <= EV_POINTER2_MOVE) return 1;
        return 0;
    }
}

int dialog_button_pressed(void* user_data, window* button, window_manager* wm) {
    // A null or unknown button gives index -1. The action handler returns 1 to have the dialog
    // closed here; any other value leaves the window alone, either to stay open or because the
    // handler removed it itself. Without a handler the dialog closes.
    auto* d = static_cast<dialog_data*>(user_data);
    window* win = d->head.win;
    uint16_t id = win->id;
    int index = -1;
    for (int i = 0; i < d->button_count; i++)
        if (button && d->buttons[i] == button) index = i;
    win->result = index;
    int r = 1;
    if (win->action_handler) r = win->action_handler(win->action_user_data, win, wm);
    // The handler may already have removed the window. The flag shows that, and a changed id shows
    // that the record now serves another window, which must not be closed.
    if (r == 1 && !(win->flags & WIN_REMOVED) && win->id == id) {
        remove_window(win, wm);
        redraw_root(wm);
    }
    return 0;
}

int dialog_blink_weight(uint32_t ms) {
    // 64 bits: the product outgrows 32 bits after a few hours open.
    int64_t p = int64_t(ms) * 256 / 1000 + 384;
    int s = pulse_table()[p & 255];
    if (p & 256) s = -s;
    return (s / 2 + 128) / 2;
}

int dialog_blink_timer(void* user_data, wm_timer*, window_manager* wm) {
    auto* d = static_cast<dialog_data*>(user_data);
    window* win = d->head.win;
    int w = dialog_blink_weight(ttime_ms() - d->blink_start);
    uint16_t btn = w ? blend_colors(wm->c_btn, wm->c_2, w) : wm->c_btn;
    win->color = w ? blend_colors(d->blink_color, wm->c_2, w) : d->blink_color;
    for (int i = 0; i < d->button_count; i++)
        if (d->buttons[i]) d->buttons[i]->color = btn;
    // Drawn from the parent, the frame, so that the panel and its buttons change colour together.
    if (win->parent) draw_window(win->parent, wm);
    return 0;
}

// --------------------------------------------------------------- opening

window* dialog_open(const char* title, const char* text, const char* buttons, int flags, window_manager* wm) {
    // Without a title the text serves as the window's name and the title bar is left out. The name
    // is also what DIALOG_ONCE compares, so a second dialog with the same name is refused with
    // null.
    window* root = wm->root;
    const char* name = title ? title : text ? text : "";
    if (!root || ((flags & DIALOG_ONCE) && find_window(root, name, dialog_handler))) {
        dialog_clear_params(wm);
        return nullptr;
    }
    wm->next.dialog_text = text;
    wm->next.dialog_buttons = buttons;
    // Fetched before the window is made, because its EV_INIT clears wm->next while size_dialog
    // still needs the items.
    dialog_item* items = wm->next.dialog_items;
    window* frame = new_decorated_window_with_data(name, wm->normal_window_xsize, 64, wm->c_dlg, root, nullptr,
                                                   dialog_handler, title ? 0 : DECOR_NO_HEADER, wm);
    window* inner = frame && frame->children_count > 0 ? frame->children[0] : nullptr;
    // If the inner window was not made, its EV_INIT may not have used up the parameters, so they
    // are cleared here as well.
    if (!dialog_of(inner)) {
        dialog_clear_params(wm);
        if (frame) remove_window(frame, wm);
        return nullptr;
    }
    size_dialog(inner, text, items, wm);
    show_window(frame);
    move_window_to_top(frame);
    recalc_regions(wm);
    draw_window(frame, wm);
    return frame;
}

window* dialog_open_text(const char* text, const char* buttons, int flags, window_manager* wm) {
    return dialog_open(nullptr, text, buttons, flags, wm);
}

int dialog_result_callback(void* user_data, window* win, window_manager*) {
    *static_cast<int*>(user_data) = win->result;
    // The 1 tells dialog_button_pressed to close the dialog, which in turn ends the loop in
    // run_modal.
    return 1;
}

namespace {

int run_modal(window* frame, window_manager* wm) {
    // Returns the pressed button's index, or -1 for a null frame, for Escape and for a wait that
    // ends without an answer.
    if (!frame) return -1;
    int result = -1;
    // The caller waits for this answer: nothing beneath it takes input meanwhile.
    frame->children[0]->flags |= WIN_MODAL;
    // Takes the place of any action handler set on the dialog before.
    set_window_action_handler(frame->children[0], dialog_result_callback, &result);
    uint16_t id = frame->id;
    window_event ev;
    const wm_inner_loop loop(wm);
    for (;;) {
        wm_process_event(&ev, wm);
        if (wm_frame_step(wm)) break;
        // A different id means the record has been reused, so the dialog is gone even if the frame
        // in its place is visible.
        if (frame->id != id || !frame->visible || (frame->flags & WIN_REMOVED)) break;
    }
    return result;
}

void message_box(const char* text, window_manager* wm) {
    run_modal(dialog_open_text(text, wm_get_text(TEXT_CLOSE), 0, wm), wm);
}

// The window manager shows its messages (the memory-failure box) through
// the dialogs once they are linked in.
const bool message_box_installed = [] {
    wm_message_box = message_box;
    return true;
}();

}  // namespace

int dialog_run(const char* title, const char* text, const char* buttons, window_manager* wm) {
    // If a dialog of this name is already open, this returns -1 at once, the same value as for
    // Escape.
    return run_modal(dialog_open(title, text, buttons, DIALOG_ONCE, wm), wm);
}

int dialog_run_open(window* frame, window_manager* wm) { return run_modal(frame, wm); }

int dialog_run_ex(const char* title, const char* text, const char* buttons, void*, window_manager* wm) {
    return dialog_run(title, text, buttons, wm);
}

int dialog_overwrite(const char* file_name, window_manager* wm) {
    // Only the last part of the path is shown, with either kind of slash: "maps/a.txt" gives
    // "a.txt". The "!" put in front of the question makes the box pulse.
    const char* base = file_name ? file_name : "";
    for (const char* p = base; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    std::string text = std::string("!") + wm_get_text(TEXT_OVERWRITE) + "?\n" + base;
    return run_modal(dialog_open_text(text.c_str(), wm_get_text(TEXT_YES_NO), DIALOG_ONCE, wm), wm);
}

void dialog_clear_params(window_manager* wm) {
    // Only forgets the pointers; nothing is freed.
    wm->next.dialog_items = nullptr;
    wm->next.dialog_buttons = nullptr;
    wm->next.dialog_text = nullptr;
}

// ---------------------------------------------------------------- values

dialog_data* dialog_get_data(window* dialog) {
    // Accepts the dialog window itself or its frame, whose first child is the dialog, so callers
    // can pass what dialog_open returned.
    if (dialog_data* d = dialog_of(dialog)) return d;
    if (dialog && dialog->children_count > 0) return dialog_of(dialog->children[0]);
    return nullptr;
}

void dialog_set_flags(window* dialog, int bits) {
    if (dialog_data* d = dialog_get_data(dialog)) d->flags |= bits;
}

int dialog_get_value(window* dialog, int slot) {
    dialog_data* d = dialog_get_data(dialog);
    // A missing dialog or a slot out of range reads as 0, just like a stored 0; dialog_set_value
    // ignores both.
    return d && slot >= 0 && slot < DIALOG_USER_VALUES ? d->values[slot] : 0;
}

void dialog_set_value(window* dialog, int slot, int value) {
    dialog_data* d = dialog_get_data(dialog);
    if (d && slot >= 0 && slot < DIALOG_USER_VALUES) d->values[slot] = value;
}

// ------------------------------------------------------------ named data

window* win_attach_named_data(window* win, const char* name, void* data) {
    // Takes over data in every case: on failure it is freed here, so the caller must not touch it
    // after a null return. It must therefore come from the tmem allocator. The data hangs on a
    // hidden child of zero size, and an earlier holder of the same name is removed first.
    if (!win || !win->wm) {
        tmem_free(data);
        return nullptr;
    }
    for (int i = 0; i < win->children_count; i++) {
        window* c = win->children[i];
        if (c->handler == empty_window_handler && c->name && name && std::strcmp(c->name, name) == 0) {
            remove_window(c, win->wm);
            break;
        }
    }
    window* holder = new_window(name, 0, 0, 0, 0, 0, win, empty_window_handler, win->wm);
    if (!holder) {
        tmem_free(data);
        return nullptr;
    }
    // Frees whatever record the new window came with before data takes its place.
    tmem_free(holder->data);
    holder->data = data;
    holder->flags |= WIN_HIDDEN;
    return holder;
}

void* win_get_named_data(window* win, const char* name) {
    window* holder = find_window(win, name, empty_window_handler);
    return holder ? holder->data : nullptr;
}

// ---------------------------------------------------------- error dialog

char* edialog_make_text(const char* message, const char* detail, const char* log_tail) {
    // With only a log tail the text has no "!", so the box stays calm. Otherwise "Cannot open" and
    // "a.txt" become "!Cannot open a.txt", with the tail below after a blank line. The caller
    // frees the result with tmem_free.
    const char* m = message ? message : "";
    const char* dt = detail ? detail : "";
    std::string text;
    bool log = log_tail && *log_tail;
    if (!*m && !*dt && log) text = std::string("log: ... ") + log_tail;
    else {
        text = std::string("!") + m + " " + dt;
        if (log) text += std::string("\n\nlog: ... ") + log_tail;
    }
    return tmem_strdup(text.c_str());
}

namespace {

// The box with a text and the log's tail, Close and Save log.
window* open_with_log(const std::string& text, window_manager* wm) {
    // The order matters: edialog_action_handler takes index 1 for Save log.
    std::string buttons = std::string(wm_get_text(TEXT_CLOSE)) + ";" + wm_get_text(TEXT_SAVE_LOG);
    window* frame = dialog_open_text(text.c_str(), buttons.c_str(), 0, wm);
    if (frame) set_window_action_handler(frame->children[0], edialog_action_handler, nullptr);
    return frame;
}

std::string log_tail() {
    char* tail = tlog_get_latest(nullptr, LOG_TAIL_BYTES);
    std::string s = tail ? tail : "";
    tmem_free(tail);
    // The tail is cut by bytes: it starts at a whole letter.
    size_t from = 0;
    while (from < s.size() && (static_cast<unsigned char>(s[from]) & 0xC0) == 0x80) from++;
    return s.substr(from);
}

}  // namespace

window* edialog_open(const char* message, const char* detail, window_manager* wm) {
    // Without a message it is only the log window: no error to log.
    if ((message && *message) || (detail && *detail))
        tlog_printf("Error: %s %s\n", message ? message : "", detail ? detail : "");
    // The tail is fetched after the error has been logged, so it can include that line.
    char* text = edialog_make_text(message, detail, log_tail().c_str());
    window* frame = open_with_log(text ? text : "", wm);
    tmem_free(text);
    return frame;
}

window* ldialog_open(const char* text, window_manager* wm) {
    std::string shown = text ? text : "";
    const std::string tail = log_tail();
    if (!tail.empty()) shown += (shown.empty() ? "" : "\n\n") + std::string("log: ... ") + tail;
    return open_with_log(shown, wm);
}

int edialog_action_handler(void*, window* win, window_manager* wm) {
    // Read before the window is removed. The box is taken off the screen before the file chooser
    // opens, and every path returns 0 so that dialog_button_pressed does not remove the window
    // again.
    int pressed = win->result;
    remove_window(win, wm);
    redraw_root(wm);
    if (pressed != 1 || !edialog_choose_file) return 0;
    const char* name = edialog_choose_file("Save log", "txt", "log.txt", ".tolvan_log_s", wm);
    const char* log = tlog_get_file_name();
    if (name && log) tfs_copy_file(name, log);
    return 0;
}

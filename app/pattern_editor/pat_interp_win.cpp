// The interpolator window and its state file.
#include "app/pattern_editor/pat_interp_win.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/pattern_editor/pat_csel.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_interpolate.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

constexpr int WT_CLOSE = 10;
// The curve buttons take consecutive icons from here, so curve i shows icon 48 + i, which is 48 to
// 52 for the five curves.
constexpr int ICON_CURVE_FIRST = 48;
constexpr int ICON_PINGPONG = 54;
// The weight with which pat_interp_refresh blends c_btn toward c_sel to mark a button as switched
// on.
constexpr int ON_TINT = 90;
// Height at creation only; EV_SHOW replaces it with the win_height that build adds up from the
// rows.
constexpr int WINDOW_YSIZE = 200;
constexpr int LEVEL_MAX = 32768;
// The bar counts extra repetitions: 0 means one ramp and 31 means 32, since
// pat_interp_apply_handler adds 1 before it calls pat_interpolate.
constexpr int REPEAT_MAX = 31;
constexpr int STEP_MAX = 8;
// Bit 7 of the column mask, the same bit as PAT_INTERP_COL_XXYY: the whole value.
constexpr uint32_t VALUE_COLUMN = 128;
// One menu item per step from 1 to STEP_MAX. pat_interp_quant_handler turns an item's index into a
// step by adding 1, so the order and the number of items must agree with STEP_MAX.
constexpr const char* STEP_ITEMS = "1\n2\n3\n4\n5\n6\n7\n8";

// The handler is compared before the cast because win->data has this type only for windows run by
// pat_interpolator_win_handler; others give null.
pat_interp_data* data_of(window* win) {
    return win && win->handler == pat_interpolator_win_handler ? static_cast<pat_interp_data*>(win->data) : nullptr;
}

// A negative icon number leaves the icon out, as for the step button, which shows its number as
// text. The icon and the flags are set before new_window because they are meant for the next
// window created.
window* new_icon_button(pat_interp_data* p, const char* name, int icon, int x, window_action_handler fn,
                        window_manager* wm) {
    int cs = wm->control_size, iv = wm->interval;
    if (icon >= 0) set_button_icon(icon, p->main_win);
    wm->next.button_flags = BUTTON_NO_FRAME;
    window* b = new_window(name, x, iv, cs, cs, wm->c_btn, p->win, button_handler, wm);
    if (!b) return nullptr;
    set_window_action_handler(b, fn, p);
    show_window(b);
    return b;
}

// Two bars share a row. The left one runs from iv to half the width minus iv, the right one from
// half the width to the full width minus iv, which leaves a gap of iv between them. The width of 1
// given at creation is a placeholder for the controllers.
window* new_bar(pat_interp_data* p, const char* name, unsigned caption, int max, int offset, int y, bool right,
                window_manager* wm) {
    int iv = wm->interval;
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    window* bar = new_window(name, iv, y, 1, wm->text_field_ysize, wm->c_scroll, p->win, scrollbar_handler, wm);
    if (!bar) return nullptr;
    scrollbar_set_name(bar, zintra_get_text(caption));
    scrollbar_set_params(bar, 0, max, 1, 1);
    // The offset changes the number shown, not the value kept: with offset 1 a stored 0 reads as
    // 1.
    scrollbar_set_show_offset(bar, offset);
    if (right) set_window_controller(bar, 0, wm, {CTL_PERCENT, 50, CTL_END});
    set_window_controller(bar, 2, wm, {CTL_PERCENT, right ? 100 : 50, CTL_SUB, iv, CTL_END});
    show_window(bar);
    return bar;
}

// Reads the button's left edge from *x and moves *x past the button and one interval, so
// successive calls place buttons side by side. *x moves on even if the button could not be made.
window* new_text_button(pat_interp_data* p, const char* text, int* x, window_action_handler fn, window_manager* wm) {
    int w = button_width_for_text(text, p->win->font, 0, wm);
    window* b = new_bottom_button(p->win, text, *x, w, fn, p, wm);
    *x += w + wm->interval;
    return b;
}

// Puts a state into the record and the controls without redrawing the buttons; the caller follows
// with pat_interp_refresh. Bars that could not be created are skipped.
void apply_state(pat_interp_data* p, const pat_interp_state& st) {
    p->curve = st.curve;
    p->pingpong = st.pingpong;
    p->step = st.step;
    pat_csel_set_columns(p->csel, st.columns);
    if (p->noise_bar) scrollbar_set_value(p->noise_bar, st.noise);
    if (p->repeat_bar) scrollbar_set_value(p->repeat_bar, st.repeat);
    if (p->env_start_bar) scrollbar_set_value(p->env_start_bar, st.env_start);
    if (p->env_end_bar) scrollbar_set_value(p->env_end_bar, st.env_end);
}

// A file that cannot be opened leaves n at 0, and pat_interp_state_apply then keeps the defaults.
// A short file gives its leading items, and bytes beyond the buffer are not read.
void load_state(pat_interp_data* p) {
    pat_interp_state st = pat_interp_state_defaults();
    uint8_t buf[PAT_INTERP_STATE_BYTES];
    size_t n = 0;
    if (int fd = tfs_open(nullptr, PAT_INTERP_STATE_FILE, "rb")) {
        n = tfs_read(buf, 1, sizeof buf, fd);
        tfs_close(fd);
    }
    pat_interp_state_apply(buf, n, &st);
    apply_state(p, st);
}

void save_state(const pat_interp_data* p, window_manager* wm) {
    // An exit that asks for nothing to be saved leaves the state file as it was.
    if (wm->exit_request == WM_EXIT_NO_SAVE) return;
    pat_interp_state_save(pat_interp_get_state(p));
}

// Places the controls row by row from the top, with y as the top edge of the next row, and ends
// with the height and width that EV_SHOW applies. A control that fails to be created leaves a null
// pointer, and the rest of the window is still built.
void build(pat_interp_data* p, window_manager* wm) {
    int iv = wm->interval, cs = wm->control_size;
    int x = iv;
    for (int i = 0; i < PAT_INTERP_CURVES; i++) {
        p->curve_btns[i] = new_icon_button(p, "Curve", ICON_CURVE_FIRST + i, x, pat_interp_curve_handler, wm);
        x += cs + iv;
    }
    p->pingpong_btn = new_icon_button(p, "Ping Pong", ICON_PINGPONG, x, pat_interp_pingpong_handler, wm);
    x += cs + iv;
    p->step_btn = new_icon_button(p, "Step", -1, x, pat_interp_quant_handler, wm);
    if (p->step_btn) button_set_menu(p->step_btn, STEP_ITEMS);
    int y = iv + cs + iv;
    p->csel = new_window("Column Selector", iv, y, 1, 1, p->win->color, p->win, pat_csel_win_handler, wm);
    if (p->csel) {
        show_window(p->csel);
        // The selector is created 1 by 1, but the rows below start after the ysize it has once
        // created.
        y += p->csel->ysize + iv;
    }
    p->noise_bar = new_bar(p, "Noise", ZT_NOISE, LEVEL_MAX, 0, y, false, wm);
    p->repeat_bar = new_bar(p, "Repeat", ZT_REPEAT, REPEAT_MAX, 1, y, true, wm);
    y += wm->text_field_ysize + iv;
    p->env_start_bar = new_bar(p, "Env1", ZT_ENV_START, LEVEL_MAX, 0, y, false, wm);
    p->env_end_bar = new_bar(p, "Env2", ZT_ENV_END, LEVEL_MAX, 0, y, true, wm);
    y += wm->text_field_ysize + iv;
    int bx = iv;
    p->close_btn = new_text_button(p, wm_get_text(WT_CLOSE), &bx, pat_interp_close_handler, wm);
    p->interp_btn = new_text_button(p, zintra_get_text(ZT_INTERPOLATE), &bx, pat_interp_apply_handler, wm);
    p->apply_env_btn = new_text_button(p, zintra_get_text(ZT_APPLY_ENVELOPE), &bx, pat_interp_apply_handler, wm);
    // Here y is the top of the bottom buttons, so their height and a margin complete the window.
    p->win_height = y + wm->text_ysize + iv;
    // As wide as the bottom buttons need.
    p->win_width = std::max(wm->normal_window_xsize, bx);
    // Must follow the creation of the bars, since apply_state skips those that are null, and come
    // before the refresh, which shows the loaded curve, ping-pong and step.
    load_state(p);
    pat_interp_refresh(p);
}

// Compares first so that a refresh redraws just the buttons whose state has changed.
void set_color(window* w, uint16_t color) {
    if (!w || w->color == color) return;
    w->color = color;
    draw_window(w, w->wm);
}

// Hides the decorated frame around the window, or the window itself if it has no parent. Nothing
// is destroyed, so the options are still there when the window is shown again. Focus moves to the
// root first, and the regions are recalculated before the root is redrawn so that the uncovered
// area is painted.
void hide(pat_interp_data* p, window_manager* wm) {
    window* frame = p->win->parent ? p->win->parent : p->win;
    set_focus_window(wm->root, wm);
    set_window_hidden(frame);
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

}  // namespace

// The values are positional, in the member order of pat_interp_state; reordering that struct means
// reordering them here.
pat_interp_state pat_interp_state_defaults() { return {0, 0, VALUE_COLUMN, 0, 0, LEVEL_MAX, 0, 1}; }

// The layout is byte 0 curve, byte 1 ping-pong, byte 2 column mask, bytes 3 to 18 four
// little-endian 32-bit bar values, byte 19 step. The size is checked before each item is read, and
// items not reached keep what `st` held, except the mask.
int pat_interp_state_apply(const uint8_t* b, size_t size, pat_interp_state* st) {
    if (!st) return 0;
    st->columns = VALUE_COLUMN;
    if (!b || size < 1 || b[0] >= PAT_INTERP_CURVES) return 0;
    st->curve = b[0];
    if (size < 2 || b[1] > 1) return 1;
    st->pingpong = b[1];
    if (size < 3) return 2;
    st->columns = b[2];
    // Same order as in the file and as the array in pat_interp_state_bytes; the two must change
    // together.
    int* bars[4] = {&st->noise, &st->repeat, &st->env_start, &st->env_end};
    const int max[4] = {LEVEL_MAX, REPEAT_MAX, LEVEL_MAX, LEVEL_MAX};
    for (int i = 0; i < 4; i++) {
        // The bar values start at offsets 3, 7, 11 and 15. With 10 bytes the noise at 3 to 6 is
        // whole, but the repeat needs 11 bytes, so the result is 3 + 1 = 4 items.
        size_t o = 3 + 4 * size_t(i);
        if (size < o + 4) return 3 + i;
        *bars[i] = std::clamp(int32_t(tbytes_get_le32(b + o)), 0, max[i]);
    }
    if (size < PAT_INTERP_STATE_BYTES) return 7;
    // A stored 0 becomes step 1, and anything above 8 becomes 8.
    st->step = std::clamp(int(b[19]), 1, STEP_MAX);
    return 8;
}

// The inverse of pat_interp_state_apply. The curve is clamped because the reader gives up on the
// whole file when byte 0 is out of range. The bar values go out as they are, since the reader
// clamps them.
void pat_interp_state_bytes(const pat_interp_state& st, uint8_t out[PAT_INTERP_STATE_BYTES]) {
    out[0] = uint8_t(std::clamp(st.curve, 0, PAT_INTERP_CURVES - 1));
    out[1] = st.pingpong ? 1 : 0;
    out[2] = uint8_t(st.columns);
    const int v[4] = {st.noise, st.repeat, st.env_start, st.env_end};
    for (int i = 0; i < 4; i++) tbytes_put_le32(out + 3 + 4 * i, uint32_t(int32_t(v[i])));
    out[19] = uint8_t(std::clamp(st.step, 1, STEP_MAX));
}

int pat_interp_state_save(const pat_interp_state& st) {
    uint8_t buf[PAT_INTERP_STATE_BYTES];
    pat_interp_state_bytes(st, buf);
    return tfs_save_block_logged(PAT_INTERP_STATE_FILE, buf, sizeof buf);
}

// Starts from the defaults so that a null record or a bar that was not created still yields usable
// values. The repeat stays in bar units, 0 to 31.
pat_interp_state pat_interp_get_state(const pat_interp_data* p) {
    pat_interp_state st = pat_interp_state_defaults();
    if (!p) return st;
    st.curve = p->curve;
    st.pingpong = p->pingpong;
    st.step = p->step;
    st.columns = pat_csel_get_columns(p->csel);
    if (p->noise_bar) st.noise = scrollbar_get_value(p->noise_bar);
    if (p->repeat_bar) st.repeat = scrollbar_get_value(p->repeat_bar);
    if (p->env_start_bar) st.env_start = scrollbar_get_value(p->env_start_bar);
    if (p->env_end_bar) st.env_end = scrollbar_get_value(p->env_end_bar);
    return st;
}

// The window is created on the first call and kept in f->interp_win; later calls show the same one
// again with its options. If creation fails, the pointer stays null and the next call tries again.
void show_pat_interpolator(window* main_win) {
    pat_editor_data* f = pat_frame_of(main_win);
    if (!f || !main_win) return;
    window_manager* wm = main_win->wm;
    if (!f->interp_win) {
        f->interp_win = new_decorated_window_with_data(zintra_get_text(ZT_INTERPOLATOR_TITLE), wm->normal_window_xsize, WINDOW_YSIZE,
                                                       wm->c_dlg, wm->root, main_win, pat_interpolator_win_handler,
                                                       DECOR_ESC_CLOSES, wm);
        if (!f->interp_win) return;
    }
    window* frame = f->interp_win;
    show_decorated_window(frame, nullptr, wm);
}

// Closing has two stages: EV_CLOSE_REQUEST just hides the window, while EV_CLOSE, when the window
// goes away, saves the options. Escape and the Close button both take the first path.
int pat_interpolator_win_handler(window_event* ev, window_manager* wm) {
    // Answered before the target's data is looked at, because this size is what the record is to
    // be allocated with.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(pat_interp_data));
    window* win = ev->target;
    pat_interp_data* p = data_of(win);
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT:
        p->win = win;
        // The main window that show_pat_interpolator passed when it created the window.
        p->main_win = static_cast<window*>(win->host_data);
        p->zwin = check_zintra_win(p->main_win, "pat_interpolator_win_handler");
        p->step = 1;
        build(p, wm);
        return 0;
    case EV_CLOSE: {
        save_state(p, wm);
        window* main_win = zintra_find_main_window(wm);
        pat_editor_data* f = main_win ? pat_frame_of(main_win) : nullptr;
        // Forgets the frame so that the next show_pat_interpolator creates a new window instead of
        // using a dead pointer. The comparison leaves the field alone if it already refers to
        // another window.
        if (f && f->interp_win == win->parent) f->interp_win = nullptr;
        return 0;
    }
    case EV_DRAW: draw_window_fill(win, wm); return 1;
    case EV_SHOW: resize_decorated_window(win, p->win_width, p->win_height); return 0;
    // A hidden window needs nothing here, as EV_SHOW sizes it when it next appears.
    case EV_SCREEN_RESIZE:
        if (win->visible) resize_decorated_window(win, 0, p->win_height);
        return 0;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    case EV_CLOSE_REQUEST: hide(p, wm); return 1;
    // Input events from focus to second-pointer movement count as handled, so the result depends
    // on the order of the event constants.
    default: return ev->type >= EV_FOCUS_IN && ev->type <= EV_POINTER2_MOVE;
    }
}

// All curve buttons share this handler; the position of the pressed one in curve_btns is the curve
// number. A button that is not in the array leaves the curve unchanged.
int pat_interp_curve_handler(void* user_data, window* button, window_manager*) {
    auto* p = static_cast<pat_interp_data*>(user_data);
    if (!p) return 0;
    for (int i = 0; i < PAT_INTERP_CURVES; i++)
        if (p->curve_btns[i] == button) p->curve = i;
    pat_interp_refresh(p);
    return 0;
}

int pat_interp_pingpong_handler(void* user_data, window*, window_manager*) {
    auto* p = static_cast<pat_interp_data*>(user_data);
    if (!p) return 0;
    p->pingpong = !p->pingpong;
    pat_interp_refresh(p);
    return 0;
}

int pat_interp_quant_handler(void* user_data, window* button, window_manager*) {
    auto* p = static_cast<pat_interp_data*>(user_data);
    if (!p || !button) return 0;
    // The menu index runs from 0 to 7, so item 3 sets step 4. An index outside that range, such as
    // a negative one, leaves the step alone.
    int n = button_get_selected(button);
    if (n < 0 || n >= STEP_MAX) return 0;
    p->step = n + 1;
    pat_interp_refresh(p);
    return 0;
}

int pat_interp_close_handler(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<pat_interp_data*>(user_data);
    if (p && p->win) send_event(p->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

// Serves both bottom buttons. It prepares a region action for the selection, computes the new
// events into a temporary vector, packs them into the action's block and hands the action to the
// undo list. The pattern is not written here directly. With no pattern or no selection it does
// nothing.
int pat_interp_apply_handler(void* user_data, window* button, window_manager* wm) {
    auto* p = static_cast<pat_interp_data*>(user_data);
    if (!p || !p->zwin || !p->zwin->engine) return 0;
    window* main_win = p->main_win;
    int slot = get_pat_num(main_win);
    int x1, y1, x2, y2;
    if (slot < 0 || get_pat_selected_region(&x1, &y1, &x2, &y2, main_win) != 0) return 0;
    // x counts tracks and y counts lines, and x2 and y2 lie one past the end: x1 = 2 and x2 = 5
    // mean tracks 2, 3 and 4.
    int w = x2 - x1, h = y2 - y1;
    if (w <= 0 || h <= 0) return 0;
    undo_action a{};
    if (create_pat_op_action(&a, slot, PAT_INTERP_OP, 0, 0, x1, y1, w, h, main_win) != 0) return 0;
    pat_interp_state st = pat_interp_get_state(p);
    std::vector<zintra_pattern_event> v(size_t(w) * size_t(h));
    // The pressed button chooses the mode: anything but interp_btn means envelope scaling.
    if (pat_interpolate(main_win, v, x1, y1, w, h, st.curve, st.pingpong, st.step, st.columns, st.noise,
                        st.repeat + 1, st.env_start, st.env_end, button != p->interp_btn) != 0) {
        // The action has not reached the undo list yet, so its block still belongs to this
        // function and has to be freed here.
        tmem_free(a.data);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(a.data) + ZINTRA_REGION_HEAD;
    for (size_t i = 0; i < v.size(); i++) zintra_pattern_event_pack(v[i], out + i * ZINTRA_EVENT_BYTES);
    zintra_engine* e = p->zwin->engine;
    int r = undo_add_action(&a, &e->undo);
    if (r) tlog_printf("undo_add_action(): action %d error %d\n", int(a.type), r);
    // Closes the level even after an error, so that the next operation does not join this one in a
    // single undo step.
    undo_next_level(&e->undo);
    if (pat_body_data* b = pat_body_of(main_win); b && b->win) draw_window(b->win, wm);
    return 0;
}

// Brings the buttons in line with curve, pingpong and step in the record. The handlers change
// those fields first and then call this, so no button keeps a state of its own.
void pat_interp_refresh(pat_interp_data* p) {
    if (!p || !p->win) return;
    window_manager* wm = p->win->wm;
    uint16_t on = blend_colors(wm->c_btn, wm->c_sel, ON_TINT);
    for (int i = 0; i < PAT_INTERP_CURVES; i++) set_color(p->curve_btns[i], i == p->curve ? on : wm->c_btn);
    set_color(p->pingpong_btn, p->pingpong ? on : wm->c_btn);
    if (p->step_btn) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", p->step);
        button_set_text(p->step_btn, text);
        draw_window(p->step_btn, wm);
    }
    if (p->csel) draw_window(p->csel, wm);
}

#include "app/shell/zintra_prefs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_menu.h"
#include "app/module_view/module_visualizer.h"
#include "app/core/zintra_readme.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_toolbar_defaults.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/button.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/label.h"
#include "engine/controls/prefs.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"

namespace {

// Engine texts.
enum : int {
    WT_OK = 0,
    WT_OK_CANCEL = 1,
    WT_YES_NO = 3,
    WT_YES = 5,
    WT_NO = 7,
    WT_OFF = 9,
    WT_CLOSE = 10,
    WT_RESET = 11,
    WT_AUTO = 16,
    WT_ERROR = 38,
    WT_NOT_FOUND = 39,
    WT_LOG = 40,
    WT_MIN = 52,
    WT_AUTO_YES_NO = 136,
};

constexpr int AUTOSAVE_MINUTES[] = {0, 1, 2, 5, 10, 15, 20};
constexpr int MODULE_GRIDS[] = {16, 32, 64, 128};
constexpr int MODULE_GRID_AUTO = 64;
constexpr int METRONOME_VOLUMES[] = {0, 50, 100};
constexpr int GRID_SCALE_MAX = 32;
constexpr int GRID_X_DEFAULT = 1;
constexpr int GRID_Y_DEFAULT = 4;
constexpr int SWITCH_TINT = 90;  // c_sel's share of an active switch, of 256

const char* W(int id) { return wm_get_text(id); }
const char* Z(unsigned id) { return zintra_get_text(id); }

std::string format(const char* fmt, auto... args) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// ------------------------------------------------------------ keys

bool has_key(const char* key) { return tconfig_get_str_value(key, nullptr, nullptr) != nullptr; }
int int_key(const char* key, int def) { return tconfig_get_int_value(key, def, nullptr); }

// Removes the key; true when it was there.
bool remove_key(const char* key) { return tconfig_remove_key(key, nullptr) != 0; }

// Writes the value unless the key holds exactly it; true when it changed.
bool write_key(const char* key, int value) {
    const char* old = tconfig_get_str_value(key, nullptr, nullptr);
    if (old && std::to_string(value) == old) return false;
    return tconfig_set_int_value(key, value, nullptr) != 0;
}

bool toggle_key(const char* key) {
    if (has_key(key)) return remove_key(key);
    return write_key(key, 1);
}

// After a change: save, ask for a restart where wanted.
void changed(bool did_change, bool restart, window_manager* wm) {
    if (did_change && restart) wm->prefs_restart_needed = 1;
    tconfig_save(nullptr);
}

template <class T>
int index_of(const T& list, int value) {
    for (int i = 0; i < int(std::size(list)); i++)
        if (list[i] == value) return i;
    return -1;
}

// --------------------------------------------------------- page build

struct page_builder {
    window* page;
    int y;
    int rows;
    window_manager* wm;
};

// A button across the page, or, with `across` false, one that a prefs_rows
// places.
window* page_button(page_builder* b, const char* caption, const char* items, window_action_handler fn, void* data,
                    bool across = true) {
    window_manager* wm = b->wm;
    wm->next.button_flags = items ? (BUTTON_LEFT_ALIGN | BUTTON_MENU_CURRENT) : BUTTON_LEFT_ALIGN;
    window* w = new_window(caption, 0, b->y, 1, wm->text_field_ysize, wm->c_btn, b->page, button_handler, wm);
    if (!w) return nullptr;
    if (items) button_set_menu(w, items);
    set_window_action_handler(w, fn, data);
    if (across) set_window_controller(w, 2, wm, {CTL_PERCENT, 100, CTL_END});
    show_window(w);
    return w;
}

void next_row(page_builder* b, int height) {
    b->y += height + b->wm->interval;
    b->rows++;
}

void finish_page(page_builder* b) { b->wm->prefs_page_ysize = b->y; }

void set_choice(window* b, const std::string& caption, int current) {
    if (!b) return;
    button_set_text(b, caption.c_str());
    button_set_selected(b, current);
}

void set_switch(window* b, bool on, window_manager* wm) {
    if (b) b->color = prefs_switch_color(on, wm);
}

// After a change: the page shows the configuration again.
template <class T>
int redraw_page(T* p, void (*items)(T*, window_manager*), window_manager* wm) {
    items(p, wm);
    draw_window(p->head.win, wm);
    return 0;
}

// The record of a page and its checked main window data.
template <class T>
T* start_page(window* win, const char* check_name) {
    auto* p = static_cast<T*>(win->data);
    p->head.win = win;
    p->head.host = static_cast<window*>(win->host_data);
    p->head.zd = check_zintra_win(p->head.host, check_name);
    return p;
}

int page_event(window_event* ev) {
    int t = ev->type;
    return t == EV_CLOSE || t == EV_POINTER_DOWN || t == EV_POINTER_MOVE || (t >= EV_POINTER2_DOWN && t <= EV_POINTER2_MOVE);
}

// -------------------------------------------------------------- Main

int main_control(prefs_main_data* p, window* w) {
    for (int i = 0; i < PREFS_MAIN_CONTROLS; i++)
        if (p->controls[i] == w) return i;
    return -1;
}

// A page across a modal run: its record goes with the page when the
// Preferences window closes meanwhile.
struct page_guard {
    window* win;
    uint16_t id;
    bool alive() const { return !(win->flags & WIN_REMOVED) && win->id == id && win->data; }
};

int main_action(void* user_data, window* w, window_manager* wm) {
    auto* p = static_cast<prefs_main_data*>(user_data);
    page_guard page{p->head.win, p->head.win->id};
    switch (main_control(p, w)) {
    case PREFS_MAIN_TEMPLATE: {
        const char* name = fdialog_run(Z(ZT_SET_TEMPLATE), "zintra", ".zintra_song_l", nullptr, FDIALOG_OPEN, wm);
        prefs_main_template_chosen(name, wm);
        break;
    }
    case PREFS_MAIN_RESET_TEMPLATE:
        remove_key("template");
        changed(true, false, wm);
        dialog_open_text(Z(ZT_TEMPLATE_RESET), W(WT_OK), 0, wm);
        break;
    case PREFS_MAIN_SESSION_RESTORE: changed(toggle_key("auto_session_restore"), false, wm); break;
    case PREFS_MAIN_BACKUP: changed(toggle_key("proj_backup"), false, wm); break;
    case PREFS_MAIN_AUTOSAVE: {
        int n = w->result;
        if (n < 0 || n >= int(std::size(AUTOSAVE_MINUTES))) break;
        int v = AUTOSAVE_MINUTES[n];
        if (v == int_key("autosave", 0)) break;
        changed(v == 0 ? remove_key("autosave") : write_key("autosave", v), true, wm);
        break;
    }
    case PREFS_MAIN_CLEAR:
        if (dialog_run(nullptr, Z(ZT_CLEAR_SETTINGS_ASK), W(WT_YES_NO), wm) == 0 && wm_request_restart(wm) == 0)
            zintra_clear_on_next_start = 1;
        return 0;
    case PREFS_MAIN_LOG: edialog_open(nullptr, nullptr, wm); return 0;
    default: return 0;
    }
    return page.alive() ? redraw_page(p, prefs_main_items, wm) : 0;
}

void build_main(prefs_main_data* p, window_manager* wm) {
    page_builder b{p->head.win, 0, 0, wm};
    std::string autosave = W(WT_OFF);
    for (int i = 1; i < int(std::size(AUTOSAVE_MINUTES)); i++)
        autosave += format("\n%d %s", AUTOSAVE_MINUTES[i], W(WT_MIN));
    struct row {
        int which;
        const char* caption;
        const char* items;
    } rows[] = {
        {PREFS_MAIN_TEMPLATE, Z(ZT_SET_TEMPLATE), nullptr},
        {PREFS_MAIN_RESET_TEMPLATE, Z(ZT_RESET_TEMPLATE), nullptr},
        {PREFS_MAIN_SESSION_RESTORE, Z(ZT_SESSION_RESTORE), nullptr},
        {PREFS_MAIN_AUTOSAVE, Z(ZT_AUTOSAVE), autosave.c_str()},
        {PREFS_MAIN_BACKUP, Z(ZT_BACKUP), nullptr},
        {PREFS_MAIN_CLEAR, Z(ZT_CLEAR_SETTINGS), nullptr},
        {PREFS_MAIN_LOG, W(WT_LOG), nullptr},
    };
    for (const row& r : rows) {
        p->controls[r.which] = page_button(&b, r.caption, r.items, main_action, p);
        next_row(&b, wm->text_field_ysize);
    }
    prefs_main_items(p, wm);
    finish_page(&b);
}

// ----------------------------------------------------------- Modules

int modules_action(void* user_data, window* w, window_manager* wm) {
    auto* p = static_cast<prefs_modules_data*>(user_data);
    window** c = p->controls;
    if (w == c[PREFS_MODULES_SCOPES]) {
        changed(toggle_key("no_scopes"), true, wm);
    } else if (w == c[PREFS_MODULES_LEVELS]) {
        changed(toggle_key("no_levels"), true, wm);
    } else if (w == c[PREFS_MODULES_VISUALIZER]) {
        open_module_visualizer_settings(p->head.host, 1, wm);
        return 0;
    } else if (w == c[PREFS_MODULES_GRID]) {
        int n = w->result;
        if (n == 0) changed(remove_key("mgrid"), true, wm);
        else if (n >= 1 && n <= int(std::size(MODULE_GRIDS))) changed(write_key("mgrid", MODULE_GRIDS[n - 1]), true, wm);
        else return 0;
    } else {
        return 0;
    }
    return redraw_page(p, prefs_modules_items, wm);
}

// The two switches side by side where the page has room for both
// captions, else one under the other; the rest a row each.
void build_modules(prefs_modules_data* p, window_manager* wm) {
    page_builder b{p->head.win, 0, 0, wm};
    window** c = p->controls;
    prefs_rows* rows = &p->rows;
    auto add = [&](int which, const char* caption, const char* items, window_action_handler fn) {
        c[which] = page_button(&b, caption, items, fn, p, false);
        prefs_rows_add(rows, c[which], prefs_button_need(c[which], caption));
    };
    add(PREFS_MODULES_SCOPES, Z(ZT_SHOW_SCOPE), nullptr, modules_action);
    add(PREFS_MODULES_LEVELS, Z(ZT_SHOW_LEVELS), nullptr, modules_action);
    prefs_rows_end_row(rows);
    add(PREFS_MODULES_VISUALIZER, Z(ZT_DEFAULT_VISUALIZER), nullptr, modules_action);
    prefs_rows_end_row(rows);
    add(PREFS_MODULES_SPECTRUM, Z(ZT_SPECTRUM), nullptr, prefs_modules_spectrum_handler);
    prefs_rows_end_row(rows);
    std::string grids = W(WT_AUTO);
    for (int g : MODULE_GRIDS) grids += format("\n%d", g);
    add(PREFS_MODULES_GRID, Z(ZT_GRID_RESOLUTION), grids.c_str(), modules_action);
    prefs_rows_end_row(rows);
    prefs_modules_items(p, wm);
    wm->prefs_page_ysize = prefs_rows_layout(rows, p->head.win->xsize, wm);
    p->head.win->flags |= WIN_AFTER_LAYOUT;
}

// The spectrum dialog's rows: items (" / " there stands for "\n"), the
// default item and what item k stores.
struct spectrum_row {
    const char* key;
    unsigned caption;
    int first_value;  // value of the first numbered item
    int first_item;   // the first numbered item
    int items;
    int default_item;
    bool off_item;    // item 1 is "OFF", storing 0
    int names;        // the text of the item names after "Auto", one a line (-1: the numbers)
};

constexpr spectrum_row SPECTRUM_ROWS[PREFS_SPECTRUM_ROWS] = {
    {"fft", ZT_FFT_SIZE, 128, 1, 8, 2, false, -1},
    {"fftw", ZT_FFT_WINDOW, 0, 1, 7, 3, false, ZT_FFT_WINDOW_NAMES},
    {"fftsx", ZT_FFT_WIDTH, 64, 2, 7, 5, true, -1},
    {"fftsy", ZT_FFT_HEIGHT, 64, 1, 6, 3, false, -1},
};

// The value of numbered item k of a row (k from first_item on).
int spectrum_item_value(const spectrum_row& r, int k) {
    int i = k - r.first_item;
    return r.names >= 0 ? i : r.first_value << i;
}

std::string spectrum_items(const spectrum_row& r) {
    std::string s = W(WT_AUTO);
    std::string names = r.names >= 0 ? Z(unsigned(r.names)) : "";
    for (int k = 1; k < r.items; k++) {
        s += "\n";
        if (r.off_item && k == 1) {
            s += W(WT_OFF);
        } else if (r.names >= 0) {
            const size_t end = names.find('\n');
            s += names.substr(0, end);
            names.erase(0, end == std::string::npos ? end : end + 1);
        } else {
            s += std::to_string(spectrum_item_value(r, k));
        }
        if (k == r.default_item) s += Z(ZT_DEFAULT_MARK);
    }
    return s;
}

// ---------------------------------------------------------- Timeline

int timeline_action(void* user_data, window* w, window_manager* wm) {
    auto* p = static_cast<prefs_timeline_data*>(user_data);
    window** c = p->controls;
    int n = w->result;
    if (w == c[PREFS_TIMELINE_SHOW]) {
        if (n == 0) changed(remove_key("show_timeline"), true, wm);
        else if (n == 1 || n == 2) changed(write_key("show_timeline", n == 1 ? 1 : 0), true, wm);
        else return 0;
    } else if (w == c[PREFS_TIMELINE_LINENUM]) {
        if (n == 0) changed(remove_key("linenum_offset"), true, wm);
        else if (n == 1) changed(write_key("linenum_offset", 1), true, wm);
        else return 0;
    } else if (w == c[PREFS_TIMELINE_HEX_LINES] || w == c[PREFS_TIMELINE_HEX_TRACKS]) {
        const char* key = w == c[PREFS_TIMELINE_HEX_LINES] ? "linenum_hex" : "tracknum_hex";
        changed(int_key(key, 0) != 0 ? remove_key(key) : write_key(key, 1), true, wm);
    } else {
        return 0;
    }
    return redraw_page(p, prefs_timeline_items, wm);
}

struct grid_slider {
    int which;
    const char* key;
    int def;
};
constexpr grid_slider GRID_SLIDERS[] = {
    {PREFS_TIMELINE_GRID_X, "tgrid_scale", GRID_X_DEFAULT},
    {PREFS_TIMELINE_GRID_Y, "tgrid_scale2", GRID_Y_DEFAULT},
};

// A grid scale from the configuration, kept in 1..32.
int grid_scale(const grid_slider& g) { return std::clamp(int_key(g.key, g.def), 1, GRID_SCALE_MAX); }

int grid_action(void* user_data, window* bar, window_manager* wm) {
    auto* p = static_cast<prefs_timeline_data*>(user_data);
    for (const grid_slider& g : GRID_SLIDERS) {
        if (bar != p->controls[g.which]) continue;
        int v = std::clamp(scrollbar_get_value(bar), 0, GRID_SCALE_MAX - 1) + 1;
        bool did = v == g.def ? remove_key(g.key) : write_key(g.key, v);
        if (did) changed(true, true, wm);
    }
    return 0;
}

void build_timeline(prefs_timeline_data* p, window_manager* wm) {
    page_builder b{p->head.win, 0, 0, wm};
    window** c = p->controls;
    c[PREFS_TIMELINE_SHOW] = page_button(&b, Z(ZT_SHOW_TIMELINE), W(WT_AUTO_YES_NO), timeline_action, p);
    next_row(&b, wm->text_field_ysize);
    c[PREFS_TIMELINE_LINENUM] = page_button(&b, Z(ZT_LINENUM_FROM), "0\n1", timeline_action, p);
    next_row(&b, wm->text_field_ysize);
    c[PREFS_TIMELINE_HEX_LINES] = page_button(&b, Z(ZT_HEX_LINES), nullptr, timeline_action, p);
    next_row(&b, wm->text_field_ysize);
    c[PREFS_TIMELINE_HEX_TRACKS] = page_button(&b, Z(ZT_HEX_TRACKS), nullptr, timeline_action, p);
    next_row(&b, wm->text_field_ysize);
    for (const grid_slider& g : GRID_SLIDERS) {
        const char* caption = Z(g.which == PREFS_TIMELINE_GRID_X ? ZT_GRID_X : ZT_GRID_Y);
        wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
        window* bar = new_window(caption, 0, b.y, 1, wm->slider_ysize, wm->c_scroll, b.page, scrollbar_handler, wm);
        c[g.which] = bar;
        if (bar) {
            scrollbar_set_name(bar, caption);
            scrollbar_set_params(bar, 0, GRID_SCALE_MAX - 1, 1, 1);
            scrollbar_set_show_offset(bar, 1);
            scrollbar_set_normal_value(bar, g.def - 1);
            set_window_action_handler(bar, grid_action, p);
            set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_END});
            show_window(bar);
        }
        next_row(&b, wm->slider_ysize);
    }
    prefs_timeline_items(p, wm);
    finish_page(&b);
}

// ---------------------------------------------------------- Toolbars

const char* toolbar_key(int n) {
    static constexpr const char* KEYS[PREFS_TOOLBARS] = {"tb1_cfg", "tb2_cfg", "tb3_cfg"};
    return KEYS[n];
}

const char* toolbar_default(int n, window_manager* wm) { return zintra_toolbar_default(n + 1, zintra_toolbar_narrow(wm)); }

int toolbar_field_action(void* user_data, window* field, window_manager* wm) {
    auto* p = static_cast<prefs_toolbars_data*>(user_data);
    if (text_get_last_action(field) == TEXT_ESCAPE) return 0;
    for (int n = 0; n < PREFS_TOOLBARS; n++)
        if (p->fields[n] == field) prefs_toolbar_text_changed(p, n, wm);
    return 0;
}

// The Toolbars page shown in the Preferences window now, or null.
prefs_toolbars_data* shown_toolbars_page(window_manager* wm) {
    window* frame = wm->prefs_window;
    window* inner = frame && frame->children_count > 0 ? frame->children[0] : nullptr;
    auto* pw = inner && inner->handler == prefs_win_handler ? static_cast<prefs_win_data*>(inner->data) : nullptr;
    window* page = pw ? pw->page : nullptr;
    return page && page->handler == prefs_toolbars_handler ? static_cast<prefs_toolbars_data*>(page->data) : nullptr;
}

int toolbar_reset_answer(void*, window* dialog, window_manager* wm) {
    if (dialog->result != 0) return 1;
    prefs_toolbars_data* p = shown_toolbars_page(wm);
    if (!p) return 1;
    for (int n = 0; n < PREFS_TOOLBARS; n++) remove_key(toolbar_key(n));
    tconfig_save(nullptr);
    prefs_toolbars_items(p, wm);
    draw_window(p->head.win, wm);
    wm->prefs_restart_needed = 1;
    return 1;
}

int toolbar_help_answer(void*, window* dialog, window_manager* wm) {
    if (dialog->result == 1) zintra_open_readme(wm);
    return 1;
}

int toolbar_button(void* user_data, window* w, window_manager* wm) {
    auto* p = static_cast<prefs_toolbars_data*>(user_data);
    window* dialog = nullptr;
    if (w == p->help) {
        char* names = get_zintra_widget_names_str();
        std::string text = std::string(Z(ZT_TOOLBAR_HELP)) + (names ? names : "");
        tmem_free(names);
        dialog = dialog_open(nullptr, text.c_str(), Z(ZT_CLOSE_READ_MORE), DIALOG_ONCE, wm);
        if (dialog) set_window_action_handler(dialog->children[0], toolbar_help_answer, nullptr);
    } else if (w == p->reset) {
        dialog = dialog_open(nullptr, Z(ZT_RESET_TOOLBARS), W(WT_YES_NO), DIALOG_ONCE, wm);
        if (dialog) set_window_action_handler(dialog->children[0], toolbar_reset_answer, nullptr);
    }
    return 0;
}

void build_toolbars(prefs_toolbars_data* p, window_manager* wm) {
    window* page = p->head.win;
    int y = 0;
    int line = font_char_y_size(page->font, wm);  // no window is locked while the page builds
    for (int n = 0; n < PREFS_TOOLBARS; n++) {
        window* label = new_window(Z(ZT_TOOLBAR1 + unsigned(n)), 0, y, 1, line, page->color, page, label_handler, wm);
        p->labels[n] = label;
        if (label) {
            set_window_controller(label, 2, wm, {CTL_PERCENT, 100, CTL_END});
            show_window(label);
        }
        y += line + wm->interval;
        window* field = new_window("Toolbar cfg", 0, y, 1, wm->text_field_ysize, wm->c_txtback, page, text_handler, wm);
        p->fields[n] = field;
        if (field) {
            text_set_flags(field, TEXT_OPT_REPORT_ESCAPE);
            set_window_action_handler(field, toolbar_field_action, p);
            set_window_controller(field, 2, wm, {CTL_PERCENT, 100, CTL_END});
            show_window(field);
        }
        y += wm->text_field_ysize + wm->interval;
    }
    const char* help = Z(ZT_HELP);
    int w = button_width_for_text(help, page->font, 0, wm);
    p->help = new_window(help, 0, y, w, wm->text_field_ysize, wm->c_btn, page, button_handler, wm);
    p->reset = new_window(W(WT_RESET), w + wm->interval, y, w, wm->text_field_ysize, wm->c_btn, page, button_handler, wm);
    for (window* b : {p->help, p->reset}) {
        if (!b) continue;
        set_window_action_handler(b, toolbar_button, p);
        show_window(b);
    }
    y += wm->text_field_ysize + wm->interval;
    prefs_toolbars_items(p, wm);
    wm->prefs_page_ysize = y;
}

// --------------------------------------------------------- Recording

int recording_action(void* user_data, window* w, window_manager* wm) {
    auto* p = static_cast<prefs_recording_data*>(user_data);
    window** c = p->controls;
    if (w == c[PREFS_REC_METRONOME]) {
        int n = w->result;
        if (n < 0 || n >= int(std::size(METRONOME_VOLUMES))) return 0;
        int v = METRONOME_VOLUMES[n];
        changed(v == 0 ? remove_key("metronome") : write_key("metronome", v), false, wm);
    } else if (w == c[PREFS_REC_FIT_TO_GRID]) {
        changed(toggle_key("rec_no_pat_extend"), false, wm);
    } else if (w == c[PREFS_REC_NOTE_Q]) {
        changed(toggle_key("rec_note_q"), false, wm);
    } else if (w == c[PREFS_REC_CTL_Q]) {
        changed(toggle_key("rec_ctl_q"), false, wm);
    } else {
        return 0;
    }
    return redraw_page(p, prefs_recording_items, wm);
}

void build_recording(prefs_recording_data* p, window_manager* wm) {
    page_builder b{p->head.win, 0, 0, wm};
    struct row {
        int which;
        unsigned caption;
        const char* items;
    } rows[] = {
        {PREFS_REC_METRONOME, ZT_METRONOME_DISABLED, Z(ZT_METRONOME_ITEMS)},
        {PREFS_REC_FIT_TO_GRID, ZT_FIT_TO_GRID, nullptr},
        {PREFS_REC_NOTE_Q, ZT_NOTE_Q, nullptr},
        {PREFS_REC_CTL_Q, ZT_CTL_Q, nullptr},
    };
    for (const row& r : rows) {
        p->controls[r.which] = page_button(&b, Z(r.caption), r.items, recording_action, p);
        next_row(&b, wm->text_field_ysize);
    }
    prefs_recording_items(p, wm);
    finish_page(&b);
}

// The common handler shape of the five pages; a page with rows of its own
// lays them out by its width.
template <class T>
int page_handler(window_event* ev, const char* check_name, void (*build)(T*, window_manager*), window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(T));
    window* win = ev->target;
    if (!win || !win->data) return 0;
    if (ev->type == EV_INIT) {
        build(start_page<T>(win, check_name), wm);
        return 0;
    }
    if constexpr (requires(T* p) { p->rows; }) {
        if (ev->type == EV_AFTER_LAYOUT) {
            prefs_rows_layout(&static_cast<T*>(win->data)->rows, win->xsize, wm);
            return 0;
        }
    }
    return page_event(ev);
}

}  // namespace

// ------------------------------------------------------------ sections

void prefs_add_sections(const char* const* names, const window_handler* handlers, int count, window_manager* wm) {
    for (int i = 0; i < count; i++) prefs_add_section(names[i], handlers[i], wm);
    int n = 0;
    while (n < window_manager::PREFS_MAX_SECTIONS - 1 && wm->prefs_section_names[n]) n++;
    wm->prefs_section_names[n] = nullptr;
}

void prefs_open(window* main_win) {
    if (!check_zintra_win(main_win, "prefs_open")) return;
    window_manager* wm = main_win->wm;
    prefs_clear_sections(wm);
    const char* first[] = {Z(ZT_MAIN), Z(ZT_MODULES), Z(ZT_TIMELINE), Z(ZT_TOOLBARS)};
    static constexpr window_handler first_handlers[] = {prefs_main_handler, prefs_modules_handler,
                                                        prefs_timeline_handler, prefs_toolbars_handler};
    prefs_add_sections(first, first_handlers, 4, wm);
    prefs_add_engine_sections(wm);
    const char* last[] = {Z(ZT_RECORDING)};
    static constexpr window_handler last_handlers[] = {prefs_recording_handler};
    prefs_add_sections(last, last_handlers, 1, wm);
    if (window* open = wm->prefs_window) {
        // Open already: brought forward.
        set_focus_window(open->children_count > 0 ? open->children[0] : open, wm);
        move_window_to_top(open);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return;
    }
    prefs_win_open(main_win, wm);
}

uint16_t prefs_switch_color(bool on, window_manager* wm) {
    return on ? blend_colors(wm->c_btn, wm->c_sel, SWITCH_TINT) : wm->c_btn;
}

// ---------------------------------------------------------------- pages

int prefs_main_handler(window_event* ev, window_manager* wm) {
    return page_handler<prefs_main_data>(ev, "prefs_main_handler", build_main, wm);
}
int prefs_modules_handler(window_event* ev, window_manager* wm) {
    return page_handler<prefs_modules_data>(ev, "prefs_modules_handler", build_modules, wm);
}
int prefs_timeline_handler(window_event* ev, window_manager* wm) {
    return page_handler<prefs_timeline_data>(ev, "prefs_timeline_handler", build_timeline, wm);
}
int prefs_toolbars_handler(window_event* ev, window_manager* wm) {
    return page_handler<prefs_toolbars_data>(ev, "prefs_toolbars_handler", build_toolbars, wm);
}
int prefs_recording_handler(window_event* ev, window_manager* wm) {
    return page_handler<prefs_recording_data>(ev, "prefs_recording_handler", build_recording, wm);
}

void prefs_main_items(prefs_main_data* p, window_manager* wm) {
    window** c = p->controls;
    set_switch(c[PREFS_MAIN_SESSION_RESTORE], has_key("auto_session_restore"), wm);
    set_switch(c[PREFS_MAIN_BACKUP], has_key("proj_backup"), wm);
    int minutes = int_key("autosave", 0);
    std::string caption = minutes == 0 ? format("%s: %s", Z(ZT_AUTOSAVE), W(WT_OFF))
                                       : format("%s %d %s", Z(ZT_AUTOSAVE_EVERY), minutes, W(WT_MIN));
    set_choice(c[PREFS_MAIN_AUTOSAVE], caption, index_of(AUTOSAVE_MINUTES, minutes));
}

void prefs_modules_items(prefs_modules_data* p, window_manager* wm) {
    window** c = p->controls;
    set_switch(c[PREFS_MODULES_SCOPES], !has_key("no_scopes"), wm);
    set_switch(c[PREFS_MODULES_LEVELS], !has_key("no_levels"), wm);
    if (!has_key("mgrid")) {
        set_choice(c[PREFS_MODULES_GRID], format("%s = %s (%d)", Z(ZT_GRID_RESOLUTION), W(WT_AUTO), MODULE_GRID_AUTO), 0);
    } else {
        int g = int_key("mgrid", 0);
        int i = index_of(MODULE_GRIDS, g);
        set_choice(c[PREFS_MODULES_GRID], format("%s = %d", Z(ZT_GRID_RESOLUTION), g), i < 0 ? -1 : i + 1);
    }
}

void prefs_timeline_items(prefs_timeline_data* p, window_manager* wm) {
    window** c = p->controls;
    int show = int_key("show_timeline", -1);
    int item = show == 1 ? 1 : show == 0 ? 2 : 0;
    static constexpr int SHOW_TEXT[] = {WT_AUTO, WT_YES, WT_NO};
    set_choice(c[PREFS_TIMELINE_SHOW], format("%s = %s", Z(ZT_SHOW_TIMELINE), W(SHOW_TEXT[item])), item);
    int offset = int_key("linenum_offset", 0);
    set_choice(c[PREFS_TIMELINE_LINENUM], format("%s %d", Z(ZT_LINENUM_FROM), offset), offset == 0 || offset == 1 ? offset : -1);
    set_switch(c[PREFS_TIMELINE_HEX_LINES], int_key("linenum_hex", 0) != 0, wm);
    set_switch(c[PREFS_TIMELINE_HEX_TRACKS], int_key("tracknum_hex", 0) != 0, wm);
    for (const grid_slider& g : GRID_SLIDERS)
        if (c[g.which]) scrollbar_set_value(c[g.which], grid_scale(g) - 1);
}

void prefs_toolbars_items(prefs_toolbars_data* p, window_manager* wm) {
    for (int n = 0; n < PREFS_TOOLBARS; n++)
        if (p->fields[n])
            text_set_text(p->fields[n], tconfig_get_str_value(toolbar_key(n), toolbar_default(n, wm), nullptr), wm);
}

void prefs_recording_items(prefs_recording_data* p, window_manager* wm) {
    window** c = p->controls;
    int volume = int_key("metronome", 0);
    std::string caption = volume == 0 ? std::string(Z(ZT_METRONOME_DISABLED))
                                      : format("%s %d%%", Z(ZT_METRONOME_VOLUME), volume);
    set_choice(c[PREFS_REC_METRONOME], caption, index_of(METRONOME_VOLUMES, volume));
    set_switch(c[PREFS_REC_FIT_TO_GRID], !has_key("rec_no_pat_extend"), wm);
    set_switch(c[PREFS_REC_NOTE_Q], has_key("rec_note_q"), wm);
    set_switch(c[PREFS_REC_CTL_Q], has_key("rec_ctl_q"), wm);
}

// --------------------------------------------------------------- template

void prefs_main_template_chosen(const char* name, window_manager* wm) {
    if (!name || !*name) return;
    if (tfs_get_file_size(name) > 0) {
        tconfig_set_str_value("template", name, nullptr);
        tconfig_save(nullptr);
        return;
    }
    std::string text = format("!%s:\n%s\n%s", W(WT_ERROR), name, W(WT_NOT_FOUND));
    dialog_open_text(text.c_str(), W(WT_OK), 0, wm);
}

// --------------------------------------------------------------- spectrum

const char* prefs_spectrum_key(int row) {
    return row >= 0 && row < PREFS_SPECTRUM_ROWS ? SPECTRUM_ROWS[row].key : nullptr;
}

int prefs_spectrum_item(int row, bool present, int value) {
    if (row < 0 || row >= PREFS_SPECTRUM_ROWS || !present) return 0;
    const spectrum_row& r = SPECTRUM_ROWS[row];
    if (r.off_item && value == 0) return 1;
    for (int k = r.first_item; k < r.items; k++)
        if (spectrum_item_value(r, k) == value) return k;
    return 0;
}

bool prefs_spectrum_value(int row, int item, int* value) {
    if (row < 0 || row >= PREFS_SPECTRUM_ROWS || item <= 0 || item >= SPECTRUM_ROWS[row].items) return false;
    const spectrum_row& r = SPECTRUM_ROWS[row];
    *value = r.off_item && item == 1 ? 0 : spectrum_item_value(r, item);
    return true;
}

int prefs_modules_spectrum_handler(void*, window*, window_manager* wm) {
    std::string lists[PREFS_SPECTRUM_ROWS];
    int before[PREFS_SPECTRUM_ROWS];
    dialog_item* items = nullptr;
    static constexpr const char IDS[PREFS_SPECTRUM_ROWS][5] = {"ffts", "fftw", "fftx", "ffty"};
    for (int row = 0; row < PREFS_SPECTRUM_ROWS; row++) {
        const spectrum_row& r = SPECTRUM_ROWS[row];
        lists[row] = spectrum_items(r);
        before[row] = prefs_spectrum_item(row, has_key(r.key), int_key(r.key, 0));
        dialog_item* it = dialog_item_add(&items);
        if (!it) break;
        it->kind = DITEM_POPUP;
        it->id = ditem_id(IDS[row]);
        it->text = Z(r.caption);
        it->popup_items = lists[row].c_str();
        it->value = before[row];
    }
    if (!items) return 0;
    wm->next.dialog_items = items;
    int pressed = dialog_run(Z(ZT_SPECTRUM), nullptr, W(WT_OK_CANCEL), wm);
    bool any = false;
    for (int row = 0; pressed == 0 && row < PREFS_SPECTRUM_ROWS; row++) {
        dialog_item* it = dialog_item_find(items, ditem_id(IDS[row]));
        if (!it || it->value == before[row]) continue;
        int value = 0;
        if (prefs_spectrum_value(row, it->value, &value)) write_key(SPECTRUM_ROWS[row].key, value);
        else remove_key(SPECTRUM_ROWS[row].key);
        any = true;
    }
    if (any) changed(true, true, wm);
    tmem_free(items);
    return 0;
}

// --------------------------------------------------------------- toolbars

void prefs_toolbar_text_changed(prefs_toolbars_data* p, int n, window_manager* wm) {
    if (!p || n < 0 || n >= PREFS_TOOLBARS || !p->fields[n]) return;
    const char* key = toolbar_key(n);
    const char* def = toolbar_default(n, wm);
    const char* t = text_get_text(p->fields[n]);
    std::string text = t ? t : "";
    std::string held = tconfig_get_str_value(key, def, nullptr);
    if (!text.empty() && text != def) {
        if (text == held) {
            // Nothing to do.
        } else if (tconfig_set_str_value(key, text.c_str(), nullptr)) {
            wm->prefs_restart_needed = 1;
        } else {
            // A text the configuration cannot hold (a quote or a line
            // end): the field shows what is kept.
            prefs_toolbars_items(p, wm);
            draw_window(p->head.win, wm);
        }
    } else {
        remove_key(key);
        prefs_toolbars_items(p, wm);
        draw_window(p->head.win, wm);
        if (held != text) wm->prefs_restart_needed = 1;
    }
    tconfig_save(nullptr);
}

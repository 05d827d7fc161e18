// The toolbars: the widget-name table, the list grammar, the widget table
// and the bars built from it, the "Main menu ghost" spacer, and the button
// icon sheets.
#include "app/shell/zintra_toolbar.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/shell/zintra_menu.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_widgets.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/codecs/image/tfs_image.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/divider.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tsymtab.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

// Builds toolbars from text lists. zintra_toolbar_parse cuts a list such as "<,undo,>,stop" into
// names, turns each into its kind, which is its index in this array, and hands the kind to
// place_widget. There the kind picks a row of k_widgets, from which make_widget creates the
// window, and layout programs pin it to the left or right end of the bar. add_zintra_widgets first
// makes a ghost window whose width pushes left-aligned widgets aside, so it must exist before the
// list is parsed. load_button_icons separately prepares the sheet the button icons come from.
const char* const zintra_widget_names[ZW_KINDS] = {
    "<",    ">",    "play",  "play2", "play3",  "stop",  "rec",  "vol", "svol", "lev", "undo",
    "redo", "cut",  "copy",  "paste", "dup",    "bpm",   "bpmtpl", "clock", "cpu", "cpu2",
};

namespace {

// Null until make_zintra_widget_names succeeds and again after free_zintra_widget_names. Lookups
// then compare the names one by one, so a null table is a normal state.
tsymtab* g_widget_names = nullptr;

// ------------------------------------------------------------ widget table

enum widget_width : uint8_t { WIDTH_CONTROL, WIDTH_VOLUME, WIDTH_LEVEL, WIDTH_TEXT };
enum widget_color : uint8_t { COLOR_BAR, COLOR_BUTTON, COLOR_PLAY, COLOR_RED };

// Button next-flags: no frame and the parent's colour, and with auto-repeat.
constexpr uint32_t TB_BUTTON = BUTTON_NO_FRAME | BUTTON_PARENT_BG;
// The undo, redo and duplicate rows use this, and the same rows set WIN_CAPTURE.
constexpr uint32_t TB_REPEAT = TB_BUTTON | BUTTON_AUTO_REPEAT;

// A row sets either `handler` or `action`. The two side markers have empty rows, which must never
// reach make_widget; place_widget returns before it reads them.
struct widget_row {
    const char* window_name;
    window_handler handler;         // null: a button with `action`
    window_action_handler action;
    int icon;
    uint32_t button_flags;
    widget_color color;
    // A pointer to a member, written by make_widget. If a kind with a slot is placed twice, the
    // slot keeps the window made last.
    window* zintra_win_data::*slot;  // where the main window keeps it, or null
    widget_width width;
    const char* sample;  // the text a WIDTH_TEXT widget is measured by
    // Zero means bpmtpl_set_mode is not called. 1 shows the BPM alone and 3 shows BPM and speed.
    int bpm_mode;        // the BPM widget's mode bits
    uint16_t window_flags;
};

// Indexed by kind, so the rows must stay in the order of zintra_widget_names. A row inserted in
// only one of the two shifts every later widget. The two volume rows are equal because
// widget_width_of tells them apart by kind, while the two CPU rows differ only in
// WIN_PASS_POINTER.
constexpr widget_row k_widgets[ZW_KINDS] = {
    {},  // "<"
    {},  // ">"
    {"Play", nullptr, play_btn_handler, 10, TB_BUTTON, COLOR_PLAY, &zintra_win_data::play_btn, WIDTH_CONTROL, nullptr, 0, 0},
    {"Play2", nullptr, play2_btn_handler, 12, TB_BUTTON, COLOR_PLAY, nullptr, WIDTH_CONTROL, nullptr, 0, 0},
    {"Play3", nullptr, play3_btn_handler, 11, TB_BUTTON, COLOR_PLAY, &zintra_win_data::play3_btn, WIDTH_CONTROL, nullptr, 0, 0},
    {"Stop", nullptr, stop_btn_handler, 13, TB_BUTTON, COLOR_BUTTON, nullptr, WIDTH_CONTROL, nullptr, 0, 0},
    {"Rec", nullptr, rec_btn_handler, 1, TB_BUTTON, COLOR_RED, &zintra_win_data::rec_btn, WIDTH_CONTROL, nullptr, 0, 0},
    {"Volume", volume_handler, nullptr, -1, 0, COLOR_BAR, nullptr, WIDTH_VOLUME, nullptr, 0, 0},
    {"Volume", volume_handler, nullptr, -1, 0, COLOR_BAR, nullptr, WIDTH_VOLUME, nullptr, 0, 0},
    {"Level indicator", level_indicator_handler, nullptr, -1, 0, COLOR_BAR, &zintra_win_data::level_win, WIDTH_LEVEL, nullptr, 0, 0},
    {"Undo", nullptr, undo_btn_handler, 38, TB_REPEAT, COLOR_BUTTON, nullptr, WIDTH_CONTROL, nullptr, 0, WIN_CAPTURE},
    {"Redo", nullptr, redo_btn_handler, 39, TB_REPEAT, COLOR_BUTTON, nullptr, WIDTH_CONTROL, nullptr, 0, WIN_CAPTURE},
    {"Cut", nullptr, cut_btn_handler, 40, TB_BUTTON, COLOR_BUTTON, nullptr, WIDTH_CONTROL, nullptr, 0, 0},
    {"Copy", nullptr, copy_btn_handler, 41, TB_BUTTON, COLOR_BUTTON, nullptr, WIDTH_CONTROL, nullptr, 0, 0},
    {"Paste", nullptr, paste_btn_handler, 42, TB_BUTTON, COLOR_BUTTON, nullptr, WIDTH_CONTROL, nullptr, 0, 0},
    {"Duplicate", nullptr, dup_btn_handler, 43, TB_REPEAT, COLOR_BUTTON, nullptr, WIDTH_CONTROL, nullptr, 0, WIN_CAPTURE},
    {"BPM", bpmtpl_handler, nullptr, -1, 0, COLOR_BAR, &zintra_win_data::bpm_win, WIDTH_TEXT, "0000", 1, 0},
    {"BPMTPL", bpmtpl_handler, nullptr, -1, 0, COLOR_BAR, &zintra_win_data::bpmtpl_win, WIDTH_TEXT, "0000/00", 3, 0},
    {"Clock", clock_handler, nullptr, -1, 0, COLOR_BAR, &zintra_win_data::clock_win, WIDTH_TEXT, "00:00", 0, 0},
    {"CPU", tiny_cpu_monitor_handler, nullptr, -1, 0, COLOR_BAR, nullptr, WIDTH_TEXT, "100%", 0, WIN_PASS_POINTER},
    {"CPU", tiny_cpu_monitor_handler, nullptr, -1, 0, COLOR_BAR, nullptr, WIDTH_TEXT, "100%", 0, 0},
};

// A desktop width of zero or less counts as not set, and the screen width is used instead.
int desktop_width(const window_manager* wm) { return wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize; }

// Recognised by its handler alone; a null bar is not a divider.
bool is_divider(const window* bar) { return bar && bar->handler == divider_handler; }

// Measures in the main window's font, since the widget does not exist yet when its width is
// needed.
int text_width(const char* text, window* main_win) {
    return font_string_x_size(text, main_win->font, main_win->wm);
}

// Gives the width before the window is made. With a control size of 40 and a desktop 1200 wide,
// "vol" on a divider without touch control asks for 1200 / 4 = 300 and "svol" for 2 * 40 = 80.
int widget_width_of(int kind, const widget_row& r, window* bar, window* main_win) {
    window_manager* wm = main_win->wm;
    switch (r.width) {
    case WIDTH_CONTROL: return wm->control_size;
    case WIDTH_LEVEL: return toolbar_widget_size(wm);
    case WIDTH_TEXT: return text_width(r.sample, main_win) + 2 * wm->interval;
    case WIDTH_VOLUME: {
        bool small = (wm->flags & WM_FLAG_TOUCHCONTROL) || !is_divider(bar) || kind == ZW_SVOL;
        int w = small ? 2 * wm->control_size : desktop_width(wm) / 4;
        // The volume text must fit at 100%, so a large font can make even the small slider wider
        // than two controls.
        int least = text_width(zintra_get_text(ZT_VOLUME_SHORT), main_win) + text_width("100%", main_win) + 2 * wm->interval;
        return std::max(w, least);
    }
    }
    // Each enumerator has returned by now, so this serves only a value outside the enum.
    return wm->control_size;
}

// COLOR_BAR leaves the switch and takes the colour the bar has at this moment.
uint16_t widget_color_of(const widget_row& r, window* bar, window_manager* wm) {
    switch (r.color) {
    case COLOR_BUTTON: return wm->c_btn;
    case COLOR_PLAY: return blend_colors(wm->c_btn, wm->c_sel, 90);
    case COLOR_RED: return wm->c_red;
    case COLOR_BAR: break;
    }
    return bar->color;
}

// One widget of the table on the bar, or null when it could not be made.
window* make_widget(int kind, window* bar, int x, int y, int w, int h, zintra_win_data* d) {
    const widget_row& r = k_widgets[kind];
    window* main_win = d->win;
    window_manager* wm = main_win->wm;
    window* win;
    uint16_t color = widget_color_of(r, bar, wm);
    if (r.handler) {
        win = new_window(r.window_name, x, y, w, h, color, bar, r.handler, wm);
    } else {
        // The flags go through wm->next, so they must be set before new_window creates the button.
        wm->next.button_flags = r.button_flags;
        set_button_icon(r.icon, main_win);
        win = new_window(r.window_name, x, y, w, h, color, bar, button_handler, wm);
        // The main window's data becomes the button's user data, and the transport handlers cast
        // it back to zintra_win_data.
        if (win) set_window_action_handler(win, r.action, d);
    }
    if (!win) return nullptr;
    win->flags |= r.window_flags;
    // bpmtpl_handler switches both parts on at EV_INIT, so the row's mode has to be applied after
    // the window is made.
    if (r.bpm_mode) bpmtpl_set_mode(win, r.bpm_mode);
    if (r.slot) d->*r.slot = win;
    return win;
}

// The state carried from one place_widget call to the next while a list is parsed. `left` and
// `right` start at the widths the caller has already taken and grow with each placed widget.
struct bar_builder {
    window* bar;
    window* ghost;
    zintra_win_data* d;
    int left, right;  // the widths used so far from each side
    int margin;
    // Starts false, so a list that doesn't begin with a marker fills the bar from the left.
    bool right_aligned;
};

// The callback for zintra_toolbar_parse. A marker only switches the side for the names after it.
// With a control size of 40, two buttons on the left take 0 to 40 and 40 to 80. A level meter 18
// wide with an interval of 4 then starts at 84, and the next widget at 84 + 18 + 4 = 106.
void place_widget(void* user, int kind) {
    auto* b = static_cast<bar_builder*>(user);
    if (kind == ZW_LEFT || kind == ZW_RIGHT) {
        b->right_aligned = kind == ZW_RIGHT;
        return;
    }
    window* main_win = b->d->win;
    window_manager* wm = main_win->wm;
    const widget_row& r = k_widgets[kind];
    int w = widget_width_of(kind, r, b->bar, main_win);
    int gap = r.width == WIDTH_LEVEL ? wm->interval : 0;
    // A bar lower than its two margins would give a negative height.
    int h = std::max(b->bar->ysize - 2 * b->margin, 0);
    int m = b->margin;
    window* win;
    if (!b->right_aligned) {
        int x = b->left + gap;
        win = make_widget(kind, b->bar, b->ghost->xsize + x, m, w, h, b->d);
        // A widget that could not be made takes no room, and the next one gets its place.
        if (!win) return;
        // Left-aligned widgets start right of the ghost, whose width follows
        // the bar's place on the screen.
        set_window_controller(win, 0, wm, {CTL_REF_WINDOW, wm_ref(b->ghost), CTL_REF_XSIZE, CTL_ADD, x, CTL_END});
        // The right edge refers to the ghost too, so the widget moves without changing its width
        // when the ghost opens or closes.
        set_window_controller(win, 2, wm, {CTL_REF_WINDOW, wm_ref(b->ghost), CTL_REF_XSIZE, CTL_ADD, x + w, CTL_END});
        b->left = x + w + gap;
    } else {
        // The first right-aligned name lies nearest the right end, so this part of a list reads
        // from right to left on the screen.
        int edge = b->right + gap;
        win = make_widget(kind, b->bar, b->bar->xsize - (edge + w), m, w, h, b->d);
        if (!win) return;
        // Both edges are distances from the bar's right end. With nothing placed there and a width
        // of 40, the widget covers the last 40 pixels at every bar width.
        set_window_controller(win, 0, wm, {CTL_FROM_END, edge + w, CTL_END});
        set_window_controller(win, 2, wm, {CTL_FROM_END, edge, CTL_END});
        b->right = edge + w + gap;
    }
    // The top and bottom edges keep the margin, so the height follows the bar.
    set_window_controller(win, 1, wm, {m, CTL_END});
    set_window_controller(win, 3, wm, {CTL_FROM_END, m, CTL_END});
    show_window(win);
}

struct ghost_data {
    window* win;
    window* main_win;
    zintra_win_data* d;
};

// ------------------------------------------------------------- icon sheets

// Decodes a built-in sheet as 8-bit grey: the pixels (a tmem block the
// caller frees) and the size, or null.
uint8_t* decode_sheet(const uint8_t* png, uint32_t size, int* width, int* height) {
    // The in-memory file reads this copy, so the block is freed only after the file is closed.
    void* block = tmem_new(size, "load_button_icons");
    if (!block) return nullptr;
    std::memcpy(block, png, size);
    tfs_image img{nullptr, TFS_PIXEL_GRAY8, 0, 0};
    int fd = tfs_open_in_memory(nullptr, block, size);
    int r = fd > 0 ? tfs_load_png(nullptr, nullptr, fd, &img) : -1;
    if (fd > 0) tfs_close(fd);
    tmem_free(block);
    // A failed load may still have left pixels behind, so they are released here too.
    if (r != 0 || !img.pixels) {
        tmem_free(img.pixels);
        return nullptr;
    }
    *width = img.width;
    *height = img.height;
    return static_cast<uint8_t*>(img.pixels);
}

}  // namespace

// ------------------------------------------------------------- name table

int make_zintra_widget_names() {
    // Drops the table of an earlier call, so a repeated call does not leak it. If building fails
    // after this, the pointer stays null and lookups scan the names.
    free_zintra_widget_names();
    tsymtab* t = tsymtab_new(0);
    if (!t) return -1;
    for (int i = 0; i < ZW_KINDS; i++)
        if (tsymtab_set_int(zintra_widget_names[i], i, t) != 0) {
            tsymtab_remove(t);
            return -1;
        }
    // Published only when each name is in, so no lookup can meet a half-filled table.
    g_widget_names = t;
    return 0;
}

void free_zintra_widget_names() {
    tsymtab_remove(g_widget_names);
    g_widget_names = nullptr;
}

// Joins the names in kind order, starting "<,>,play". The result is a tmem block that the caller
// owns.
char* get_zintra_widget_names_str() {
    std::string s;
    for (int i = 0; i < ZW_KINDS; i++) {
        if (i) s += ',';
        s += zintra_widget_names[i];
    }
    return tmem_strdup(s.c_str());
}

// The name need not end in a null, because the parser passes a slice of its list. A name longer
// than ZINTRA_WIDGET_NAME_MAX is cut to that length before the comparison. Unknown and empty names
// give -1.
int zintra_widget_kind_of(const char* name, int len) {
    if (!name || len <= 0) return -1;
    char buf[ZINTRA_WIDGET_NAME_MAX + 1];
    int n = std::min(len, ZINTRA_WIDGET_NAME_MAX);
    std::memcpy(buf, name, size_t(n));
    buf[n] = 0;
    if (g_widget_names) {
        tsymtab_item* it = tsymtab_lookup(buf, -1, 0, nullptr, 0, nullptr, g_widget_names);
        return it && it->val >= 0 && it->val < ZW_KINDS ? it->val : -1;
    }
    // Before the global init made the table (a window built on its own).
    for (int i = 0; i < ZW_KINDS; i++)
        if (std::strcmp(buf, zintra_widget_names[i]) == 0) return i;
    return -1;
}

// Items are separated by commas, and only the first word of an item counts: "play x,,stop" yields
// play and stop. Unknown and empty items are skipped without an error. The result counts the known
// names, markers included, and a null `item` just counts.
int zintra_toolbar_parse(const char* list, zintra_toolbar_item_fn item, void* user) {
    if (!list) return 0;
    int count = 0;
    const char* p = list;
    while (*p) {
        while (*p == ' ') p++;
        const char* name = p;
        while (*p && *p != ' ' && *p != ',') p++;
        int kind = zintra_widget_kind_of(name, int(p - name));
        while (*p && *p != ',') p++;
        // The comma is passed before the kind is tested, so skipping an unknown name can't stall
        // the loop.
        if (*p == ',') p++;
        if (kind < 0) continue;
        count++;
        if (item) item(user, kind);
    }
    return count;
}

// ------------------------------------------------------------------- bars

int toolbar_widget_size(window_manager* wm) {
    // With a control size of 40 a fifth is 8, giving 16 plus half an interval. Up to a control
    // size of 24 a fifth is at most 4, and the fixed 10 applies.
    int fifth = wm->control_size / 5;
    return wm->half_interval + (fifth <= 4 ? 10 : 2 * fifth);
}

int add_zintra_widgets(window* main_win, window* bar, int left, int right, const char* list) {
    zintra_win_data* d = check_zintra_win(main_win, "add_zintra_widgets");
    if (!d || !bar || !list || !*list) return 0;
    window_manager* wm = main_win->wm;
    // Created far left of the bar; the handler then sets its real size. Only its width matters to
    // the widgets.
    window* ghost = new_window("Main menu ghost", -8 * wm->control_size, 0, 1, 1, wm->c_btn, bar,
                               main_menu_ghost_handler, wm);
    if (!ghost) return 0;
    // A program of its own, so that every layout pass measures it.
    set_window_controller(ghost, 1, wm, {0, CTL_END});
    show_window(ghost);
    bar_builder b{bar, ghost, d, left, right, is_divider(bar) ? wm->half_interval : 0, false};
    zintra_toolbar_parse(list, place_widget, &b);
    // Includes the starting `left` and `right`, but not the ghost's width, which can change with
    // each layout.
    return b.left + b.right;
}

int main_menu_ghost_handler(window_event* ev, window_manager* wm) {
    // Answered before the data pointer is looked at, since this size is what the record is created
    // from.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(ghost_data));
    window* win = ev->target;
    auto* g = win ? static_cast<ghost_data*>(win->data) : nullptr;
    if (!g) return 0;
    switch (ev->type) {
    case EV_INIT:
        g->win = win;
        g->main_win = static_cast<window*>(win->host_data);
        g->d = check_zintra_win(g->main_win, "main_menu_ghost_handler");
        win->ysize = int16_t(wm->control_size);
        win->xsize = 0;
        win->flags |= WIN_PASS_POINTER | WIN_BEFORE_LAYOUT;
        return 0;
    case EV_BEFORE_LAYOUT: {
        // Room for the main menu button only on a bar at the top of the
        // screen, where the button sits.
        window* bar = win->parent;
        int top = wm->root ? wm->root->screen_y : 0;
        // With a control size of 40 and a bar 40 high, a bar 20 below the top gives 20 + 10 = 30
        // and makes room. At 30 below it gives 40 and doesn't.
        bool at_top = is_divider(bar) && bar->screen_y + bar->ysize / 4 - top < wm->control_size;
        win->xsize = int16_t(at_top ? wm->control_size : 0);
        return 0;
    }
    case EV_DRAW:
        if (win->parent) win->color = win->parent->color;
        draw_window_fill(win, wm);
        return 1;
    default:
        // A range test on the event numbers, so it depends on the order of the event enum.
        return ev->type >= EV_FOCUS_IN && ev->type <= EV_POINTER2_MOVE ? 1 : 0;
    }
}

// ------------------------------------------------------------------ icons

void load_button_icons(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "load_button_icons");
    if (!d) return;
    window_manager* wm = main_win->wm;
    // Clears the old sheet and sizes first, so each early return below leaves a consistent "no
    // icons" state and not a sheet of the wrong size.
    remove_image(d->icon_sheet);
    d->icon_sheet = nullptr;
    d->icon_xsize = d->icon_ysize = 0;
    int cs = wm->control_size;
    if (cs < 16) return;
    bool large = cs >= 32;
    int icon = large ? 32 : 16;
    // Whole-number scaling only: a control size of 100 takes the 32-pixel sheet three times,
    // giving icons of 96, and a size of 24 keeps 16.
    int scale = cs / icon;
    int w = 0, h = 0;
    uint8_t* px = large ? decode_sheet(zintra_icon_sheet32_png, zintra_icon_sheet32_png_size, &w, &h)
                        : decode_sheet(zintra_icon_sheet16_png, zintra_icon_sheet16_png_size, &w, &h);
    if (!px) {
        tlog_printf("load_button_icons(): can't decode the %d-pixel icon sheet\n", icon);
        return;
    }
    if (scale > 1) {
        auto* big = static_cast<uint8_t*>(tmem_new(uint32_t(w * scale) * uint32_t(h * scale), "load_button_icons"));
        if (!big) {
            tmem_free(px);
            return;
        }
        int bw = w * scale;
        // Each source pixel becomes a square of `scale` by `scale`; at a scale of 3, column 5
        // reads source column 1.
        for (int y = 0; y < h * scale; y++)
            for (int x = 0; x < bw; x++) big[size_t(y) * size_t(bw) + size_t(x)] = px[size_t(y / scale) * size_t(w) + size_t(x / scale)];
        tmem_free(px);
        px = big;
        w *= scale;
        h *= scale;
        icon *= scale;
    }
    d->icon_sheet = new_image(w, h, px, w, h, IMAGE_ALPHA, wm);
    tmem_free(px);
    if (!d->icon_sheet) return;
    // The sheet holds only grey levels, used as alpha, so the icon colour comes from here.
    d->icon_sheet->color = wm->c_3;
    // Set last, so a nonzero size means there is a sheet.
    d->icon_xsize = d->icon_ysize = icon;
}

/*
 * Shows and edits the open project's name, tempo, time grids, base version and sync options in one
 * window that is created on first use and afterwards only hidden and shown. Edits go straight to
 * the engine: tempo and grids as events, name and version as direct writes, sync options as an
 * undo action. The way back is polling: each draw reads the engine again and updates the controls
 * the user is not holding, and the timer handler does nothing but cause such a draw. The controls
 * share one proj_props_data record, which EV_INIT must fill before the controls are built. Certain
 * texts typed as a version offer a built-in demo project, unpacked in memory and handed to the
 * normal project loader.
 */
#include "app/shell/zintra_proj_props.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/shell/zintra_demo_projects.h"
#include "app/shell/zintra_proj.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/label.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"

namespace {

// Ids of button texts for wm_get_text. Answers count from 0 in button order, so a result of 0
// below means OK or Yes.
enum : int { WT_OK_CANCEL = 1, WT_YES_NO = 3, WT_CLOSE = 10 };

constexpr int WINDOW_YSIZE = 200;
constexpr uint8_t TEMPO_EFFECT = 0x0F;
constexpr uint8_t BPM_EFFECT = 0x1F;
constexpr uint16_t GRID_VALUE = 0xF000;
constexpr uint16_t GRID2_VALUE = 0xF100;
constexpr uint32_t HIDDEN_LOAD_FLAGS = ZINTRA_LOAD_UNSAVED;

// The passphrases of the built-in projects guard nothing (the projects
// ship in the program); only their hashes are kept.
constexpr uint32_t hash_of(const char* s) {
    // Works modulo 2^32: "AB" gives 65 * 31 + 66 = 2081. The cast to uint8_t keeps bytes above 127
    // the same whether char is signed or not. The same function serves the table at compile time
    // and typed text at run time, so both always agree.
    uint32_t h = 0;
    for (; *s; s++) h = h * 31 + uint8_t(*s);
    return h;
}
// The position in this table is the project number: hidden_project_of returns it and
// proj_props_load_hidden_project uses it as index into zintra_demo_projects, so both tables need
// the same order.
constexpr uint32_t HIDDEN_HASHES[ZINTRA_DEMO_PROJECTS] = {
    hash_of("Bells of Zintra"),
    hash_of("Pulse of Zintra"),
    hash_of("Drift of Zintra"),
};

constexpr const char* HIDDEN_MESSAGE_EN = "You found a hidden demo project.\nLoad it now?";
constexpr const char* HIDDEN_MESSAGE_RU = "Вы нашли скрытый демо-проект.\nЗагрузить его?";

// The sync toggles' dialog ids, bit i at entry i.
constexpr int32_t SYNC_IDS[6] = {ditem_id("msn1"), ditem_id("msn2"), ditem_id("msn3"),
                                 ditem_id("osn1"), ditem_id("osn2"), ditem_id("osn3")};

// The four bars: engine value = bar value + offset.
struct bar_spec {
    // A member pointer, so that build can store each bar and refresh can find it again in the same
    // loop over BARS.
    window* proj_props_data::*field;
    const char* name;
    unsigned caption;
    // Bars count from 0, the engine from 1 or 2. max and normal are bar values: a BPM normal of
    // 124 is shown as 125, a grid maximum of 30 as 32.
    int offset;
    int max;
    int normal;
    uint32_t flags;
};
// The order must match values[] in refresh, which pairs the two by index. tempo_action repeats the
// offsets as plain numbers, so a changed offset has to be changed there too.
constexpr bar_spec BARS[] = {
    {&proj_props_data::bpm, "BPM", ZT_BPM, 1, 999, 124, SCROLLBAR_FLAG_QUADRATIC},
    {&proj_props_data::speed, "Speed", ZT_SPEED, 1, 30, 5, 0},
    {&proj_props_data::grid, "Time Grid", ZT_GRID, 2, 30, 2, 0},
    {&proj_props_data::grid2, "Time Grid2", ZT_GRID2, 2, 30, 2, 0},
};
constexpr int BAR_PAGE = 4;

const char* Z(unsigned id) { return zintra_get_text(id); }

window* frame_of(proj_props_data* p) { return p->win ? p->win->parent : nullptr; }

void redraw_root(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// -------------------------------------------------------------- actions

int name_action(void* user_data, window* field, window_manager*) {
    auto* p = static_cast<proj_props_data*>(user_data);
    zintra_engine* e = p->zd ? p->zd->engine : nullptr;
    if (!e) return 0;
    const char* text = text_get_text(field);
    zintra_rename(e, text ? text : "");
    // The name is written directly, so the change counter is raised here by hand, as in
    // version_action.
    e->changes.fetch_add(1);
    return 0;
}

void send_tempo_event(uint8_t effect, int value, zintra_engine* e) {
    zintra_engine_event ev{};
    ev.event.effect = effect;
    ev.event.value = uint16_t(value);
    ev.time = ttime_ticks();
    zintra_send_event(&ev, e);
}

// Serves all four bars and sends all four values whichever bar moved. TEMPO_EFFECT carries three
// of them, told apart by range: speed 6 goes as 6, grid 4 as 0xF004, grid2 4 as 0xF104. Grids end
// at 32 (0x20), so a grid value never reaches the grid2 range.
int tempo_action(void* user_data, window*, window_manager*) {
    auto* p = static_cast<proj_props_data*>(user_data);
    zintra_engine* e = p->zd ? p->zd->engine : nullptr;
    if (!e) return 0;
    int speed = scrollbar_get_value(p->speed) + 1;
    int bpm = scrollbar_get_value(p->bpm) + 1;
    int grid = scrollbar_get_value(p->grid) + 2;
    int grid2 = scrollbar_get_value(p->grid2) + 2;
    send_tempo_event(TEMPO_EFFECT, speed > 0 ? speed : 1, e);
    send_tempo_event(BPM_EFFECT, bpm > 0 ? bpm : 1, e);
    send_tempo_event(TEMPO_EFFECT, GRID_VALUE + (grid > 1 ? grid : 2), e);
    send_tempo_event(TEMPO_EFFECT, GRID2_VALUE + (grid2 > 1 ? grid2 : 2), e);
    return 0;
}

bool russian() {
    const char* lang = tlocale_get_lang();
    return lang && std::strstr(lang, "ru_");
}

int hidden_project_of(uint32_t hash) {
    for (int i = 0; i < ZINTRA_DEMO_PROJECTS; i++)
        if (HIDDEN_HASHES[i] == hash) return i;
    return -1;
}

// The dialog keeps its own copy of the typed text, because the field may have changed by the time
// the question is answered. The action gets the main window instead of p, so the answer does not
// depend on the properties window.
void open_hidden_dialog(proj_props_data* p, const char* text, window_manager* wm) {
    set_focus_window(p->main_win, wm);
    window* frame = dialog_open(nullptr, russian() ? HIDDEN_MESSAGE_RU : HIDDEN_MESSAGE_EN, wm_get_text(WT_YES_NO), 0, wm);
    if (!frame || frame->children_count < 1) return;
    window* body = frame->children[0];
    win_attach_named_data(body, "htn", tmem_strdup(text));
    set_window_action_handler(body, hidden_project_action, p->main_win);
}

// Runs after every edit, not just at the end, so half-typed versions are parsed and stored as
// well.
int version_action(void* user_data, window* field, window_manager* wm) {
    auto* p = static_cast<proj_props_data*>(user_data);
    zintra_engine* e = p->zd ? p->zd->engine : nullptr;
    const char* text = text_get_text(field);
    if (!e || !text) return 0;
    uint32_t version = proj_props_parse_version(text);
    // The render reads both words.
    tembra_shared(e->base_version).store(version, std::memory_order_relaxed);
    if (e->net) tembra_shared(e->net->base_version).store(version, std::memory_order_relaxed);
    e->changes.fetch_add(1);
    // Only text starting with an ASCII character from 'A' up is hashed. Digits and dots lie below
    // that limit, and bytes from 0x80 up are negative as int8_t, so ordinary version typing stops
    // at the first test.
    if (int8_t(text[0]) > 0x40 && hidden_project_of(proj_props_hash(text)) >= 0) open_hidden_dialog(p, text, wm);
    return 0;
}

// Sends the same request as Escape, so both ways of closing end in hide.
int close_action(void* user_data, window*, window_manager* wm) {
    send_event(static_cast<proj_props_data*>(user_data)->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

// -------------------------------------------------------------- window

window* add_label(proj_props_data* p, const char* text, int y, window_manager* wm) {
    window* l = new_window(text, wm->interval, y, p->win->xsize - 2 * wm->interval, char_y_size(wm), p->win->color,
                           p->win, label_handler, wm);
    if (!l) return nullptr;
    set_window_controller(l, 2, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval, CTL_END});
    show_window(l);
    return l;
}

window* add_field(proj_props_data* p, const char* name, int y, window_action_handler fn, window_manager* wm) {
    window* f = new_window(name, wm->interval, y, 1, wm->text_field_ysize, wm->c_txtback, p->win, text_handler, wm);
    if (!f) return nullptr;
    // Without this flag the actions would not run on each edit; the other flags of the field are
    // kept.
    text_set_flags(f, text_get_flags(f) | TEXT_OPT_EVERY_CHANGE);
    set_window_action_handler(f, fn, p);
    // The width of 1 given at creation is only a placeholder; the controller derives the real
    // extent from the parent, 100 percent less one interval.
    set_window_controller(f, 2, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval, CTL_END});
    show_window(f);
    return f;
}

void build(proj_props_data* p, window_manager* wm) {
    int iv = wm->interval;
    int line = char_y_size(wm);
    int y = iv;
    add_label(p, Z(ZT_NAME), y, wm);
    y += line;
    p->name = add_field(p, "Project name", y, name_action, wm);
    y += wm->text_field_ysize + iv;
    for (const bar_spec& b : BARS) {
        // wm->next holds options for the window created next, so it is set again for every bar,
        // directly before new_window.
        wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
        window* bar = new_window(b.name, iv, y, 1, wm->slider_ysize, wm->c_scroll, p->win, scrollbar_handler, wm);
        p->*b.field = bar;
        if (bar) {
            scrollbar_set_name(bar, Z(b.caption));
            scrollbar_set_params(bar, 0, b.max, BAR_PAGE, 1);
            scrollbar_set_show_offset(bar, b.offset);
            scrollbar_set_normal_value(bar, b.normal);
            if (b.flags) scrollbar_set_flags(bar, b.flags);
            set_window_action_handler(bar, tempo_action, p);
            set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END});
            show_window(bar);
        }
        y += wm->slider_ysize + iv;
    }
    int label_y = y;
    add_label(p, Z(ZT_BASE_VERSION), label_y, wm);
    p->version = add_field(p, "Base Zintra version", label_y + line, version_action, wm);
    // The version field starts at label_y + line and is text_field_ysize high; the remaining
    // text_ysize and two intervals leave room below it for the bottom buttons. EV_SHOW and
    // EV_SCREEN_RESIZE use this height.
    p->content_ysize = wm->text_ysize + wm->text_field_ysize + 2 * iv + line + label_y;
    const char* close = wm_get_text(WT_CLOSE);
    int close_xsize = button_width_for_text(close, p->win->font, 0, wm);
    p->close = new_bottom_button(p->win, close, iv, close_xsize, close_action, p, wm);
    const char* sync = Z(ZT_SYNC);
    p->sync = new_bottom_button(p->win, sync, iv + close_xsize + wm->half_interval,
                                button_width_for_text(sync, p->win->font, 0, wm), proj_props_sync_handler, p, wm);
}

// Fresh values from the engine, leaving what the user holds alone.
void refresh(proj_props_data* p, window_manager* wm) {
    zintra_engine* e = p->zd ? p->zd->engine : nullptr;
    if (!e) return;
    // Replacing the text during editing would wipe out what the user is typing at the next timer
    // draw.
    if (p->name && !text_is_editing(p->name)) text_set_text(p->name, e->name ? e->name : "", wm);
    // Same order as BARS. The reads are atomic because the engine may change these fields
    // meanwhile; each is read on its own, so the four need not stem from the same moment.
    const int values[] = {
        std::atomic_ref<uint16_t>(e->bpm).load(std::memory_order_relaxed),
        std::atomic_ref<uint8_t>(e->speed).load(std::memory_order_relaxed),
        std::atomic_ref<uint8_t>(e->grid).load(std::memory_order_relaxed),
        std::atomic_ref<uint8_t>(e->grid2).load(std::memory_order_relaxed),
    };
    for (int i = 0; i < int(std::size(BARS)); i++) {
        window* bar = p->*BARS[i].field;
        auto* s = control_record<scrollbar_data>(bar, scrollbar_handler, CK_SCROLLBAR);
        // Subtracts what tempo_action adds: an engine BPM of 125 puts the bar at 124. A bar being
        // dragged is left alone, or it would jump back under the pointer.
        if (s && !s->dragging) scrollbar_set_value_if_idle(bar, values[i] - BARS[i].offset);
    }
    if (p->version && !text_is_editing(p->version)) {
        uint32_t v = tembra_shared(e->base_version).load(std::memory_order_relaxed);
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
        text_set_text(p->version, text, wm);
    }
}

// Focus leaves the fields before the frame is hidden. Nothing is destroyed: proj_props_win stays
// set and show_proj_props shows the same frame again.
void hide(proj_props_data* p, window_manager* wm) {
    set_focus_window(wm->root, wm);
    set_window_hidden(frame_of(p));
    redraw_root(wm);
}

}  // namespace

// -------------------------------------------------------------- public

uint32_t proj_props_hash(const char* text) { return text ? hash_of(text) : 0; }

// Dots move to the next of four parts, digits build the current one, other characters are skipped,
// and a fourth dot ends the parse. Missing parts are 0: "2.1.4" gives 0x02010400. Each part is
// kept modulo 256, so "300" becomes 44. Null counts as empty text.
uint32_t proj_props_parse_version(const char* text) {
    uint8_t b[4] = {};
    int i = 0;
    for (const char* c = text ? text : ""; *c; c++) {
        if (*c == '.') {
            if (++i == 4) break;
        } else if (*c >= '0' && *c <= '9') {
            b[i] = uint8_t(b[i] * 10 + (*c - '0'));
        }
    }
    uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    // With the first part in the highest byte, one unsigned comparison orders whole versions.
    // Anything older than the oldest accepted version becomes the default, not the oldest.
    return v < PROJ_PROPS_OLDEST_VERSION ? PROJ_PROPS_DEFAULT_VERSION : v;
}

void show_proj_props(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "show_proj_props");
    if (!d) return;
    window_manager* wm = main_win->wm;
    // main_win is passed as host data, which EV_INIT reads back. When creation fails the pointer
    // stays null, so the next call tries again.
    if (!d->proj_props_win) {
        d->proj_props_win = new_decorated_window_with_data(Z(ZT_PROJECT_PROPERTIES), wm->normal_window_xsize,
                                                           WINDOW_YSIZE, wm->c_dlg, wm->root, main_win,
                                                           proj_props_handler, DECOR_ESC_CLOSES, wm);
        if (!d->proj_props_win) return;
    }
    window* frame = d->proj_props_win;
    show_decorated_window(frame, nullptr, wm);
}

proj_props_data* get_proj_props_data(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_proj_props_data");
    window* frame = d ? d->proj_props_win : nullptr;
    window* inner = frame && frame->children_count > 0 ? frame->children[0] : nullptr;
    // The handler comparison proves what the data is before the cast; without a window, or with
    // another kind of child, the result is null.
    return inner && inner->handler == proj_props_handler ? static_cast<proj_props_data*>(inner->data) : nullptr;
}

// user_data is the main window. Drawing is what brings in fresh engine values, through EV_DRAW and
// refresh.
int proj_props_timer_handler(void* user_data, wm_timer*, window_manager* wm) {
    zintra_win_data* d = check_zintra_win(static_cast<window*>(user_data), "proj_props_timer_handler");
    if (d && d->proj_props_win) draw_window(d->proj_props_win, wm);
    return 0;
}

int proj_props_handler(window_event* ev, window_manager* wm) {
    // Must be answered before the record is touched, since the size is asked for in order to
    // create it.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(proj_props_data));
    window* win = ev->target;
    auto* p = win ? static_cast<proj_props_data*>(win->data) : nullptr;
    if (!p) return 0;
    switch (ev->type) {
    case EV_INIT:
        // These three come before build, which reads p->win for parent, colour and font. zd may be
        // null, so the actions and refresh test it before they use the engine.
        p->win = win;
        p->main_win = static_cast<window*>(win->host_data);
        p->zd = check_zintra_win(p->main_win, "proj_props_handler");
        build(p, wm);
        return 0;
    case EV_CLOSE: {
        // The main window forgets the frame when it goes first.
        window* main_win = zintra_find_main_window(wm);
        auto* d = main_win ? static_cast<zintra_win_data*>(main_win->data) : nullptr;
        // Clears the pointer only when it names this window's own frame. Left set, it would make
        // show_proj_props and the timer use a frame that is gone.
        if (d && d->proj_props_win == win->parent) d->proj_props_win = nullptr;
        return 0;
    }
    case EV_DRAW:
        refresh(p, wm);
        return 0;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    case EV_SHOW:
        // Replaces the provisional WINDOW_YSIZE with the height build worked out from the font and
        // control sizes.
        resize_decorated_window(win, 0, p->content_ysize);
        return 0;
    case EV_SCREEN_RESIZE:
        // A hidden window can wait: EV_SHOW sizes it when it next appears.
        if (win->visible) resize_decorated_window(win, 0, p->content_ysize);
        return 0;
    case EV_CLOSE_REQUEST:
        hide(p, wm);
        return 1;
    default:
        // Claims every event type from EV_POINTER_DOWN to EV_POINTER2_MOVE, which relies on these
        // being consecutive in the enum.
        return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE;
    }
}

// ----------------------------------------------------------------- sync

int proj_props_sync_handler(void* user_data, window*, window_manager* wm) {
    auto* p = static_cast<proj_props_data*>(user_data);
    zintra_engine* e = p && p->zd ? p->zd->engine : nullptr;
    if (!e) return 0;
    // Read once: the same value sets the toggles and supplies the bits the dialog does not show.
    uint32_t old = tembra_shared(e->sync_flags).load(std::memory_order_relaxed);
    dialog_item* items = nullptr;
    for (int group = 0; group < 2; group++) {
        dialog_item* label = dialog_item_add(&items);
        if (!label) break;
        label->kind = DITEM_LABEL;
        label->text = Z(group ? ZT_SYNC_OTHER : ZT_SYNC_MIDI);
        for (int i = 0; i < 3; i++) {
            // Group 0 covers bits 0 to 2 and group 1 bits 3 to 5; the bit also selects the caption
            // and the id. The second toggle of group 1 is bit 4.
            int bit = group * 3 + i;
            dialog_item* it = dialog_item_add(&items);
            if (!it) break;
            it->kind = DITEM_TOGGLE;
            it->text = Z(ZT_SYNC_FIRST_TOGGLE + unsigned(bit));
            it->id = SYNC_IDS[bit];
            it->value = int32_t((old >> bit) & 1);
            // The first toggle of each group starts a row of three.
            if (i == 0) it->flags = ditem_row(3);
        }
    }
    if (!items) return -1;
    wm->next.dialog_items = items;
    if (dialog_run(Z(ZT_SYNC_SETTINGS), nullptr, wm_get_text(WT_OK_CANCEL), wm) == 0) {
        // Clears the sync bits, then sets those whose toggle is on: toggles 0 and 4 add 1 + 16 =
        // 17. Bits outside the mask pass through unchanged.
        uint32_t flags = old & ~PROJ_PROPS_SYNC_BITS;
        for (int bit = 0; bit < 6; bit++) {
            dialog_item* it = dialog_item_find(items, SYNC_IDS[bit]);
            if (it && it->value) flags |= 1u << bit;
        }
        undo_action a{};
        a.type = ZINTRA_ACT_SYNC_OPTIONS;
        a.p0 = int32_t(flags);
        // The flags are not stored here; the action carries the whole new word, which makes the
        // change undoable. undo_next_level then closes the step, so later edits are undone
        // separately.
        int r = undo_add_action(&a, &e->undo);
        if (r != 0) tlog_printf("undo_add_action(): action %d error %d\n", int(a.type), r);
        undo_next_level(&e->undo);
    }
    // The item list stays owned here during the dialog and is freed after OK and cancel alike.
    tmem_free(items);
    return 0;
}

// --------------------------------------------------------------- hidden

int proj_props_load_hidden_project(int n, window* main_win) {
    if (n < 0 || n >= ZINTRA_DEMO_PROJECTS || !check_zintra_win(main_win, "lht")) return -1;
    auto* block = static_cast<uint8_t*>(tmem_new(zintra_demo_unpacked_bytes, "lht"));
    if (!block) return -1;
    // In and out value: the room in the block before the call, the number of bytes written after
    // it.
    uLongf unpacked = zintra_demo_unpacked_bytes;
    uLong packed = zintra_demo_packed_bytes;
    int z = uncompress2(block, &unpacked, zintra_demo_block, &packed);
    const zintra_demo_project& dp = zintra_demo_projects[n];
    int r = -1;
    // The demos share one packed stream, so the whole stream must unpack to its exact size and the
    // chosen part must lie inside it before anything is loaded.
    if (z != Z_OK || unpacked != zintra_demo_unpacked_bytes || dp.offset + dp.length > unpacked) {
        tlog_printf("hidden_project_action(): unpack error %d\n", z);
    } else {
        // Source and target can overlap within the block, which memcpy does not allow.
        std::memmove(block, block + dp.offset, dp.length);
        // 0 means the open failed. It must not be passed on, because load_proj_with_name takes
        // descriptor 0 as "read the named file".
        if (int fd = tfs_open_in_memory(nullptr, block, dp.length)) {
            r = load_proj_with_name(nullptr, fd, HIDDEN_LOAD_FLAGS, main_win);
            tfs_close(fd);
        }
    }
    // Freed only after the memory file opened on it has been closed, and on the failure paths too.
    tmem_free(block);
    return r;
}

int hidden_project_action(void* user_data, window* body, window_manager*) {
    auto* main_win = static_cast<window*>(user_data);
    if (!check_zintra_win(main_win, "lht")) return 1;
    auto* text = static_cast<const char*>(win_get_named_data(body, "htn"));
    if (!text || body->result != 0) return 1;
    // Looks the project up again from the text saved with the dialog. The load's result is not
    // needed here, since load_proj_with_name reports a failure itself.
    int n = hidden_project_of(proj_props_hash(text));
    if (n >= 0) proj_props_load_hidden_project(n, main_win);
    return 1;
}

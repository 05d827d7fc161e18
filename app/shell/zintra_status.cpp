// The status line (a message strip at the bottom of the screen), undo and
// redo, and what the user interface restores after an undone or redone
// project action.
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/module_view/ctl_props.h"
#include "app/module_view/module_ctls.h"
#include "app/module_view/sound_net.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_input.h"
#include "app/pattern_editor/pat_props.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "app/shell/zintra_timeline.h"
#include "app/sample_editor/icon_editor.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/sound/tsound.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

constexpr const char* k_status_name = "status";
constexpr int k_timer_word = 2;  // wm->status_words: the status timer's id
constexpr int k_status_stays = 1000;  // seconds: until tapped or replaced
constexpr int k_unkept_seconds = 10;

// The status window's record: the text it shows (a tracked copy).
struct status_data {
    char* text;
};

window* status_window(window_manager* wm) {
    return wm->root ? find_window(wm->root, k_status_name, status_win_handler) : nullptr;
}

int& status_timer(window_manager* wm) { return wm->status_words[k_timer_word]; }

}  // namespace

void show_status_message(const char* text, int seconds, window_manager* wm) {
    if (!wm || !wm->root) return;
    if (!text) text = "";
    int lines = 1;
    for (const char* p = text; *p; p++) lines += *p == '\n';
    uint32_t period = uint32_t(seconds ? seconds : 2) * 1000;

    window* win = status_window(wm);
    if (win) {
        set_timer_period(status_timer(wm), period, wm);
    } else {
        win = new_window_with_data(k_status_name, 0, 0, 8, 8, wm->c_0, wm->root, wm->root->host_data,
                                   status_win_handler, wm);
        if (!win) return;
        status_timer(wm) = add_timer(status_timer_callback, nullptr, period, wm);
    }
    auto* s = static_cast<status_data*>(win->data);
    if (s) {
        tmem_free(s->text);
        s->text = tmem_strdup(text);
    }
    int strip = lines * font_char_y_size(win->font, wm) + 1;
    set_window_controller(win, 0, wm, {0, CTL_END});
    set_window_controller(win, 1, wm, {CTL_PERCENT, 100, CTL_SUB, strip, CTL_END});
    set_window_controller(win, 2, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_controller(win, 3, wm, {CTL_PERCENT, 100, CTL_END});
    show_window(win);
    recalc_regions(wm);
    // On the screen before returning, also inside a long operation that
    // keeps the event loop waiting.
    wm_redraw_all(wm);
}

void status_message_hide(window_manager* wm) {
    if (!wm) return;
    if (window* win = status_window(wm)) remove_window(win, wm);
    if (status_timer(wm) != -1) remove_timer(status_timer(wm), wm);
    status_timer(wm) = -1;
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

namespace {

// A take cut short by its file (a full disk), or thrown away: told once,
// and the strip stays until tapped or replaced.
void status_follow_record(zintra_win_data* d, window_manager* wm) {
    const zintra_recorder& rec = d->engine->rec;
    if (const uint32_t dropped = rec.dropped_news.load(std::memory_order_acquire); dropped != d->rec_dropped_seen) {
        d->rec_dropped_seen = dropped;
        show_status_message(zintra_get_text(ZT_REC_DROPPED), k_status_stays, wm);
    }
    const uint32_t news = rec.cut_news.load(std::memory_order_acquire);
    if (news == d->rec_cut_seen) return;
    d->rec_cut_seen = news;
    const int line = rec.cut_line.load(std::memory_order_relaxed);
    const uint32_t seconds = rec.cut_ms.load(std::memory_order_relaxed) / 1000;
    char text[256];
    if (line >= 0)
        std::snprintf(text, sizeof text, zintra_get_text(ZT_REC_CUT), line, int(seconds / 60), int(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%s", zintra_get_text(ZT_REC_CUT_NOTHING));
    show_status_message(text, k_status_stays, wm);
}

void status_follow_device(zintra_win_data* d, window_manager* wm) {
    tolvan_sound* s = d->sound;
    if (!s || s->device_news == d->sound_news_seen) return;
    d->sound_news_seen = s->device_news;
    char text[384];
    if (s->lost_driver >= 0) {
        const int seconds = int(s->retry_ms / 1000 ? s->retry_ms / 1000 : 1);
        if (s->lost_at_start)
            std::snprintf(text, sizeof text, zintra_get_text(ZT_SOUND_NO_DEVICE), s->lost_driver_name, s->lost_why,
                          seconds);
        else
            std::snprintf(text, sizeof text, zintra_get_text(ZT_SOUND_DEVICE_LOST), s->lost_driver_name, seconds);
        show_status_message(text, k_status_stays, wm);
    } else {
        std::snprintf(text, sizeof text, zintra_get_text(s->lost_at_start ? ZT_SOUND_DEVICE_FOUND : ZT_SOUND_DEVICE_BACK),
                      tolvan_sound_get_driver_id(s));
        show_status_message(text, 3, wm);
    }
}

// Settings that cannot be written anywhere (a configuration folder that
// cannot be made or written): told once, with the file and the system's
// error; they hold until the program ends.
void status_follow_settings(zintra_win_data* d, window_manager* wm) {
    std::string why;
    if (d->settings_unkept_told || tconfig_save_failures(nullptr, &why) == 0) return;
    d->settings_unkept_told = 1;
    char text[TFS_PATH_BUF + 256];
    std::snprintf(text, sizeof text, zintra_get_text(ZT_SETTINGS_UNKEPT), why.c_str());
    show_status_message(text, k_status_stays, wm);
    tlog_printf("Told: %s\n", text);
}

// A step of the project too large for the undo store: told when it is
// made (the store drops it as it closes the step).
void status_follow_undo(zintra_win_data* d, window_manager* wm) {
    const undo_manager& u = d->engine->undo;
    if (u.unkept_stamp == 0 || u.unkept_stamp == d->undo_unkept_seen) return;
    d->undo_unkept_seen = u.unkept_stamp;
    char text[512];
    zintra_unkept_step_text(u.unkept, text, sizeof text);
    show_status_message(text, k_unkept_seconds, wm);
    tlog_printf("Told: %s (%lld bytes; the undo store keeps %lld)\n", text, static_cast<long long>(u.unkept_bytes),
                static_cast<long long>(u.data_limit));
}

// More patterns at once than play states: told when the project opens or
// the patterns are placed so (once for each line and count).
void status_follow_crowd(zintra_win_data* d, window_manager* wm) {
    const zintra_engine* e = d->engine;
    if (e->layout_stamp == d->crowd_stamp_seen) return;
    d->crowd_stamp_seen = e->layout_stamp;
    zintra_crowd c{};
    if (!zintra_find_crowd(e, &c)) {
        d->crowd_told_count = 0;
        return;
    }
    if (c.line == d->crowd_told_line && c.count == d->crowd_told_count) return;
    d->crowd_told_line = c.line;
    d->crowd_told_count = c.count;
    char text[256];
    zintra_crowd_text(c, zintra_get_text(ZT_PATTERNS_CROWDED), zintra_get_text(ZT_DIGIT_GROUPS), text, sizeof text);
    show_status_message(text, k_unkept_seconds, wm);
    tlog_printf("Told: %s\n", text);
}

}  // namespace

void zintra_crowd_text(const zintra_crowd& c, const char* format, const char* groups, char* out, size_t size) {
    const std::string count = digit_groups(c.count, groups);
    std::snprintf(out, size, format, c.line, count.c_str(), ZINTRA_MAX_STATES);
}

void zintra_unkept_step_text(const undo_action& first, char* out, size_t size) {
    if (!out || !size) return;
    if (first.type == ZINTRA_ACT_DELETE_PATTERNS && first.p0 == 1) {
        std::snprintf(out, size, "%s", zintra_get_text(ZT_UNKEPT_DELETE_PATTERN));
    } else if (first.type == ZINTRA_ACT_DELETE_PATTERNS) {
        const std::string grouped = digit_groups(std::max(first.p0, 0), zintra_get_text(ZT_DIGIT_GROUPS));
        std::snprintf(out, size, zintra_get_text(ZT_UNKEPT_DELETE_PATTERNS), grouped.c_str());
    } else {
        std::snprintf(out, size, zintra_get_text(ZT_UNKEPT_STEP), zintra_undo_action_name(first.type));
    }
}

void status_follow_sound(zintra_win_data* d, window_manager* wm) {
    if (!d) return;
    // First: news of the sound outweighs it.
    status_follow_settings(d, wm);
    status_follow_device(d, wm);
    if (d->engine) status_follow_undo(d, wm);
    if (d->engine) status_follow_crowd(d, wm);
    // Last: a lost take outweighs a device that came back.
    if (d->engine) status_follow_record(d, wm);
}

int status_timer_callback(void*, wm_timer*, window_manager* wm) {
    status_message_hide(wm);
    return 0;
}

int status_win_handler(window_event* ev, window_manager* wm) {
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(status_data));
    window* win = ev->target;
    auto* s = win ? static_cast<status_data*>(win->data) : nullptr;
    if (!s) return 0;
    switch (ev->type) {
    case EV_DRAW:
        wbd_lock(win, wm);
        draw_box(0, 1, win->xsize, win->ysize - 1, wm->c_0, wm);
        wm->draw_color = wm->c_3;
        if (s->text) draw_string(s->text, 0, 1, wm);
        draw_line(0, 0, win->xsize - 1, 0, blend_colors(win->color, wm->c_3, 32), wm);
        wbd_draw(wm);
        wbd_unlock(wm);
        return 1;
    case EV_POINTER_DOWN:
    case EV_POINTER_MOVE: return 1;
    case EV_POINTER_UP: status_message_hide(wm); return 1;
    case EV_CLOSE:
        tmem_free(s->text);
        s->text = nullptr;
        return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------- undo

namespace {

// A pointer gesture that changes the project as it goes (patterns or
// modules dragged, a pen stroke over tracks) ends as the pointer's loss
// ends it, before the history moves: an undo then takes back that gesture
// first, and no step undone or redone lands beneath a gesture recorded
// after it.
void end_gestures(window* main_win) {
    timeline_end_gesture(main_win);
    sound_net_end_gesture(main_win);
    pat_body_end_gesture(main_win);
}

}  // namespace

int zintra_undo(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_undo");
    if (!d || !d->engine) return -1;
    end_gestures(main_win);
    // Ctrl+Z while recording stops the play and the take, and the take is
    // dropped: none of its patterns is kept, and nothing else is undone.
    if (d->engine->recording.load()) {
        zintra_stop_before_undo(d->engine);
        return 0;
    }
    execute_undo(&d->engine->undo);
    return 0;
}

int zintra_redo(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_redo");
    if (!d || !d->engine) return -1;
    end_gestures(main_win);
    // Ctrl+Y while recording ends the take as Stop does, and keeps it; the
    // take is then the newest step, with nothing after it to redo.
    if (d->engine->recording.load()) {
        main_stop(main_win);
        return 0;
    }
    execute_redo(&d->engine->undo);
    return 0;
}

int undo_btn_handler(void* user_data, window*, window_manager*) {
    if (auto* d = static_cast<zintra_win_data*>(user_data)) zintra_undo(d->win);
    return 0;
}

int redo_btn_handler(void* user_data, window*, window_manager*) {
    if (auto* d = static_cast<zintra_win_data*>(user_data)) zintra_redo(d->win);
    return 0;
}

const char* zintra_undo_action_name(uint32_t type) {
    const char* name = type <= ZINTRA_ACT_LAST ? zintra_get_text(ZT_UNDO_NAME_FIRST + type) : nullptr;
    return name ? name : "?";
}

namespace {

enum : uint32_t { k_redraw_root = 1, k_redraw_editor = 2, k_redraw_modules = 4 };

struct restore {
    zintra_win_data* d;
    zintra_engine* e;
    undo_action* a;
    bool redo;
    uint32_t redraw = 0;
    bool props = false;
};

void put_cursor(restore& r) {
    uint32_t c = uint32_t(r.a->p1);
    set_cursor_position2(r.d->win, int(uint32_t(r.a->p0) & 0xFFFFFF), int(c & 0xFF), int((c >> 8) & 0xF),
                         int(c >> 12));
}

// The region head of a selection operation: first track << 16 | end
// track, first line, end line, value (little-endian words).
void restore_selection(restore& r) {
    uint32_t subop = uint32_t(r.a->p2) & 0xFFFF;
    if (subop >= 27 || tmem_get_size(r.a->data) < ZINTRA_REGION_HEAD) return;
    const auto* b = static_cast<const uint8_t*>(r.a->data);
    uint32_t tracks = tbytes_get_le32(b);
    int x1 = int(tracks >> 16), x2 = int(tracks & 0xFFFF) - 1;
    int y1 = int32_t(tbytes_get_le32(b + 4)), y2 = int32_t(tbytes_get_le32(b + 8));
    int second = int32_t(tbytes_get_le32(b + 12));
    switch (subop) {
    case ZINTRA_REGION_CUT:
        if (r.redo)
            pat_editor_set_selection(r.d->win, 0, 0, 0, 0);
        else
            pat_editor_set_selection(r.d->win, x1, y1, x2, y2);
        break;
    case ZINTRA_REGION_TRANSPOSE:
    case ZINTRA_REGION_INTERPOLATOR:
    case ZINTRA_REGION_SPREAD:
    case ZINTRA_REGION_SHIFT:
    case ZINTRA_REGION_CURVE1:
    case ZINTRA_REGION_CURVE2: pat_editor_set_selection(r.d->win, x1, y1, x2, y2); break;
    case ZINTRA_REGION_REPEAT: pat_editor_set_selection(r.d->win, x1, second, x2, y1); break;
    default: break;
    }
}

// Module actions show the module they changed: made current (with its
// layer, and as the played synth when it is a generator) and the
// controller pane rebuilt.
void select_module(restore& r) {
    uint32_t t = r.a->type;
    bool makes = t >= ZINTRA_ACT_NEW_MODULE && t <= ZINTRA_ACT_EXCHANGE_MODULES;
    int m = r.a->p0;
    if (m == r.e->sel_module && !makes) {
        r.redraw = k_redraw_modules;
    } else {
        if (tembra_module* mod = r.e->net ? tembra_get_module(m, r.e->net) : nullptr) {
            r.e->sel_module = m;
            if (mod->flags & TEMBRA_GENERATOR) r.e->last_generator = m;
            r.e->cur_layer = mod->layer;
        }
        module_ctls_reinit(r.d->win, 0);
        recalc_regions(r.d->win->wm);
        r.redraw = k_redraw_root | k_redraw_modules;
    }
    if (t == ZINTRA_ACT_MODULE_TUNE || t == ZINTRA_ACT_MODULE_NAME || t == ZINTRA_ACT_MODULE_COLOR)
        r.redraw = k_redraw_root | k_redraw_modules;
    if (t == ZINTRA_ACT_CTL_MIDI && is_ctl_props_visible(r.d->win)) {
        module_ctls_reinit(r.d->win, 1);
        if (r.d->sound_net_main_win) draw_window(r.d->sound_net_main_win, r.d->win->wm);
        show_ctl_props(r.a->p0, r.a->p1, r.d->win, 1);
    }
    if (t == ZINTRA_ACT_MERGE) {
        if (r.a->p1 >= 0) r.e->cur_pattern = r.a->p1;
        r.redraw = k_redraw_root | k_redraw_modules;
    }
}

void apply_action(restore& r) {
    switch (r.a->type) {
    case ZINTRA_ACT_PAT_EVENT:
    case ZINTRA_ACT_PAT_EVENT_STEP:
    case ZINTRA_ACT_PAT_INSERT:
    case ZINTRA_ACT_PAT_BACKSPACE:
    case ZINTRA_ACT_PAT_CLEAR:
    case ZINTRA_ACT_PAT_TRACK:
        put_cursor(r);
        r.redraw = k_redraw_editor;
        break;
    case ZINTRA_ACT_PAT_REGION_OP:
        put_cursor(r);
        restore_selection(r);
        r.redraw = k_redraw_editor;
        break;
    case ZINTRA_ACT_PAT_SHRINK:
    case ZINTRA_ACT_PAT_EXPAND:
    case ZINTRA_ACT_PAT_SLICE:
        r.redraw = k_redraw_root;
        r.props = true;
        break;
    case ZINTRA_ACT_PAT_SIZE:
    case ZINTRA_ACT_PAT_NAME:
    case ZINTRA_ACT_PAT_FLAGS:
    case ZINTRA_ACT_PAT_POSITION:
        put_cursor(r);
        r.redraw = k_redraw_root;
        r.props = true;
        break;
    case ZINTRA_ACT_PAT_ICON:
        put_cursor(r);
        r.redraw = k_redraw_root;
        break;
    case ZINTRA_ACT_PAT_ICON_COLOR:
        put_cursor(r);
        // The icon editor's ground (1 foreground, 0 background) rides in
        // the top byte of the foreground word.
        icon_editor_set_color_button(int(uint32_t(r.a->p2) >> 24), r.d->win);
        r.redraw = k_redraw_root;
        break;
    case ZINTRA_ACT_UNMUTE_ALL_PATTERNS: r.redraw = k_redraw_root; break;
    case ZINTRA_ACT_PAT_INFO_FLAGS:
    case ZINTRA_ACT_DELETE_PATTERNS:
    case ZINTRA_ACT_CLONE_PATTERNS:
    case ZINTRA_ACT_DETACH_PATTERNS:
    case ZINTRA_ACT_INJECT_PATTERNS:
        r.e->cur_pattern = r.a->p2;
        r.redraw = k_redraw_root;
        break;
    case ZINTRA_ACT_NEW_PATTERN:
        r.e->cur_pattern = r.redo ? r.a->p0 : r.a->p1;
        r.redraw = k_redraw_root;
        break;
    case ZINTRA_ACT_MOVE_MODULES:
    case ZINTRA_ACT_UNMUTE_ALL_MODULES:
    case ZINTRA_ACT_MODULE_TUNE:
    case ZINTRA_ACT_MODULE_NAME:
    case ZINTRA_ACT_MODULE_COLOR:
    case ZINTRA_ACT_MODULE_MIDI_IN:
    case ZINTRA_ACT_TOGGLE_LINK:
    case ZINTRA_ACT_ADD_LINKS:
    case ZINTRA_ACT_REMOVE_LINKS:
    case ZINTRA_ACT_NEW_MODULE:
    case ZINTRA_ACT_DELETE_MODULES:
    case ZINTRA_ACT_CHANGE_MODULE:
    case ZINTRA_ACT_LOAD_MODULE:
    case ZINTRA_ACT_EXCHANGE_MODULES:
    case ZINTRA_ACT_CTL_MIDI:
    case ZINTRA_ACT_MERGE: select_module(r); break;
    case ZINTRA_ACT_MODULE_FLAGS: r.redraw = k_redraw_modules; break;
    case ZINTRA_ACT_RESTART_POSITION:
    case ZINTRA_ACT_TOGGLE_SUPERTRACKS:
    case ZINTRA_ACT_SUPERTRACK_MUTE: r.redraw = k_redraw_root; break;
    default: break;
    }
}

}  // namespace

int zintra_action_handler_gfx(int mode, undo_action* action, undo_manager* manager) {
    if (!action || !manager || !manager->owner) return 0;
    auto* e = static_cast<zintra_engine*>(manager->owner);
    auto* host = e->sound_ctl == zintra_sound_ctl_callback ? static_cast<zintra_win_data*>(e->ctl_object) : nullptr;
    zintra_win_data* d = check_zintra_win(host ? host->win : nullptr, "zintra_action_handler_gfx");
    if (!d) return 0;
    window_manager* wm = d->win->wm;
    bool redo = (mode & 0xFF) == 1;
    // The first perform of a newly added action is no undo or redo.
    if (manager->busy != UNDO_BUSY_ADD) {
        char text[256];
        std::snprintf(text, sizeof text, "%s: %s", zintra_get_text(redo ? ZT_REDO : ZT_UNDO),
                      zintra_undo_action_name(action->type));
        show_status_message(text, 0, wm);
    }
    restore r{d, e, action, redo};
    apply_action(r);
    if (r.props) get_pat_props_data(d->win);
    if (r.redraw & k_redraw_root) {
        draw_window(wm->root, wm);
    } else {
        if (r.redraw & k_redraw_editor) draw_window(d->pat_editor_win, wm);
        if (r.redraw & k_redraw_modules) draw_window(d->sound_net_main_win, wm);
    }
    return 0;
}

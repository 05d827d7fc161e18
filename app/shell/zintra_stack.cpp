// The session stack: level 0 is the last session, saved at close, on
// suspension and by the autosave timer; each MetaModule entered adds a
// level whose file holds the inner project being edited.
#include "app/shell/zintra_stack.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_export_dlg.h"
#include "app/shell/zintra_proj.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/controls/dialog.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

constexpr int k_busy_retry_ms = 10000;
constexpr int k_yes_no = 3;  // the engine's text "Yes;No"

// Levels 0..31 have a name slot; a push needs the next one.
constexpr int k_top_level = ZINTRA_STACK_NAMES - 1;

bool unchanged(const zintra_engine* e) {
    if (e->changes.load(std::memory_order_relaxed) != e->saved_changes) return false;
    return !e->net || tembra_shared(e->net->cmd_counter).load(std::memory_order_relaxed) == e->save_word;
}

void remove_level_file(window* main_win, int level) {
    char* name = zintra_stack_get_name(main_win, level);
    if (name) tfs_remove_file(name);
    tmem_free(name);
}

// Once this run has written its first session (at level 0, replacing that
// file whole), the inner levels of the previous session kept unanswered at
// the start go.
void settle_kept_session(window* main_win, zintra_win_data* d) {
    if (!d->session_kept) return;
    for (int level = d->session_kept - 1; level >= 1; level--) remove_level_file(main_win, level);
    d->session_kept = 0;
}

// Writes the project to the current level's file; on success the project
// counts as saved.  A failed save leaves the file as it was: the writer
// replaces it only once the new one is whole.
int save_level(window* main_win, zintra_win_data* d) {
    if (main_win->wm->exit_request == WM_EXIT_NO_SAVE) return -1;
    zintra_engine* e = d->engine;
    const int32_t changes = e->changes.load(std::memory_order_relaxed);
    const int32_t net_changes = e->net ? tembra_shared(e->net->cmd_counter).load(std::memory_order_relaxed) : 0;
    char* name = zintra_stack_get_name(main_win, d->stack_level);
    int r = name ? save_proj_with_ui_info(name, main_win, 0) : -1;
    tmem_free(name);
    if (r == 0) {
        e->saved_changes = changes;
        e->save_word = net_changes;
        settle_kept_session(main_win, d);
    }
    return r == 0 ? 0 : -2;
}

void set_name(char*& slot, const char* name) {
    char* copy = name ? tmem_strdup(name) : nullptr;
    tmem_free(slot);
    slot = copy;
}

// Loads a level's file as the main project; 0 or the loader's error.
int load_level(window* main_win, int level, uint32_t flags) {
    char* name = zintra_stack_get_name(main_win, level);
    int r = name ? load_proj_with_name(name, 0, flags, main_win) : -1;
    tmem_free(name);
    return r;
}

}  // namespace

namespace {

// The session file of a level on a disk ("4:/" now, "1:/" for the files
// older versions left in the current folder).
char* session_name(const char* disk, window* main_win, int level) {
    char name[96];
    int n = std::snprintf(name, sizeof name, "%s.zintra_prev_session", disk);
    const int id = main_win->wm ? main_win->wm->entry.app_id : 0;
    if (id) n += std::snprintf(name + n, sizeof name - size_t(n), "_%x_", unsigned(id));
    if (level) n += std::snprintf(name + n, sizeof name - size_t(n), "%d", level);
    std::snprintf(name + n, sizeof name - size_t(n), ".zintra");
    return tmem_strdup(name);
}

bool exists(const char* name) {
    const int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    if (fd) tfs_close(fd);
    return fd != 0;
}

// The file's full platform path, for the log and the user.
std::string platform_name(const char* name) {
    char* p = tfs_make_filename(nullptr, name, 1);
    std::string s = p ? p : "";
    tmem_free(p);
    char cwd[TFS_PATH_BUF];
    if (!s.empty() && s[0] != '/' && getcwd(cwd, sizeof cwd)) s = std::string(cwd) + "/" + s;
    return s;
}

}  // namespace

char* zintra_stack_get_name(window* main_win, int level) {
    if (!check_zintra_win(main_win, "zintra_stack_get_name")) return nullptr;
    return session_name(ZINTRA_SESSION_DISK, main_win, level);
}

int zintra_stack_adopt_old_session(window* main_win) {
    if (!check_zintra_win(main_win, "zintra_stack_adopt_old_session")) return 0;
    // Only into the state folder itself: the temporary folder standing in
    // for it is emptied at the end of the login.
    if (!tfs_get_state_dir()[0]) return 0;
    int moved = 0;
    for (int level = 0; level <= k_top_level; level++) {
        char* old_name = session_name("1:/", main_win, level);
        char* new_name = session_name(ZINTRA_SESSION_DISK, main_win, level);
        int r = 1;
        if (!exists(old_name) || tfs_same_file(old_name, new_name)) {
            r = -2;
        } else if (level == 0 && exists(new_name)) {
            // A session of this version is there: it is the newer one.
            tlog_printf("The session %s stays where it is: %s holds a newer one\n", platform_name(old_name).c_str(),
                        platform_name(new_name).c_str());
            r = -2;
        } else {
            r = tfs_move_new(old_name, new_name);
            if (r == 0) {
                tlog_printf("Moved the session %s to %s\n", platform_name(old_name).c_str(),
                            platform_name(new_name).c_str());
                moved++;
            } else {
                tlog_printf("Can't move the session %s to %s%s\n", platform_name(old_name).c_str(),
                            platform_name(new_name).c_str(), r == 1 ? " (a file of that name is there)" : "");
            }
        }
        tmem_free(old_name);
        tmem_free(new_name);
        if (r != 0) break;  // the levels go on from 0 without a gap
    }
    return moved;
}

std::string zintra_stack_keep_damaged(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_keep_damaged");
    if (!d) return "";
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, ".damaged-%04d%02d%02d-%02d%02d%02d", ttime_year(), ttime_month(), ttime_day(),
                  ttime_hours(), ttime_minutes(), ttime_seconds());
    // Every level goes aside: the session is kept whole, and the next
    // session written replaces none of it.
    std::string kept;
    for (int level = 0; level <= d->stack_level; level++) {
        char* name = zintra_stack_get_name(main_win, level);
        if (!exists(name)) {
            tmem_free(name);
            continue;
        }
        std::string to;
        int r = 1;
        for (int n = 1; r == 1 && n < 100; n++) {
            to = std::string(name) + stamp + (n > 1 ? "-" + std::to_string(n) : "");
            r = tfs_move_new(name, to.c_str());
        }
        if (r == 0) {
            tlog_printf("The previous session's file %s is kept as %s\n", platform_name(name).c_str(),
                        platform_name(to.c_str()).c_str());
            if (level == d->stack_level || kept.empty()) kept = platform_name(to.c_str());
        } else {
            tlog_printf("Can't keep the previous session's file %s aside\n", platform_name(name).c_str());
        }
        tmem_free(name);
    }
    d->stack_level = 0;
    zintra_stack_reinit_ui(main_win);
    return kept;
}

void zintra_stack_init(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_init");
    if (!d) return;
    int level = 0;
    for (int n = 0; n <= k_top_level; n++) {
        char* name = zintra_stack_get_name(main_win, n);
        const int fd = name ? tfs_open(nullptr, name, "rb") : 0;
        tmem_free(name);
        if (!fd) break;
        tfs_close(fd);
        level = n;
    }
    d->stack_level = level;
    zintra_stack_deinit(main_win);
    zintra_stack_reinit_ui(main_win);
    tlog_printf("Stack ptr: %d\n", level);
}

int zintra_stack_push(zintra_engine* inner, int module, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_push");
    if (!d || !d->engine || !inner) return -1;
    zintra_engine* e = d->engine;
    if (d->stack_level >= k_top_level) {
        tlog_printf("zintra_stack_push(): level %d is the deepest\n", d->stack_level);
        show_status_message(zintra_get_text(ZT_TOO_MANY_LEVELS), 2, main_win->wm);
        return -1;
    }
    if (tembra_net* net = e->net) {
        for (uint32_t s = 0; s < net->slot_count; s++)
            if (tembra_flags(&net->modules[s]) & TEMBRA_USED)
                tembra_change_flags(&net->modules[s], 0, ZINTRA_MODULE_STACK_ENTERED);
        if (tembra_module* m = tembra_get_module(module, net)) tembra_change_flags(m, ZINTRA_MODULE_STACK_ENTERED, 0);
    }

    const int outer = d->stack_level;
    char* outer_name = zintra_stack_get_name(main_win, outer);
    int r = outer_name ? save_proj_with_ui_info(outer_name, main_win, 0) : -1;
    tmem_free(outer_name);
    if (r != 0) return r;
    settle_kept_session(main_win, d);
    set_name(d->stack_names[outer], d->proj_filename);
    d->stack_level = outer + 1;

    char* inner_name = zintra_stack_get_name(main_win, outer + 1);
    show_status_message(zintra_get_text(ZT_SAVING), 1000, main_win->wm);
    r = inner_name ? zintra_save_proj_to_file(inner_name, 0, inner) : -1;
    status_message_hide(main_win->wm);
    const bool saved = r == 0;
    if (saved) r = load_proj_with_name(inner_name, 0, 0, main_win);
    if (r != 0) {
        if (inner_name) tfs_remove_file(inner_name);
        tmem_free(inner_name);
        d->stack_level = outer;
        // A load that fails leaves the outer project in the window as it
        // was, with its name.
        set_name(d->stack_names[outer], nullptr);
        return r;
    }
    tmem_free(inner_name);
    set_name(d->proj_filename, nullptr);
    zintra_stack_reinit_ui(main_win);
    tlog_printf("Stack push %d\n", d->stack_level);
    return 0;
}

int zintra_stack_pop(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_pop");
    if (!d || !d->engine || d->stack_level <= 0) return -1;
    const int inner = d->stack_level;
    char* inner_name = zintra_stack_get_name(main_win, inner);
    int r = inner_name ? save_proj_with_ui_info(inner_name, main_win, 0) : -1;
    if (r != 0) {
        tmem_free(inner_name);
        return r;
    }
    d->stack_level = inner - 1;
    r = load_level(main_win, d->stack_level, ZINTRA_LOAD_UNSAVED);
    if (r != 0) {
        // The inner project stays the edited one, on its level: the load
        // that failed left it as it was.
        d->stack_level = inner;
        tmem_free(inner_name);
        zintra_stack_reinit_ui(main_win);
        return r;
    }
    set_name(d->proj_filename, d->stack_names[d->stack_level]);

    zintra_engine* e = d->engine;
    if (tembra_net* net = e->net) {
        for (uint32_t s = 0; s < net->slot_count; s++) {
            tembra_module* m = &net->modules[s];
            if (!(tembra_flags(m) & TEMBRA_USED) || !(tembra_flags(m) & ZINTRA_MODULE_STACK_ENTERED)) continue;
            tembra_change_flags(m, 0, ZINTRA_MODULE_STACK_ENTERED);
            if (m->handler == tembra_metamodule) {
                if (metamodule_load(inner_name, 0, int(s), net) != 0)
                    tlog_printf("zintra_stack_pop(): can't load %s into module %u\n", inner_name, s);
                if (e->sel_module == int(s) && (m->flags & TEMBRA_GENERATOR)) e->last_generator = int(s);
            }
            break;
        }
    }
    tfs_remove_file(inner_name);
    tmem_free(inner_name);
    zintra_stack_reinit_ui(main_win);
    tlog_printf("Stack pop %d\n", d->stack_level);
    return 0;
}

int zintra_stack_back_handler(void* user_data, window*, window_manager*) {
    auto* d = static_cast<zintra_win_data*>(user_data);
    if (d) zintra_stack_pop(d->win);
    return 0;
}

void zintra_stack_clear(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_clear");
    if (!d) return;
    for (int level = 0; level <= d->stack_level; level++) remove_level_file(main_win, level);
    d->stack_level = 0;
    zintra_stack_reinit_ui(main_win);
    tlog_printf("Stack is clean\n");
}

void zintra_stack_reinit_ui(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_reinit_ui");
    if (!d || !d->back_btn) return;
    const bool show = d->stack_level > 0;
    const bool shown = !(d->back_btn->flags & WIN_HIDDEN);
    if (show == shown) return;
    if (show)
        clear_window_hidden(d->back_btn);
    else
        set_window_hidden(d->back_btn);
    window_manager* wm = main_win->wm;
    recalc_regions(wm);
    if (wm->root) draw_window(wm->root, wm);
}

int zintra_stack_try_save_last_session(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_try_save_last_session");
    if (!d || !d->engine || unchanged(d->engine)) return -1;
    return save_level(main_win, d);
}

void zintra_stack_ask_exit(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_ask_exit");
    if (!d) return;
    window_manager* wm = main_win->wm;
    // A quit request while a question is open goes on to the windows.
    d->quit_asking = 1;
    // During an export the export asks (and leaves once it has stopped).
    if (!export_ask_exit(main_win) &&
        dialog_run(nullptr, zintra_get_text(ZT_EXIT_ASK), wm_get_text(k_yes_no), wm) == 0)
        zintra_stack_leave(main_win);
    d->quit_asking = 0;
}

void zintra_stack_leave(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_leave");
    if (!d) return;
    window_manager* wm = main_win->wm;
    // A quit request while "Can't save" asks goes on to the windows too.
    const uint8_t asking = d->quit_asking;
    d->quit_asking = 1;
    bool leave = true;
    if (zintra_stack_try_save_last_session(main_win) == -2) {
        char* name = zintra_stack_get_name(main_win, d->stack_level);
        const char* base = name ? tfs_get_filename_without_dir(name) : "";
        // "!Can't save\n<the session file>\nExit to OS?"
        std::string text = std::string("!") + zintra_get_text(ZT_CANT_SAVE) + "\n" + (base ? base : "") + "\n" +
                           (zintra_get_text(ZT_EXIT_ASK) + 1);
        tmem_free(name);
        leave = dialog_run(nullptr, text.c_str(), wm_get_text(k_yes_no), wm) == 0;
    }
    d->quit_asking = asking;
    if (leave) wm->exit_request = WM_EXIT;
}

void zintra_stack_deinit(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_deinit");
    if (!d) return;
    for (char*& name : d->stack_names) set_name(name, nullptr);
}

int autosave_timer_callback(void* user_data, wm_timer* timer, window_manager* wm) {
    auto* d = static_cast<zintra_win_data*>(user_data);
    if (!d || !d->engine || !check_zintra_win(d->win, "autosave_timer_callback")) return 0;
    zintra_engine* e = d->engine;
    if (unchanged(e)) return 0;
    // Never in the middle of a drag or a take: try again a little later.
    if ((wm->sound && wm->sound->pointer_bits) || e->recording.load()) {
        if (timer) timer->period = k_busy_retry_ms;
        return 0;
    }
    save_level(d->win, d);
    if (timer) timer->period = uint32_t(d->autosave_ms);
    return 0;
}

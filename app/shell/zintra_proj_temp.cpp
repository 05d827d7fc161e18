// TEMPORARY: stand-ins for projects and the session stack until their own
// code lands: the smallest forms that let the start-up, the command line
// and the export work.
#include <cstdio>

#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_stack.h"
#include "app/shell/zintra_app.h"
#include "app/shell/zintra_win.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

// A non-zero fd wins over name, which then serves only as the file name to remember; fd 0 means no
// descriptor. With neither, the result is -1. A loader error is returned unchanged and leaves
// proj_filename as it was.
int load_proj_with_name(const char* name, int fd, uint32_t flags, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "load_proj_with_name");
    if (!d || !d->engine || (!name && !fd)) return -1;
    int r = fd ? zintra_load_proj_from_fd(fd, flags, d->engine) : zintra_load_proj_from_file(name, flags, d->engine);
    if (r != 0) {
        tlog_printf("load_proj_with_name(): can't load %s (%d)\n", name ? name : "", r);
        return r;
    }
    tmem_free(d->proj_filename);
    // Loading from a descriptor without a name leaves the project with no file name.
    d->proj_filename = name ? tmem_strdup(name) : nullptr;
    return 0;
}

// Leaves proj_filename alone, so the template's path does not become the project's own. Without a
// configured template nothing is loaded and the result is still 0.
int load_proj_template(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "load_proj_template");
    if (!d || !d->engine) return -1;
    const char* name = tconfig_get_str_value("template", nullptr, nullptr);
    if (name && *name) return zintra_load_proj_from_file(name, ZINTRA_LOAD_EMPTY_NAME_KEEPS, d->engine);
    return 0;  // the engine's empty project stands for the built-in template
}

// Builds the session file's path for one stack level; the caller releases it with tmem_free. With
// app_id 0x1f and level 2 it gives "1:/.zintra_prev_session_1f_2.zintra"; a zero id or level adds
// nothing.
char* zintra_stack_get_name(window* main_win, int level) {
    if (!check_zintra_win(main_win, "zintra_stack_get_name")) return nullptr;
    char name[96];
    // n is the running length; even the longest id and level stay well under 96 bytes, so the
    // remaining size cannot wrap.
    int n = std::snprintf(name, sizeof name, "1:/.zintra_prev_session");
    int id = main_win->wm ? main_win->wm->entry.app_id : 0;
    if (id) n += std::snprintf(name + n, sizeof name - size_t(n), "_%x_", unsigned(id));
    if (level) n += std::snprintf(name + n, sizeof name - size_t(n), "%d", level);
    std::snprintf(name + n, sizeof name - size_t(n), ".zintra");
    return tmem_strdup(name);
}

// Resets only the counter; session files already on disk stay.
void zintra_stack_init(window* main_win) {
    if (zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_init")) d->stack_level = 0;
}

void zintra_stack_clear(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_clear");
    if (!d) return;
    // The bound is inclusive because the current level has a file too. stack_level must still hold
    // its old value here, or the files of higher levels would be left behind.
    for (int level = 0; level <= d->stack_level; level++) {
        char* name = zintra_stack_get_name(main_win, level);
        if (name) tfs_remove_file(name);
        tmem_free(name);
    }
    d->stack_level = 0;
    tlog_printf("Stack is clean\n");
}

// Writes the project under the current level's name. An exit without saving returns before any
// file is touched, and every save error comes back as -1.
int zintra_stack_try_save_last_session(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_try_save_last_session");
    if (!d || !d->engine || main_win->wm->exit_request == ZINTRA_EXIT_NO_SAVE) return -1;
    char* name = zintra_stack_get_name(main_win, d->stack_level);
    int r = name ? zintra_save_proj_to_file(name, 0, d->engine) : -1;
    tmem_free(name);
    return r == 0 ? 0 : -1;
}

void load_proj(window*, int) {}
void new_proj(window*) {}
void save_proj(int, window*, uint32_t) {}
// The -1 tells callers that nothing was saved.
int save_proj_with_ui_info(const char*, window*, uint32_t) { return -1; }
void merge_proj(window*) {}
void set_zintra_window_name(const char*, window*) {}
int zintra_stack_push(zintra_engine*, int, window*) { return -1; }
int zintra_stack_pop(window*) { return -1; }
int zintra_stack_back_handler(void*, window*, window_manager*) { return 0; }
void zintra_stack_reinit_ui(window*) {}
void zintra_stack_deinit(window*) {}
int autosave_timer_callback(void*, wm_timer*, window_manager*) { return 0; }

// TEMPORARY stand-ins for projects, sessions, the main menu and the toolbar
// names until their own code lands: the smallest forms that let the
// start-up, the command line and the export work.
#include <cstdio>

#include "app/shell/zintra_app.h"
#include "app/shell/zintra_win.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

int load_proj_with_name(const char* name, int, uint32_t flags, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "load_proj_with_name");
    if (!d || !d->engine || !name) return -1;
    int r = zintra_load_proj_from_file(name, flags, d->engine);
    if (r != 0) {
        tlog_printf("load_proj_with_name(): can't load %s (%d)\n", name, r);
        return r;
    }
    tmem_free(d->proj_filename);
    d->proj_filename = tmem_strdup(name);
    return 0;
}

int load_proj_template(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "load_proj_template");
    if (!d || !d->engine) return -1;
    const char* name = tconfig_get_str_value("template", nullptr, nullptr);
    if (name && *name) return zintra_load_proj_from_file(name, ZINTRA_LOAD_EMPTY_NAME_KEEPS, d->engine);
    return 0;  // the engine's empty project stands for the built-in template
}

int module_load(const char* name, int x, int y, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "module_load");
    if (!d || !d->engine || !name) return -1;
    return zintra_load_module_from_file(-1, x, y, 0, name, 0, d->engine) >= 0 ? 0 : -1;
}

char* zintra_stack_get_name(window* main_win, int level) {
    if (!check_zintra_win(main_win, "zintra_stack_get_name")) return nullptr;
    char name[96];
    int n = std::snprintf(name, sizeof name, "1:/.zintra_prev_session");
    int id = main_win->wm ? main_win->wm->entry.app_id : 0;
    if (id) n += std::snprintf(name + n, sizeof name - size_t(n), "_%x_", unsigned(id));
    if (level) n += std::snprintf(name + n, sizeof name - size_t(n), "%d", level);
    std::snprintf(name + n, sizeof name - size_t(n), ".zintra");
    return tmem_strdup(name);
}

void zintra_stack_init(window* main_win) {
    if (zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_init")) d->stack_level = 0;
}

void zintra_stack_clear(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_clear");
    if (!d) return;
    for (int level = 0; level <= d->stack_level; level++) {
        char* name = zintra_stack_get_name(main_win, level);
        if (name) tfs_remove_file(name);
        tmem_free(name);
    }
    d->stack_level = 0;
    tlog_printf("Stack is clean\n");
}

int zintra_stack_try_save_last_session(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_stack_try_save_last_session");
    if (!d || !d->engine || main_win->wm->exit_request == ZINTRA_EXIT_NO_SAVE) return -1;
    char* name = zintra_stack_get_name(main_win, d->stack_level);
    int r = name ? zintra_save_proj_to_file(name, 0, d->engine) : -1;
    tmem_free(name);
    return r == 0 ? 0 : -1;
}

void main_menu_operation(int n, window* main_win) {
    if (check_zintra_win(main_win, "main_menu_operation")) tlog_printf("Main menu operation %d: not built yet\n", n);
}

void free_zintra_widget_names() {}

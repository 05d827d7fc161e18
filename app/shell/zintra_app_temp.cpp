// TEMPORARY stand-in for loading a module file until the module pane
// lands.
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

int module_load(const char* name, int x, int y, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "module_load");
    if (!d || !d->engine || !name) return -1;
    return zintra_load_module_from_file(-1, x, y, 0, name, 0, d->engine) >= 0 ? 0 : -1;
}

// TEMPORARY: stand-in for the export dialog until its own code lands.
#include "app/shell/zintra_export_dlg.h"
#include "app/shell/zintra_win.h"
#include "engine/runtime/tlog.h"

void export_project(window* main_win) {
    if (check_zintra_win(main_win, "export_project")) tlog_printf("export_project: not built yet\n");
}

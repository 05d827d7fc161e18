// TEMPORARY: the pattern-action head for the timeline while the shell
// cannot link the pattern editor (which is built on it).  Alone in its
// object file: a program that links the pattern editor takes that
// library's create_pat_action and never pulls this one in.
#include <cstring>

#include "app/shell/zintra_timeline_links_temp.h"
#include "app/shell/zintra_win.h"
#include "app/shell/zintra_win_temp.h"
#include "engine/runtime/tundo.h"

void create_pat_action(undo_action* action, int slot, int type, window* main_win) {
    if (!action || !check_zintra_win(main_win, "create_pat_action")) return;
    std::memset(static_cast<void*>(action), 0, sizeof *action);
    action->type = uint32_t(type);
    action->p0 = slot;
    action->p1 = int32_t(uint32_t(get_cursor_line(main_win)) << 12);
}

// TEMPORARY: stand-ins for the main menu, toolbars, icons and layouts until
// their own code lands.  The toolbar builds only the transport and undo
// buttons ("stop", "play", "play2", "play3", "rec", "undo", "redo").
#include <string_view>

#include "app/shell/zintra_menu.h"
#include "app/shell/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/runtime/tlog.h"
#include "engine/wm/wm.h"

namespace {
struct transport_button {
    const char* key;
    const char* name;
    window_action_handler action;
    window* zintra_win_data::*slot;
};
}  // namespace

void load_button_icons(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "load_button_icons");
    if (!d) return;
    d->icon_sheet = nullptr;
    d->icon_xsize = d->icon_ysize = main_win->wm->control_size;
}

int add_zintra_widgets(window* main_win, window* parent, int left, int, const char* list) {
    zintra_win_data* d = check_zintra_win(main_win, "add_zintra_widgets");
    if (!d || !parent || !list) return 0;
    static constexpr transport_button buttons[] = {
        {"stop", "Stop", stop_btn_handler, nullptr},
        {"play", "Play", play_btn_handler, &zintra_win_data::play_btn},
        {"play2", "Play2", play2_btn_handler, nullptr},
        {"play3", "Play3", play3_btn_handler, &zintra_win_data::play3_btn},
        {"rec", "Rec", rec_btn_handler, &zintra_win_data::rec_btn},
        {"undo", "Undo", undo_btn_handler, nullptr},
        {"redo", "Redo", redo_btn_handler, nullptr},
    };
    window_manager* wm = main_win->wm;
    int x = left;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        for (const transport_button& b : buttons) {
            if (item != b.key) continue;
            // Transport buttons start idle: drawn in the bar's colour.
            wm->next.button_flags = BUTTON_PARENT_BG;
            window* w = new_window(b.name, x, 0, wm->control_size, wm->control_size, wm->c_green, parent,
                                   button_handler, wm);
            set_window_action_handler(w, b.action, d);
            show_window(w);
            if (b.slot) d->*b.slot = w;
            x += wm->control_size;
        }
    }
    return x - left;
}

void make_main_menu(zintra_win_data*) {}
int main_menu_btn_handler(void*, window*, window_manager*) { return 0; }
void main_menu_op(window* main_win, int op) {
    if (check_zintra_win(main_win, "main_menu_op")) tlog_printf("Main menu operation %d: not built yet\n", op);
}
void main_load_layout(window*, int) {}
void main_save_layout(window*) {}
int make_zintra_widget_names() { return 0; }
void free_zintra_widget_names() {}

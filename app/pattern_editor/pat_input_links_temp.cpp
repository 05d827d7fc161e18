// TEMPORARY: see pat_input_links_temp.h.
#include "app/pattern_editor/pat_input_links_temp.h"

#include <algorithm>
#include <cstring>

#include "app/pattern_editor/pat_editor.h"
#include "app/shell/zintra_win.h"
#include "engine/controls/scrollbar.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

pat_input_temp_calls pat_input_temp;

int pat_input_temp_calls::count(const char* name) const {
    return int(std::count_if(calls.begin(), calls.end(),
                             [&](const pat_input_temp_call& c) { return std::strcmp(c.name, name) == 0; }));
}

void pat_input_temp_calls::clear() {
    calls.clear();
}

namespace {

void note(const char* name, int a = 0, int b = 0, int c = 0, int d = 0) {
    pat_input_temp.calls.push_back({name, a, b, c, d});
}

struct cursor_ctx {
    zintra_win_data* d;
    pat_editor_data* f;
    pat_editor2_data* b;
    zintra_pattern* p;
};

bool cursor_of(window* main_win, cursor_ctx* c) {
    c->d = check_zintra_win(main_win, "pat_input_temp");
    if (!c->d || !c->d->engine) return false;
    c->f = static_cast<pat_editor_data*>(c->d->pat_editor);
    c->b = static_cast<pat_editor2_data*>(c->d->pat_editor2);
    zintra_engine* e = c->d->engine;
    c->p = e->cur_pattern >= 0 && e->cur_pattern < e->slot_count ? zintra_get_pattern(e->cur_pattern, e) : nullptr;
    return c->f && c->f->vbar && c->b && c->p && c->p->data && c->p->lines > 0;
}

void set_line(cursor_ctx& c, int line) {
    auto* s = static_cast<scrollbar_data*>(c.f->vbar->data);
    scrollbar_set_params(c.f->vbar, line, std::max(0, c.p->lines - 1), s->page, s->step);
    if (c.b->win) draw_window(c.b->win, c.b->win->wm);
}

}  // namespace

void scroll_updown(window* main_win, int direction) {
    cursor_ctx c;
    if (!cursor_of(main_win, &c)) return;
    int n = c.p->lines, line = pat_cursor_line(main_win) + (direction ? 1 : -1);
    set_line(c, ((line % n) + n) % n);
}

void scroll_pageupdown(window* main_win, int direction) {
    cursor_ctx c;
    if (!cursor_of(main_win, &c)) return;
    zintra_engine* e = c.d->engine;
    int page = std::max(1, int(e->grid) * int(e->grid2));
    int line = pat_cursor_line(main_win) + (direction ? page : -page);
    set_line(c, std::clamp(line, 0, c.p->lines - 1));
}

void scroll_lr(window* main_win, int direction) {
    cursor_ctx c;
    if (!cursor_of(main_win, &c)) return;
    int per = c.b->chars_per_track, tracks = std::max(1, c.p->tracks);
    int ch = c.b->cursor_char + (direction ? 1 : -1), tr = c.b->cursor_track;
    if (ch >= per) ch = 0, tr++;
    if (ch < 0) ch = per - 1, tr--;
    c.b->cursor_char = ch;
    c.b->cursor_track = ((tr % tracks) + tracks) % tracks;
    c.b->bring_cursor_into_view = 1;
    if (c.b->win) draw_window(c.b->win, c.b->win->wm);
}

void pat_editor_make_menu(pat_editor_data*) { note("make_menu"); }
void pat_editor_menu_op(pat_editor_data*, pat_editor2_data*, int item, window_manager*) { note("menu_op", item); }
int piano_set_octave(window*, int value, int relative, int) {
    note("octave", value, relative);
    return 1;
}
void piano_play_brush(window*, int on) { note("play_brush", on); }
void piano_get_brush_from_pat(window*, int take, int quiet, int slot, int x, int y, int xsize, int ysize, int) {
    note(take ? "brush_take" : "brush_stop", x, y, xsize, ysize);
    (void)quiet;
    (void)slot;
}
void piano_draw_on_pat(window* main_win, int slot, int x, int y, int) {
    note("brush_draw", x, y);
    zintra_win_data* d = check_zintra_win(main_win, "piano_draw_on_pat");
    if (zintra_pattern_event* ev = d ? pat_event_at(slot, x, y, d->engine) : nullptr) ev->note = 60;
}
void sound_net_highlight_module(window*, int module) { note("highlight", module); }
void sound_net_link_module(window*) { note("link"); }
void sound_net_make_metamodule(window*) { note("metamodule"); }
void module_randomize_controllers(int ctl, int module, window*) { note("randomize", ctl, module); }
void change_module_MSB(window*, int kind, int selection, int module) { note("msb", kind, selection, module); }
void unmute_all_modules(window*) { note("unmute_all"); }
void show_zintra_find(window*) { note("find"); }

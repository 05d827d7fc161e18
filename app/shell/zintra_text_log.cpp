/*
 * Hooks an observer into the window manager that writes one tab-separated line per distinct drawn
 * text, with a verdict on whether the text is cut off. The observer leaves out texts in the
 * content views, asks the geometry test for a reason, and puts screen position, size, window path
 * and text into a line. The log handle and the set of written lines are shared state that lasts as
 * long as the program. Nothing is recorded until the start function has opened the file.
 */
#include "app/shell/zintra_text_log.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/module_view/module_props.h"
#include "app/module_view/sound_net.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/piano.h"
#include "app/sample_editor/envelope_editor.h"
#include "engine/controls/list.h"

namespace {

bool shown(const window* w) { return w->visible && !(w->flags & (WIN_HIDDEN | WIN_REMOVED)); }

std::FILE* g_log = nullptr;

// The lines written, each once.
std::set<std::string>& written() {
    static std::set<std::string> lines;
    return lines;
}

void log_text(window* win, const char* text, int x, int y, int xsize, int ysize, window_manager*) {
    if (!g_log || !win || !text || zintra_in_content_view(win)) return;
    const std::string why = zintra_text_cut(win, x, y, xsize, ysize);
    std::string line = why.empty() ? "shown" : "cut: " + why;
    char place[64];
    std::snprintf(place, sizeof place, "\t%d\t%d\t%d\t%d\t", win->screen_x + x, win->screen_y + y, xsize, ysize);
    line += place + zintra_window_path(win) + "\t";
    for (const char* p = text; *p; p++) {
        if (*p == '\n') line += "\\n";
        else line += *p == '\t' ? ' ' : *p;
    }
    // The whole line is the key, so a redraw adds nothing, while a new place, size or verdict
    // does.
    if (!written().insert(line).second) return;
    std::fprintf(g_log, "%s\n", line.c_str());
    // Flushed per line, so the file can be read while the program still runs.
    std::fflush(g_log);
}

}  // namespace

std::string zintra_window_path(const window* w) {
    std::string s;
    for (; w; w = w->parent) s = std::string(w->name ? w->name : "?") + (s.empty() ? "" : "/" + s);
    return s;
}

bool zintra_in_content_view(const window* w) {
    for (; w; w = w->parent)
        if (w->handler == pat_body_handler || w->handler == piano_handler || w->handler == sound_net_win_handler ||
            w->handler == module_layer_handler || w->handler == envelope_editor_handler_right)
            return true;
    return false;
}

std::string zintra_text_cut(const window* w, int x, int y, int xsize, int ysize) {
    const int x0 = w->screen_x + x, x1 = x0 + xsize;
    for (const window* a = w; a; a = a->parent)
        if (x0 < a->screen_x || x1 > a->screen_x + a->xsize)
            return "runs past " + std::string(a == w ? "its window" : "\"" + zintra_window_path(a) + "\"") + " across";
    // Rows of a list may reach past its height, so lists are exempt.
    if ((y < 0 || y + ysize > w->ysize) && w->handler != list_handler) return "runs past its window's height";
    for (int i = 0; i < w->children_count; i++) {
        // Half-open overlap: a child that starts exactly where the text ends does not cover it.
        const window* c = w->children[i];
        if (shown(c) && x < c->x + c->xsize && c->x < x + xsize && y < c->y + c->ysize && c->y < y + ysize)
            return "lies under \"" + std::string(c->name ? c->name : "?") + "\"";
    }
    return "";
}

void zintra_text_log_start(window_manager* wm) {
    const char* path = std::getenv("ZINTRA_DEBUG_TEXT_LOG");
    if (!path || !*path) return;
    // Opening truncates an earlier log; a second call keeps the handle already open.
    if (!g_log) g_log = std::fopen(path, "w");
    if (g_log) wm->text_observer = log_text;
}

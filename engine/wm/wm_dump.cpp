/*
 * Turns the window tree into text and keeps a file on disk in step with it when an environment
 * variable asks for that. The writer builds the full text on each call, compares it with the text
 * last written and touches the disk only on a difference. The text comes from a walk that starts
 * at the root with the screen as clip rectangle and narrows it at each level.
 */
#include "engine/wm/wm_dump.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/wm/wm_font.h"

namespace {

bool shown(const window* w) { return w && w->visible && !(w->flags & (WIN_HIDDEN | WIN_REMOVED)); }

// The windows as recalc_regions places them: a window wholly outside its
// parent's visible part is listed, the windows below it are not (they are
// neither laid out nor placed while it is unseen).
void dump_tree(window* w, int depth, int cx1, int cy1, int cx2, int cy2, window_manager* wm, std::string* out) {
    if (!shown(w)) return;
    const char* name = w->name ? w->name : "";
    // The measured width lacks the text scale, so it is applied here in 256ths: 40 at scale 512
    // gives 80.
    int name_w = *name ? font_string_x_size(name, w->font, wm) * wm->text_scale / 256 : 0;
    char line[96];
    std::snprintf(line, sizeof line, "%d %d %d %d %d %d ", depth, w->screen_x, w->screen_y, w->xsize, w->ysize,
                  name_w);
    *out += line;
    *out += name;
    *out += '\n';
    const int x1 = std::max<int>(w->screen_x, cx1), y1 = std::max<int>(w->screen_y, cy1);
    const int x2 = std::min<int>(w->screen_x + w->xsize, cx2), y2 = std::min<int>(w->screen_y + w->ysize, cy2);
    if (x2 < x1 || y2 < y1) return;
    for (int i = 0; i < w->children_count; i++) dump_tree(w->children[i], depth + 1, x1, y1, x2, y2, wm, out);
}

}  // namespace

std::string wm_window_dump(window_manager* wm) {
    std::string out = "pointer " + std::to_string(wm->pointer_x) + " " + std::to_string(wm->pointer_y) + "\n";
    out += "focus ";
    out += wm->focus && wm->focus->name ? wm->focus->name : "";
    out += '\n';
    dump_tree(wm->root, 0, 0, 0, wm->screen_xsize, wm->screen_ysize, wm, &out);
    return out;
}

void wm_debug_dump_windows(window_manager* wm) {
    static const char* const path = std::getenv("ZINTRA_DEBUG_WINDOW_DUMP");
    static std::string written;
    if (!path || !*path || !wm->root) return;
    std::string now = wm_window_dump(wm);
    if (now == written) return;
    const std::string part = std::string(path) + ".part";
    FILE* f = std::fopen(part.c_str(), "wb");
    if (!f) return;
    bool ok = std::fwrite(now.data(), 1, now.size(), f) == now.size();
    ok = std::fclose(f) == 0 && ok;
    // `written` changes only after the rename succeeds, so a failed write is tried again on the
    // next call.
    if (ok && std::rename(part.c_str(), path) == 0) written = std::move(now);
}

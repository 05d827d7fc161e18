// TEMPORARY: see sound_net_view_links_temp.h.
#include "app/module_view/sound_net_view_links_temp.h"

#include <cstring>
#include <map>

#include "app/module_view/sound_net.h"
#include "app/shell/zintra_win.h"
#include "engine/wm/wm_draw.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

int g_columns = 1;
std::map<int, int> g_scroll;

}  // namespace

int module_ctls_win_handler(window_event*, window_manager*) { return 0; }

int module_ctls_get_columns(window*) { return g_columns; }
void module_ctls_set_columns(window*, int columns) { g_columns = columns; }
void module_ctls_set_scroll(window*, int module, int offset) { g_scroll[module] = offset; }
int module_ctls_get_scroll(window*, int module) {
    auto it = g_scroll.find(module);
    return it == g_scroll.end() ? 0 : it->second;
}

// TEMPORARY: the menu text until the module menu lands.
void sound_net_make_menu(sound_net_view* view) {
    if (!view) return;
    std::strncpy(view->menu_text, "New\nDelete\nReplace\nLoad\nSave\nFind\nSelect/unselect all\nCut\nCopy\nPaste\n"
                 "Detach\nMake MetaModule\nToggle mute\nToggle solo\nToggle bypass\nUnmute all\nModule properties\n"
                 "Module info\nCPU usage / Module list\nLayers\nMute/Solo buttons\nScale\nDon't snap to grid",
                 sizeof view->menu_text - 1);
}

// TEMPORARY: the item pass and hit test of the view's drawing (no drawing),
// until the drawing lands.
int sound_net_redraw(sound_net_view* view, int mode, sound_net_hit* hit) {
    zintra_win_data* d = view ? view->main : nullptr;
    if (!d || !d->engine || !d->engine->ready.load() || !d->engine->net || !view->win) return -1;
    if (mode == 1 && view->win->visible) {
        window_manager* wm = view->win->wm;
        wbd_lock(view->win, wm);
        draw_box(0, 0, view->win->xsize, view->win->ysize, view->win->color, wm);
        wbd_draw(wm);
        wbd_unlock(wm);
    }
    zintra_engine* e = d->engine;
    tembra_net* net = e->net;
    window* win = view->win;
    int cs = win->wm->control_size;
    int zoom = e->module_zoom < 32 ? 32 : e->module_zoom;
    int64_t unit = win->xsize / (view->xsize_divider < 1 ? 1 : view->xsize_divider);
    if (unit > view->max_box_xsize) unit = view->max_box_xsize;
    int scale = e->module_scale < 0 ? 0 : e->module_scale;
    if (scale != 256) unit = unit * scale / 256;
    if (zoom != 256) unit = unit * zoom / 256;
    int code = 0;
    int n = 0;
    for (uint32_t i = 0; i < net->slot_count; i++) {
        tembra_module* m = &net->modules[i];
        if (!(m->flags & TEMBRA_USED) || (m->flags & 0x800)) continue;
        if (size_t(n) >= view->items.size()) view->items.resize(view->items.size() + 16);
        sound_net_item& it = view->items[size_t(n++)];
        int32_t dx = it.drag_x, dy = it.drag_y;
        bool same = it.module == int32_t(i);
        it = sound_net_item{};
        if (same) it.drag_x = dx, it.drag_y = dy;
        it.module = int32_t(i);
        it.x = sound_net_coord(m->x, e->view_x, zoom, win->xsize, 1);
        it.y = sound_net_coord(m->y, e->view_y, zoom, win->ysize, 1);
        it.layer = m->layer & 7;
        int w = int(uint16_t(int64_t(m->scale) * unit / 256));
        if (w < view->min_box_xsize) w = view->min_box_xsize;
        it.xsize = uint16_t(w);
        it.ysize = uint16_t(w * view->ysize_multiplier / 128);
        it.flags = m->flags;
        bool shown = i == 0 || int(i) == e->sel_module || it.layer == (e->cur_layer & 7) ||
                     ((uint32_t(e->layer_mask) >> it.layer) & 1);
        it.hidden = !shown;
        if (it.hidden || !hit) continue;
        int left = it.x - it.xsize / 2, top = it.y - it.ysize / 2;
        if (hit->x >= left && hit->x < left + it.xsize && hit->y >= top && hit->y < top + it.ysize) {
            code = 2;
            hit->module = int(i);
        }
        if (view->show_msb && i != 0 && view->msb_size > 0 && it.xsize >= 2 * view->msb_size) {
            int count = it.xsize / view->msb_size;
            if (count > 3) count = 3;
            int right = left + it.xsize + 2, btop = top + it.ysize + 2;
            if (hit->y >= btop && hit->y < btop + view->msb_size && hit->x >= right - count * view->msb_size &&
                hit->x < right) {
                static const int codes[3] = {8, 7, 9};
                code = codes[(right - hit->x) / view->msb_size];
                hit->module = int(i);
            }
        }
    }
    view->item_count = n;
    if (!hit) return code;
    int x0 = view->handle_x * win->xsize / 4096 - cs;
    int y0 = win->ysize - cs - view->panel_y * (win->ysize - cs) / 4096;
    if (hit->x >= x0 && hit->x < x0 + 2 * cs && hit->y >= y0 && hit->y < y0 + cs) code = 4;
    if (view->show_layers && hit->x < 2 * cs && hit->y < 8 * cs) code = 5;
    return code;
}

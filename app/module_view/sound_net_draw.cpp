// The module view's drawing and hit test.
//
// sound_net_redraw rebuilds the per-module item array from the project on
// every call, then either answers what lies under a point (mode 0) or also
// draws the whole view (mode 1).  Geometry is worked out in 64 bits: module
// positions, zoom and scales come from project files and may be anything.
#include <algorithm>
#include <cstring>
#include <new>

#include "app/module_view/module_view_state.h"
#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_internal.h"
#include "app/module_view/sound_net_scope.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

// The item array grows by this many entries at a time. Its size is room, not use: item_count says
// how many entries belong to the current pass.
constexpr int kItemStep = 16;
constexpr int kEyeIcon = 35;
constexpr uint8_t kShownMutedOrBypassed = TEMBRA_SHOWN_MUTED | TEMBRA_SHOWN_BYPASSED;

// Solo, mute, bypass from the right: module flag, letter, hit code.
struct msb_button {
    uint32_t flag;
    char letter;
    int code;
};
// The order is shared: entry k is the k-th square counted from the right edge, both in the hit
// test of item_pass and in draw_buttons. A box with room for two squares shows entries 0 and 1, so
// the last entry is the one dropped on narrow boxes.
constexpr msb_button kButtons[3] = {
    {TEMBRA_SOLO, 'S', SOUND_NET_HIT_SOLO},
    {TEMBRA_MUTE, 'M', SOUND_NET_HIT_MUTE},
    {TEMBRA_BYPASS, 'B', SOUND_NET_HIT_BYPASS},
};

// Limits to half the int range, so that the sum of two clamped values still fits an int.
int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN / 2, INT32_MAX / 2)); }

// What one pass needs of the project and the window.
struct pass {
    sound_net_view* v;
    zintra_win_data* d;
    zintra_engine* e;
    tembra_net* net;
    window_manager* wm;
    int ww, wh;  // window size
    // Slot of the selected module, copied from sel_module when the pass starts.
    int current;
    // Bit i set means layer i is shown; the current layer is shown whatever its bit says.
    uint32_t mask;
    int cur_layer;
    // 256 means no scaling, 512 twice the size.
    int zoom;
};

// Module 0 and the selected module ignore layers altogether. For the rest, a mask of 5 (bits 0 and
// 2) shows layers 0 and 2 plus the current layer. The layer is cut to three bits, which keeps the
// shift within the eight mask bits.
bool layer_shown(const pass& p, int module, uint8_t layer) {
    return module == 0 || module == p.current || (layer & 7) == p.cur_layer || ((p.mask >> (layer & 7)) & 1);
}

// An item's x and y are the centre of its box. Halving rounds down, so a box 5 wide at x = 100
// covers 98 to 102. Drawing and hit test both take their edges from here and stay in step.
int64_t item_left(const sound_net_item& it) { return int64_t(it.x) - it.xsize / 2; }
int64_t item_top(const sound_net_item& it) { return int64_t(it.y) - it.ysize / 2; }

// Grows the item array by one step when it is full; false when it cannot.
bool make_room(sound_net_view* v, int count) {
    if (size_t(count) < v->items.size()) return true;
    try {
        // Resizing keeps the existing entries, and with them the state they carry from pass to
        // pass, but it may move the array: references to items taken before this call must not be
        // used after it.
        v->items.resize(v->items.size() + kItemStep);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Item pass: one item per existing module not hidden from the view, with
// the hit test of boxes and buttons.  Returns the hit code so far.
int item_pass(pass& p, const sound_net_hit* hit, int* hit_module) {
    sound_net_view* v = p.v;
    int unit = sound_net_box_unit(v, p.ww);
    int code = SOUND_NET_HIT_NONE;
    int count = 0;
    bool room = true;
    try {
        // Maps a slot to its place in the item array, -1 for none. If the memory cannot be had the
        // map is left empty, and its users check its size first: boxes are still drawn, links are
        // not.
        v->item_of_module.assign(p.net->slot_count, -1);
    } catch (const std::bad_alloc&) {
        v->item_of_module.clear();
    }
    const int msb = v->msb_size;
    // Slots are visited in rising order and so are the items later drawn. When the array cannot
    // grow, the loop ends early and the remaining modules are missing from this pass.
    for (uint32_t slot = 0; slot < p.net->slot_count && room; slot++) {
        tembra_module* m = tembra_get_module(int(slot), p.net);
        // Such a module gets no item at all, unlike one on a hidden layer, so links to it find -1
        // in the map and are left out.
        if (!m || (m->flags & SOUND_NET_HIDDEN)) continue;
        if (!(room = make_room(v, count))) break;
        // Taken after make_room, which may have moved the array.
        sound_net_item& it = v->items[size_t(count)];
        const int module = int(slot);
        // Items are packed, so removing a module shifts the later ones down a place. With modules
        // 0, 1, 2 and module 1 gone, place 1 still holds module 1's data when module 2 arrives,
        // and it is reset. When the module matches, fields not rewritten below, such as inside,
        // press_layer and the drag position, survive from the previous pass.
        if (it.module != module) {
            // Another module takes this place: nothing of the old one stays.
            it = sound_net_item{};
            it.module = module;
            it.press_layer = uint8_t(m->layer & 7);
            it.drag_x = m->x;
            it.drag_y = m->y;
        }
        it.x = sound_net_coord(m->x, p.e->view_x, p.zoom, p.ww, 1);
        it.y = sound_net_coord(m->y, p.e->view_y, p.zoom, p.wh, 1);
        it.layer = uint8_t(m->layer & 7);
        sound_net_box_size(v, unit, m->scale, &it.xsize, &it.ysize);
        it.color = wm_rgb(m->color[0], m->color[1], m->color[2]);
        it.flags = m->flags;
        it.state = tembra_shown_state(m);
        // A module on a hidden layer still gets an item with a position, because links from
        // visible modules need somewhere to end.
        it.hidden = !layer_shown(p, module, m->layer);
        it.offscreen = 0;
        it.buttons = 0;
        if (!v->item_of_module.empty()) v->item_of_module[slot] = count;
        count++;
        // Hidden items skip the hit test and lose their selection rectangle mark. Their offscreen
        // and buttons fields were zeroed above, so nothing stale is left.
        if (it.hidden) {
            it.inside = 0;
            continue;
        }
        const int64_t x = it.x, y = it.y, iw = it.xsize, ih = it.ysize;
        const int64_t left = item_left(it), top = item_top(it);
        // To the right and below, a box counts as off only when it is a further half box past the
        // edge. In a window 640 wide, a box 100 wide at x = 700 starts at 650 but is still drawn
        // (700 - 100 = 600); at x = 740 it is off. On the left and top the box's own far edge
        // decides.
        it.offscreen = x - 2 * (iw / 2) >= p.ww || y - ih / 2 - ih / 2 >= p.wh || left + iw < 0 || top + ih < 0;
        // Needs room for at least two squares: with squares of 20, a box of 39 gets none, 50 gets
        // two and 60 or more gets three. Module 0 has none.
        if (v->show_msb && module != 0 && msb > 0 && iw >= 2 * msb) it.buttons = uint8_t(std::min<int64_t>(iw / msb, 3));
        if (!hit) continue;
        const int64_t px = hit->x, py = hit->y;
        // A later match overwrites an earlier one, so among overlapping boxes the highest slot
        // wins, which is also the one drawn on top. The ranges are half open: a point on the far
        // edge is outside.
        if (left <= px && px < left + iw && top <= py && py < top + ih) {
            code = SOUND_NET_HIT_MODULE;
            *hit_module = module;
        }
        if (it.buttons) {
            // The offset of 2 from the box edges must match draw_buttons, or clicks would land
            // beside the squares.
            const int64_t right = left + iw + 2, bt = top + ih + 2;
            if (bt <= py && py < bt + msb && right - it.buttons * msb <= px && px < right) {
                // Counted from the right edge so that each column belongs
                // to the square drawn over it.
                int64_t k = (right - 1 - px) / msb;
                // With right = 102 and squares of 20, px = 101 and px = 82 both give k = 0, and px
                // = 81 gives k = 1. The range test before keeps k below the number of buttons
                // shown.
                code = kButtons[k].code;
                *hit_module = module;
            }
        }
    }
    // Entries from count onward are leftovers of earlier passes, so loops over the items must stop
    // at item_count and not at the array's size.
    v->item_count = count;
    // The spectrum handle and the layer strip are drawn over the boxes, so they are tested last
    // and override a module hit. The strip comes after the handle in both places.
    if (hit) {
        window_manager* wm = p.wm;
        const int cs = wm->control_size;
        // handle_x counts in 1/4096 of the window width and marks the middle of a handle two
        // control sizes wide: 2048 in a window of 800 with control size 20 gives 380 to 419.
        const int64_t x0 = int64_t(v->handle_x) * p.ww / 4096 - cs;
        // panel_y counts upward from the bottom: 0 puts the handle on the lowest row of the
        // window, 4096 at the top.
        const int64_t y0 = p.wh - cs - int64_t(v->panel_y) * (p.wh - cs) / 4096;
        if (x0 <= hit->x && hit->x < x0 + 2 * cs && y0 <= hit->y && hit->y < y0 + cs) code = SOUND_NET_HIT_SPECTRUM;
        // Eight rows, two control sizes wide, the same area draw_layer_strip fills.
        if (v->show_layers && hit->x >= 0 && hit->y >= 0 && hit->x < 2 * cs && hit->y < 8 * cs)
            code = SOUND_NET_HIT_LAYERS;
    }
    return code;
}

// ------------------------------------------------------------ drawing

void set_op(int op, window_manager* wm) { wm->opacity = uint8_t(std::clamp(op, 0, 255)); }

// Opacity and draw colour are set in the window manager and stay set after the call, so code that
// draws next has to set what it needs.
void text_at(const char* text, int x, int y, uint16_t color, int op, window_manager* wm) {
    set_op(op, wm);
    wm->draw_color = color;
    draw_string(text, x, y, wm);
}

void hex_label(int module, int x, int y, uint16_t color, int op, window_manager* wm) {
    char buf[12];
    // A number that cannot be converted is simply not drawn.
    if (int_to_hex_string_short(buf, sizeof buf, uint32_t(module)) != 0) return;
    text_at(buf, x, y, color, op, wm);
}

// The part of an image stretched over a rectangle, tinted.
void tinted_image(wm_image* img, uint16_t tint, int x, int y, int w, int h, int op, window_manager* wm) {
    // A missing image, an empty rectangle or zero opacity draws nothing, so callers may pass
    // images and fading opacities unchecked.
    if (!img || w <= 0 || h <= 0 || op <= 0) return;
    uint16_t keep = img->color;
    // The tint lives in the image itself, which other draws share, so the old colour is put back
    // afterwards.
    img->color = tint;
    set_op(op, wm);
    // The source is the whole image, given in 1/2048 of a pixel; the target size is in whole
    // pixels.
    wm_image_draw id{img, 0, 0, img->xsize * 2048, img->ysize * 2048, w, h};
    draw_image(x, y, &id, wm);
    img->color = keep;
}

// Positions far outside the window (zoomed in, or straight from a file)
// are kept away from the primitives, whose own arithmetic is 32-bit.
constexpr int64_t kFar = 1 << 20;
bool near_window(int64_t x, int64_t y) { return x >= -kFar && x <= kFar && y >= -kFar && y <= kFar; }

// A line between any two points: the part inside the +-kFar square is
// handed to draw_line.
void safe_line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint16_t color, window_manager* wm) {
    // Lines with both ends inside the square skip the clipping and reach draw_line unchanged.
    if (!near_window(x1, y1) || !near_window(x2, y2)) {
        // t0 and t1 bound the part of the line to keep, as fractions of the way from the first
        // point to the second. The four edges of the square narrow them one after another, which
        // shortens the line without changing its slope.
        double t0 = 0, t1 = 1;
        const double dx = double(x2 - x1), dy = double(y2 - y1);
        // For the left, right, top and bottom edges in turn, p is the movement towards the edge
        // and q the first point's distance inside it, negative when it lies outside.
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {double(x1 + kFar), double(kFar - x1), double(y1 + kFar), double(kFar - y1)};
        for (int i = 0; i < 4; i++) {
            // The line runs parallel to this edge: it is either wholly outside it or not limited
            // by it. This also keeps the division below from a zero divisor.
            if (p[i] == 0) {
                if (q[i] < 0) return;
                continue;
            }
            const double r = q[i] / p[i];
            // A negative p means the line comes in across this edge, so the start moves up;
            // otherwise it goes out and the end moves down. A level line from x = 0 to 4194304
            // meets the right edge at 1048576 / 4194304, so t1 becomes 0.25.
            if (p[i] < 0) t0 = std::max(t0, r);
            else t1 = std::min(t1, r);
        }
        // The line would leave before it enters, so it misses the square.
        if (t0 > t1) return;
        // Both new ends are worked out from the old first point, so x1 and y1 may not be
        // overwritten until all four values are known.
        const int64_t nx1 = x1 + int64_t(dx * t0), ny1 = y1 + int64_t(dy * t0);
        const int64_t nx2 = x1 + int64_t(dx * t1), ny2 = y1 + int64_t(dy * t1);
        // Rounding in the floating-point steps could put an end slightly past the edge; this
        // brings it back.
        x1 = std::clamp(nx1, -kFar, kFar), y1 = std::clamp(ny1, -kFar, kFar);
        x2 = std::clamp(nx2, -kFar, kFar), y2 = std::clamp(ny2, -kFar, kFar);
    }
    draw_line(int(x1), int(y1), int(x2), int(y2), color, wm);
}

void link_dot(int x, int y, window_manager* wm) {
    // A dot may lie on a link that runs far outside the window, and the box primitives do no
    // clipping of this kind for it.
    if (!near_window(x, y)) return;
    set_op(64, wm);
    draw_box(x - 1, y - 1, 3, 3, wm->c_3, wm);
    set_op(255, wm);
    draw_box(x, y, 1, 1, wm->c_3, wm);
}

// Step 4: links and the number labels.
void draw_links(pass& p, uint16_t bg) {
    sound_net_view* v = p.v;
    window_manager* wm = p.wm;
    const uint16_t weak = blend_colors(bg, wm->c_3, 96);
    const uint16_t label = blend_colors(wm->c_2, bg, 32);
    const int sq = std::max(wm->control_size / 4, 3);
    const uint32_t tps = ttime_ticks_per_second();
    // Read once for the whole pass, so the dots on all links move in step.
    const int phase = sound_net_link_dot_phase(ttime_ticks(), tps);
    const int ch = char_y_size(wm);
    // Marks where a link meets a module on a hidden layer, in that layer's colour, as no box will
    // be drawn there.
    auto end_square = [&](const sound_net_item& it) {
        if (!near_window(it.x, it.y)) return;
        set_op(140, wm);
        draw_box(it.x - sq / 2, it.y - sq / 2, sq, sq, v->layer_colors[it.layer & 7], wm);
        draw_frame(it.x - sq / 2, it.y - sq / 2, sq - 1, sq - 1, wm->c_3, wm);
    };
    for (int i = 0; i < v->item_count; i++) {
        const sound_net_item& dst = v->items[size_t(i)];
        tembra_module* m = tembra_get_module(dst.module, p.net);
        // Links are read from the receiving module alone, so a link is drawn once, from its
        // destination's turn in the loop.
        if (m && m->in_links) {
            for (uint32_t j = 0; j < m->in_link_count; j++) {
                const int src_index = m->in_links[j];
                // Files may keep links to slots past the table: skipped.
                if (src_index < 0 || uint32_t(src_index) >= p.net->slot_count) continue;
                // Covers the empty map left by item_pass when memory ran out.
                if (size_t(src_index) >= v->item_of_module.size()) continue;
                const int si = v->item_of_module[size_t(src_index)];
                // The source slot has no item in this pass.
                if (si < 0) continue;
                const sound_net_item& src = v->items[size_t(si)];
                if (src.hidden && dst.hidden) continue;
                int op = 255;
                if (src.hidden || dst.hidden) {
                    // One end is hidden: the link is drawn faintly. end_square changes the
                    // opacity, which is why the line's own opacity is set after it.
                    end_square(src.hidden ? src : dst);
                    op = 64;
                }
                const int64_t mx = (int64_t(src.x) + dst.x) / 2, my = (int64_t(src.y) + dst.y) / 2;
                set_op(op, wm);
                // The half near the destination is in the weaker colour and the half near the
                // source in the strong one, which shows the direction of the link.
                safe_line(dst.x, dst.y, mx, my, weak, wm);
                safe_line(src.x, src.y, mx, my, wm->c_3, wm);
                if (src.module == p.current || dst.module == p.current) {
                    // Two dots half a cycle apart: a phase of 1500 gives 1500 and 476.
                    for (int k : {phase, (phase + 1024) % 2048}) {
                        // k runs from 0 at the source to 2048 at the destination. The product is
                        // formed in 64 bits, and the result lies between the two ends, so it fits
                        // an int.
                        int x = int(src.x + (int64_t(dst.x) - src.x) * k / 2048);
                        int y = int(src.y + (int64_t(dst.y) - src.y) * k / 2048);
                        link_dot(x, y, wm);
                    }
                }
            }
        }
        // The selected module is left out because draw_current writes its number. These labels
        // come before the boxes, so a box drawn later may cover them.
        if (!dst.hidden && !dst.offscreen && dst.module != p.current)
            hex_label(dst.module, int(item_left(dst)) - 1, int(item_top(dst)) - ch - 1, label, 255, wm);
    }
}

// The name inside the box from its top-left corner.
void draw_name(const char* name, int left, int top, int w, uint16_t color, window_manager* wm) {
    sound_net_name_fit fit;
    sound_net_fit_name(name, w, wm, &fit);
    set_op(255, wm);
    wm->draw_color = color;
    const int len = int(std::strlen(name));
    int x = left - 1;
    // Draws the whole name when it fits, otherwise the beginning that sound_net_fit_name kept.
    // Text that cannot be decoded ends the loop, as it would otherwise not advance.
    for (int i = 0; i < fit.head_bytes;) {
        uint32_t c;
        int n = utf8_to_utf32_char_n(name + i, size_t(fit.head_bytes - i), &c);
        if (n <= 0) break;
        x += draw_char(c, x, top, wm);
        i += n;
    }
    for (int k = 0; k < fit.dots; k++) x += draw_char('.', x, top, wm);
    // last_start equals the length when the whole name fitted; then there is no separate last
    // character to draw.
    if (fit.last_start < len) {
        uint32_t c;
        if (utf8_to_utf32_char_n(name + fit.last_start, size_t(len - fit.last_start), &c) > 0)
            draw_char(c, left - 1 + fit.last_x, top, wm);
    }
}

// Step 7h: the mute, solo and bypass buttons under the box.
void draw_buttons(pass& p, const sound_net_item& it, uint16_t bg) {
    sound_net_view* v = p.v;
    window_manager* wm = p.wm;
    const int size = v->msb_size;
    // The same right edge and top as in item_pass's hit test.
    const int right = int(item_left(it) + it.xsize + 2), bt = int(item_top(it) + it.ysize + 2);
    const uint16_t lit = blend_colors(wm->c_btn, wm->c_sel, 90);
    const uint16_t lit_letter = wm->theme_dark ? wm->c_3 : wm->c_0;  // c_3 at least as bright as c_0
    for (int k = 0; k < it.buttons && k < 3; k++) {
        const msb_button& b = kButtons[k];
        const int x = right - (k + 1) * size;
        const bool on = it.flags & b.flag;
        // Relies on drag_mode holding the button's hit code while the button is held down.
        const bool pressed = v->drag_mode == b.code && v->msb_module == it.module;
        uint16_t fill = on ? lit : bg;
        if (pressed) fill = blend_colors(fill, wm->c_pbtn, wm->c_pbtn_op);
        set_op(on ? 255 : 140, wm);
        draw_box(x, bt, size, size, fill, wm);
        const char letter[2] = {b.letter, 0};
        const int tx = x + (size - string_x_size(letter, wm)) / 2, ty = bt + (size - char_y_size(wm)) / 2;
        text_at(letter, tx, ty, on ? lit_letter : wm->c_2, 255, wm);
    }
}

// Step 7: one box with its shading, fill, frame, corners, name and buttons.
void draw_box_item(pass& p, sound_net_item& it, uint16_t bg) {
    sound_net_view* v = p.v;
    window_manager* wm = p.wm;
    tembra_module* m = tembra_get_module(it.module, p.net);
    if (!m) return;
    // The caller passes items that are neither hidden nor off the window, so these edges fit an
    // int.
    const int left = int(item_left(it)), top = int(item_top(it)), w = it.xsize, h = it.ysize;
    const uint32_t vis = uint32_t(m->visualizer_pars);
    static constexpr int kShadeOp[4] = {0, 64, 192, 255};
    // Bits 26 and 27 choose the shading strength: 0 gives none, 2 gives 192.
    const int shade = kShadeOp[(vis >> 26) & 3];
    if (shade && p.d->shade_img1) {
        // Leaves the same margin of a quarter of the width on all sides: a box of 100 by 40 gets
        // shading of 150 by 90, 25 more on each side.
        const int sw = w * 3 / 2, sh = h + w / 2;
        tinted_image(p.d->shade_img1, wm->c_0, it.x - sw / 2, it.y - sh / 2, sw, sh, shade, wm);
    }
    // A muted or bypassed module takes the plain background as its fill, and its name is faded
    // towards that fill below.
    const bool quiet = it.state & kShownMutedOrBypassed;
    const uint16_t fill = quiet ? bg : blend_colors(bg, it.color, 56);
    static constexpr int kBoxOp[4] = {255, 192, 64, 0};
    // Bits 24 and 25 run the other way from the shading: 0 is opaque and 3 leaves out both fill
    // and frame. Bit 29 drops the fill alone and bit 28 the frame alone.
    const int box_op = kBoxOp[(vis >> 24) & 3];
    if (box_op) {
        if (!(vis & (1u << 29))) {
            set_op(box_op, wm);
            draw_box(left - 1, top - 1, w + 2, h + 2, fill, wm);
        }
        if (!(vis & (1u << 28))) {
            set_op(box_op, wm);
            draw_frame(left - 2, top - 2, w + 3, h + 3, blend_colors(fill, wm->c_3, 128), wm);
        }
    }
    // Boxes inside the selection rectangle get the corners while it is still being dragged. The
    // current module gets its own pulsing corners in draw_current.
    if (((it.flags & TEMBRA_SELECTED) || it.inside) && it.module != p.current) {
        set_op(100, wm);
        draw_corners(left - 3, top - 3, w + 6, h + 6, wm->corner_thickness, wm->corner_length, wm->c_sel, wm);
    }
    // Drawn after the fill, which would cover it, and before the name, which stays on top.
    sound_net_draw_scope(v, &it, wm);
    uint16_t name_color = wm->theme_darkness >= 100 ? it.color : blend_colors(it.color, wm->c_3, 128);
    if (quiet) name_color = blend_colors(name_color, fill, 180);
    // The display text (a Sampler's recording time) stands in for the name
    // while it is set.
    const module_view_state* st = module_view_state_find(p.net, it.module);
    const char* status = st ? st->status_text : nullptr;
    const char* shown = status && status[0] ? status : m->name;
    draw_name(shown, left, top, w, name_color, wm);
    const int ch = char_y_size(wm);
    // The sign at the bottom needs a text line of its own below the name.
    if (h >= 2 * ch) {
        // Read afresh instead of from it.state, since the render may have changed it after
        // item_pass. The activity bit is later cleared by an atomic operation on that bit alone,
        // so other bits set meanwhile are kept.
        const uint8_t state = tembra_shown_state(m);
        if (state & (TEMBRA_SHOWN_MIDI_ACTIVITY | TEMBRA_SHOWN_MIDI_MAPPED)) {
            const bool active = state & TEMBRA_SHOWN_MIDI_ACTIVITY;
            set_op(active ? 255 : 128, wm);
            wm->draw_color = wm->c_3;
            draw_char(20, left - 1, top + h - ch, wm);
            // The render sets the bit; shown once, it is taken back.
            if (active)
                tembra_shared(m->shown_state).fetch_and(uint8_t(~TEMBRA_SHOWN_MIDI_ACTIVITY), std::memory_order_relaxed);
        }
    }
    sound_net_draw_peaks(v, &it, wm);
    if (it.buttons && v->msb_size > 0) draw_buttons(p, it, bg);
}

// Step 8: scrolls a highlighted box into view (flag bit 0) and draws the glow.
void draw_highlight(pass& p, const sound_net_item& it, int t) {
    sound_net_view* v = p.v;
    window_manager* wm = p.wm;
    const int64_t left = item_left(it), top = item_top(it), w = it.xsize, h = it.ysize;
    if (v->highlight_flags & 1) {
        // Distance that brings a box wholly outside back to the nearest edge; a box partly visible
        // is not moved. For a window of 640 and a size of 100, lo = 700 gives -160, so the box
        // ends at the right edge; lo = -150 gives 150, so it starts at 0.
        auto shift = [](int64_t lo, int64_t size, int64_t win) -> int64_t {
            if (lo + size < 0) return -lo;
            if (lo >= win) return win - size - lo;
            return 0;
        };
        const int64_t dx = shift(left, w, p.ww), dy = shift(top, h, p.wh);
        const int zoom = p.zoom;
        // The pixel distance is converted to module units before it is added to the view position.
        // The items of this pass were placed earlier, so the scroll shows from the next redraw.
        if (dx) p.e->view_x = clamp_int(int64_t(p.e->view_x) + sound_net_length(clamp_int(dx), zoom, p.ww, 0));
        if (dy) p.e->view_y = clamp_int(int64_t(p.e->view_y) + sound_net_length(clamp_int(dy), zoom, p.wh, 0));
    }
    if (!near_window(it.x, it.y)) return;
    // Fades out quickly at first: t = 0 gives 254, 128 gives 63 and 255 gives 0.
    const int op = (t - 255) * (t - 255) / 256;
    const int side = std::max(it.xsize, it.ysize);
    tinted_image(p.d->shade_img1, wm->c_3, it.x - side / 2, it.y - side / 2, side, side, op, wm);
    // The second image grows from the box's longer side to almost twice that while it fades.
    const int side2 = side + side * t / 256;
    tinted_image(p.d->shade_img2, wm->c_3, it.x - side2 / 2, it.y - side2 / 2, side2, side2, op / 2, wm);
}

// Step 9: the current module's pulsing corners and its number.
void draw_current(pass& p, const sound_net_item& it, uint16_t bg) {
    window_manager* wm = p.wm;
    if (!near_window(it.x, it.y)) return;
    const int left = int(item_left(it)), top = int(item_top(it));
    const uint16_t color = blend_colors(blend_colors(bg, it.color, 56), wm->c_3, 128);
    // At least 1, so the division below is defined.
    const uint32_t tps = std::max<uint32_t>(ttime_ticks_per_second(), 1);
    const int u = int((uint64_t(ttime_ticks()) * 512 / tps) % 512);
    // A triangle wave, one pulse a second: the opacity rises from 0 to 255 over the first 256
    // steps and falls back over the rest.
    int op = u < 256 ? u : 511 - u;
    if (!(it.flags & TEMBRA_SELECTED) && !it.inside) op /= 2;
    set_op(op, wm);
    draw_corners(left - 3, top - 3, it.xsize + 6, it.ysize + 6, wm->corner_thickness, wm->corner_length, color, wm);
    const int y = top - char_y_size(wm) - 1;
    // The same number drawn one pixel lower and fainter first gives the label a shadow.
    hex_label(it.module, left - 1, y, wm->c_0, 128, wm);
    hex_label(it.module, left - 1, y - 1, wm->c_3, 255, wm);
}

// Step 13: the layer strip along the left edge.
void draw_layer_strip(pass& p) {
    sound_net_view* v = p.v;
    window_manager* wm = p.wm;
    const int cs = wm->control_size;
    const zintra_win_data* d = p.d;
    int ix = -1, iy = -1;
    // Without the main window ix stays -1, and the strip is drawn without eye icons.
    if (v->main_win) get_button_icon(kEyeIcon, &ix, &iy, v->main_win);
    for (int i = 0; i < 8; i++) {
        const int y = i * cs;
        set_op(160, wm);
        draw_box(0, y, 2 * cs, cs, v->layer_colors[i], wm);
        draw_box(0, y, cs, cs, wm->c_1, wm);
        if (d->icon_sheet && d->icon_xsize > 0 && d->icon_ysize > 0 && ix >= 0) {
            // The eye follows the mask bit alone, so the current layer can be visible while its
            // eye is faint.
            set_op((p.mask >> i) & 1 ? 255 : 32, wm);
            wm_image_draw id{d->icon_sheet, ix * 2048, iy * 2048, d->icon_xsize * 2048, d->icon_ysize * 2048,
                             d->icon_xsize, d->icon_ysize};
            draw_image((cs - d->icon_xsize) / 2, y + (cs - d->icon_ysize) / 2, &id, wm);
        }
        const char digit[2] = {char('1' + i), 0};
        const int tx = cs + (cs - string_x_size(digit, wm)) / 2, ty = y + (cs - char_y_size(wm)) / 2;
        text_at(digit, tx - 1, ty + 1, wm->c_0, 100, wm);
        text_at(digit, tx, ty, wm->c_3, 255, wm);
        if (i == p.cur_layer) {
            const int t = wm->corner_thickness;
            set_op(255, wm);
            draw_corners(t, y + t, 2 * cs - 2 * t, cs - 2 * t, t, wm->corner_length, wm->c_3, wm);
        }
    }
}

void draw_pass(pass& p) {
    sound_net_view* v = p.v;
    window_manager* wm = p.wm;
    window* win = v->win;
    const int cs = wm->control_size;
    const zintra_engine* e = p.e;
    const int zoom = p.zoom;
    auto wx = [&](int mx) { return sound_net_coord(mx, e->view_x, zoom, p.ww, 1); };
    auto wy = [&](int my) { return sound_net_coord(my, e->view_y, zoom, p.wh, 1); };

    // 1. Background.
    screen_lock(win, wm);
    // Taken after the screen lock and released before it at the end; nothing between may return
    // early, or both locks would stay held.
    wbd_lock(win, wm);
    const uint16_t bg = win->color;
    wm->draw_color = wm->c_2;
    set_op(255, wm);
    draw_box(0, 0, p.ww, p.wh, bg, wm);

    // 2. The module-space frame and centre lines while panning.
    if (v->drag_mode == SOUND_NET_DRAG_PAN) {
        set_op(32, wm);
        // Module space is drawn as a square from 0 to 1024, with its centre lines at 512.
        const int64_t x0 = wx(0), x1 = wx(1024), y0 = wy(0), y1 = wy(1024);
        safe_line(x0, y0, x1, y0, wm->c_2, wm);
        safe_line(x1, y0, x1, y1, wm->c_2, wm);
        safe_line(x1, y1, x0, y1, wm->c_2, wm);
        safe_line(x0, y1, x0, y0, wm->c_2, wm);
        safe_line(wx(512), 0, wx(512), p.wh - 1, wm->c_2, wm);
        safe_line(0, wy(512), p.ww - 1, wy(512), wm->c_2, wm);
    }

    // 3. The pending module position.
    if (p.d->pending_x != ZINTRA_NO_PENDING_POS) {
        const int64_t x = wx(p.d->pending_x), y = wy(p.d->pending_y), a = cs / 2;
        set_op(64, wm);
        safe_line(x - a, y, x + a, y, wm->c_3, wm);
        safe_line(x, y - a, x, y + a, wm->c_3, wm);
    }

    // 4. Links and numbers.
    draw_links(p, bg);

    // 5. Highlight timing.
    int highlight_t = -1;
    if (v->highlight_time) {
        // Unsigned subtraction gives the right span even when the millisecond counter wraps.
        const uint32_t elapsed = ttime_ms() - v->highlight_time;
        if (elapsed < 1000) {
            // Maps the second onto 0 to 255: 500 ms gives 128, 999 ms gives 255.
            highlight_t = int(elapsed * 256 / 1000);
        } else {
            // A time of 0 means no highlight, so this block is skipped on later redraws.
            v->highlight_time = 0;
            v->highlight_module = -1;
        }
    }

    // 6. Selection rectangle flags.
    const bool rect = v->drag_mode == SOUND_NET_DRAG_RECT && (v->last_x != v->press_x || v->last_y != v->press_y);
    // The drag may go in any direction, so the corners are sorted first.
    const int rx0 = std::min(v->press_x, v->last_x), rx1 = std::max(v->press_x, v->last_x);
    const int ry0 = std::min(v->press_y, v->last_y), ry1 = std::max(v->press_y, v->last_y);
    if (rect) {
        for (int i = 0; i < v->item_count; i++) {
            sound_net_item& it = v->items[size_t(i)];
            const int64_t l = item_left(it), t = item_top(it);
            // The whole box must lie inside. For a rectangle from 10 to 110, a box at 10 with
            // width 99 counts and one with width 100 does not.
            it.inside = !it.hidden && l >= rx0 && t >= ry0 && l + it.xsize < rx1 && t + it.ysize < ry1;
        }
    }

    // 7. Boxes.  The current and highlighted items are looked for among all
    // visible ones: a highlighted box wholly off the window is what the
    // scroll into view is for.
    int current_item = -1, highlight_item = -1;
    for (int i = 0; i < v->item_count; i++) {
        sound_net_item& it = v->items[size_t(i)];
        // A hidden selected or highlighted module gets neither its marks nor a scroll into view.
        if (it.hidden) continue;
        if (it.module == p.current) current_item = i;
        if (highlight_t >= 0 && it.module == v->highlight_module) highlight_item = i;
        if (!it.offscreen) draw_box_item(p, it, bg);
    }

    // 8. Highlight glow.
    if (highlight_item >= 0) draw_highlight(p, v->items[size_t(highlight_item)], highlight_t);

    // 9. The current module.
    if (current_item >= 0 && tembra_get_module(p.current, p.net)) draw_current(p, v->items[size_t(current_item)], bg);

    // 10. Selection rectangle.
    if (rect) {
        set_op(100, wm);
        draw_box(rx0, ry0, rx1 - rx0, ry1 - ry0, wm->c_sel, wm);
        set_op(200, wm);
        draw_frame(rx0, ry0, rx1 - rx0, ry1 - ry0, wm->c_3, wm);
    }

    // 11. Link mode.
    if (v->link_mode) {
        set_op(80, wm);
        draw_box(0, 0, p.ww, p.wh, wm->c_green, wm);
        if (const char* t = zintra_get_text(ZT_SELECT_DESTINATION))
            text_at(t, wm->interval, wm->interval, wm->c_2, 255, wm);
    }

    // 12. Spectrum handle and panel.
    sound_net_draw_spectrum(v, wm);

    // 13. Layer strip.
    if (v->show_layers) draw_layer_strip(p);

    // 14. Link target line.
    if ((v->link_gesture || v->link2) && v->link_src >= 0 && size_t(v->link_src) < v->item_of_module.size()) {
        const int si = v->item_of_module[size_t(v->link_src)];
        if (si >= 0) {
            set_op(255, wm);
            // Starts at the centre of the source's box, even if its layer is hidden, and runs to
            // the current link point.
            safe_line(v->items[size_t(si)].x, v->items[size_t(si)].y, v->link_x, v->link_y, wm->c_3, wm);
        }
    }

    // 15. To the screen.
    wbd_draw(wm);
    wbd_unlock(wm);
    screen_unlock(win, wm);
}

}  // namespace

// The width of a box at scale 256. The maximum applies before module scale and zoom, so a zoomed
// box may be wider than it. A window of 800 with divider 8 gives 100; module scale 128 makes it 50
// and zoom 512 makes it 100 again. The final clamp turns a negative scale into 0.
int sound_net_box_unit(const sound_net_view* view, int window_xsize) {
    const int divider = std::max(view->xsize_divider, 1);
    int64_t unit = std::min<int64_t>(window_xsize / divider, view->max_box_xsize);
    const zintra_win_data* d = view->main;
    const zintra_engine* e = d ? d->engine : nullptr;
    if (e && e->module_scale != 256) unit = unit * e->module_scale / 256;
    if (e && sound_net_zoom(e) != 256) unit = unit * sound_net_zoom(e) / 256;
    return int(std::clamp<int64_t>(unit, 0, 0x7FFFFF));
}

// A scale of 256 gives the unit itself, and a multiplier of 128 a square box: unit 100 with
// multiplier 64 gives 100 by 50. The minimum width comes after scaling, so zooming out or a scale
// of 0 cannot shrink a box below it, and the height follows the final width.
void sound_net_box_size(const sound_net_view* view, int unit, int scale, uint16_t* xsize, uint16_t* ysize) {
    int64_t w = (int64_t(uint16_t(scale)) * unit / 256) & 0xFFFF;
    w = std::max<int64_t>(w, view->min_box_xsize);
    *xsize = uint16_t(std::min<int64_t>(w, 0xFFFF));
    *ysize = uint16_t((int64_t(*xsize) * view->ysize_multiplier / 128) & 0xFFFF);
}

// One trip along a link takes 4 * 2048 steps, about four seconds. At 1000000 ticks per second the
// step is 488 and the cycle 3997696 ticks. Below 2048 ticks per second the step is held at 1,
// which avoids dividing by zero and makes the trip longer.
int sound_net_link_dot_phase(uint32_t ticks, uint32_t ticks_per_second) {
    const uint32_t step = std::max<uint32_t>(ticks_per_second / 2048, 1);
    return int((ticks / step / 4) % 2048);
}

void sound_net_fit_name(const char* name, int xsize, window_manager* wm, sound_net_name_fit* fit) {
    *fit = sound_net_name_fit{};
    if (!name) return;
    const int len = int(std::strlen(name));
    // The first walk measures the full width and remembers where the last character starts and how
    // wide it is.
    int total = 0, last_start = 0, last_w = 0;
    for (int i = 0; i < len;) {
        uint32_t c;
        int n = utf8_to_utf32_char_n(name + i, size_t(len - i), &c);
        if (n <= 0) break;
        last_start = i;
        last_w = char_x_size(c, wm);
        total += last_w;
        i += n;
    }
    const int room = xsize + 1;  // from one pixel left of the box to its right edge
    if (total <= room) {
        *fit = {len, 0, len, total};
        return;
    }
    // The name is too long: its last character goes against the right edge, and the beginning and
    // the dots share the space before it.
    fit->last_start = last_start;
    fit->last_x = std::max(room - last_w, 0);
    const int dot_w = char_x_size('.', wm);
    int x = 0;
    for (int i = 0; i < last_start;) {
        uint32_t c;
        int n = utf8_to_utf32_char_n(name + i, size_t(last_start - i), &c);
        if (n <= 0) break;
        const int cw = char_x_size(c, wm);
        // Keeps room for at least one dot after the beginning. With room 41, characters of 8, dots
        // of 4 and a name of six characters, the last one starts at 33, three characters end at
        // 24, a fourth would need 36, and two dots fill the gap.
        if (x + cw + dot_w > fit->last_x) break;
        x += cw;
        i += n;
        fit->head_bytes = i;
    }
    if (dot_w > 0) fit->dots = std::max(fit->last_x - x, 0) / dot_w;
}

int sound_net_redraw(sound_net_view* view, int mode, sound_net_hit* hit) {
    // These checks come before the item array is touched, so a call made too early leaves the view
    // as it was.
    if (!view || !view->win || !view->main) return SOUND_NET_HIT_NOT_READY;
    zintra_engine* e = view->main->engine;
    if (!e || !e->ready.load() || !e->net) return SOUND_NET_HIT_NOT_READY;
    pass p{};
    p.v = view;
    p.d = view->main;
    p.e = e;
    p.net = e->net;
    p.wm = view->win->wm;
    p.ww = view->win->xsize;
    p.wh = view->win->ysize;
    p.current = e->sel_module;
    p.mask = uint32_t(e->layer_mask);
    p.cur_layer = e->cur_layer;
    p.zoom = sound_net_zoom(e);
    int hit_module = -1;
    // Must run before draw_pass, which takes positions, visibility and the slot map from it. With
    // no hit given, nothing is tested and the code stays at none.
    const int code = item_pass(p, hit, &hit_module);
    // The module is written back just for hits on a box or its buttons; for other codes the
    // caller's value is left alone. The comparison depends on the order of the hit codes.
    if (hit && (code == SOUND_NET_HIT_MODULE || code >= SOUND_NET_HIT_MUTE)) hit->module = hit_module;
    if (mode == 0) return code;
    draw_pass(p);
    return code;
}

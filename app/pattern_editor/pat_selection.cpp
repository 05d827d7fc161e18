// Pattern undo actions and the selection operations with the clipboard.
#include "app/pattern_editor/pat_selection.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/core/brush.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_interpolate.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"

namespace {

// Returns null for a missing engine, a slot outside the table, an empty slot or a pattern without
// event data, so callers need one test before they touch cells. `zintra_cell` takes the line first
// and the track second, the reverse of the x, y order used here.
zintra_pattern* usable_pattern(zintra_engine* e, int slot) {
    if (!e || slot < 0 || slot >= e->slot_count) return nullptr;
    zintra_pattern* p = zintra_get_pattern(slot, e);
    return p && p->data ? p : nullptr;
}

// Events of a region as a tracked array (for the clipboard file).
std::vector<zintra_pattern_event> region_events(zintra_pattern* p, int x, int y, int w, int h) {
    // Row by row, `w` events per line. Neither the size nor the cells are checked here, so the
    // caller must pass a region already clipped to the pattern.
    std::vector<zintra_pattern_event> v(size_t(w) * size_t(h));
    for (int k = 0; k < h; k++)
        for (int i = 0; i < w; i++) v[size_t(k) * size_t(w) + size_t(i)] = *zintra_cell(p, y + k, x + i);
    return v;
}

// Writes a region to the clipboard file; a failure is shown.
bool save_clipboard(zintra_pattern* p, int x, int y, int w, int h, window* main_win) {
    std::vector<zintra_pattern_event> v = region_events(p, x, y, w, h);
    if (zintra_save_pattern_to_file(PAT_CLIPBOARD, v.data(), w, h) == 0) return true;
    edialog_open(zintra_get_text(ZT_COPY_ERROR), nullptr, main_win->wm);
    return false;
}

// Hands the action over and ends the undo level even when adding failed, so the next edit starts a
// level of its own. Any error is logged with its code and becomes -1.
int add_and_close(zintra_engine* e, undo_action* a) {
    int r = undo_add_action(a, &e->undo);
    if (r) tlog_printf("undo_add_action(): action %d error %d\n", int(a->type), r);
    undo_next_level(&e->undo);
    return r ? -1 : 0;
}

// A value moved to the field when the clipboard's is empty.
zintra_pattern_event mix(const zintra_pattern_event& clip, const zintra_pattern_event& pat) {
    zintra_pattern_event r = clip;
    if (!clip.note) r.note = pat.note;
    if (!clip.velocity) r.velocity = pat.velocity;
    if (!clip.module) r.module = pat.module;
    // Controller and effect travel as a pair: when the clipboard has either one, both come from
    // it, so an effect is not joined to another event's controller. The other fields are chosen
    // singly. Clip note 60 with velocity 0 over field note 48 with velocity 100 gives note 60,
    // velocity 100.
    if (!clip.ctl && !clip.effect) {
        r.ctl = pat.ctl;
        r.effect = pat.effect;
    }
    if (!clip.value) r.value = pat.value;
    return r;
}

// Ticks per line for the delay effects: powers of two, tiny and large
// speeds are divided in 32nds of a line.
int64_t place_steps(int speed) {
    // Zero and negative speeds also land here, so the result is at least 3 and can be divided by.
    // Speed 6 stays 6, speed 1 gives 32.
    if (speed <= 2 || speed == 4 || speed == 8 || speed == 16 || speed >= 32) return 32;
    return speed;
}

// Spreads each track's events over the region at equal distances, in order, timing them between
// lines with the delay effect. It writes just the cells that receive an event, so `out` must be
// zeroed beforehand, as `create_pat_op_action` does. The pattern itself is only read.
void place_evenly(zintra_pattern* p, uint8_t* out, int x, int y, int w, int h, int speed) {
    int64_t S = place_steps(speed);
    int64_t E = S * h;
    std::vector<zintra_pattern_event> found;
    for (int i = 0; i < w; i++) {
        found.clear();
        for (int l = y; l < y + h; l++) {
            const zintra_pattern_event& ev = *zintra_cell(p, l, x + i);
            // An event that has nothing but a value is not collected and so vanishes from the
            // result.
            if (ev.note || ev.velocity || ev.module || ev.ctl || ev.effect) found.push_back(ev);
        }
        int64_t n = int64_t(found.size());
        for (int64_t k = 0; k < n; k++) {
            int64_t pos = std::min((2 * k * E + n) / (2 * n), E - 1);
            zintra_pattern_event ev = found[size_t(k)];
            int64_t sub = pos % S;
            // The old effect is replaced, or cleared when the event falls exactly on a line. The
            // offset is turned into 32nds: 4 of 6 ticks rounds to 21, which would read back as 3
            // ticks, so `rescale_rounded` raises it to 22 and the effect is 0x56. Since `sub` is
            // below S, the result stays within 0x41..0x5F.
            ev.effect = sub ? uint8_t(0x40 + rescale_rounded(int(sub), int(S), 32)) : 0;
            zintra_pattern_event_pack(ev, out + (size_t(pos / S) * size_t(w) + size_t(i)) * ZINTRA_EVENT_BYTES);
        }
    }
}

}  // namespace

uint32_t pat_pack_cursor(int track, int character, int line) {
    uint32_t t = uint32_t(std::clamp(track, 0, 0xFF));
    uint32_t c = uint32_t(std::clamp(character, 0, 0xF));
    uint32_t l = uint32_t(std::clamp(line, 0, ZINTRA_MAX_LINES - 1));
    return t | c << 8 | l << 12;
}

// Source module in the low half, target in the high half: 5 to 2 gives 0x00020005. A source
// outside the module range means any module, while a target outside it is pulled to the nearest
// limit.
uint32_t pat_remap_value(int from, int to) {
    uint32_t f = from < 0 || from > PAT_REMAP_MAX_MODULE ? PAT_REMAP_ALL : uint32_t(from);
    uint32_t t = uint32_t(std::clamp(to, 0, PAT_REMAP_MAX_MODULE));
    return f | t << 16;
}

// Fills the fields that pattern actions share and zeroes the rest, so `p2`, `p3` and `data` must
// be set after this call. When the window is not the main window the action is left untouched, so
// a caller with an uninitialised one has to check that first.
void create_pat_action(undo_action* action, int slot, int type, window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "create_pat_action");
    if (!action || !d) return;
    std::memset(static_cast<void*>(action), 0, sizeof *action);
    action->type = uint32_t(type);
    uint32_t s = uint32_t(slot) & 0xFFFFFF;
    // The slot has 24 bits and the step the top 8: slot 2 with edit step 4 gives 0x04000002.
    if (uint32_t(type) == ZINTRA_ACT_PAT_EVENT_STEP) s |= uint32_t(d->edit_step & 0xFF) << 24;
    action->p0 = int32_t(s);
    int track = 0, character = 0, line = 0;
    get_cursor_position(main_win, &track, &character, &line);
    action->p1 = int32_t(pat_pack_cursor(track, character, line));
}

// Prepares a region action with its data block: a 16-byte head, then the packed events row by row.
// On success the block belongs to the action, and a caller that drops the action must free it. On
// -1 there is no block to free.
int create_pat_op_action(undo_action* action, int slot, int op, int value, int value2, int x, int y, int width,
                         int height, window* main_win) {
    if (!action || !check_zintra_win(main_win, "create_pat_op_action")) return -1;
    create_pat_action(action, slot, ZINTRA_ACT_PAT_REGION_OP, main_win);
    action->p2 = op;
    action->p3 = value;
    int base = op & 0xFF;
    // These three get the head alone, so nothing may be written behind it for them. The scope sits
    // in the second byte of `op`, hence the comparison of the low byte.
    bool in_place = base == PAT_OP_TRANSPOSE || base == PAT_OP_REMAP || base == PAT_OP_REVERSE;
    uint64_t events = in_place ? 0 : uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    uint64_t size = ZINTRA_REGION_HEAD + events * ZINTRA_EVENT_BYTES;
    if (size > UINT32_MAX) return -1;
    auto* b = static_cast<uint8_t*>(tmem_new(uint32_t(size), "create_pat_op_action"));
    if (!b) return -1;
    // Cells that an operation does not write must read as empty events; cut relies on this for its
    // whole region.
    std::memset(b, 0, size_t(size));
    uint32_t x0 = uint32_t(x) & 0xFFFF, x1 = uint32_t(x + width) & 0xFFFF;
    // The head holds the first track in the high half and the end track in the low half, then the
    // first line, the end line and `value2`. The ends are exclusive: tracks 2 and 3 are stored as
    // 0x00020004.
    tbytes_put_le32(b, x1 | x0 << 16);
    tbytes_put_le32(b + 4, uint32_t(y));
    tbytes_put_le32(b + 8, uint32_t(y + height));
    tbytes_put_le32(b + 12, uint32_t(value2));
    action->data = b;
    return 0;
}

// Turns the track copies collected in `backups` into undo actions, one per track, all within one
// undo level so that a single undo covers the whole edit. The copies are used up: each is removed
// from the array and freed, even when its action cannot be made.
void make_undo_action_for_changed_tracks(window* main_win, int slot) {
    zintra_win_data* d = check_zintra_win(main_win, "make_undo_action_for_changed_tracks");
    auto* b = d ? static_cast<pat_body_data*>(d->pat_body) : nullptr;
    if (!b || !d->engine || !b->tracks_changed) return;
    b->tracks_changed = 0;
    int added = 0;
    for (int t = 0; t < PAT_BACKUP_TRACKS; t++) {
        zintra_pattern_event* backup = b->backups[t];
        if (!backup) continue;
        b->backups[t] = nullptr;
        // The action keeps the events packed, as the project's handler
        // reads them.
        uint32_t n = tmem_get_size(backup) / uint32_t(sizeof(zintra_pattern_event));
        auto* block = static_cast<uint8_t*>(tmem_new(std::max(n, 1u) * ZINTRA_EVENT_BYTES,
                                                     "make_undo_action_for_changed_tracks"));
        if (block)
            for (uint32_t i = 0; i < n; i++) zintra_pattern_event_pack(backup[i], block + size_t(i) * ZINTRA_EVENT_BYTES);
        tmem_free(backup);
        if (!block) continue;
        undo_action a;
        create_pat_action(&a, slot, ZINTRA_ACT_PAT_TRACK, main_win);
        a.p2 = t;
        a.data = block;
        int r = undo_add_action(&a, &d->engine->undo);
        if (r) tlog_printf("undo_add_action(): action %d error %d\n", int(a.type), r);
        else added++;
    }
    // A level is closed only if it holds something; otherwise undo would gain an empty step.
    if (added) undo_next_level(&d->engine->undo);
}

// Runs one operation on the current pattern as one undo action. It finds the region, clips it,
// builds the resulting events in the action's block and lets the undo system apply them, so the
// cases below must leave the pattern as they found it. Returns 0, or -1 when nothing was done.
// Copies return early because they change nothing.
int operation_with_selection(window* main_win, int op, int value, int scope) {
    zintra_win_data* d = check_zintra_win(main_win, "operation_with_selection");
    if (!d || !d->engine) return -1;
    zintra_engine* e = d->engine;
    bool paste = op == PAT_OP_PASTE || op == PAT_OP_PASTE_MIX;
    int ct = 0, cl = 0;
    zintra_pattern_event* clip = nullptr;
    if (paste) {
        clip = zintra_load_pattern_from_file(PAT_CLIPBOARD, &ct, &cl);
        if (!clip) return -1;
    }
    // Frees the loaded clipboard on every way out, including the many early returns.
    struct clip_guard {
        zintra_pattern_event* c;
        ~clip_guard() { tmem_free(c); }
    } guard{clip};
    int slot = e->cur_pattern;
    zintra_pattern* p = usable_pattern(e, slot);
    if (!p) return -1;
    int64_t x1, y1, x2, y2;
    int sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
    if (paste) {
        int track = 0, line = 0;
        get_cursor_position(main_win, &track, nullptr, &line);
        x1 = track;
        y1 = line;
        x2 = x1 + ct;
        y2 = y1 + cl;
    } else {
        if (get_pat_selected_region(&sx1, &sy1, &sx2, &sy2, main_win)) return -1;
        x1 = sx1, y1 = sy1, x2 = sx2, y2 = sy2;
    }
    // A paste near the edge is cut off here: 4 tracks pasted at track 6 of 8 keep 2. The 64-bit
    // sums stop cursor plus clipboard size from overflowing.
    x1 = std::clamp<int64_t>(x1, 0, p->tracks);
    x2 = std::clamp<int64_t>(x2, 0, p->tracks);
    y1 = std::clamp<int64_t>(y1, 0, p->lines);
    y2 = std::clamp<int64_t>(y2, 0, p->lines);
    // The target is everything from the end of the selection to the end of the pattern; the
    // selection is the source. If it already reaches the last line, the height is 0 and the call
    // returns -1.
    if (op == PAT_OP_DUPLICATE) {
        y1 = sy2;
        y2 = p->lines;
    }
    bool project = op == PAT_OP_REMAP && scope == PAT_SCOPE_PROJECT;
    if (op == PAT_OP_REMAP && scope == PAT_SCOPE_PATTERN) x1 = 0, y1 = 0, x2 = p->tracks, y2 = p->lines;
    int X = int(x1), Y = int(y1), W = int(std::max<int64_t>(x2 - x1, 0)), H = int(std::max<int64_t>(y2 - y1, 0));
    // A project-wide remap does not depend on the region, so an empty one is accepted for it
    // alone.
    if (!project && (W == 0 || H == 0)) return -1;

    if (op == PAT_OP_COPY) return save_clipboard(p, X, Y, W, H, main_win) ? 0 : -1;
    if (op == PAT_OP_COPY_TO_BRUSH) {
        piano_get_brush_from_pat(main_win, 1, 1, slot, X, Y, W, H, 1);
        piano_get_brush_from_pat(main_win, 0, 1, slot, X, Y, W, H, 1);
        return 0;
    }
    if (op == PAT_OP_REMAP) {
        // To 0xFFFF would read as "any module" when the action is undone.
        uint32_t v = uint32_t(value);
        value = int32_t(pat_remap_value((v & 0xFFFF) == PAT_REMAP_ALL ? -1 : int(v & 0xFFFF), int(v >> 16)));
    }
    // Whole turns change nothing, so they are dropped and the sign kept: with 4 lines, 6 becomes 2
    // and -5 becomes -1.
    if (op == PAT_OP_SHIFT && H > 0) value %= H;
    undo_action a;
    if (create_pat_op_action(&a, slot, (op & 0xFF) | (scope & 0xFF) << 8, value, op == PAT_OP_DUPLICATE ? sy1 : 0, X,
                             Y, W, H, main_win))
        return -1;
    uint8_t* out = static_cast<uint8_t*>(a.data) + ZINTRA_REGION_HEAD;
    auto put = [&](int i, int k, const zintra_pattern_event& ev) {
        zintra_pattern_event_pack(ev, out + (size_t(k) * size_t(W) + size_t(i)) * ZINTRA_EVENT_BYTES);
    };
    switch (op) {
    case PAT_OP_CUT: {
        // Without the clipboard the cut events would be lost.
        if (!save_clipboard(p, X, Y, W, H, main_win)) {
            // The action has not reached the undo system yet, so its block must be freed here.
            tmem_free(a.data);
            return -1;
        }
        break;
    }
    case PAT_OP_PASTE:
    case PAT_OP_PASTE_MIX:
        for (int k = 0; k < H; k++)
            for (int i = 0; i < W; i++) {
                // The clipboard is indexed by its own width `ct`, not by W, which may have been
                // clipped; using W would skew every line after the first.
                const zintra_pattern_event& c = clip[size_t(k) * size_t(ct) + size_t(i)];
                put(i, k, op == PAT_OP_PASTE ? c : mix(c, *zintra_cell(p, Y + k, X + i)));
            }
        break;
    case PAT_OP_DUPLICATE: {
        int sh = sy2 - sy1;
        for (int k = 0; k < H; k++) {
            int src = sy1 + (sh > 0 ? k % sh : 0);
            for (int i = 0; i < W; i++) put(i, k, *zintra_cell(p, src, X + i));
        }
        break;
    }
    case PAT_OP_PLACE_EVENLY: place_evenly(p, out, X, Y, W, H, e->speed); break;
    case PAT_OP_SHIFT:
        // The block takes the rotated lines; the pattern keeps its own until
        // the action is performed.
        for (int k = 0; k < H; k++)
            for (int i = 0; i < W; i++) put(i, k, *zintra_cell(p, Y + k, X + i));
        // `zintra_pattern_shift_track` rotates the pattern itself, so the originals are saved in
        // the block first and exchanged back afterwards.
        if (value)
            for (int i = 0; i < W; i++) zintra_pattern_shift_track(slot, X + i, Y, H, value, 0, e);
        for (int k = 0; k < H; k++)
            for (int i = 0; i < W; i++) {
                uint8_t* q = out + (size_t(k) * size_t(W) + size_t(i)) * ZINTRA_EVENT_BYTES;
                // At this point the cell is rotated and the block holds the original. `kept` saves
                // the rotated event while the original goes back, otherwise one of the two would
                // be lost.
                zintra_pattern_event kept = *zintra_cell(p, Y + k, X + i);
                *zintra_cell(p, Y + k, X + i) = zintra_pattern_event_unpack(q);
                zintra_pattern_event_pack(kept, q);
            }
        break;
    case PAT_OP_INTERP_XXYY:
    case PAT_OP_INTERP_VV: {
        std::vector<zintra_pattern_event> v(size_t(W) * size_t(H));
        // The result goes to a scratch array and is packed only after success; on failure the
        // unused block is freed.
        if (pat_interpolate(main_win, v, X, Y, W, H, 0, 0, 1, op == PAT_OP_INTERP_XXYY ? 128 : 2, 0, 1, 0, 0, 0) < 0) {
            tmem_free(a.data);
            return -1;
        }
        for (int k = 0; k < H; k++)
            for (int i = 0; i < W; i++) put(i, k, v[size_t(k) * size_t(W) + size_t(i)]);
        break;
    }
    default: break;  // 8, 11, 14 work in place; the cut's block stays empty
    }
    return add_and_close(e, &a);
}

// Tells which event fields are in use anywhere in the rectangle, one bit per field. The rectangle
// is clipped to the pattern, and an empty one or an unusable slot gives 0. The value counts as two
// fields: 0x0100 sets XX alone, 0x0105 sets XX and YY.
uint32_t pat_fields_mask_in_rect(int slot, int x, int y, int width, int height, zintra_engine* e) {
    zintra_pattern* p = usable_pattern(e, slot);
    if (!p) return 0;
    int64_t x0 = std::clamp<int64_t>(x, 0, p->tracks), x1 = std::clamp<int64_t>(int64_t(x) + width, 0, p->tracks);
    int64_t y0 = std::clamp<int64_t>(y, 0, p->lines), y1 = std::clamp<int64_t>(int64_t(y) + height, 0, p->lines);
    uint32_t mask = 0;
    for (int64_t l = y0; l < y1; l++)
        for (int64_t t = x0; t < x1; t++) {
            const zintra_pattern_event& ev = *zintra_cell(p, int(l), int(t));
            if (ev.note) mask |= 1u << PAT_FIELD_NOTE;
            if (ev.velocity) mask |= 1u << PAT_FIELD_VEL;
            if (ev.module) mask |= 1u << PAT_FIELD_MOD;
            if (ev.ctl) mask |= 1u << PAT_FIELD_CTL;
            if (ev.effect) mask |= 1u << PAT_FIELD_EFF;
            if (ev.value >= 256) mask |= 1u << PAT_FIELD_XX;
            if (ev.value & 0xFF) mask |= 1u << PAT_FIELD_YY;
        }
    return mask;
}

// ------------------------------------------- cyclic shift and transpose

namespace {

constexpr int WT_CLOSE = 10;

struct shift_button {
    const char* name;
    int icon;
};
// The names are data as well as captions: `shift_apply_handler` reads the line count and direction
// from them.
constexpr shift_button k_shift_buttons[] = {{"-2", 29}, {"-1", 27}, {"1", 28}, {"2", 30}};
// The sign is required, since `transp_apply_handler` skips the first character: "+12" gives 12,
// but "12" would give 2.
constexpr const char* k_transp_buttons[] = {"-12", "-1", "+1", "+12"};

void redraw_body(pat_shift_transp_data* s) {
    auto* b = s && s->main ? static_cast<pat_body_data*>(s->main->pat_body) : nullptr;
    if (b && b->win) draw_window(b->win, b->win->wm);
}

// Places Close and the four amount buttons from left to right. `x` always includes the gap after
// the last button, so its final value is the inner width: with interval 4, a Close of 50 and shift
// buttons of 20 it runs 4, 58, then 154.
void build(pat_shift_transp_data* s, bool shift, window_manager* wm) {
    int iv = wm->interval;
    const char* close = wm_get_text(WT_CLOSE);
    int x = iv;
    int w = button_width_for_text(close, s->win->font, 0, wm);
    s->close = new_bottom_button(s->win, close, x, w, shift_transp_close_handler, s, wm);
    x += w + iv;
    for (int i = 0; i < 4; i++) {
        if (shift) {
            // Icon and repeat flag apply to the next button created, so both must be set before
            // `new_bottom_button`.
            set_button_icon(k_shift_buttons[i].icon, s->main_win);
            wm->next.button_flags = BUTTON_AUTO_REPEAT;
            window* bt = new_bottom_button(s->win, k_shift_buttons[i].name, x, wm->control_size, shift_apply_handler,
                                           s, wm);
            (void)bt;
            x += wm->control_size + iv;
        } else {
            const char* name = k_transp_buttons[i];
            w = button_width_for_text(name, s->win->font, 0, wm);
            new_bottom_button(s->win, name, x, w, transp_apply_handler, s, wm);
            x += w + iv;
        }
    }
    s->inner_xsize = x;
    s->inner_ysize = iv + wm->text_ysize + iv;
}

int shift_transp_handler(window_event* ev, window_manager* wm, bool shift) {
    // Answered before `win->data` is read, because this query supplies the size of that data.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(pat_shift_transp_data));
    window* win = ev->target;
    auto* s = win ? static_cast<pat_shift_transp_data*>(win->data) : nullptr;
    if (!s) return 0;
    switch (ev->type) {
    case EV_INIT:
        s->win = win;
        s->main_win = static_cast<window*>(win->host_data);
        s->main = check_zintra_win(s->main_win, shift ? "shift_handler" : "transp_handler");
        if (s->main) build(s, shift, wm);
        return 0;
    case EV_DRAW: draw_window_fill(win, wm); return 1;
    case EV_SHOW: resize_decorated_window(win, s->inner_xsize, s->inner_ysize); return 0;
    case EV_SCREEN_RESIZE:
        if (win->visible) resize_decorated_window(win, s->inner_xsize, s->inner_ysize);
        return 0;
    case EV_KEY_DOWN:
        if (ev->key != KEY_ESCAPE) return 0;
        // Escape and the Close button both send this event, so closing is done in one place.
        send_event(win, EV_CLOSE_REQUEST, wm);
        return 1;
    case EV_CLOSE_REQUEST:
        set_focus_window(wm->root, wm);
        // Hides the decorated frame when there is one, not just its inner window. The window is
        // kept, so its data stays valid for the next showing. Regions are recalculated before the
        // redraw.
        set_window_hidden(win->parent ? win->parent : win);
        recalc_regions(wm);
        draw_window(wm->root, wm);
        return 1;
    // Swallows the remaining pointer events; this relies on their constants being contiguous from
    // `EV_POINTER_DOWN` to `EV_POINTER2_MOVE`.
    default: return ev->type >= EV_POINTER_DOWN && ev->type <= EV_POINTER2_MOVE;
    }
}

}  // namespace

int shift_handler(window_event* ev, window_manager* wm) { return shift_transp_handler(ev, wm, true); }
int transp_handler(window_event* ev, window_manager* wm) { return shift_transp_handler(ev, wm, false); }

int shift_apply_handler(void* user_data, window* button, window_manager*) {
    auto* s = static_cast<pat_shift_transp_data*>(user_data);
    if (!s || !button || !button->name) return 0;
    const char* name = button->name;
    const char* digits = name;
    while (*digits && (*digits < '0' || *digits > '9')) digits++;
    int n = string_to_int(digits);
    // The digits are parsed without the sign, which is then applied: "-2" is read as 2 and becomes
    // -2.
    if (std::strchr(name, '-')) n = -n;
    operation_with_selection(s->main_win, PAT_OP_SHIFT, n, PAT_SCOPE_SELECTION);
    redraw_body(s);
    return 0;
}

int transp_apply_handler(void* user_data, window* button, window_manager*) {
    auto* s = static_cast<pat_shift_transp_data*>(user_data);
    if (!s || !button || !button->name || !button->name[0]) return 0;
    const char* name = button->name;
    int n = string_to_int(name + 1);
    if (name[0] == '-') n = -n;
    operation_with_selection(s->main_win, PAT_OP_TRANSPOSE, n, PAT_SCOPE_SELECTION);
    redraw_body(s);
    return 0;
}

int shift_transp_close_handler(void* user_data, window*, window_manager* wm) {
    auto* s = static_cast<pat_shift_transp_data*>(user_data);
    if (s && s->win) send_event(s->win, EV_CLOSE_REQUEST, wm);
    return 0;
}

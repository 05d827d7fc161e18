// Patterns, the pattern table, clones, icons and the play order.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <queue>
#include <utility>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "synth/project/zintra.h"

namespace {

constexpr int k_slot_step = 16;
constexpr uint32_t k_max_slots = 1u << 20;

// Marks a slot reserved for a clone while a project is read.
zintra_pattern g_clone_placeholder{};

bool valid_slot(int slot, const zintra_engine* e) { return e && slot >= 0 && slot < e->slot_count; }

// Grows both arrays with zeroed slots: 16 for a new table, then doubling,
// so that an import making thousands of patterns copies the table a few
// times rather than once per 16 patterns.  The count stays a multiple of 16.
bool grow_table(zintra_engine* e) {
    const uint32_t old = uint32_t(std::max(e->slot_count, 0));
    if (old >= k_max_slots) return false;
    const uint32_t n = old ? old * 2 : k_slot_step;
    void* p = tmem_resize2(e->patterns, n * sizeof(zintra_pattern*));
    if (!p) return false;
    e->patterns = static_cast<zintra_pattern**>(p);
    void* i = tmem_resize2(e->infos, n * sizeof(zintra_pattern_info));
    if (!i) return false;
    e->infos = static_cast<zintra_pattern_info*>(i);
    std::memset(static_cast<void*>(e->patterns + old), 0, (n - old) * sizeof(zintra_pattern*));
    std::memset(static_cast<void*>(e->infos + old), 0, (n - old) * sizeof(zintra_pattern_info));
    e->slot_count = int32_t(n);
    return true;
}

// Bytes of a data block of tracks x lines events; 0 outside the limits.
uint32_t data_bytes(int tracks, int lines) {
    if (tracks < 1 || tracks > ZINTRA_TRACKS || lines < 1 || lines > ZINTRA_MAX_LINES) return 0;
    return uint32_t(uint64_t(tracks) * uint64_t(lines) * sizeof(zintra_pattern_event));
}

zintra_pattern_event* new_data(int tracks, int lines, const char* tag) {
    uint32_t bytes = data_bytes(tracks, lines);
    if (!bytes) return nullptr;
    auto* d = static_cast<zintra_pattern_event*>(tmem_new(bytes, tag));
    if (d) std::memset(static_cast<void*>(d), 0, bytes);
    return d;
}

void free_record(zintra_pattern* p, zintra_engine* e) {
    tmem_free(p->data);
    tmem_free(p->name);
    if (!(zintra_flags(e) & ZINTRA_NO_UI) && p->atlas_slot >= 0 && e->atlas_slots &&
        uint32_t(p->atlas_slot) < tmem_get_size(e->atlas_slots)) {
        e->atlas_slots[p->atlas_slot] = 0;
        e->atlas_hint = std::min(e->atlas_hint, uint32_t(p->atlas_slot));
    }
    tmem_free(p);
}

// A slot became empty: the search for a free slot starts at it at the latest.
void slot_emptied(int slot, zintra_engine* e) { e->free_hint = std::clamp(slot, 0, e->free_hint); }

// Frees a slot's own record and empties every slot that shares it.
void drop_record(int slot, zintra_engine* e) {
    zintra_pattern* p = e->patterns[slot];
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] == p) {
            e->patterns[i] = nullptr;
            slot_emptied(i, e);
        }
    free_record(p, e);
}

int row_of(int y) { return (y + 16) / 32; }

// A fresh id: 0 is never given, so that 0 can stand for none where an id
// is kept.
uint32_t take_id(zintra_engine* e) {
    if (e->next_id == 0) e->next_id++;
    return e->next_id++;
}

// Moves the slots from `from` on `by` places (negative: down) keeping
// clone parents and the current pattern in step.
void fix_refs(int at, int by, zintra_engine* e) {
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & ZINTRA_INFO_CLONE) && e->infos[i].parent >= at)
            e->infos[i].parent += by;
    if (!(zintra_flags(e) & ZINTRA_NO_UI) && e->cur_pattern >= at) e->cur_pattern += by;
}

std::atomic<uint64_t> g_layout_stamps{0};

}  // namespace

void zintra_patterns_changed(zintra_engine* e) {
    if (e) e->layout_stamp = g_layout_stamps.fetch_add(1, std::memory_order_relaxed) + 1;
}

zintra_pattern_extent zintra_get_pattern_extent(zintra_engine* e) {
    if (!e) return {};
    if (e->layout_stamp != 0 && e->extent_stamp == e->layout_stamp) return e->extent;
    zintra_pattern_extent x{};
    for (int i = 0; i < e->slot_count; i++) {
        const zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[i];
        x.min_x = std::min<int64_t>(x.min_x, in.x);
        x.min_y = std::min<int64_t>(x.min_y, in.y);
        x.max_x = std::max(x.max_x, zintra_end_line(in, p));
        x.max_y = std::max<int64_t>(x.max_y, int64_t(in.y) + p->height);
    }
    e->extent = x;
    e->extent_stamp = e->layout_stamp;
    return x;
}

void zintra_pattern_event_pack(const zintra_pattern_event& ev, uint8_t* out) {
    out[0] = ev.note;
    out[1] = ev.velocity;
    tbytes_put_le16(out + 2, ev.module);
    out[4] = ev.effect;
    out[5] = ev.ctl;
    tbytes_put_le16(out + 6, ev.value);
}

zintra_pattern_event zintra_pattern_event_unpack(const uint8_t* in) {
    zintra_pattern_event ev{};
    ev.note = in[0];
    ev.velocity = in[1];
    ev.module = uint16_t(tbytes_get_le16(in + 2));
    ev.effect = in[4];
    ev.ctl = in[5];
    ev.value = uint16_t(tbytes_get_le16(in + 6));
    return ev;
}

zintra_pattern* zintra_get_pattern(int slot, const zintra_engine* e) {
    if (!valid_slot(slot, e)) return nullptr;
    zintra_pattern* p = e->patterns[slot];
    return p == &g_clone_placeholder ? nullptr : p;
}

void zintra_reset_track_states(zintra_pattern_state* s) {
    if (!s) return;
    for (zintra_track_state& t : s->tracks) {
        t.slide_speed = 1024;
        t.flags = 0;
        t.velocity_slide = 0;
        t.vib_depth = 0;
    }
    s->sounding = 0;
    for (int16_t& m : s->track_modules) m = -1;
}

int zintra_get_free_pattern_num(zintra_engine* e) {
    if (!e) return -1;
    // The slots below the hint hold patterns; the slot found stays the
    // hint until it is filled (the caller may leave it empty).
    for (int i = std::clamp(e->free_hint, 0, std::max(e->slot_count, 0)); i < e->slot_count; i++)
        if (!e->patterns[i]) {
            e->free_hint = i;
            return i;
        }
    e->free_hint = std::max(e->slot_count, 0);
    int first = e->slot_count;
    return grow_table(e) ? first : -1;
}

void zintra_new_pattern_with_num(int slot, int lines, int tracks, int x, int y, uint32_t seed, zintra_engine* e) {
    if (!e || slot < 0) return;
    while (slot >= e->slot_count)
        if (!grow_table(e)) return;
    // Shapes outside 1..32 tracks and 1..1048576 lines are refused, so a
    // size never wraps and no play state is indexed past its tracks.
    auto* p = static_cast<zintra_pattern*>(tmem_new(sizeof(zintra_pattern), "zintra_new_pattern_with_num"));
    zintra_pattern_event* d = new_data(tracks, lines, "zintra_new_pattern_with_num");
    if (!p || !d) {
        tmem_free(p);
        tmem_free(d);
        return;
    }
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->data = d;
    p->tracks = p->alloc_tracks = tracks;
    p->lines = p->alloc_lines = lines;
    p->height = 32;
    p->id = take_id(e);
    zintra_generate_pattern_icon(p->icon, seed);
    p->atlas_slot = -1;
    p->bg[0] = p->bg[1] = p->bg[2] = 255;
    e->patterns[slot] = p;
    zintra_pattern_info& in = e->infos[slot];
    in.flags = 0;
    in.x = x;
    in.y = y;
    in.state = 0;
    zintra_patterns_changed(e);
}

int zintra_new_pattern(int lines, int tracks, int x, int y, uint32_t seed, zintra_engine* e) {
    int slot = zintra_get_free_pattern_num(e);
    if (slot < 0) return -1;
    zintra_new_pattern_with_num(slot, lines, tracks, x, y, seed, e);
    return e->patterns[slot] ? slot : -1;
}

void zintra_remove_pattern(int slot, zintra_engine* e) {
    if (!valid_slot(slot, e) || !e->patterns[slot]) return;
    zintra_patterns_changed(e);
    if (e->patterns[slot] == &g_clone_placeholder || (e->infos[slot].flags & ZINTRA_INFO_CLONE)) {
        e->patterns[slot] = nullptr;
        slot_emptied(slot, e);
        return;
    }
    drop_record(slot, e);
}

void zintra_remove_patterns(const int32_t* slots, int n, zintra_engine* e) {
    if (!e || !slots || n <= 0) return;
    // The records to free (each once), then one pass empties every slot
    // that holds one of them: their clones.
    std::vector<zintra_pattern*> records;
    for (int i = 0; i < n; i++) {
        const int slot = slots[i];
        if (!valid_slot(slot, e) || !e->patterns[slot]) continue;
        zintra_pattern* p = e->patterns[slot];
        e->patterns[slot] = nullptr;
        slot_emptied(slot, e);
        if (p != &g_clone_placeholder && !(e->infos[slot].flags & ZINTRA_INFO_CLONE)) records.push_back(p);
    }
    zintra_patterns_changed(e);
    if (records.empty()) return;
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && std::binary_search(records.begin(), records.end(), e->patterns[i])) {
            e->patterns[i] = nullptr;
            slot_emptied(i, e);
        }
    for (zintra_pattern* p : records) free_record(p, e);
}

void zintra_set_pattern_name(int slot, const char* name, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p) return;
    tmem_free(p->name);
    p->name = name ? tmem_strdup(name) : nullptr;
}

void zintra_set_pattern_flags(int slot, uint32_t pat_bits, uint32_t info_bits, uint8_t set, zintra_engine* e) {
    if (!valid_slot(slot, e)) return;
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (set) {
        if (p) p->flags |= pat_bits;
        e->infos[slot].flags |= info_bits;
    } else {
        if (p) p->flags &= ~pat_bits;
        e->infos[slot].flags &= ~info_bits;
    }
}

void zintra_update_pattern_solo_state(zintra_engine* e) {
    if (!e) return;
    uint8_t solo = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (zintra_get_pattern(i, e) && (e->infos[i].flags & ZINTRA_INFO_SOLO)) solo = 1;
    e->solo_present = solo;
}

void zintra_make_clone(int slot, int parent, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    zintra_pattern* src = zintra_get_pattern(parent, e);
    if (!p || !src || src == p || (e->infos[slot].flags & ZINTRA_INFO_CLONE)) return;
    drop_record(slot, e);
    e->patterns[slot] = src;
    e->infos[slot].flags |= ZINTRA_INFO_CLONE;
    e->infos[slot].parent = parent;
    zintra_patterns_changed(e);
}

int zintra_clone_pattern(int slot, int x, int y, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p) return -1;
    int source = slot;
    if (e->infos[slot].flags & ZINTRA_INFO_CLONE)
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i] == p && !(e->infos[i].flags & ZINTRA_INFO_CLONE)) source = i;
    int n = zintra_get_free_pattern_num(e);
    if (n < 0) return -1;
    e->patterns[n] = p;
    zintra_pattern_info& in = e->infos[n];
    in.flags = (e->infos[slot].flags & (ZINTRA_INFO_MUTED | ZINTRA_INFO_SOLO)) | ZINTRA_INFO_CLONE;
    in.x = x;
    in.y = y;
    in.state = 0;
    in.parent = source;
    zintra_patterns_changed(e);
    return n;
}

void zintra_detach_clone(int slot, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p || !(e->infos[slot].flags & ZINTRA_INFO_CLONE)) return;
    auto* c = static_cast<zintra_pattern*>(tmem_clone(p));
    if (!c) return;
    c->data = static_cast<zintra_pattern_event*>(tmem_clone(p->data));
    c->name = p->name ? tmem_strdup(p->name) : nullptr;
    if (!c->data) {
        tmem_free(c->name);
        tmem_free(c);
        return;
    }
    c->atlas_slot = -1;
    c->id = take_id(e);
    e->infos[slot].flags &= ~ZINTRA_INFO_CLONE;
    e->patterns[slot] = c;
    zintra_patterns_changed(e);
}

void zintra_set_pattern_id(int slot, uint32_t id, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p || id == 0 || (e->infos[slot].flags & ZINTRA_INFO_CLONE)) return;
    p->id = id;
    // The ids the counter has given lie behind it (it only counts up): one
    // ahead of it must not be given again.
    if (int32_t(id - e->next_id) >= 0) e->next_id = id + 1;
}

int zintra_new_clone_slot(int parent, int x, int y, zintra_engine* e) {
    int slot = zintra_get_free_pattern_num(e);
    if (slot < 0) return -1;
    e->patterns[slot] = &g_clone_placeholder;
    e->infos[slot] = zintra_pattern_info{};
    e->infos[slot].parent = parent;
    e->infos[slot].x = x;
    e->infos[slot].y = y;
    zintra_patterns_changed(e);
    return slot;
}

int zintra_find_pattern_by_name(const char* name, zintra_engine* e) {
    if (!e || !name) return -1;
    for (int i = 0; i < e->slot_count; i++) {
        zintra_pattern* p = zintra_get_pattern(i, e);
        if (p && p->name && std::strcmp(p->name, name) == 0) return i;
    }
    return -1;
}

// ------------------------------------------------------------------ icons

int zintra_get_free_icon_number(zintra_engine* e) {
    if (!e || (zintra_flags(e) & ZINTRA_NO_UI) || !e->owner) return 0;
    if (!e->atlas) {
        window_manager* wm = zintra_owner_wm(e);
        if (!wm || !zintra_atlas.make) return 0;
        wm_image* a = zintra_atlas.make(256, 16, wm);
        e->atlas_slots = static_cast<uint8_t*>(tmem_resize2(nullptr, 16));
        if (!a || !zintra_atlas.pixels(a, nullptr, nullptr) || !e->atlas_slots) {
            if (a) zintra_atlas.remove(a);
            tmem_free(e->atlas_slots);
            e->atlas_slots = nullptr;
            return 0;
        }
        e->atlas = a;
        e->atlas_hint = 0;
    }
    // The cells below the hint are taken.
    uint32_t cells = tmem_get_size(e->atlas_slots);
    for (uint32_t i = e->atlas_hint; i < cells; i++)
        if (!e->atlas_slots[i]) {
            e->atlas_slots[i] = 1;
            e->atlas_hint = i + 1;
            return int(i);
        }
    e->atlas_hint = cells;
    void* sl = tmem_resize2(e->atlas_slots, cells * 2);
    if (!sl) return 0;
    e->atlas_slots = static_cast<uint8_t*>(sl);
    // Twice the rows; the old image goes, its pixels copied (new rows clear).
    int ysize = 0;
    zintra_atlas.pixels(e->atlas, nullptr, &ysize);
    wm_image* grown = zintra_atlas.resize(e->atlas, 256, ysize * 2);
    if (!grown) return 0;
    e->atlas = grown;
    e->atlas_slots[cells] = 1;
    e->atlas_hint = cells + 1;
    return int(cells);
}

void zintra_draw_pattern_icon(int slot, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p || (zintra_flags(e) & ZINTRA_NO_UI) || !e->owner) return;
    if (p->atlas_slot < 0) p->atlas_slot = zintra_get_free_icon_number(e);
    if (!e->atlas || p->atlas_slot < 0) return;
    int xsize = 0, ysize = 0;
    uint8_t* px = zintra_atlas.pixels(e->atlas, &xsize, &ysize);
    int cx = 16 * (p->atlas_slot % 16), cy = 16 * (p->atlas_slot / 16);
    if (!px || cy + 16 > ysize) return;
    for (int r = 0; r < 16; r++)
        for (int b = 0; b < 16; b++)
            px[(cy + r) * xsize + cx + b] = (p->icon[r] & (0x8000 >> b)) ? 255 : 0;
}

void zintra_generate_pattern_icon(uint16_t* icon, uint32_t seed) {
    if (!icon) return;
    uint32_t s = seed;
    int mode = pseudo_random(&s);
    uint16_t prev = 0;
    for (int i = 0; i < 16; i++) {
        uint16_t row = uint16_t(pseudo_random(&s) * 233);
        if ((mode & 0x10) && i > 0 && (pseudo_random(&s) & 1)) {
            if (mode & 0x2)
                row = uint16_t(prev + 2);
            else if (mode & 0x4)
                row = uint16_t(prev * 2);
            else if (mode & 0x8)
                row = uint16_t(prev >> 1);
        }
        for (int k = 0; k < 8; k++) {
            if (row & (1u << k))
                row |= uint16_t(1u << (15 - k));
            else
                row &= uint16_t(~(1u << (15 - k)));
        }
        icon[i] = row;
        prev = row;
    }
    if (mode & 0x1)
        for (int i = 0; i < 8; i++) icon[8 + i] = icon[7 - i];
}

// ------------------------------------------------------------- reshaping

void zintra_pattern_resize(int slot, int tracks, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p || tracks < 1 || tracks > ZINTRA_TRACKS) return;
    if (p->alloc_tracks < tracks) {
        uint32_t bytes = data_bytes(tracks, p->alloc_lines);
        // Not cleared on growth: every cell is written below.
        auto* d = static_cast<zintra_pattern_event*>(tmem_resize(p->data, bytes));
        if (!d) return;
        // Each line moves to its wider place, last line first (a line's new
        // place never reaches an earlier line's old one); the new tracks clear.
        const size_t old_tracks = size_t(p->alloc_tracks), added = size_t(tracks) - old_tracks;
        for (int l = p->alloc_lines - 1; l >= 0; l--) {
            zintra_pattern_event* row = d + size_t(l) * size_t(tracks);
            std::memmove(row, d + size_t(l) * old_tracks, old_tracks * sizeof *d);
            std::memset(static_cast<void*>(row + old_tracks), 0, added * sizeof *d);
        }
        p->data = d;
        p->alloc_tracks = tracks;
    }
    p->tracks = tracks;
}

int zintra_pattern_set_number_of_lines(int slot, int lines, uint8_t stretch, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    // A count below 1 would reach the stretch's divisions.
    if (!p || lines < 1 || lines > ZINTRA_MAX_LINES) return -1;
    if (p->alloc_lines < lines) {
        uint32_t bytes = data_bytes(p->alloc_tracks, lines);
        void* d = bytes ? tmem_resize2(p->data, bytes) : nullptr;
        if (!d) {
            tlog_printf("zintra_pattern_set_number_of_lines(): memory realloc (%d,%d) error\n", lines, int(bytes));
            return -1;
        }
        p->data = static_cast<zintra_pattern_event*>(d);
        p->alloc_lines = lines;
    }
    int old = p->lines;
    int at = p->alloc_tracks;
    if (stretch && old >= 1) {
        if (lines > old && lines / old >= 2) {
            int n = lines / old;
            for (int d = lines - n; d >= 0; d -= n)
                for (int t = 0; t < at; t++) {
                    *zintra_cell(p, d, t) = *zintra_cell(p, d / n, t);
                    for (int k = 1; k < n; k++) *zintra_cell(p, d + k, t) = zintra_pattern_event{};
                }
        } else if (lines < old && old / lines >= 2) {
            int n = old / lines;
            for (int d = 0; d < lines; d++)
                for (int t = 0; t < at; t++) *zintra_cell(p, d, t) = *zintra_cell(p, d * n, t);
            for (int d = lines; d < old; d++)
                for (int t = 0; t < at; t++) *zintra_cell(p, d, t) = zintra_pattern_event{};
        }
    }
    p->lines = lines;
    zintra_patterns_changed(e);
    return 0;
}

bool zintra_reserve_pattern_slots(int slots, zintra_engine* e) {
    if (!e || slots < 0 || uint32_t(slots) > k_max_slots) return false;
    while (e->slot_count < slots)
        if (!grow_table(e)) return false;
    return true;
}

int zintra_pattern_shift_track(int slot, int track, int first, int count, int shift, int wrap, zintra_engine* e) {
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p || track < 0 || track >= p->tracks || shift == 0) return -1;
    if (count == 0) count = p->lines;
    if (first < 0) {
        count += first;
        first = 0;
    }
    if (first + count > p->lines) count = p->lines - first;
    if (count < 1) return -1;
    if (wrap > 0 && first + wrap > p->lines) wrap = p->lines - first;  // the kept lines stay inside the pattern
    while (shift < 0) shift += count;
    if (shift == 0) return 0;
    while (shift > 0) {
        int n = std::min(shift, 16);
        int end = wrap > 0 ? first + wrap : first + count;
        if (n > end - first) n = end - first;
        if (n <= 0) break;
        zintra_pattern_event kept[16];
        for (int i = 0; i < n; i++) kept[i] = *zintra_cell(p, end - n + i, track);
        for (int l = first + count - n - 1; l >= first; l--) *zintra_cell(p, l + n, track) = *zintra_cell(p, l, track);
        for (int i = 0; i < n; i++) *zintra_cell(p, first + i, track) = kept[i];
        shift -= n;
    }
    return 0;
}

// ------------------------------------------------------------ play order

int zintra_max_pattern_overlap(zintra_engine* e) {
    if (!e) return 0;
    int lanes[ZINTRA_MAX_STATES];
    std::fill(std::begin(lanes), std::end(lanes), -1);
    int active = 0, high = 0, used = 0;
    for (int k = 0; k < e->play_order_len; k++) {
        int s = e->play_order[k];
        int x = e->infos[s].x;
        for (int l = 0; l < ZINTRA_MAX_STATES; l++)
            if (lanes[l] < 0) {
                lanes[l] = s;
                used = std::max(used, l + 1);
                active++;
                break;
            }
        for (int l = 0; l < used; l++) {
            int o = lanes[l];
            if (o >= 0 && zintra_end_line(e->infos[o], e->patterns[o]) <= x) {
                lanes[l] = -1;
                active--;
            }
        }
        high = std::max(high, active);
        while (used > 0 && lanes[used - 1] < 0) used--;
    }
    return high;
}

bool zintra_find_crowd(const zintra_engine* e, zintra_crowd* out) {
    if (!e || !out) return false;
    // Starts and ends from line 0, where the song starts.
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int i = 0; i < e->slot_count; i++) {
        const zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        const int64_t end = zintra_end_line(e->infos[i], p);
        if (end > 0) spans.emplace_back(std::max<int64_t>(e->infos[i].x, 0), end);
    }
    if (spans.size() <= size_t(ZINTRA_MAX_STATES)) return false;
    std::sort(spans.begin(), spans.end());
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> ends;
    for (size_t k = 0; k < spans.size();) {
        const int64_t x = spans[k].first;
        while (!ends.empty() && ends.top() <= x) ends.pop();
        for (; k < spans.size() && spans[k].first == x; k++) ends.push(spans[k].second);
        if (ends.size() > size_t(ZINTRA_MAX_STATES)) {
            out->line = int32_t(x);
            out->count = int32_t(std::min<size_t>(ends.size(), INT32_MAX));
            return true;
        }
    }
    return false;
}

namespace {

// The slots of the patterns in play order (by first line, the shorter one
// first at one line, then by slot) into `order`, which has room for every slot; its
// length.  `lines` gets the line after the last pattern's end.
int build_play_order(const zintra_engine* e, int32_t* order, int32_t* lines) {
    int len = 0;
    int64_t end = 0;
    for (int i = 0; i < e->slot_count; i++) {
        zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p) continue;
        order[len++] = i;
        end = std::max(end, zintra_end_line(e->infos[i], p));
    }
    *lines = zintra_song_lines(end);
    // Ties go by slot, so that no stable sort (which may allocate) is
    // needed: the sound thread sorts on a jump.
    std::sort(order, order + len, [e](int a, int b) {
        const int64_t xa = e->infos[a].x, xb = e->infos[b].x;
        const int la = e->patterns[a]->lines, lb = e->patterns[b]->lines;
        return xa < xb || (xa == xb && (la < lb || (la == lb && a < b)));
    });
    return len;
}

// Engines that keep play states on demand get as many as the play order
// needs (up to ZINTRA_MAX_STATES).
void grow_states(zintra_engine* e) {
    uint32_t flags = zintra_flags(e);
    if (!(flags & ZINTRA_STATES_ON_DEMAND)) return;
    int need = 0;
    if (flags & ZINTRA_OPT_SUPERTRACKS) {
        for (int k = 0; k < e->play_order_len; k++) need = std::max(need, row_of(e->infos[e->play_order[k]].y) + 1);
    } else {
        need = zintra_max_pattern_overlap(e);
    }
    need = std::min(need, ZINTRA_MAX_STATES);
    if (need <= e->state_count) return;
    void* s = tmem_resize2(e->states, uint32_t(need) * sizeof(zintra_pattern_state));
    if (!s) return;
    e->states = static_cast<zintra_pattern_state*>(s);
    for (int i = e->state_count; i < need; i++) {
        new (&e->states[i]) zintra_pattern_state();
        zintra_reset_track_states(&e->states[i]);
    }
    e->state_count = need;
}

bool overlap(int a, int b, const zintra_engine* e) {
    const zintra_pattern_info &x = e->infos[a], &y = e->infos[b];
    return x.x < zintra_end_line(y, e->patterns[b]) && y.x < zintra_end_line(x, e->patterns[a]);
}

// The lanes free for a pattern that starts at line x: those whose last
// pattern has ended and that no sounding pattern holds past x.
int free_lanes(const int* lanes, int count, int x, const int32_t* pinned, const zintra_engine* e) {
    int n = 0;
    for (int l = 0; l < count; l++) {
        const int o = lanes[l], p = pinned ? pinned[l] : -1;
        n += (o < 0 || zintra_end_line(e->infos[o], e->patterns[o]) <= x) &&
             (p < 0 || zintra_end_line(e->infos[p], e->patterns[p]) <= x);
    }
    return n;
}

// Which of the patterns that start together get the `room` lanes left when
// there are more of them: the upper rows of the timeline first, then the
// play order.  The last key chosen (row y, index in the play order); a
// pattern is chosen when its key is at most that one.  A bounded heap on
// the stack: the sound thread sorts on a jump.
std::pair<int32_t, int32_t> last_chosen(const zintra_engine* e, int first, int end, int room,
                                        const int32_t* pinned) {
    std::pair<int32_t, int32_t> best[ZINTRA_MAX_STATES];
    int n = 0;
    for (int k = first; k < end && room > 0; k++) {
        const int s = e->play_order[k];
        if (pinned && pinned[std::clamp(e->infos[s].state, 0, ZINTRA_MAX_STATES - 1)] == s) continue;
        const std::pair<int32_t, int32_t> key{e->infos[s].y, k};
        if (n < room) {
            best[n++] = key;
            std::push_heap(best, best + n);
        } else if (key < best[0]) {
            std::pop_heap(best, best + n);
            best[n - 1] = key;
            std::push_heap(best, best + n);
        }
    }
    return n ? best[0] : std::pair<int32_t, int32_t>{INT32_MIN, -1};
}

// A play state for every pattern of the play order: its row with
// supertracks, else the first state free when it starts.  `pinned` (per
// state the slot of a pattern sounding on it, or -1; null when nothing
// sounds) keeps those patterns on their states, and no pattern that
// overlaps one of them in time gets its state; a sounding pattern keeps its
// sounding tracks too.  A pattern that finds every state taken gets none
// (-1) and is not played: it never takes a state from one that sounds.
void assign_states(zintra_engine* e, const int32_t* pinned) {
    if (e->play_order_len == 0 || e->state_count == 0) return;
    const bool super = zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS;
    const int count = std::min(e->state_count, ZINTRA_MAX_STATES);
    int lanes[ZINTRA_MAX_STATES];
    std::fill(lanes, lanes + count, -1);
    int group_end = 0;  // the patterns from k to here start at one line
    std::pair<int32_t, int32_t> chosen{INT32_MAX, INT32_MAX};
    for (int k = 0; k < e->play_order_len; k++) {
        int s = e->play_order[k];
        zintra_pattern_info& in = e->infos[s];
        if (!pinned) in.sounding = 0;
        if (super) {
            in.state = std::clamp(row_of(in.y), 0, count - 1);
            continue;
        }
        const int held = std::clamp(in.state, 0, count - 1);
        const bool kept = pinned && pinned[held] == s;
        if (k >= group_end) {
            group_end = k + 1;
            while (group_end < e->play_order_len && e->infos[e->play_order[group_end]].x == in.x) group_end++;
            const int room = free_lanes(lanes, count, in.x, pinned, e);
            int want = 0;
            for (int j = k; j < group_end && want <= room; j++) {
                const int o = e->play_order[j];
                want += !(pinned && pinned[std::clamp(e->infos[o].state, 0, count - 1)] == o);
            }
            chosen = want <= room ? std::pair<int32_t, int32_t>{INT32_MAX, INT32_MAX}
                                  : last_chosen(e, k, group_end, room, pinned);
        }
        int lane = -1;
        if (kept) {
            lane = held;
        } else if (std::pair<int32_t, int32_t>{in.y, k} <= chosen) {
            for (int l = 0; l < count && lane < 0; l++) {
                int o = lanes[l];
                if (o >= 0 && zintra_end_line(e->infos[o], e->patterns[o]) > in.x) continue;
                if (pinned && pinned[l] >= 0 && overlap(pinned[l], s, e)) continue;
                lane = l;
            }
        }
        in.state = lane;
        if (lane >= 0) lanes[lane] = s;
    }
}

}  // namespace

void zintra_sort_patterns(zintra_engine* e) {
    if (!e || (zintra_flags(e) & ZINTRA_NO_SORT)) return;
    e->project_lines = 0;
    e->play_order_len = 0;
    if (e->patterns && e->slot_count > 0) {
        if (!e->play_order || tmem_get_size(e->play_order) < uint32_t(e->slot_count) * 4) {
            void* o = tmem_resize2(e->play_order, uint32_t(e->slot_count + 32) * 4);
            if (!o) return;
            e->play_order = static_cast<int32_t*>(o);
        }
        e->play_order_len = build_play_order(e, e->play_order, &e->project_lines);
    }
    grow_states(e);
    assign_states(e, nullptr);
}

// ------------------------------------------------- patterns while playing

struct zintra_patterns_aside {
    zintra_engine* table;  // bare engine record: the copy's arrays, count and ids
    int32_t live_count;    // the engine's slot count when the copy was taken
    std::vector<int32_t> added;    // slots free in the engine that the copy fills
    std::vector<int32_t> changed;  // slots of the copy to install: marked and added
    bool installed;
    // Built by prepare, installed under the lock; afterwards they hold what
    // the installation replaced, to free.
    int32_t* order;
    int32_t order_len, lines;
    zintra_pattern** patterns;
    zintra_pattern_info* infos;
    uint8_t solo;  // a pattern of the new table is solo
    // The slots that sounded when the new table was copied (-1 ends): the
    // render may have changed what it keeps of them since.
    int32_t sounded[ZINTRA_MAX_STATES + 1];
    // The play states and positions of the new order, worked out by prepare
    // for the line and the sounding patterns (with their states) it saw;
    // the install uses them while the render is still there.
    bool planned;
    int32_t seen_line, seen_states;
    int32_t seen_state[ZINTRA_MAX_STATES];  // of the slots in `sounded`
    int32_t positions[ZINTRA_MAX_STATES];
    int32_t position_count, cursor;
};

namespace {

// Patterns are only added to free slots: a slot that was free and holds a
// pattern in the copy is new.
void added_slots(zintra_patterns_aside* a, const zintra_engine* e) {
    const zintra_engine* t = a->table;
    a->added.clear();
    for (int s = 0; s < t->slot_count; s++)
        if (t->patterns[s] && (s >= a->live_count || !e->patterns[s])) a->added.push_back(s);
}

// The slots of the patterns that sound, into `out` (-1 ends); under the
// sound lock.
void sounding_slots(const zintra_engine* e, int32_t* out) {
    const int count = std::min(e->state_count, ZINTRA_MAX_STATES);
    int n = 0;
    for (int i = 0; i < count; i++) {
        const int idx = e->positions[i];
        if (idx < 0 || idx >= e->play_order_len) break;
        const int s = e->play_order[idx];
        if (s >= 0 && s < e->slot_count) out[n++] = s;
    }
    out[n] = -1;
}

// What the render keeps of the patterns in `slots` (-1 ends), from the
// engine's table into `to`; under the sound lock.
void take_sounding(const int32_t* slots, const zintra_engine* e, zintra_pattern_info* to, bool states = true) {
    for (; *slots >= 0; slots++) {
        if (states) to[*slots].state = e->infos[*slots].state;
        to[*slots].sounding = e->infos[*slots].sounding;
    }
}

// The render writes the play state and sounding tracks of the patterns it
// plays (and every play state on a jump): the info table is copied in runs
// under the sound lock, none of which holds it long.
void copy_infos(zintra_pattern_info* to, zintra_engine* e, size_t n) {
    constexpr size_t run = 1024;
    for (size_t from = 0; from < n; from += run) {
        const size_t bytes = std::min(run, n - from) * sizeof *to;
        std::memset(static_cast<void*>(to + from), 0, bytes);  // its pages are touched outside the lock
        zintra_sound_lock lock(e);
        std::memcpy(static_cast<void*>(to + from), e->infos + from, bytes);
    }
}

// Of the patterns that sounded (`slots`, -1 ends, on `states`), those
// that sound on in the new table: their slots into `held` (the count is
// returned) and, per play state, the first of them into `pinned` (-1 for
// none).  At rest the order is the one the last position set built, and
// edits since may have removed a pattern it holds (an undo of a new
// pattern) or filled its slot anew (this install): neither sounds.
int held_patterns(const int32_t* slots, const int32_t* states, const zintra_patterns_aside* a,
                  zintra_pattern* const* pats, int count, int32_t* pinned, int32_t* held) {
    std::fill(pinned, pinned + ZINTRA_MAX_STATES, -1);
    int n = 0;
    for (int i = 0; slots[i] >= 0 && count > 0; i++) {
        const int s = slots[i];
        if (!pats[s] || std::find(a->added.begin(), a->added.end(), s) != a->added.end()) continue;
        held[n++] = s;
        int32_t& pin = pinned[std::clamp(states[i], 0, count - 1)];
        if (pin < 0) pin = s;
    }
    return n;
}

// The held patterns sound at their places in the new order (into `out`;
// the count is returned); the next ones start from the line after `line`
// (*cursor: the last that starts by then).
int place_positions(const int32_t* order, int len, const zintra_pattern_info* infos, int line, int room,
                    const int32_t* held, int n, int32_t* out, int32_t* cursor) {
    int k = 0;
    *cursor = -1;
    for (int idx = 0; idx < len; idx++) {
        const int s = order[idx];
        const int x = infos[s].x;
        if (x > line + 1) break;  // a sounding pattern starts at the next line at the latest
        if (x <= line) *cursor = idx;
        if (k < room && std::find(held, held + n, s) != held + n) out[k++] = idx;
    }
    return k;
}

// Gives the new table its play states and positions outside the sound
// lock, for the line and the sounding patterns prepare saw: the copy's
// record stands in for the engine while the states are given out.
void plan_states(zintra_patterns_aside* a, const zintra_engine* e) {
    const int count = std::min(a->seen_states, ZINTRA_MAX_STATES);
    if (count <= 0) return;
    int32_t pinned[ZINTRA_MAX_STATES], held[ZINTRA_MAX_STATES];
    const int n = held_patterns(a->sounded, a->seen_state, a, a->patterns, count, pinned, held);
    for (int i = 0; a->sounded[i] >= 0; i++) a->infos[a->sounded[i]].state = a->seen_state[i];
    zintra_engine* v = a->table;
    const uint32_t flags = zintra_flags(v);
    zintra_pattern** pats = v->patterns;
    zintra_pattern_info* infos = v->infos;
    int32_t* order = v->play_order;
    const int32_t order_len = v->play_order_len, states = v->state_count;
    v->flags.store(flags | (zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS), std::memory_order_relaxed);
    v->patterns = a->patterns;
    v->infos = a->infos;
    v->play_order = a->order;
    v->play_order_len = a->order_len;
    v->state_count = a->seen_states;
    assign_states(v, pinned);
    v->flags.store(flags, std::memory_order_relaxed);
    v->patterns = pats;
    v->infos = infos;
    v->play_order = order;
    v->play_order_len = order_len;
    v->state_count = states;
    a->position_count =
        place_positions(a->order, a->order_len, a->infos, a->seen_line, count, held, n, a->positions, &a->cursor);
    a->planned = true;
}

}  // namespace

zintra_patterns_aside* zintra_patterns_aside_new(zintra_engine* e) {
    if (!e) return nullptr;
    void* block = tmem_new(sizeof(zintra_patterns_aside), "zintra_patterns_aside_new");
    void* record = tmem_new(sizeof(zintra_engine), "zintra_patterns_aside_new");
    const uint32_t n = uint32_t(std::max(e->slot_count, 0));
    auto* pats = n ? static_cast<zintra_pattern**>(tmem_new(n * sizeof(zintra_pattern*), "zintra_patterns_aside_new"))
                   : nullptr;
    auto* infos = n ? static_cast<zintra_pattern_info*>(
                          tmem_new(n * sizeof(zintra_pattern_info), "zintra_patterns_aside_new"))
                    : nullptr;
    if (!block || !record || (n && (!pats || !infos))) {
        tmem_free(block);
        tmem_free(record);
        tmem_free(pats);
        tmem_free(infos);
        return nullptr;
    }
    auto* a = new (block) zintra_patterns_aside{};
    zintra_engine* t = new (record) zintra_engine();
    t->flags.store(ZINTRA_NO_UI | ZINTRA_NO_SORT, std::memory_order_relaxed);
    t->next_id = e->next_id;
    t->slot_count = int32_t(n);
    t->patterns = pats;
    t->infos = infos;
    a->table = t;
    a->live_count = int32_t(n);
    if (n) {
        std::memcpy(static_cast<void*>(pats), e->patterns, n * sizeof(zintra_pattern*));
        copy_infos(infos, e, n);
    }
    return a;
}

zintra_engine* zintra_patterns_aside_table(zintra_patterns_aside* a) { return a ? a->table : nullptr; }

void zintra_patterns_aside_mark(int slot, zintra_patterns_aside* a) {
    if (a && slot >= 0 && slot < a->live_count) a->changed.push_back(slot);
}

bool zintra_patterns_aside_prepare(zintra_patterns_aside* a, zintra_engine* e) {
    if (!a || !e) return false;
    const zintra_engine* t = a->table;
    added_slots(a, e);
    a->changed.insert(a->changed.end(), a->added.begin(), a->added.end());
    a->solo = 0;
    for (int i = 0; i < t->slot_count && !a->solo; i++)
        a->solo = zintra_get_pattern(i, t) && (t->infos[i].flags & ZINTRA_INFO_SOLO);
    a->sounded[0] = -1;
    a->planned = false;
    {
        // The new table is made whole here, outside the sound lock; the
        // install takes again only what the render keeps of the patterns
        // that sound.
        const uint32_t n = uint32_t(std::max(t->slot_count, 1));
        a->patterns = static_cast<zintra_pattern**>(tmem_znew(n * sizeof(zintra_pattern*)));
        a->infos = static_cast<zintra_pattern_info*>(tmem_znew(n * sizeof(zintra_pattern_info)));
        if (!a->patterns || !a->infos) return false;
        const size_t old = size_t(std::max(e->slot_count, 0));
        if (old) {
            std::memcpy(static_cast<void*>(a->patterns), e->patterns, old * sizeof(zintra_pattern*));
            copy_infos(a->infos, e, old);
        }
        // The copy's marked and added slots.  Only the patterns that sound
        // have sounding tracks: the install takes theirs again.
        for (int32_t s : a->changed) {
            a->patterns[s] = t->patterns[s];
            a->infos[s] = t->infos[s];
        }
        for (uint32_t i = 0; i < n; i++) a->infos[i].sounding = 0;
        zintra_sound_lock lock(e);
        sounding_slots(e, a->sounded);
        a->seen_line = e->line.load(std::memory_order_relaxed);
        a->seen_states = e->state_count;
        for (int i = 0; a->sounded[i] >= 0; i++) a->seen_state[i] = e->infos[a->sounded[i]].state;
    }
    if (!(zintra_flags(e) & ZINTRA_NO_SORT) && t->slot_count > 0) {
        a->order = static_cast<int32_t*>(tmem_new(uint32_t(t->slot_count + 32) * 4, "zintra_patterns_aside_prepare"));
        if (!a->order) return false;
        a->order_len = build_play_order(t, a->order, &a->lines);
        if (!(zintra_flags(e) & ZINTRA_STATES_ON_DEMAND)) plan_states(a, e);
    }
    return true;
}

void zintra_patterns_aside_install(zintra_patterns_aside* a, zintra_engine* e) {
    if (!a || !e) return;
    const zintra_engine* t = a->table;
    // A pattern that sounds keeps what the render keeps of it (its play
    // state too, unless the plan of the states still holds: the same
    // patterns sound at the same line).
    int32_t now[ZINTRA_MAX_STATES + 1];
    sounding_slots(e, now);
    bool plan = a->planned && a->seen_line == e->line.load(std::memory_order_relaxed) &&
                a->seen_states == e->state_count;
    for (int i = 0; plan && (now[i] >= 0 || a->sounded[i] >= 0); i++)
        plan = now[i] == a->sounded[i] && e->infos[now[i]].state == a->seen_state[i];
    take_sounding(now, e, a->infos, !plan);
    std::swap(e->patterns, a->patterns);
    std::swap(e->infos, a->infos);
    e->slot_count = t->slot_count;
    e->next_id = t->next_id;
    a->installed = true;
    e->free_hint = 0;
    zintra_patterns_changed(e);
    e->solo_present = a->solo;
    if (!a->order) return;
    if (plan) {
        std::swap(e->play_order, a->order);
        e->play_order_len = a->order_len;
        e->project_lines = a->lines;
        std::copy(a->positions, a->positions + a->position_count, e->positions);
        if (a->position_count < ZINTRA_MAX_STATES) e->positions[a->position_count] = -1;
        e->next_cursor = a->cursor;
        return;
    }
    // The plan no longer holds: the states and positions are worked out
    // here, under the lock.
    int32_t states[ZINTRA_MAX_STATES];
    for (int i = 0; now[i] >= 0; i++) states[i] = e->infos[now[i]].state;
    int32_t pinned[ZINTRA_MAX_STATES], held[ZINTRA_MAX_STATES];
    const int n = held_patterns(now, states, a, e->patterns, std::min(e->state_count, ZINTRA_MAX_STATES), pinned, held);
    std::swap(e->play_order, a->order);
    e->play_order_len = a->order_len;
    e->project_lines = a->lines;
    grow_states(e);  // only engines that keep play states on demand (inner projects)
    assign_states(e, pinned);
    const int k = place_positions(e->play_order, e->play_order_len, e->infos, e->line.load(std::memory_order_relaxed),
                                  std::min(e->state_count, ZINTRA_MAX_STATES), held, n, e->positions, &e->next_cursor);
    if (k < ZINTRA_MAX_STATES) e->positions[k] = -1;
}

void zintra_patterns_aside_free(zintra_patterns_aside* a, zintra_engine* e) {
    if (!a) return;
    zintra_engine* t = a->table;
    if (!e) {
    } else if (a->installed) {
        for (int32_t s : a->added)
            if (!(e->infos[s].flags & ZINTRA_INFO_CLONE)) zintra_draw_pattern_icon(s, e);
        zintra_update_icon_atlas(e);
    } else {
        // Never installed: what the copy added goes with it.
        added_slots(a, e);
        zintra_remove_patterns(a->added.data(), int(a->added.size()), t);
    }
    tmem_free(a->order);
    tmem_free(a->patterns);
    tmem_free(a->infos);
    tmem_free(t->patterns);
    tmem_free(t->infos);
    zintra_pattern_index_free(t);
    tmem_free(t);
    a->~zintra_patterns_aside();
    tmem_free(a);
}

void zintra_move_patterns_playing(const int32_t* slots, int n, int64_t dx, int64_t dy, zintra_engine* e) {
    zintra_patterns_aside* a = zintra_patterns_aside_new(e);
    if (!a) return;
    zintra_engine* t = a->table;
    auto moved = [](int32_t v, int64_t by) {
        return int32_t(std::clamp<int64_t>(v + by, INT32_MIN, INT32_MAX));
    };
    for (int i = 0; i < n; i++) {
        const int s = slots[i];
        if (!zintra_get_pattern(s, t)) continue;
        t->infos[s].x = zintra_start_in_range(int64_t(t->infos[s].x) + dx, zintra_get_pattern(s, t)->lines);
        t->infos[s].y = moved(t->infos[s].y, dy);
        zintra_patterns_aside_mark(s, a);
    }
    if (zintra_patterns_aside_prepare(a, e)) {
        zintra_sound_lock lock(e);
        zintra_patterns_aside_install(a, e);
    }
    zintra_patterns_aside_free(a, e);
}

// -------------------------------------------------------- slot runs

namespace {

// Runs of slots in the terms of a gap list: (position, length) pairs, each
// position in the table without the runs before it.  `from` is each run's
// first slot in the table with the runs (position plus the lengths before
// it), `before` the lengths before it.
struct slot_runs {
    std::vector<int32_t> pos, len;
    std::vector<int64_t> from, before;
    void add(int32_t p, int32_t l) {
        const int64_t b = before.empty() ? 0 : before.back() + len.back();
        pos.push_back(p);
        len.push_back(l);
        before.push_back(b);
        from.push_back(p + b);
    }
    size_t size() const { return pos.size(); }
    // A slot number of the table without the runs (a clone's parent, the
    // current pattern) in the table with them: raised by the runs at or
    // below it, as inserting the runs one after the other raises it.
    // `limit` counts only the first runs.
    int64_t raised(int64_t slot, size_t limit) const {
        size_t k = size_t(std::upper_bound(pos.begin(), pos.end(), slot) - pos.begin());
        k = std::min(k, limit);
        return k == 0 ? slot : slot + before[k - 1] + len[k - 1];
    }
    // The other way: a slot of the table with the runs lowered by the runs
    // wholly below it.
    int64_t lowered(int64_t slot) const {
        size_t k = 0, hi = size();
        while (k < hi) {  // the runs that end at or before the slot
            size_t mid = (k + hi) / 2;
            if (from[mid] + len[mid] <= slot)
                k = mid + 1;
            else
                hi = mid;
        }
        return k == 0 ? slot : slot - (before[k - 1] + len[k - 1]);
    }
};

// Every clone's parent and the current pattern follow the slots' move.
template <class Moved>
void keep_in_step(zintra_engine* e, Moved moved) {
    auto to = [&moved](int32_t slot) { return int32_t(std::clamp<int64_t>(moved(slot), INT32_MIN, INT32_MAX)); };
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & ZINTRA_INFO_CLONE)) e->infos[i].parent = to(e->infos[i].parent);
    if (!(zintra_flags(e) & ZINTRA_NO_UI)) e->cur_pattern = to(e->cur_pattern);
}

}  // namespace

int32_t* zintra_optimize_patterns_and_save_holes(uint32_t* bytes, zintra_engine* e) {
    if (!e) return nullptr;
    if (bytes) *bytes = 0;
    // Every run of empty slots that a pattern follows closes; the empty
    // slots at the end of the table stay.
    slot_runs runs;
    int empty = 0;
    for (int i = 0; i < e->slot_count; i++) {
        if (!e->patterns[i]) {
            empty++;
            continue;
        }
        if (empty) runs.add(int32_t(i - empty - (runs.size() ? runs.before.back() + runs.len.back() : 0)), empty);
        empty = 0;
    }
    int32_t* list = nullptr;
    if (bytes) {
        // Without its list no run closes: what the list would reopen stays.
        const uint32_t need = uint32_t(runs.size() * 8);
        list = static_cast<int32_t*>(tmem_new(std::max<uint32_t>(need, 16 * 8), "zintra_optimize_patterns_and_save_holes"));
        if (!list) return nullptr;
        for (size_t k = 0; k < runs.size(); k++) {
            list[2 * k] = runs.pos[k];
            list[2 * k + 1] = runs.len[k];
        }
        *bytes = need;
    }
    if (!runs.size()) return list;
    // Every slot outside the runs moves down by the runs below it; the top
    // slots empty (their info stays).
    size_t r = 0;
    int64_t closed = 0;
    for (int i = 0; i < e->slot_count; i++) {
        if (r < runs.size() && i >= runs.from[r] + runs.len[r]) closed += runs.len[r++];
        if (r < runs.size() && i >= runs.from[r]) continue;  // inside run r
        if (closed) {
            e->patterns[i - closed] = e->patterns[i];
            e->infos[i - closed] = e->infos[i];
        }
    }
    for (int64_t i = e->slot_count - closed; i < e->slot_count; i++) e->patterns[i] = nullptr;
    keep_in_step(e, [&runs](int64_t slot) { return runs.lowered(slot); });
    e->free_hint = 0;
    zintra_patterns_changed(e);
    return list;
}

void zintra_compact_patterns(zintra_engine* e) { zintra_optimize_patterns_and_save_holes(nullptr, e); }

namespace {

// Inserting the runs one after the other: each moves the slots from its
// place on up by its length (the top ones fall off).  Any list.
void insert_slots_one_by_one(uint32_t bytes, const int32_t* runs, zintra_engine* e) {
    int offset = 0;
    for (uint32_t r = 0; r + 8 <= bytes; r += 8) {
        int pos = runs[r / 4], len = runs[r / 4 + 1];
        int index = pos + offset;
        offset += len;
        if (len <= 0 || index < 0 || index >= e->slot_count) continue;
        for (int s = e->slot_count - 1; s >= index + len; s--) {
            e->patterns[s] = e->patterns[s - len];
            e->infos[s] = e->infos[s - len];
        }
        for (int s = index; s < std::min(index + len, e->slot_count); s++) e->patterns[s] = nullptr;
        fix_refs(index, len, e);
    }
}

}  // namespace

void zintra_insert_pattern_slots(uint32_t bytes, const int32_t* list, zintra_engine* e) {
    if (!e || !list || bytes < 8) return;
    zintra_patterns_changed(e);
    e->free_hint = 0;
    // A list as zintra_optimize_patterns_and_save_holes makes them (runs in
    // rising order inside the table) is put back in one pass; the same
    // result as one run after the other.
    slot_runs runs;
    int64_t last_end = 0;
    for (uint32_t r = 0; r + 8 <= bytes; r += 8) {
        const int32_t pos = list[r / 4], len = list[r / 4 + 1];
        const int64_t from = int64_t(pos) + (runs.size() ? runs.before.back() + runs.len.back() : 0);
        if (len <= 0 || from < last_end || from >= e->slot_count || pos < 0) {
            insert_slots_one_by_one(bytes, list, e);
            return;
        }
        runs.add(pos, len);
        last_end = from + len;
    }
    // From the top down, each slot takes the slot its runs below moved up
    // to it; a slot inside a run empties and keeps the info of the slot
    // that lay there when its run was put in.
    const size_t n = runs.size();
    size_t r = n;
    for (int64_t s = int64_t(e->slot_count) - 1; s >= runs.from[0]; s--) {
        while (r > 0 && runs.from[r - 1] > s) r--;
        const size_t j = r - 1;  // the last run starting at or below s
        if (s < runs.from[j] + runs.len[j]) {
            const int64_t src = s - runs.before[j];
            zintra_pattern_info in = e->infos[src];
            if (e->patterns[src] && (in.flags & ZINTRA_INFO_CLONE))
                in.parent = int32_t(std::clamp<int64_t>(runs.raised(in.parent, j), INT32_MIN, INT32_MAX));
            e->patterns[s] = nullptr;
            e->infos[s] = in;
        } else {
            const int64_t src = s - runs.before[j] - runs.len[j];
            e->patterns[s] = e->patterns[src];
            e->infos[s] = e->infos[src];
        }
    }
    keep_in_step(e, [&runs, n](int64_t slot) { return runs.raised(slot, n); });
}

int32_t* zintra_save_get_pat_remap_table(zintra_engine* e, uint32_t flags) {
    if (!e || !(flags & 4)) return nullptr;
    int last = -1;
    for (int i = 0; i < e->slot_count; i++)
        if (zintra_get_pattern(i, e)) last = i;
    auto* t = static_cast<int32_t*>(tmem_resize2(nullptr, uint32_t(last + 1 > 0 ? last + 1 : 1) * 4));
    if (!t) return nullptr;
    int n = 0;
    for (int i = 0; i <= last; i++)
        if (zintra_get_pattern(i, e) && (!(flags & 1) || (e->infos[i].flags & 0x80000000u))) t[i] = n++;
    return t;
}

void zintra_print_patterns(zintra_engine* e) {
    if (!e) return;
    for (int i = 0; i < e->slot_count; i++) {
        std::printf("%03d x:%04d y:%04d ", i, e->infos[i].x, e->infos[i].y);
        if (!e->patterns[i])
            std::printf("EMPTY ");
        else if (e->infos[i].flags & ZINTRA_INFO_CLONE)
            std::printf("CLONE (parent %d) ", e->infos[i].parent);
        std::printf("\n");
    }
}

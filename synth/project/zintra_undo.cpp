// The project's undo actions: one handler applies every action forwards
// (first application and redo) or backwards (undo) and keeps in the action
// what it needs to go the other way.  Snapshots of modules and projects go
// through the module and project file formats in memory files; snapshots of
// patterns use the layout of zintra_undo.h.  The data blocks never leave
// memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"

namespace {

constexpr uint32_t k_msb_bits = TEMBRA_MUTE | TEMBRA_SOLO | TEMBRA_BYPASS;
constexpr int k_ok = 0, k_fail = 1, k_reset = UNDO_ERR_RESET;
constexpr int k_silent = -1;  // success without the interface half

struct act {
    zintra_engine* e;
    undo_action* a;
    bool fwd;    // forwards (first application or redo)
    bool first;  // the first application, inside undo_add_action
    undo_manager* m;
};

void lock(zintra_engine* e) { zintra_call_sound_ctl(e, ZINTRA_SOUND_LOCK); }
void unlock(zintra_engine* e) { zintra_call_sound_ctl(e, ZINTRA_SOUND_UNLOCK); }
void stop(zintra_engine* e) {
    if (e->playing.load()) zintra_stop(e);
}

void clear_highlight(zintra_engine* e) {
    for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SELECTED;
}
void highlight(int slot, zintra_engine* e) {
    if (slot >= 0 && slot < e->slot_count && e->patterns[slot]) e->infos[slot].flags |= ZINTRA_INFO_SELECTED;
}
void select_module(int slot, zintra_engine* e) {
    if (tembra_module* m = tembra_get_module(slot, e->net)) tembra_change_flags(m, TEMBRA_SELECTED, 0);
}

uint32_t block_words(const void* b) { return b ? tmem_get_size(b) / 4 : 0; }
int32_t* words(void* b) { return static_cast<int32_t*>(b); }

void* block_of(const std::vector<uint8_t>& v) {
    void* b = tmem_new(uint32_t(v.empty() ? 1 : v.size()), "zintra_action_handler");
    if (b && !v.empty()) std::memcpy(b, v.data(), v.size());
    return b;
}

void put32(std::vector<uint8_t>& v, uint32_t x) {
    uint8_t w[4];
    tbytes_put_le32(w, x);
    v.insert(v.end(), w, w + 4);
}

// ------------------------------------------------------------ memory files

// A module image: the module file of one slot, in memory.
void* save_module_image(int slot, uint32_t flags, zintra_engine* e) {
    return tfs_write_in_memory_with(nullptr, 0, [&](int fd) {
        if (zintra_save_module_to_fd(slot, fd, flags, e, nullptr) == 0) return 0;
        tlog_printf("Can't save module to FD\n");
        return 1;
    });
}

// Loads the module file at `offset` of a block; returns the slot or -1.
int load_module_image(const void* block, uint32_t offset, int slot, int x, int y, int layer, uint32_t flags,
                      zintra_engine* e, int* next_offset = nullptr) {
    if (!block || offset >= tmem_get_size(block)) return -1;
    int fd = tfs_open_in_memory(nullptr, const_cast<void*>(block), 0);
    if (!fd) {
        tlog_printf("tfs_open_in_memory() error\n");
        return -1;
    }
    tfs_seek(fd, offset, SEEK_SET);
    // The module reader expects its magic at the start of the file it reads:
    // it reads from the current position.
    int r = zintra_load_module_from_fd(slot, x, y, layer, fd, flags, e);
    if (next_offset) *next_offset = int(tfs_tell(fd));
    tfs_close(fd);
    return r;
}

// ----------------------------------------------------------- pattern edits

zintra_pattern_event event_of_words(int32_t lo, int32_t hi) {
    uint8_t b[8];
    tbytes_put_le32(b, uint32_t(lo));
    tbytes_put_le32(b + 4, uint32_t(hi));
    return zintra_pattern_event_unpack(b);
}
void words_of_event(const zintra_pattern_event& ev, int32_t* lo, int32_t* hi) {
    uint8_t b[8];
    zintra_pattern_event_pack(ev, b);
    *lo = int32_t(tbytes_get_le32(b));
    *hi = int32_t(tbytes_get_le32(b + 4));
}
// The event kept by the single-event edits: bytes 0..3 in p2, 4..7 in p3.
void swap_with_words(zintra_pattern_event* cell, undo_action* a) {
    int32_t& lo = a->p2;
    int32_t& hi = a->p3;
    zintra_pattern_event kept = *cell;
    *cell = event_of_words(lo, hi);
    words_of_event(kept, &lo, &hi);
}

int32_t cursor(int t, int f, int l) { return int32_t(uint32_t(t) | uint32_t(f) << 8 | uint32_t(l) << 12); }

// The pattern an edit names (p0), its cursor (p1) and its line count.
struct pat_ctx {
    int slot;
    zintra_pattern* p;
    int t, f, l, L;
};

bool cursor_inside(const pat_ctx& pc) { return pc.t < pc.p->alloc_tracks && pc.l < pc.L; }

int pat_event(act& c, const pat_ctx& pc) {
    if (!cursor_inside(pc)) return k_fail;
    swap_with_words(zintra_cell(pc.p, pc.l, pc.t), c.a);
    return k_ok;
}

int pat_event_step(act& c, const pat_ctx& pc) {
    if (!cursor_inside(pc)) return k_fail;
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    int t = pc.t, l = pc.l, L = pc.L;
    const int step = int(uint32_t(a->p0) >> 24);  // the edit step, above the pattern slot
    if (c.fwd) {
        swap_with_words(zintra_cell(p, l, t), a);
        l += step;
        if (l >= L && step > 0) l %= L;
    } else {
        l -= step;
        while (l < 0) l += L;
        swap_with_words(zintra_cell(p, l, t), a);
    }
    a->p1 = cursor(t, pc.f, l);
    return k_ok;
}

// Moves the events of track t from line `at` on one line down (the last
// falls off), or from line at + 1 on one line up (line at is overwritten).
void open_gap(zintra_pattern* p, int t, int at, int L) {
    for (int i = L - 1; i > at; i--) *zintra_cell(p, i, t) = *zintra_cell(p, i - 1, t);
}
void close_gap(zintra_pattern* p, int t, int at, int L) {
    for (int i = at; i < L - 1; i++) *zintra_cell(p, i, t) = *zintra_cell(p, i + 1, t);
}

int pat_insert(act& c, const pat_ctx& pc) {
    if (!cursor_inside(pc)) return k_fail;
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    int t = pc.t, f = pc.f, l = pc.l, L = pc.L;
    if (c.fwd) {
        words_of_event(*zintra_cell(p, L - 1, t), &a->p2, &a->p3);
        open_gap(p, t, l, L);
        *zintra_cell(p, l, t) = zintra_pattern_event{};
        a->p1 = cursor(t, f, l + 1 >= L ? 0 : l + 1);
    } else {
        int target = l > 0 ? l - 1 : L - 1;
        close_gap(p, t, target, L);
        *zintra_cell(p, L - 1, t) = event_of_words(a->p2, a->p3);
        a->p1 = cursor(t, f, target);
    }
    return k_ok;
}

int pat_backspace(act& c, const pat_ctx& pc) {
    if (!cursor_inside(pc)) return k_fail;
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    int t = pc.t, f = pc.f, l = pc.l, L = pc.L;
    if (c.fwd) {
        int from = l > 0 ? l - 1 : 0;
        words_of_event(*zintra_cell(p, from, t), &a->p2, &a->p3);
        close_gap(p, t, from, L);
        *zintra_cell(p, L - 1, t) = zintra_pattern_event{};
        a->p1 = cursor(t, f, l > 0 ? l - 1 : L - 1);
    } else {
        int T = l + 1 >= L ? 0 : l + 1;
        int target = T > 0 ? T - 1 : 0;
        open_gap(p, t, target, L);
        *zintra_cell(p, target, t) = event_of_words(a->p2, a->p3);
        a->p1 = cursor(t, f, T);
    }
    return k_ok;
}

// ---------------------------------------------------------- region block

struct region {
    int t0, t1, l0, l1;  // ends exclusive, clipped to the allocation
    int width, height;   // as stored
    int32_t value;
};

bool read_region(const void* block, const zintra_pattern* p, region* r) {
    if (!block || tmem_get_size(block) < ZINTRA_REGION_HEAD) return false;
    const auto* b = static_cast<const uint8_t*>(block);
    uint32_t w0 = tbytes_get_le32(b);
    r->t0 = int(w0 >> 16);
    r->t1 = int(w0 & 0xFFFF);
    r->l0 = int32_t(tbytes_get_le32(b + 4));
    r->l1 = int32_t(tbytes_get_le32(b + 8));
    r->value = int32_t(tbytes_get_le32(b + 12));
    if (r->t1 < r->t0 || r->l1 < r->l0 || r->l0 < 0) return false;
    r->width = r->t1 - r->t0;
    r->height = r->l1 - r->l0;
    r->t1 = std::min(r->t1, p->alloc_tracks);
    r->l1 = std::min(r->l1, p->alloc_lines);
    return true;
}

void swap_region(zintra_pattern* p, const region& r, void* block) {
    auto* b = static_cast<uint8_t*>(block) + ZINTRA_REGION_HEAD;
    uint64_t need = uint64_t(ZINTRA_REGION_HEAD) + uint64_t(r.width) * uint64_t(r.height) * ZINTRA_EVENT_BYTES;
    if (need > tmem_get_size(block)) return;
    for (int l = r.l0; l < r.l1; l++)
        for (int t = r.t0; t < r.t1; t++) {
            uint8_t* q = b + (size_t(l - r.l0) * size_t(r.width) + size_t(t - r.t0)) * ZINTRA_EVENT_BYTES;
            zintra_pattern_event kept = *zintra_cell(p, l, t);
            *zintra_cell(p, l, t) = zintra_pattern_event_unpack(q);
            zintra_pattern_event_pack(kept, q);
        }
}

// Moves a note 1..120 by d semitones, wrapping within 1..120.
uint8_t transpose(uint8_t n, int d) {
    if (n < 1 || n > 120) return n;
    int v = (int(n) - 1 + d % 120 + 120) % 120;
    return uint8_t(v + 1);
}

// Module-field replacement (ZINTRA_REGION_MODULE).  Every cell that the forwards
// step changes is recorded on the first application as (cell, old field)
// after a head word (slot | 0x80000000); backwards writes them back.
void replace_modules(zintra_pattern* p, int slot, int t0, int t1, int l0, int l1, uint32_t from, uint32_t to,
                     std::vector<uint8_t>* record) {
    bool head = false;
    for (int l = l0; l < l1; l++)
        for (int t = t0; t < t1; t++) {
            zintra_pattern_event* ev = zintra_cell(p, l, t);
            if (!ev->module || (from != 0xFFFF && ev->module != from + 1)) continue;
            uint16_t now = to == 0xFFFF ? 0 : uint16_t(to + 1);
            if (now == ev->module) continue;
            if (record) {
                if (!head) put32(*record, uint32_t(slot) | 0x80000000u);
                head = true;
                put32(*record, uint32_t(t + l * p->alloc_tracks));
                put32(*record, ev->module);
            }
            ev->module = now;
        }
}

int region_module_field(act& c, zintra_pattern* p, int slot, const region& r) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    // Variant 1 replaces in the whole project; p3 holds the module number
    // to replace (0xFFFF: any) and its replacement (0xFFFF: none).
    bool project = ((a->p2 >> 8) & 0xFF) == 1;
    uint32_t A = uint32_t(a->p3) & 0xFFFF, B = uint32_t(a->p3) >> 16;
    auto each = [&](auto fn) {
        if (!project) {
            fn(p, slot, r.t0, r.t1, r.l0, r.l1);
            return;
        }
        for (int s = 0; s < e->slot_count; s++) {
            zintra_pattern* q = zintra_get_pattern(s, e);
            if (q && !(e->infos[s].flags & ZINTRA_INFO_CLONE)) fn(q, s, 0, q->alloc_tracks, 0, q->lines);
        }
    };
    if (c.fwd) {
        std::vector<uint8_t> rec;
        each([&](zintra_pattern* q, int s, int t0, int t1, int l0, int l1) {
            replace_modules(q, s, t0, t1, l0, l1, A, B, c.first ? &rec : nullptr);
        });
        if (c.first) {
            std::vector<uint8_t> all(static_cast<uint8_t*>(a->data),
                                     static_cast<uint8_t*>(a->data) + ZINTRA_REGION_HEAD);
            all.insert(all.end(), rec.begin(), rec.end());
            void* nb = block_of(all);
            if (!nb) return k_fail;
            tmem_free(a->data);
            a->data = nb;
        }
        return k_ok;
    }
    const auto* b = static_cast<const uint8_t*>(a->data);
    uint32_t size = tmem_get_size(a->data);
    zintra_pattern* q = nullptr;
    for (uint32_t o = ZINTRA_REGION_HEAD; o + 4 <= size;) {
        uint32_t w = tbytes_get_le32(b + o);
        if (w & 0x80000000u) {
            q = zintra_get_pattern(int(w & 0x7FFFFFFF), e);
            o += 4;
            continue;
        }
        if (o + 8 > size) break;
        uint32_t value = tbytes_get_le32(b + o + 4);
        o += 8;
        if (q && uint64_t(w) < uint64_t(q->alloc_tracks) * uint64_t(q->alloc_lines)) q->data[w].module = uint16_t(value);
    }
    return k_ok;
}

int pattern_region(act& c, const pat_ctx& pc) {
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    region r{};
    if (!a->data || !read_region(a->data, p, &r)) return k_ok;  // an empty region
    const uint32_t operation = uint32_t(a->p2) & 0xFF;
    switch (operation) {
    case ZINTRA_REGION_CUT:
    case ZINTRA_REGION_PASTE:
    case ZINTRA_REGION_PASTE_EMPTY:
    case ZINTRA_REGION_INTERPOLATOR:
    case ZINTRA_REGION_REPEAT:
    case ZINTRA_REGION_SPREAD:
    case ZINTRA_REGION_SHIFT:
    case ZINTRA_REGION_CURVE1:
    case ZINTRA_REGION_CURVE2:
        swap_region(p, r, a->data);
        return k_ok;
    case ZINTRA_REGION_TRANSPOSE: {
        const int semitones = a->p3;
        int d = c.fwd ? semitones : -semitones;
        for (int l = r.l0; l < r.l1; l++)
            for (int t = r.t0; t < r.t1; t++) zintra_cell(p, l, t)->note = transpose(zintra_cell(p, l, t)->note, d);
        return k_ok;
    }
    case ZINTRA_REGION_MODULE: return region_module_field(c, p, pc.slot, r);
    case ZINTRA_REGION_REVERSE:
        if (r.l1 - r.l0 > 1)
            for (int i = r.l0, j = r.l1 - 1; i < j; i++, j--)
                for (int t = r.t0; t < r.t1; t++) std::swap(*zintra_cell(p, i, t), *zintra_cell(p, j, t));
        return k_ok;
    default: return k_ok;
    }
}

// Copies rows x cols events (rows of `stride` events in the pattern) into
// a new packed block.
void* pack_events(const zintra_pattern* p, int rows, int cols) {
    std::vector<uint8_t> v(size_t(rows) * size_t(cols) * ZINTRA_EVENT_BYTES);
    for (int l = 0; l < rows; l++)
        for (int t = 0; t < cols; t++)
            zintra_pattern_event_pack(p->data[size_t(l) * p->alloc_tracks + t],
                                      &v[(size_t(l) * cols + t) * ZINTRA_EVENT_BYTES]);
    return block_of(v);
}
void unpack_events(zintra_pattern* p, const void* block, int rows, int cols) {
    if (!block) return;
    const auto* b = static_cast<const uint8_t*>(block);
    uint64_t have = tmem_get_size(block) / ZINTRA_EVENT_BYTES;
    rows = std::min(rows, p->alloc_lines);
    for (int l = 0; l < rows; l++)
        for (int t = 0; t < cols && t < p->alloc_tracks; t++) {
            uint64_t i = uint64_t(l) * cols + t;
            if (i < have) p->data[size_t(l) * p->alloc_tracks + t] = zintra_pattern_event_unpack(b + i * ZINTRA_EVENT_BYTES);
        }
}

int pat_clear(act& c, const pat_ctx& pc) {
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    int32_t& tracks = a->p2;  // the shape of the kept events
    int32_t& lines = a->p3;
    if (c.fwd) {
        tmem_free(a->data);
        tracks = p->alloc_tracks;
        lines = p->alloc_lines;
        a->data = pack_events(p, p->alloc_lines, p->alloc_tracks);
        std::memset(static_cast<void*>(p->data), 0,
                    size_t(p->alloc_lines) * size_t(p->alloc_tracks) * sizeof(zintra_pattern_event));
        return a->data ? k_ok : k_fail;
    }
    unpack_events(p, a->data, lines, tracks);
    tmem_free(a->data);
    a->data = nullptr;
    return k_ok;
}

int pat_shrink(act& c, const pat_ctx& pc) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    int32_t& lines = a->p2;  // the shape of the kept events
    int32_t& tracks = a->p3;
    stop(e);
    if (c.fwd) {
        if (pc.L <= 1) return k_ok;
        tmem_free(a->data);
        lines = pc.L;
        tracks = p->alloc_tracks;
        a->data = pack_events(p, pc.L, p->alloc_tracks);
        zintra_pattern_set_number_of_lines(pc.slot, pc.L / 2, 1, e);
        return a->data ? k_ok : k_fail;
    }
    if (!a->data) return k_ok;
    if (zintra_pattern_set_number_of_lines(pc.slot, lines, 0, e) != 0) return k_fail;
    unpack_events(p, a->data, lines, tracks);
    tmem_free(a->data);
    a->data = nullptr;
    return k_ok;
}

// Doubling spreads the lines over twice as many, writing over the lines
// that a shorter shape hides in the allocation (a pattern shortened without
// stretching shows them again when it grows back): those are kept in the
// block, p2 lines from line p3 on, every allocated track, and the undo puts
// them back after halving.
int pat_expand(act& c, const pat_ctx& pc) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    int32_t& kept = a->p2;
    int32_t& from = a->p3;
    stop(e);
    if (c.fwd) {
        tmem_free(a->data);
        a->data = nullptr;
        from = pc.L;
        kept = int32_t(std::clamp<int64_t>(int64_t(p->alloc_lines) - pc.L, 0, pc.L));
        if (kept) {
            std::vector<uint8_t> v(size_t(kept) * size_t(p->alloc_tracks) * ZINTRA_EVENT_BYTES);
            for (int l = 0; l < kept; l++)
                for (int t = 0; t < p->alloc_tracks; t++)
                    zintra_pattern_event_pack(*zintra_cell(p, from + l, t),
                                              &v[(size_t(l) * size_t(p->alloc_tracks) + size_t(t)) * ZINTRA_EVENT_BYTES]);
            a->data = block_of(v);
            if (!a->data) return k_fail;
        }
        return zintra_pattern_set_number_of_lines(pc.slot, pc.L * 2, 1, e) == 0 ? k_ok : k_fail;
    }
    if (zintra_pattern_set_number_of_lines(pc.slot, std::max(pc.L / 2, 1), 1, e) != 0) return k_fail;
    if (a->data && kept > 0 && from >= 0) {
        const auto* b = static_cast<const uint8_t*>(a->data);
        const size_t have = tmem_get_size(a->data) / ZINTRA_EVENT_BYTES;
        for (int l = 0; l < kept && int64_t(from) + l < p->alloc_lines; l++)
            for (int t = 0; t < p->alloc_tracks; t++) {
                const size_t i = size_t(l) * size_t(p->alloc_tracks) + size_t(t);
                if (i < have) *zintra_cell(p, from + l, t) = zintra_pattern_event_unpack(b + i * ZINTRA_EVENT_BYTES);
            }
    }
    tmem_free(a->data);
    a->data = nullptr;
    return k_ok;
}

// A pattern made by an action gets the same id on every redo: clones
// pasted or merged later name their parent by it.  The first application
// keeps the id given; so does a redo that finds none kept (an action from
// before ids were kept).
void keep_id(const act& c, int slot, int32_t* kept) {
    if (c.first || *kept == 0) {
        if (const zintra_pattern* p = zintra_get_pattern(slot, c.e)) *kept = int32_t(p->id);
    } else {
        zintra_set_pattern_id(slot, uint32_t(*kept), c.e);
    }
}

int pat_slice(act& c, const pat_ctx& pc) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    const int32_t at = a->p2;  // the line the slice starts the new pattern at
    int32_t& made = a->p3;     // the new pattern's slot
    int32_t& id = a->p4;       // and its id, which a redo gives it again
    stop(e);
    if (c.fwd) {
        // A slice at line 0 would leave an empty pattern behind.
        if (at <= 0 || at >= pc.L) return k_fail;
        const zintra_pattern_info in = e->infos[pc.slot];
        int n = zintra_new_pattern(pc.L - at, p->tracks, in.x + at, in.y, 0, e);
        if (n < 0) return k_fail;
        p = zintra_get_pattern(pc.slot, e);  // the table may have moved
        zintra_pattern* q = zintra_get_pattern(n, e);
        if (p->name) q->name = tmem_strdup(p->name);
        q->flags = p->flags;
        q->height = p->height;
        std::memcpy(q->icon, p->icon, sizeof q->icon);
        std::memcpy(q->fg, p->fg, 3);
        std::memcpy(q->bg, p->bg, 3);
        zintra_draw_pattern_icon(n, e);
        for (int l = at; l < pc.L; l++)
            for (int t = 0; t < q->alloc_tracks && t < p->alloc_tracks; t++)
                *zintra_cell(q, l - at, t) = *zintra_cell(p, l, t);
        zintra_pattern_set_number_of_lines(pc.slot, at, 0, e);
        made = n;
        keep_id(c, n, &id);
        return k_ok;
    }
    if (zintra_pattern* q = zintra_get_pattern(made, e)) {
        zintra_pattern_set_number_of_lines(pc.slot, pc.L + q->lines, 0, e);
        zintra_remove_pattern(made, e);
    }
    return k_ok;
}

int pat_track(act& c, const pat_ctx& pc) {
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    const int track = a->p2;  // the track whose events the block holds
    if (c.first) return k_silent;
    if (track < 0 || track >= p->alloc_tracks || !a->data) return k_fail;
    auto* b = static_cast<uint8_t*>(a->data);
    int n = std::min<int>(pc.L, int(tmem_get_size(a->data) / ZINTRA_EVENT_BYTES));
    for (int l = 0; l < n; l++) {
        zintra_pattern_event kept = *zintra_cell(p, l, track);
        *zintra_cell(p, l, track) = zintra_pattern_event_unpack(b + l * ZINTRA_EVENT_BYTES);
        zintra_pattern_event_pack(kept, b + l * ZINTRA_EVENT_BYTES);
    }
    return k_ok;
}

int pat_size(act& c, const pat_ctx& pc) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    int32_t& tracks = a->p2;  // 0: unchanged
    int32_t& lines = a->p3;   // 0: unchanged
    stop(e);
    if (tracks) {
        int old = pc.p->tracks;
        zintra_pattern_resize(pc.slot, tracks, e);
        tracks = old;
    }
    if (lines) {
        int old = zintra_get_pattern(pc.slot, e)->lines;
        zintra_pattern_set_number_of_lines(pc.slot, lines, 0, e);
        lines = old;
    }
    return k_ok;
}

int pat_icon(act& c, const pat_ctx& pc) {
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    if (!a->data || tmem_get_size(a->data) < 32) return k_fail;
    for (int i = 0; i < 16; i++) {
        auto* b = static_cast<uint8_t*>(a->data) + 2 * i;
        uint16_t kept = p->icon[i];
        p->icon[i] = uint16_t(tbytes_get_le16(b));
        tbytes_put_le16(b, kept);
    }
    zintra_draw_pattern_icon(pc.slot, c.e);
    zintra_update_icon_atlas(c.e);
    return k_ok;
}

int pat_icon_color(act& c, const pat_ctx& pc) {
    undo_action* a = c.a;
    zintra_pattern* p = pc.p;
    int32_t& fg = a->p2;  // red, green, blue from the low byte up
    int32_t& bg = a->p3;
    for (int i = 0; i < 3; i++) {
        uint8_t f = p->fg[i], b = p->bg[i];
        p->fg[i] = uint8_t(fg >> (8 * i));
        p->bg[i] = uint8_t(bg >> (8 * i));
        fg = int32_t((uint32_t(fg) & ~(0xFFu << (8 * i))) | uint32_t(f) << (8 * i));
        bg = int32_t((uint32_t(bg) & ~(0xFFu << (8 * i))) | uint32_t(b) << (8 * i));
    }
    return k_ok;
}

int pat_name(act& c, const pat_ctx& pc) {
    lock(c.e);
    char* kept = pc.p->name;
    pc.p->name = static_cast<char*>(c.a->data);
    c.a->data = kept;
    unlock(c.e);
    return k_ok;
}

int pat_flags(act& c, const pat_ctx& pc) {
    const uint32_t toggled = uint32_t(c.a->p2);
    lock(c.e);
    pc.p->flags ^= toggled;
    unlock(c.e);
    return k_ok;
}

// Moves every listed pattern (p2 entries of slot, x, y).
int pat_position(act& c, const pat_ctx&) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    stop(e);
    if (c.first) return k_ok;
    clear_highlight(e);
    const int count = a->p2;
    int n = std::min<int>(count, int(block_words(a->data) / 3));
    int32_t* w = words(a->data);
    for (int i = 0; i < n; i++) {
        int s = w[3 * i];
        if (!zintra_get_pattern(s, e)) continue;
        std::swap(e->infos[s].x, w[3 * i + 1]);
        std::swap(e->infos[s].y, w[3 * i + 2]);
        highlight(s, e);
    }
    return k_ok;
}

// The pattern edits (ZINTRA_ACT_PAT_EVENT .. ZINTRA_ACT_PAT_POSITION) name a
// pattern in p0: an action whose pattern is gone does nothing.
using pattern_fn = int (*)(act&, const pat_ctx&);
template <pattern_fn F>
int on_pattern(act& c) {
    undo_action* a = c.a;
    pat_ctx pc{};
    pc.slot = a->p0 & 0xFFFFFF;
    pc.p = zintra_get_pattern(pc.slot, c.e);
    if (!pc.p) return k_ok;
    pc.t = a->p1 & 0xFF;
    pc.f = (a->p1 >> 8) & 0xF;
    pc.l = int(uint32_t(a->p1) >> 12);
    pc.L = pc.p->lines;
    return F(c, pc);
}

// -------------------------------------------------------- pattern snapshots

// A byte cursor over a block: every read is checked.
struct reader {
    const uint8_t* b;
    uint32_t size, pos;
    bool ok = true;
    uint32_t u32() {
        if (pos + 4 > size) {
            ok = false;
            return 0;
        }
        uint32_t v = tbytes_get_le32(b + pos);
        pos += 4;
        return v;
    }
    const uint8_t* take(uint32_t n) {
        if (n > size - std::min(pos, size)) {
            ok = false;
            return nullptr;
        }
        const uint8_t* p = b + pos;
        pos += n;
        return p;
    }
};

// Writes one little-endian word at `out` and steps past it.
void put32_at(uint8_t*& out, uint32_t x) {
    tbytes_put_le32(out, x);
    out += 4;
}

void put_image(uint8_t*& out, const zintra_pattern* p, uint32_t data_bytes, uint32_t name_bytes) {
    put32_at(out, uint32_t(p->alloc_tracks));
    put32_at(out, uint32_t(p->alloc_lines));
    put32_at(out, uint32_t(p->tracks));
    put32_at(out, uint32_t(p->lines));
    put32_at(out, uint32_t(p->height));
    put32_at(out, p->flags);
    put32_at(out, p->id);
    for (int i = 0; i < 16; i += 2) put32_at(out, uint32_t(p->icon[i]) | uint32_t(p->icon[i + 1]) << 16);
    put32_at(out, uint32_t(p->fg[0]) | uint32_t(p->fg[1]) << 8 | uint32_t(p->fg[2]) << 16);
    put32_at(out, uint32_t(p->bg[0]) | uint32_t(p->bg[1]) << 8 | uint32_t(p->bg[2]) << 16);
    put32_at(out, data_bytes);
    put32_at(out, name_bytes);
}
static_assert(19 * 4 == ZINTRA_PATTERN_IMAGE_BYTES, "an image is the 19 words put_image writes");

// The byte of an image where its id lies (after five sizes and the flags).
constexpr uint32_t k_image_id_at = 24;

struct image {
    int32_t alloc_tracks, alloc_lines, tracks, lines, height;
    uint32_t flags, id;
    uint16_t icon[16];
    uint8_t fg[3], bg[3];
    uint32_t data_bytes, name_bytes;
};

image get_image(reader& r) {
    image im{};
    im.alloc_tracks = int32_t(r.u32());
    im.alloc_lines = int32_t(r.u32());
    im.tracks = int32_t(r.u32());
    im.lines = int32_t(r.u32());
    im.height = int32_t(r.u32());
    im.flags = r.u32();
    im.id = r.u32();
    for (int i = 0; i < 16; i += 2) {
        uint32_t w = r.u32();
        im.icon[i] = uint16_t(w);
        im.icon[i + 1] = uint16_t(w >> 16);
    }
    uint32_t f = r.u32(), b = r.u32();
    for (int i = 0; i < 3; i++) {
        im.fg[i] = uint8_t(f >> (8 * i));
        im.bg[i] = uint8_t(b >> (8 * i));
    }
    im.data_bytes = r.u32();
    im.name_bytes = r.u32();
    return im;
}

// Builds the pattern of an image into a slot; false when it cannot.
bool build_from_image(int slot, const image& im, const uint8_t* data, const uint8_t* name, zintra_engine* e) {
    uint64_t need = uint64_t(std::max(im.alloc_tracks, 0)) * uint64_t(std::max(im.alloc_lines, 0)) * ZINTRA_EVENT_BYTES;
    if (im.alloc_tracks < 1 || im.alloc_tracks > ZINTRA_TRACKS || im.alloc_lines < 1 ||
        im.alloc_lines > ZINTRA_MAX_LINES || im.tracks < 1 || im.tracks > im.alloc_tracks || im.lines < 1 ||
        im.lines > im.alloc_lines || need != im.data_bytes)
        return false;
    if (slot < e->slot_count && e->patterns[slot]) return false;
    zintra_new_pattern_with_num(slot, 1, 1, 0, 0, 0, e);
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p) return false;
    void* d = tmem_resize2(p->data, uint32_t(need));
    if (!d) {
        zintra_remove_pattern(slot, e);
        return false;
    }
    p->data = static_cast<zintra_pattern_event*>(d);
    for (uint64_t i = 0; i < need / ZINTRA_EVENT_BYTES; i++)
        p->data[i] = zintra_pattern_event_unpack(data + i * ZINTRA_EVENT_BYTES);
    p->alloc_tracks = im.alloc_tracks;
    p->alloc_lines = im.alloc_lines;
    p->tracks = im.tracks;
    p->lines = im.lines;
    p->height = im.height;
    p->flags = im.flags;
    zintra_set_pattern_id(slot, im.id, e);
    std::memcpy(p->icon, im.icon, sizeof p->icon);
    std::memcpy(p->fg, im.fg, 3);
    std::memcpy(p->bg, im.bg, 3);
    p->atlas_slot = -1;
    if (im.name_bytes) {
        p->name = static_cast<char*>(tmem_new(im.name_bytes + 1, "zintra_action_handler"));
        if (p->name) {
            std::memcpy(p->name, name, im.name_bytes);
            p->name[im.name_bytes] = 0;
        }
    }
    zintra_draw_pattern_icon(slot, e);
    return true;
}

struct snapshot_entry {
    uint32_t flags;
    int32_t parent, x, y;
};

uint32_t name_bytes(const zintra_pattern* p) { return p->name ? uint32_t(std::strlen(p->name)) : 0u; }
size_t event_count(const zintra_pattern* p) { return size_t(p->alloc_tracks) * size_t(p->alloc_lines); }

// The patterns and heads of a snapshot of pattern slots: the pattern of
// entry i is pats[i] (null for an empty slot or a clone), its head infos[i].
struct snapshot_source {
    std::vector<const zintra_pattern*> pats;
    std::vector<zintra_pattern_info> infos;

    // Bytes of the snapshot: heads, images, event data and names.
    uint64_t bytes() const {
        uint64_t size = uint64_t(pats.size()) * 16;
        for (const zintra_pattern* p : pats)
            if (p) size += ZINTRA_PATTERN_IMAGE_BYTES + event_count(p) * ZINTRA_EVENT_BYTES + name_bytes(p);
        return size;
    }
    // Writes the snapshot, bytes() of them, at `out`, straight into the
    // block that keeps it: a snapshot of many patterns is large, and each
    // pass over it costs.
    void write(uint8_t* out) const {
        for (const zintra_pattern_info& h : infos) {
            put32_at(out, h.flags);
            put32_at(out, uint32_t(h.parent));
            put32_at(out, uint32_t(h.x));
            put32_at(out, uint32_t(h.y));
        }
        for (const zintra_pattern* p : pats)
            if (p) put_image(out, p, uint32_t(event_count(p) * ZINTRA_EVENT_BYTES), name_bytes(p));
        for (const zintra_pattern* p : pats)
            if (p) {
                const size_t count = event_count(p);
                for (size_t k = 0; k < count; k++, out += ZINTRA_EVENT_BYTES) zintra_pattern_event_pack(p->data[k], out);
                if (const uint32_t nb = name_bytes(p)) {
                    std::memcpy(out, p->name, nb);
                    out += nb;
                }
            }
    }
};

snapshot_source slots_snapshot_source(const int32_t* slots, int n, zintra_engine* e) {
    snapshot_source s;
    s.pats.assign(size_t(std::max(n, 0)), nullptr);
    s.infos.assign(size_t(std::max(n, 0)), zintra_pattern_info{});
    for (int i = 0; i < n; i++) {
        int slot = slots[i];
        if (slot < 0 || slot >= e->slot_count) continue;
        zintra_pattern_info& h = s.infos[size_t(i)];
        h = e->infos[slot];
        // An empty slot is kept as a clone head so that the entries and
        // images stay in step; it restores nothing.
        if (!e->patterns[slot]) {
            h.flags |= ZINTRA_INFO_CLONE;
            h.parent = -1;
        }
        if (!(h.flags & ZINTRA_INFO_CLONE)) s.pats[size_t(i)] = zintra_get_pattern(slot, e);
    }
    return s;
}

// A block of `n` words of slots (zeros), a word of the snapshot's size when
// `sized`, the snapshot, then `spare` bytes; null when it cannot be made.
void* snapshot_block(const snapshot_source& s, int n, bool sized, uint64_t spare) {
    const uint64_t bytes = s.bytes();
    const uint64_t head = uint64_t(n) * 4 + (sized ? 4 : 0);
    if (bytes > UINT32_MAX || head + bytes + spare > UINT32_MAX) return nullptr;
    auto* b = static_cast<uint8_t*>(tmem_new(uint32_t(head + bytes + spare), "zintra_action_handler"));
    if (!b) return nullptr;
    std::memset(b, 0, size_t(head));
    if (sized) tbytes_put_le32(b + n * 4, uint32_t(bytes));
    s.write(b + head);
    return b;
}

// Rebuilds the entries of a snapshot into their slots (a deletion) or into
// free slots written back into the list (an injection).  Stops at the first
// pattern that cannot be made when `stop_on_fail`.
bool restore_snapshot(void* block, int n, uint32_t heads_at, bool free_slots, zintra_engine* e) {
    reader r{static_cast<const uint8_t*>(block), tmem_get_size(block), heads_at};
    std::vector<snapshot_entry> heads(size_t(std::max(n, 0)));
    for (auto& h : heads) {
        h.flags = r.u32();
        h.parent = int32_t(r.u32());
        h.x = int32_t(r.u32());
        h.y = int32_t(r.u32());
    }
    std::vector<image> images;
    std::vector<uint32_t> id_at;  // where each image keeps its id
    for (auto& h : heads)
        if (!(h.flags & ZINTRA_INFO_CLONE)) {
            id_at.push_back(r.pos + k_image_id_at);
            images.push_back(get_image(r));
        }
    if (!r.ok) return false;
    int32_t* slots = words(block);
    size_t k = 0;
    bool ok = true;
    for (int i = 0; i < n; i++) {
        const snapshot_entry& h = heads[size_t(i)];
        int slot = free_slots ? zintra_get_free_pattern_num(e) : slots[i];
        if (slot < 0) return false;
        if (free_slots) slots[i] = slot;
        if (!(h.flags & ZINTRA_INFO_CLONE)) {
            const uint32_t at = id_at[k];
            const image& im = images[k++];
            const uint8_t* data = r.take(im.data_bytes);
            const uint8_t* name = r.take(im.name_bytes);
            if (!r.ok || !build_from_image(slot, im, data, name, e)) {
                if (free_slots) return false;
                ok = false;
                continue;
            }
            // An image made without an id (a recorded take) keeps the one
            // its pattern got, for the redo.
            if (im.id == 0) tbytes_put_le32(static_cast<uint8_t*>(block) + at, zintra_get_pattern(slot, e)->id);
        } else if (free_slots) {
            // A clone entry names the entry of its parent.
            int parent = (h.parent >= 0 && h.parent < i) ? slots[h.parent] : -1;
            zintra_pattern* src = zintra_get_pattern(parent, e);
            if (!src) return false;
            while (slot >= e->slot_count)
                if (zintra_get_free_pattern_num(e) < 0) return false;
            e->patterns[slot] = src;
        }
        if (slot >= e->slot_count) continue;
        e->infos[slot] = zintra_pattern_info{};
        e->infos[slot].flags = h.flags;
        e->infos[slot].parent = (free_slots && (h.flags & ZINTRA_INFO_CLONE)) ? slots[h.parent] : h.parent;
        e->infos[slot].x = h.x;
        e->infos[slot].y = h.y;
    }
    if (!free_slots)
        for (int i = 0; i < n; i++) {
            int slot = slots[i];
            const snapshot_entry& h = heads[size_t(i)];
            if (!(h.flags & ZINTRA_INFO_CLONE) || slot < 0 || slot >= e->slot_count) continue;
            if (zintra_pattern* src = zintra_get_pattern(h.parent, e)) e->patterns[slot] = src;
        }
    zintra_update_icon_atlas(e);
    return ok;
}

// Bytes for the list of empty-slot runs a deletion keeps (its length word
// and a pair of words a run): a table has at most one run per two slots.
uint64_t gap_list_room(const zintra_engine* e) { return 4 + 8 * (uint64_t(std::max(e->slot_count, 0)) / 2 + 1); }

int delete_patterns(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    int n = a->p0;
    if (n < 0 || !a->data || block_words(a->data) < uint32_t(n)) return k_fail;
    uint32_t body_at = uint32_t(n) * 4 + 4;
    if (c.first && tmem_get_size(a->data) == uint32_t(n) * 4) {
        int32_t* slots = words(a->data);
        for (int i = 0; i < n; i++)
            if (slots[i] >= 0 && slots[i] < e->slot_count) e->infos[slots[i]].flags &= ~ZINTRA_INFO_SAVE;
        // With room for the gap list the deletion adds (see below), so that
        // the block is not made again at its full size.
        void* nb = snapshot_block(slots_snapshot_source(slots, n, e), n, true, c.fwd ? gap_list_room(e) : 0);
        if (!nb) return k_fail;
        std::memcpy(nb, slots, size_t(n) * 4);
        tmem_free(a->data);
        a->data = nb;
    }
    if (tmem_get_size(a->data) < body_at) return k_fail;
    uint32_t body = tbytes_get_le32(static_cast<uint8_t*>(a->data) + n * 4);
    uint32_t gaps_at = body_at + body;
    if (gaps_at > tmem_get_size(a->data)) return k_fail;
    if (c.fwd) {
        stop(e);
        clear_highlight(e);
        // Room for the gap list first (a table has at most one run of
        // empty slots per two slots): once the patterns are gone, nothing
        // may fail before their way back is kept.
        const uint64_t room = uint64_t(gaps_at) + gap_list_room(e);
        if (room > UINT32_MAX) return k_fail;
        if (tmem_get_size(a->data) < room) {
            void* nb = tmem_resize(a->data, uint32_t(room));
            if (!nb) return k_fail;
            a->data = nb;
        }
        zintra_remove_patterns(words(a->data), n, e);
        uint32_t bytes = 0;
        int32_t* gaps = zintra_optimize_patterns_and_save_holes(&bytes, e);
        auto* b = static_cast<uint8_t*>(a->data);
        tbytes_put_le32(b + gaps_at, gaps ? bytes : 0);
        if (gaps && bytes) std::memcpy(b + gaps_at + 4, gaps, bytes);
        tmem_free(gaps);
        // The block ends with the list (a shorter one when it cannot shrink).
        if (void* nb = tmem_resize(a->data, gaps_at + 4 + (gaps ? bytes : 0))) a->data = nb;
        zintra_update_pattern_solo_state(e);
        return k_ok;
    }
    stop(e);
    clear_highlight(e);
    reader r{static_cast<const uint8_t*>(a->data), tmem_get_size(a->data), gaps_at};
    uint32_t gap_bytes = r.u32();
    const uint8_t* g = r.take(gap_bytes);
    if (r.ok && gap_bytes) {
        std::vector<int32_t> runs(gap_bytes / 4);
        for (size_t i = 0; i < runs.size(); i++) runs[i] = int32_t(tbytes_get_le32(g + 4 * i));
        zintra_insert_pattern_slots(uint32_t(runs.size() * 4), runs.data(), e);
    }
    restore_snapshot(a->data, n, body_at, false, e);
    zintra_update_pattern_solo_state(e);
    return k_ok;
}

int unmute_all_patterns(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    if (!a->data) {
        int count = 0;
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i] && (e->infos[i].flags & (ZINTRA_INFO_MUTED | ZINTRA_INFO_SOLO))) count++;
        if (count == 0 && !e->supertrack_mutes[0] && !e->supertrack_mutes[1]) {
            lock(e);
            e->solo_present = 0;
            unlock(e);
            return k_fail;
        }
        a->data = tmem_new(uint32_t(count + 1) * 8, "zintra_action_handler");
        if (!a->data) return k_fail;
        int32_t* w = words(a->data);
        int k = 0;
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i] && (e->infos[i].flags & (ZINTRA_INFO_MUTED | ZINTRA_INFO_SOLO))) w[2 * k++] = i;
    }
    int pairs = int(block_words(a->data) / 2) - 1;
    if (pairs < 0) return k_fail;
    int32_t* w = words(a->data);
    constexpr uint32_t bits = ZINTRA_INFO_MUTED | ZINTRA_INFO_SOLO;
    lock(e);
    for (int i = 0; i < pairs; i++) {
        int s = w[2 * i];
        if (s < 0 || s >= e->slot_count) continue;
        if (c.fwd) {
            w[2 * i + 1] = int32_t(e->infos[s].flags);
            e->infos[s].flags &= ~bits;
        } else {
            e->infos[s].flags = (e->infos[s].flags & ~bits) | (uint32_t(w[2 * i + 1]) & bits);
        }
    }
    if (c.fwd) {
        w[2 * pairs] = int32_t(e->supertrack_mutes[0]);
        w[2 * pairs + 1] = int32_t(e->supertrack_mutes[1]);
        e->supertrack_mutes[0] = e->supertrack_mutes[1] = 0;
        e->solo_present = 0;
    } else {
        e->supertrack_mutes[0] = uint32_t(w[2 * pairs]);
        e->supertrack_mutes[1] = uint32_t(w[2 * pairs + 1]);
        zintra_update_pattern_solo_state(e);
    }
    unlock(e);
    return k_ok;
}

int pat_info_flags(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    const int count = a->p0;  // slots in the block
    int n = std::min<int>(count, int(block_words(a->data)));
    uint32_t bit = uint32_t(a->p1) & (ZINTRA_INFO_MUTED | ZINTRA_INFO_SOLO);
    lock(e);
    clear_highlight(e);
    for (int i = 0; i < n; i++) {
        int s = words(a->data)[i];
        if (s < 0 || s >= e->slot_count || !e->patterns[s]) continue;
        e->infos[s].flags ^= bit;
        highlight(s, e);
    }
    zintra_update_pattern_solo_state(e);
    unlock(e);
    return k_ok;
}

int new_pattern(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    const int slot = a->p0, lines = a->p2, tracks = a->p3;  // the block: x, y, icon seed
    int32_t& id = a->p4;  // the pattern's id, given again on a redo
    stop(e);
    clear_highlight(e);
    if (!c.fwd) {
        zintra_remove_pattern(slot, e);
        return k_ok;
    }
    if (block_words(a->data) < 3 || slot < 0 || (slot < e->slot_count && e->patterns[slot])) return k_fail;
    int32_t* w = words(a->data);
    zintra_new_pattern_with_num(slot, lines, tracks, w[0], w[1], uint32_t(w[2]), e);
    if (!zintra_get_pattern(slot, e)) return k_fail;
    keep_id(c, slot, &id);
    zintra_draw_pattern_icon(slot, e);
    zintra_update_icon_atlas(e);
    highlight(slot, e);
    return k_ok;
}

// The list of a clone or a detach: p0 slots, then p0 words the forwards
// step fills.  Stops playback and clears the highlight first; false when
// the block is short.
bool pattern_pairs(act& c, int* n, int32_t** w) {
    stop(c.e);
    clear_highlight(c.e);
    *n = c.a->p0;
    if (*n < 0 || block_words(c.a->data) < uint32_t(2 * *n)) return false;
    *w = words(c.a->data);
    return true;
}

int clone_patterns(act& c) {
    zintra_engine* e = c.e;
    int n;
    int32_t* w;
    if (!pattern_pairs(c, &n, &w)) return k_fail;
    if (c.fwd) {
        int64_t S = INT32_MAX, E = INT32_MIN;
        for (int i = 0; i < n; i++)
            if (zintra_pattern* p = zintra_get_pattern(w[i], e)) {
                S = std::min<int64_t>(S, e->infos[w[i]].x);
                E = std::max(E, zintra_end_line(e->infos[w[i]], p));
            }
        for (int i = 0; i < n; i++) {
            w[n + i] = -1;
            if (!zintra_get_pattern(w[i], e)) continue;
            // Clones that would start past the last line stop there.
            const int64_t x = std::min<int64_t>(E + (e->infos[w[i]].x - S), INT32_MAX);
            w[n + i] = zintra_clone_pattern(w[i], int(x), e->infos[w[i]].y, e);
            highlight(w[n + i], e);
        }
    } else {
        zintra_remove_patterns(w + n, n, e);
        for (int i = 0; i < n; i++) highlight(w[i], e);
    }
    return k_ok;
}

// The block: the clones' slots, their parents (filled forwards), and
// from the first application on the ids the detached patterns got, which
// every redo gives them again.
int detach_patterns(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    int n;
    int32_t* w;
    if (!pattern_pairs(c, &n, &w)) return k_fail;
    if (c.fwd && block_words(a->data) < uint32_t(3 * n)) {
        void* grown = tmem_resize(a->data, uint32_t(3 * n) * 4);
        if (!grown) return k_fail;
        a->data = grown;
        w = words(grown);
        std::fill(w + 2 * n, w + 3 * n, 0);
    }
    for (int i = 0; i < n; i++) {
        int s = w[i];
        if (!zintra_get_pattern(s, e)) continue;
        highlight(s, e);
        if (c.fwd) {
            w[n + i] = e->infos[s].parent;
            zintra_detach_clone(s, e);
            if (!(e->infos[s].flags & ZINTRA_INFO_CLONE)) keep_id(c, s, &w[2 * n + i]);
            zintra_draw_pattern_icon(s, e);
        } else {
            zintra_make_clone(s, w[n + i], e);
        }
    }
    zintra_update_icon_atlas(e);
    return k_ok;
}

int inject_patterns(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    stop(e);
    clear_highlight(e);
    int n = a->p0;
    if (n < 0 || block_words(a->data) < uint32_t(n)) return k_fail;
    if (!c.fwd) {
        zintra_remove_patterns(words(a->data), n, e);
        return k_ok;
    }
    return restore_snapshot(a->data, n, uint32_t(n) * 4, true, e) ? k_ok : k_fail;
}

// --------------------------------------------------------------- modules

bool module_in_use(int slot, zintra_engine* e) {
    return slot >= 0 && uint32_t(slot) < e->net->slot_count && (e->net->modules[slot].flags & TEMBRA_USED);
}

// One link of a module kept across its removal: the other end and the
// places of the link in both lists.
struct kept_link {
    int32_t other, mine, theirs;
};

int32_t place_in(const int32_t* list, uint32_t n, int v) {
    for (uint32_t i = 0; i < n; i++)
        if (list[i] == v) return int32_t(i);
    return -1;
}

// Links source into dest's inputs at the given places unless the two are
// linked already (a link between the two exchanged modules is kept by
// both of them).
void relink(int source, int dest, int32_t dest_place, int32_t source_place, tembra_net* net) {
    if (source < 0 || dest < 0 || source == dest) return;
    if (!tembra_module_link_state(source, dest, net) && !tembra_module_link_state(dest, source, net))
        tembra_toggle_link_at(dest, source, dest_place, source_place, net);
}

int exchange_modules(act& c) {
    zintra_engine* e = c.e;
    tembra_net* net = e->net;
    const int A = c.a->p0, B = c.a->p1;  // the two modules
    if (!module_in_use(A, e) || !module_in_use(B, e) || A == B) return k_fail;
    if ((net->modules[A].flags | net->modules[B].flags) & TEMBRA_OUTPUT) return k_fail;
    void* ia = save_module_image(A, 0, e);
    void* ib = save_module_image(B, 0, e);
    if (!ia || !ib) {
        tmem_free(ia);
        tmem_free(ib);
        return k_fail;
    }
    struct kept {
        int x, y, layer;
        std::vector<kept_link> in, out;
    };
    auto keep = [&](int s) {
        const tembra_module& m = net->modules[s];
        kept k{m.x, m.y, m.layer, {}, {}};
        for (uint32_t i = 0; i < m.in_link_count; i++)
            if (const tembra_module* o = tembra_get_module(m.in_links[i], net))
                k.in.push_back({m.in_links[i], int32_t(i), place_in(o->out_links, o->out_link_count, s)});
        for (uint32_t i = 0; i < m.out_link_count; i++)
            if (const tembra_module* o = tembra_get_module(m.out_links[i], net))
                k.out.push_back({m.out_links[i], int32_t(i), place_in(o->in_links, o->in_link_count, s)});
        return k;
    };
    kept ka = keep(A), kb = keep(B);
    const int32_t pair[2] = {A, B};
    zintra_remove_modules(pair, 2, e);
    int rb = load_module_image(ia, 0, B, kb.x, kb.y, kb.layer, 0, e);
    int ra = load_module_image(ib, 0, A, ka.x, ka.y, ka.layer, 0, e);
    tmem_free(ia);
    tmem_free(ib);
    lock(e);
    auto restore_links = [&](int s, const kept& k) {
        if (!module_in_use(s, e)) return;
        for (const kept_link& l : k.in) relink(l.other, s, l.mine, l.theirs, net);
        for (const kept_link& l : k.out) relink(s, l.other, l.theirs, l.mine, net);
    };
    restore_links(A, ka);
    restore_links(B, kb);
    unlock(e);
    return (ra == A && rb == B) ? k_ok : k_fail;
}

// ZINTRA_ACT_DELETE_MODULES: the block holds N indexes, then (after a forwards application)
// the images of the modules in list order.
int delete_modules(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    const int n = a->p1;  // modules in the list
    if (n < 0 || block_words(a->data) < uint32_t(n)) return k_fail;
    uint32_t list = uint32_t(n) * 4;
    if (c.fwd) {
        if (n == 0) return k_ok;
        // Slots not in use have no image: the list forgets them.
        for (int i = 0; i < n; i++)
            if (!module_in_use(words(a->data)[i], e)) words(a->data)[i] = 0;
        std::vector<int32_t> idx(words(a->data), words(a->data) + n);
        // The list stays at the head of the block, the images after it.
        void* head = tmem_resize(a->data, list);
        if (!head) tmem_free(a->data);
        auto images = [&](int fd) {
            for (int32_t s : idx)
                if (s > 0 && zintra_save_module_to_fd(s, fd, ZINTRA_MOD_POS_LINKS, e, nullptr)) {
                    tlog_printf("Can't save module to FD\n");
                    return 1;
                }
            return 0;
        };
        a->data = head ? tfs_write_in_memory_with(head, list, images) : nullptr;
        zintra_remove_modules(idx.data(), int(idx.size()), e);
        return a->data ? k_ok : k_reset;
    }
    tembra_unselect_modules(e->net);
    int off = int(list);
    int result = k_ok;
    std::vector<int32_t> idx(words(a->data), words(a->data) + n);
    for (int32_t s : idx) {
        if (s <= 0) continue;
        if (uint32_t(off) >= tmem_get_size(a->data)) break;
        int next = off;
        int r = load_module_image(a->data, uint32_t(off), s, 0, 0, 0, ZINTRA_MODLOAD_RESTORE, e, &next);
        off = next;
        if (r != s) {
            result = k_fail;
            break;
        }
        select_module(s, e);
    }
    void* cut = tmem_resize(a->data, list ? list : 4);
    if (cut) a->data = cut;
    return result;
}

int move_modules(act& c) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    if (c.first) return k_silent;
    tembra_unselect_modules(net);
    int32_t* w = words(a->data);
    for (uint32_t i = 0; i + 3 <= block_words(a->data); i += 3) {
        if (!module_in_use(w[i], e)) continue;
        std::swap(net->modules[w[i]].x, w[i + 1]);
        std::swap(net->modules[w[i]].y, w[i + 2]);
        select_module(w[i], e);
    }
    return k_ok;
}

int module_flags(act& c, tembra_module* m) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    const uint32_t set = uint32_t(a->p1), cleared = uint32_t(a->p2);
    int32_t& before = a->p3;  // the flags before the forwards step
    lock(e);
    uint32_t now;
    if (c.fwd) {
        before = int32_t(m->flags);
        now = (m->flags | set) & ~cleared;
    } else {
        uint32_t bits = set | cleared;
        now = (m->flags & ~bits) | (uint32_t(before) & bits);
    }
    zintra_undo_module_flags(e, m, a->p0, now);
    tembra_change_flags(m, now & ~k_msb_bits, ~k_msb_bits);
    unlock(e);
    return k_ok;
}

int unmute_all_modules(act& c) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    if (!a->data) {
        std::vector<uint8_t> v;
        for (uint32_t i = 0; i < net->slot_count; i++)
            if ((net->modules[i].flags & TEMBRA_USED) && (net->modules[i].flags & k_msb_bits)) {
                put32(v, i);
                put32(v, 0);
            }
        if (v.empty()) return k_fail;
        a->data = block_of(v);
        if (!a->data) return k_fail;
    }
    int32_t* w = words(a->data);
    lock(e);
    for (uint32_t i = 0; i + 2 <= block_words(a->data); i += 2) {
        if (!module_in_use(w[i], e)) continue;
        tembra_module* x = &net->modules[w[i]];
        if (c.fwd) {
            w[i + 1] = int32_t(x->flags);
            zintra_undo_module_flags(e, x, w[i], x->flags & ~k_msb_bits);
        } else {
            zintra_undo_module_flags(e, x, w[i], (x->flags & ~k_msb_bits) | (uint32_t(w[i + 1]) & k_msb_bits));
        }
    }
    unlock(e);
    return k_ok;
}

int module_tune(act& c, tembra_module* m) {
    undo_action* a = c.a;
    if (c.first) return k_silent;
    int32_t& finetune = a->p1;
    int32_t& relative_note = a->p2;
    std::swap(m->finetune, finetune);
    std::swap(m->relative_note, relative_note);
    return k_ok;
}

int module_name(act& c, tembra_module* m) {
    undo_action* a = c.a;
    if (c.first) return k_silent;
    size_t len = strnlen(m->name, TEMBRA_NAME_MAX);
    void* now = nullptr;
    if (len) {
        now = tmem_new(uint32_t(len), "zintra_action_handler");
        if (!now) return k_fail;
        std::memcpy(now, m->name, len);
    }
    size_t old = a->data ? std::min<size_t>(tmem_get_size(a->data), TEMBRA_NAME_MAX) : 0;
    if (old) std::memcpy(m->name, a->data, old);
    m->name[old] = 0;
    tmem_free(a->data);
    a->data = now;
    return k_ok;
}

int module_color(act& c, tembra_module* m) {
    undo_action* a = c.a;
    if (c.first) return k_silent;
    int32_t& color = a->p1;  // red, green, blue from the low byte up
    for (int i = 0; i < 3; i++) {
        uint8_t kept = m->color[i];
        m->color[i] = uint8_t(color >> (8 * i));
        color = int32_t((uint32_t(color) & ~(0xFFu << (8 * i))) | uint32_t(kept) << (8 * i));
    }
    return k_ok;
}

int module_layer(act& c, tembra_module* m) {
    undo_action* a = c.a;
    if (c.first) return k_silent;
    int32_t& layer = a->p1;  // low byte
    uint8_t kept = m->layer;
    m->layer = uint8_t(layer);
    layer = int32_t((uint32_t(layer) & ~0xFFu) | kept);
    return k_ok;
}

int module_scale(act& c, tembra_module* m) {
    undo_action* a = c.a;
    if (c.first) return k_silent;
    int32_t& scale = a->p1;  // low 16 bits
    int16_t kept = m->scale;
    m->scale = int16_t(scale);
    scale = int32_t((uint32_t(scale) & ~0xFFFFu) | uint16_t(kept));
    return k_ok;
}

int module_visualizer(act& c, tembra_module* m) {
    int32_t& visualizer_pars = c.a->p1;
    std::swap(m->visualizer_pars, visualizer_pars);
    return k_ok;
}

int module_midi_in(act& c, tembra_module* m) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    int32_t& midi_in_flags = a->p1;
    lock(e);
    uint32_t kept = m->midi_in_flags;
    m->midi_in_flags = uint32_t(midi_in_flags);
    midi_in_flags = int32_t(kept);
    tembra_handle_midi_in_flags(a->p0, net);
    unlock(e);
    return k_ok;
}

// A place kept as place + 1 (0: none), when it is free in the list.
int32_t free_place(const int32_t* list, uint32_t n, int32_t kept) {
    const int32_t at = kept - 1;
    if (at < 0 || (uint32_t(at) < n && list[at] >= 0)) return -1;
    return at;
}

// ZINTRA_ACT_TOGGLE_LINK: p0 and p1 are the two modules; a link between
// them goes, or when there is none p0 is linked into p1's inputs.  A
// removal keeps the link's places, plus one, in p2 (the receiver's input
// list) and p3 (the source's output list), and leaves the source in p0 and
// the receiver in p1, so that the next application puts the link back as
// it was.  Places 0 (a new link, or a history from before the places were
// kept) take the first free entries.
int toggle_link(act& c, tembra_module*) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    int32_t& in_place = a->p2;
    int32_t& out_place = a->p3;
    lock(e);
    if (tembra_module_link_state(a->p1, a->p0, net) == 2) std::swap(a->p0, a->p1);
    const int source = a->p0, dest = a->p1;
    const tembra_module* s = tembra_get_module(source, net);
    const tembra_module* d = tembra_get_module(dest, net);
    if (s && d && tembra_module_link_state(source, dest, net) == 2) {
        in_place = place_in(d->in_links, d->in_link_count, source) + 1;
        out_place = place_in(s->out_links, s->out_link_count, dest) + 1;
        tembra_remove_link(dest, source, net);
    } else {
        const int32_t at_in = d ? free_place(d->in_links, d->in_link_count, in_place) : -1;
        const int32_t at_out = s ? free_place(s->out_links, s->out_link_count, out_place) : -1;
        tembra_toggle_link_at(dest, source, at_in, at_out, net);
    }
    unlock(e);
    return k_ok;
}

// ZINTRA_ACT_ADD_LINKS and ZINTRA_ACT_REMOVE_LINKS: one undoes what the other does.
int links(act& c) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    if (!a->data) return k_reset;
    bool add = (a->type == ZINTRA_ACT_ADD_LINKS) == c.fwd;
    int32_t* w = words(a->data);
    lock(e);
    for (uint32_t i = 0; i + 4 <= block_words(a->data); i += 4) {
        if (add)
            tembra_toggle_link_at(w[i + 2], w[i], w[i + 3], w[i + 1], net);
        else
            tembra_remove_link(w[i + 2], w[i], net);
    }
    unlock(e);
    return k_ok;
}

int new_module(act& c) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    // p0: the new module's slot once made (after undo: the module selected
    // before); p1: module type (low half) and the module selected before
    // (high half); p2, p3, p4: x, y and layer.
    int32_t& made = a->p0;
    const uint32_t type = uint32_t(a->p1) & 0xFFFF;
    const int32_t selected_before = int32_t(uint32_t(a->p1) >> 16);
    const int x = a->p2, y = a->p3, layer = a->p4;
    if (!c.fwd) {
        if (!module_in_use(made, e)) return k_fail;
        void* img = save_module_image(made, 0, e);
        if (!img) return k_fail;
        tmem_free(a->data);
        a->data = img;
        zintra_remove_module(made, e);
        made = selected_before;
        return k_ok;
    }
    tembra_unselect_modules(net);
    int slot;
    if (!a->data) {
        if (type >= uint32_t(TEMBRA_TYPE_COUNT)) return k_fail;
        tembra_handler h = tembra_module_types()[type];
        const int reserved = zintra_reserve_module(-1, e);
        slot = reserved < 0 ? -1
                            : tembra_add_module(reserved, h, nullptr, 0, x, y, layer, e->bpm, e->speed, net);
        if (slot >= 0) {
            tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
            const char* name = tembra_type_name(h, net);
            if (name && std::strcmp(name, "SpectraVoice") == 0) net->modules[slot].relative_note = 4;
        }
        zintra_attach_module(reserved, e);
        if (slot < 0) return k_fail;
    } else {
        slot = load_module_image(a->data, 0, -1, x, y, layer, 0, e);
        if (slot < 0) return k_fail;
        tmem_free(a->data);
        a->data = nullptr;
    }
    made = slot;
    select_module(slot, e);
    return k_ok;
}

int change_module(act& c, tembra_module* m) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    // The Output has no controllers to change, and its image would load
    // back as a module of no known type: its step keeps and restores
    // nothing (a history from before the randomize left it out).
    if (tembra_flags(m) & TEMBRA_OUTPUT) return k_ok;
    void* img = save_module_image(a->p0, ZINTRA_MOD_POS_LINKS, e);
    if (!img) return k_fail;
    if (!a->data) {
        a->data = img;
        return k_ok;
    }
    zintra_remove_module(a->p0, e);
    int r = load_module_image(a->data, 0, a->p0, 0, 0, 0, ZINTRA_MODLOAD_RESTORE, e);
    tmem_free(a->data);
    a->data = img;
    return r == a->p0 ? k_ok : k_fail;
}

int load_module(act& c) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    // p0: the loaded module's slot, p1: the module selected before; the two
    // trade places on each step, so that p0 names what to select after it.
    int32_t& loaded = a->p0;
    int32_t& other = a->p1;
    if (c.first) return k_ok;
    if (!c.fwd) {
        if (!module_in_use(loaded, e)) return k_fail;
        tmem_free(a->data);
        a->data = save_module_image(loaded, ZINTRA_MOD_POS_LINKS, e);
        if (!a->data) return k_fail;
        zintra_remove_module(loaded, e);
        std::swap(loaded, other);
        return k_ok;
    }
    if (!a->data) return k_fail;
    std::swap(loaded, other);
    tembra_unselect_modules(net);
    int r = load_module_image(a->data, 0, loaded, 0, 0, 0, ZINTRA_MODLOAD_RESTORE, e);
    tmem_free(a->data);
    a->data = nullptr;
    if (r != loaded) return k_fail;
    select_module(loaded, e);
    return k_ok;
}

int ctl_midi(act& c, tembra_module* m) {
    zintra_engine* e = c.e;
    tembra_net* net = c.e->net;
    undo_action* a = c.a;
    const int ctl = a->p1;
    int32_t& midi1 = a->p2;  // the controller's two MIDI words
    int32_t& midi2 = a->p3;
    lock(e);
    if (ctl >= 0 && uint32_t(ctl) < m->ctl_count) {
        uint32_t w1 = m->ctls[ctl].midi1, w2 = m->ctls[ctl].midi2;
        tembra_set_ctl_midi_in(a->p0, ctl, uint32_t(midi1), uint32_t(midi2), net);
        midi1 = int32_t(w1);
        midi2 = int32_t(w2);
    }
    unlock(e);
    return k_ok;
}

// Types that name a module in p0 fail when it is not in use.
using module_fn = int (*)(act&, tembra_module*);
template <module_fn F>
int on_module(act& c) {
    if (!module_in_use(c.a->p0, c.e)) return k_fail;
    return F(c, &c.e->net->modules[c.a->p0]);
}

// ---------------------------------------------------------------- project

// The render reads the flag words of what it plays: merged items may be
// playing already.
// The walks over every slot are outside the lock; it is taken for the
// words that change.
void clear_merge_marks(zintra_engine* e) {
    constexpr uint32_t pat_marks = ZINTRA_INFO_NEW | ZINTRA_INFO_SAVE;
    constexpr uint32_t mod_marks = TEMBRA_F2_NEWLY_LOADED | TEMBRA_F2_SAVE_MARK;
    std::vector<int32_t> pats, mods;
    for (int i = 0; i < e->slot_count; i++)
        if (e->infos[i].flags & pat_marks) pats.push_back(i);
    for (uint32_t i = 0; i < e->net->slot_count; i++)
        if (e->net->modules[i].flags2 & mod_marks) mods.push_back(int32_t(i));
    if (pats.empty() && mods.empty()) return;
    zintra_sound_lock lock(e);
    for (int32_t i : pats) e->infos[i].flags &= ~pat_marks;
    for (int32_t i : mods) e->net->modules[i].flags2 &= ~mod_marks;
}

bool links_output(const tembra_module& m) {
    for (uint32_t i = 0; i < m.in_link_count; i++)
        if (m.in_links[i] == 0) return true;
    for (uint32_t i = 0; i < m.out_link_count; i++)
        if (m.out_links[i] == 0) return true;
    return false;
}

// Lists the loaded patterns and modules (merge marks) into the block's
// lists; returns the new head (P, M, 0, 0, slots, modules) or null.
std::vector<uint8_t> merge_lists(zintra_engine* e, int* P, int* M) {
    std::vector<uint8_t> pats, mods;
    *P = *M = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i] && (e->infos[i].flags & ZINTRA_INFO_NEW)) {
            put32(pats, uint32_t(i));
            (*P)++;
        }
    for (uint32_t i = 0; i < e->net->slot_count; i++)
        if ((e->net->modules[i].flags & TEMBRA_USED) && (e->net->modules[i].flags2 & TEMBRA_F2_NEWLY_LOADED)) {
            put32(mods, i);
            (*M)++;
        }
    std::vector<uint8_t> v;
    put32(v, uint32_t(*P));
    put32(v, uint32_t(*M));
    put32(v, 0);
    put32(v, 0);
    v.insert(v.end(), pats.begin(), pats.end());
    v.insert(v.end(), mods.begin(), mods.end());
    return v;
}

// Writes the id of every listed pattern (0 for a clone) at `at`.
void put_merged_ids(uint8_t* b, uint32_t P, uint64_t at, const zintra_engine* e) {
    for (uint32_t i = 0; i < P; i++) {
        const int slot = int32_t(tbytes_get_le32(b + 16 + 4 * i));
        const zintra_pattern* p = zintra_get_pattern(slot, e);
        const bool own = p && !(e->infos[slot].flags & ZINTRA_INFO_CLONE);
        tbytes_put_le32(b + at + 4 * i, own ? p->id : 0);
    }
}

int merge(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    tembra_net* net = e->net;
    if (c.fwd && !a->data) {
        int P, M;
        std::vector<uint8_t> v = merge_lists(e, &P, &M);
        if (P == 0 && M == 0) return k_ok;
        lock(e);
        for (int i = 0; i < e->slot_count; i++)
            if (e->patterns[i] && (e->infos[i].flags & ZINTRA_INFO_NEW))
                e->infos[i].flags = (e->infos[i].flags & ~ZINTRA_INFO_NEW) | ZINTRA_INFO_SAVE;
        bool output = false;
        for (uint32_t i = 0; i < net->slot_count; i++) {
            tembra_module& m = net->modules[i];
            if (!(m.flags & TEMBRA_USED) || !(m.flags2 & TEMBRA_F2_NEWLY_LOADED)) continue;
            m.flags2 = (m.flags2 & ~TEMBRA_F2_NEWLY_LOADED) | TEMBRA_F2_SAVE_MARK;
            if (links_output(m)) output = true;
        }
        if (output && net->slot_count) net->modules[0].flags2 |= TEMBRA_F2_SAVE_MARK;
        unlock(e);
        uint32_t head = uint32_t(v.size());
        void* b = block_of(v);
        if (!b) return k_reset;
        b = tfs_write_in_memory_with(b, head, [&](int fd) { return zintra_save_proj_to_fd(fd, ZINTRA_SAVE_SELECTION, e); });
        clear_merge_marks(e);
        if (!b) return k_reset;
        uint64_t len = tmem_get_size(b) - head;
        tbytes_put_le32(static_cast<uint8_t*>(b) + 8, uint32_t(len));
        tbytes_put_le32(static_cast<uint8_t*>(b) + 12, uint32_t(len >> 32));
        // The ids of the loaded patterns follow the project bytes.
        const uint64_t with_ids = head + len + 4 * uint64_t(P);
        void* grown = with_ids <= UINT32_MAX ? tmem_resize(b, uint32_t(with_ids)) : nullptr;
        if (!grown) {
            tmem_free(b);
            return k_reset;
        }
        a->data = grown;
        put_merged_ids(static_cast<uint8_t*>(grown), uint32_t(P), head + len, e);
        return k_ok;
    }
    if (!a->data) return k_ok;  // nothing was loaded: nothing to undo
    if (tmem_get_size(a->data) < 16) return k_fail;
    auto* b = static_cast<uint8_t*>(a->data);
    uint32_t P = tbytes_get_le32(b), M = tbytes_get_le32(b + 4);
    uint64_t L = tbytes_get_le32(b + 8) | uint64_t(tbytes_get_le32(b + 12)) << 32;
    uint64_t head = 16 + 4 * (uint64_t(P) + M);
    // A block made before the ids were kept ends with the project bytes.
    const uint64_t size = tmem_get_size(a->data);
    const bool ids = head + L + 4 * uint64_t(P) == size;
    if (!ids && head + L != size) return k_fail;
    if (c.fwd) {
        uint32_t flags = ZINTRA_LOAD_KEEP_NEW_FLAGS;
        if (P) {
            flags |= ZINTRA_LOAD_PATTERNS;
            clear_highlight(e);
            stop(e);
        }
        if (M) {
            flags |= ZINTRA_LOAD_MODULES;
            tembra_unselect_modules(net);
        }
        void* copy = tmem_new(uint32_t(L ? L : 1), "zintra_action_handler");
        if (!copy) return k_fail;
        std::memcpy(copy, b + head, size_t(L));
        int fd = tfs_open_in_memory(nullptr, copy, uint32_t(L));
        int r = fd ? zintra_load_proj_from_fd(fd, flags, e) : -1;
        if (fd) tfs_close(fd);
        tmem_free(copy);
        // The loaded items may take other slots than the first time: the
        // lists follow them, so that undo removes what this load added.
        int p2, m2;
        std::vector<uint8_t> v = merge_lists(e, &p2, &m2);
        clear_merge_marks(e);
        if (r != 0) return k_fail;
        if (uint32_t(p2) == P && uint32_t(m2) == M) std::memcpy(b + 16, v.data() + 16, v.size() - 16);
        // The patterns come back in the order they were listed: each gets
        // its id again, so that clones pasted after this merge find it.
        if (ids && uint32_t(p2) == P)
            for (uint32_t i = 0; i < P; i++)
                zintra_set_pattern_id(int32_t(tbytes_get_le32(v.data() + 16 + 4 * i)),
                                      tbytes_get_le32(b + head + L + 4 * i), e);
        return k_ok;
    }
    if (P) stop(e);
    lock(e);
    std::vector<int32_t> pats(P);
    for (uint32_t i = 0; i < P; i++) pats[i] = int32_t(tbytes_get_le32(b + 16 + 4 * i));
    zintra_remove_patterns(pats.data(), int(P), e);
    unlock(e);
    std::vector<int32_t> mods(M);
    for (uint32_t i = 0; i < M; i++) mods[i] = int32_t(tbytes_get_le32(b + 16 + 4 * (P + i)));
    zintra_remove_modules(mods.data(), int(M), e);
    return k_ok;
}

int merge_action(act& c) {
    zintra_engine* e = c.e;
    int r = merge(c);
    if (c.fwd) clear_merge_marks(e);
    return r;
}

int restart_position(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    int32_t& restart_line = a->p0;
    std::swap(e->restart_line, restart_line);
    return k_ok;
}

int sync_options(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    // The render reads the flags word while this runs.
    uint32_t kept = tembra_shared(e->sync_flags).exchange(uint32_t(a->p0), std::memory_order_relaxed);
    a->p0 = int32_t(kept);
    return k_ok;
}

int toggle_supertracks(act& c) {
    zintra_engine* e = c.e;
    stop(e);
    lock(e);
    e->flags.fetch_xor(ZINTRA_OPT_SUPERTRACKS);
    unlock(e);
    return k_ok;
}

int supertrack_mute(act& c) {
    zintra_engine* e = c.e;
    undo_action* a = c.a;
    const int supertrack = a->p0;  // 0..63
    if (supertrack >= 0 && supertrack <= 63) e->supertrack_mutes[supertrack / 32] ^= 1u << (supertrack % 32);
    return k_ok;
}

// One function per action type, in type order.
using action_fn = int (*)(act&);
constexpr action_fn k_actions[ZINTRA_ACT_LAST + 1] = {
    on_pattern<pat_event>,
    on_pattern<pat_event_step>,
    on_pattern<pat_insert>,
    on_pattern<pat_backspace>,
    on_pattern<pattern_region>,
    on_pattern<pat_clear>,
    on_pattern<pat_shrink>,
    on_pattern<pat_expand>,
    on_pattern<pat_slice>,
    on_pattern<pat_track>,
    on_pattern<pat_size>,
    on_pattern<pat_icon>,
    on_pattern<pat_icon_color>,
    on_pattern<pat_name>,
    on_pattern<pat_flags>,
    on_pattern<pat_position>,
    unmute_all_patterns,
    pat_info_flags,
    new_pattern,
    delete_patterns,
    clone_patterns,
    detach_patterns,
    inject_patterns,
    move_modules,
    on_module<module_flags>,
    unmute_all_modules,
    on_module<module_tune>,
    on_module<module_name>,
    on_module<module_color>,
    on_module<module_layer>,
    on_module<module_scale>,
    on_module<module_visualizer>,
    on_module<module_midi_in>,
    on_module<toggle_link>,
    links,
    links,
    new_module,
    delete_modules,
    on_module<change_module>,
    load_module,
    exchange_modules,
    on_module<ctl_midi>,
    merge_action,
    restart_position,
    sync_options,
    toggle_supertracks,
    supertrack_mute,
};

constexpr const char* k_action_names[ZINTRA_ACT_LAST + 1] = {
    "change pattern event (note, effect, etc.)", "change pattern event (note, effect, etc.)", "insert", "backspace",
    "operation with selection", "clear pattern", "shrink pattern", "expand pattern", "slice pattern", "edit pattern",
    "change pattern size", "change icon", "change icon color", "change pattern name", "change pattern flags",
    "change pattern(s) position", "unmute all patterns", "change pattern info flags", "new pattern",
    "delete pattern(s)", "clone pattern(s)", "detach pattern(s)", "inject pattern(s)", "move module",
    "set module flags", "unmute all", "set finetune or relative note", "set module name", "set module color",
    "set module layer", "set module scale", "set module visualization parameters", "change module MIDI IN",
    "connecting modules", "connecting modules", "remove links", "new module", "delete module(s)", "change module",
    "load new module", "exchange the modules", "change controller MIDI parameters", "paste data / merge project",
    "set restart position", "change sync options", "toggle supertracks", "toggle supertrack mute",
};

}  // namespace

const char* zintra_action_name(uint32_t type) { return type <= ZINTRA_ACT_LAST ? k_action_names[type] : "?"; }

void* zintra_undo_inject_block(const zintra_new_pattern_entry* entries, int n) {
    if (!entries || n <= 0) return nullptr;
    snapshot_source s;
    s.pats.resize(size_t(n));
    s.infos.resize(size_t(n));
    for (int i = 0; i < n; i++) {
        if (!entries[i].pattern || !entries[i].pattern->data) return nullptr;
        s.pats[size_t(i)] = entries[i].pattern;
        s.infos[size_t(i)].x = entries[i].x;
        s.infos[size_t(i)].y = entries[i].y;
    }
    return snapshot_block(s, n, false, 0);
}

std::atomic<zintra_action_gfx_fn> zintra_action_gfx_hook{nullptr};

void zintra_undo_module_flags(zintra_engine* e, tembra_module* m, int index, uint32_t flags) {
    if (!e || !m) return;
    uint32_t old = m->flags;
    if (((old ^ flags) & k_msb_bits) == 0) return;
    uint16_t set = tembra_msb_bits(flags & ~old), clear = tembra_msb_bits(old & ~flags);
    tembra_event ev{};
    if (set) {
        ev.command = TEMBRA_CMD_SET_MSB;
        ev.arg1 = set;
        tembra_handle_event(index, &ev, e->net);
    }
    if (clear) {
        ev.command = TEMBRA_CMD_CLEAR_MSB;
        ev.arg1 = clear;
        tembra_handle_event(index, &ev, e->net);
    }
}

int zintra_stop_before_undo(zintra_engine* e) {
    if (!e) return 0;
    int r = zintra_stop_playing(e);
    zintra_record_stop(e, 1);
    return r;
}

namespace {

// The actions that may make, remove or move patterns, or change their
// lines, height or clone links (the rest edit events, icons, names, flags
// and modules).
bool changes_layout(uint32_t type) {
    switch (type) {
    case ZINTRA_ACT_PAT_SHRINK:
    case ZINTRA_ACT_PAT_EXPAND:
    case ZINTRA_ACT_PAT_SLICE:
    case ZINTRA_ACT_PAT_SIZE:
    case ZINTRA_ACT_PAT_POSITION:
    case ZINTRA_ACT_NEW_PATTERN:
    case ZINTRA_ACT_DELETE_PATTERNS:
    case ZINTRA_ACT_CLONE_PATTERNS:
    case ZINTRA_ACT_DETACH_PATTERNS:
    case ZINTRA_ACT_INJECT_PATTERNS:
    case ZINTRA_ACT_MERGE: return true;
    default: return false;
    }
}

}  // namespace

int zintra_action_handler(int mode, undo_action* action, undo_manager* manager) {
    if (!action || !manager) return k_fail;
    auto* e = static_cast<zintra_engine*>(manager->owner);
    if (!e) return k_fail;
    e->changes.fetch_add(1);
    if (action->type > ZINTRA_ACT_LAST) return k_ok;
    act c{e, action, (mode & 0xFF) == 1, manager->busy == UNDO_BUSY_ADD && (mode & 0xFF) == 1, manager};
    // Module and project actions need the module network.
    int r = action->type >= ZINTRA_ACT_MOVE_MODULES && !e->net ? k_fail : k_actions[action->type](c);
    if (changes_layout(action->type)) zintra_patterns_changed(e);
    if (r == k_silent) return k_ok;
    if (r == k_ok && !(zintra_flags(e) & ZINTRA_NO_UI)) {
        if (zintra_action_gfx_fn gfx = zintra_action_gfx_hook.load()) return gfx(mode, action, manager);
    }
    return r;
}

// The project file ("ZNTR"): song and view settings, the pattern runs
// closed by "PEND" and the module runs closed by "SEND".  Full loads,
// merges of patterns and/or modules, selection saves with compact
// numbering.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tsymtab.h"
#include "engine/runtime/ttext.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_midi.h"
#include "synth/project/zintra_xm.h"

namespace {

constexpr char k_magic[8] = {'Z', 'N', 'T', 'R', 0, 0, 0, 0};
const char* no_memory() { return ttext_tr("not enough memory"); }
constexpr uint32_t k_option_flags[4] = {ZINTRA_OPT_SUPERTRACKS, ZINTRA_OPT_NO_FIRST_TICK_SLIDE,
                                        ZINTRA_OPT_NO_FIRST_TICK_VSLIDE, ZINTRA_OPT_ROTATE_LIVE_TRACKS};
constexpr uint32_t k_all_options = ZINTRA_OPT_SUPERTRACKS | ZINTRA_OPT_NO_FIRST_TICK_SLIDE |
                                   ZINTRA_OPT_NO_FIRST_TICK_VSLIDE | ZINTRA_OPT_ROTATE_LIVE_TRACKS |
                                   ZINTRA_OPT_AMIGA_PERIOD_LIMITS | ZINTRA_OPT_RELEASE_TAIL;
// FLGS bits past the four engine options.
constexpr uint32_t k_flgs_project_option = 16, k_flgs_cut_replaced = 32, k_flgs_amiga_periods = 64,
                   k_flgs_release_tail = 128;

bool is_placeholder(int slot, const zintra_engine* e) {
    return e->patterns[slot] && !zintra_get_pattern(slot, e);
}

// Pattern slots up to the last one in use.
int pattern_extent(const zintra_engine* e) {
    int n = 0;
    for (int i = 0; i < e->slot_count; i++)
        if (e->patterns[i]) n = i + 1;
    return n;
}

int module_extent(const tembra_net* net) {
    int n = 0;
    for (uint32_t i = 0; i < net->slot_count; i++)
        if (net->modules[i].flags & TEMBRA_USED) n = int(i) + 1;
    return n;
}

bool module_written(const tembra_module& m, uint32_t flags) {
    return (m.flags & TEMBRA_USED) && (!(flags & ZINTRA_SAVE_SELECTION) || (m.flags2 & TEMBRA_F2_SAVE_MARK));
}

bool pattern_written(int slot, const zintra_engine* e, uint32_t flags) {
    return zintra_get_pattern(slot, e) &&
           (!(flags & ZINTRA_SAVE_SELECTION) || (e->infos[slot].flags & ZINTRA_INFO_SAVE));
}

int32_t* new_map(int n, int32_t fill) {
    auto* m = static_cast<int32_t*>(tmem_new(uint32_t(n ? n : 1) * 4, "zintra_save_map"));
    if (m)
        for (int i = 0; i < (n ? n : 1); i++) m[i] = fill;
    return m;
}

int32_t through(const int32_t* map, int32_t value, int extent) {
    return (map && value >= 0 && value < extent) ? map[value] : value;
}

int used_tracks(const zintra_pattern* p) {
    int t = 1;
    for (int l = 0; l < p->lines; l++)
        for (int k = 0; k < p->tracks; k++) {
            const zintra_pattern_event& ev = p->data[size_t(l) * size_t(p->alloc_tracks) + size_t(k)];
            if (ev.note || ev.velocity || ev.module || ev.effect || ev.ctl || ev.value)
                if (k + 1 > t) t = k + 1;
        }
    return t;
}

int save_pattern(int slot, uint32_t flags, int pat_extent, int mod_extent, zintra_save_ctx* c) {
    zintra_engine* e = c->engine;
    const zintra_pattern_info& in = e->infos[slot];
    uint32_t placement = in.flags & ~(ZINTRA_INFO_NEW | ZINTRA_INFO_SAVE);
    if (in.flags & ZINTRA_INFO_CLONE) {
        if (save_block_u32(ZB_PPAR, uint32_t(through(c->pat_map, in.parent, pat_extent)), c)) return 1;
        if ((flags & ZINTRA_SAVE_SELECTION) && in.parent >= 0 && in.parent < e->slot_count) {
            const zintra_pattern* parent = zintra_get_pattern(in.parent, e);
            if (parent && !(e->infos[in.parent].flags & ZINTRA_INFO_SAVE) && save_block_u32(ZB_PPRN, parent->id, c))
                return 1;
        }
        return save_block_u32(ZB_PFFF, placement, c) || save_block_u32(ZB_PXXX, uint32_t(in.x), c) ||
               save_block_u32(ZB_PYYY, uint32_t(in.y), c) || save_block(ZB_PEND, 0, nullptr, c);
    }
    const zintra_pattern* p = zintra_get_pattern(slot, e);
    int tracks = (flags & ZINTRA_SAVE_TRIM) ? used_tracks(p) : p->tracks;
    if (p->data) {
        uint64_t bytes = uint64_t(p->lines) * uint64_t(tracks) * ZINTRA_EVENT_BYTES;
        auto* b = static_cast<uint8_t*>(tmem_new(uint32_t(bytes ? bytes : 1), "zintra_save_proj_to_fd"));
        if (!b) return 1;
        uint8_t* o = b;
        for (int l = 0; l < p->lines; l++)
            for (int k = 0; k < tracks; k++, o += ZINTRA_EVENT_BYTES) {
                zintra_pattern_event ev = p->data[size_t(l) * size_t(p->alloc_tracks) + size_t(k)];
                if (c->mod_map && ev.module >= 1 && ev.module - 1 < mod_extent && c->mod_map[ev.module - 1] >= 0)
                    ev.module = uint16_t(c->mod_map[ev.module - 1] + 1);
                zintra_pattern_event_pack(ev, o);
            }
        int r = save_block(ZB_PDTA, uint32_t(bytes), b, c);
        tmem_free(b);
        if (r) return 1;
    }
    uint8_t icon[32];
    for (int i = 0; i < 16; i++) tbytes_put_le16(icon + 2 * i, p->icon[i]);
    return (p->name && save_block(ZB_PNME, uint32_t(std::strlen(p->name) + 1), p->name, c)) ||
           save_block_u32(ZB_PCHN, uint32_t(tracks), c) || save_block_u32(ZB_PLIN, uint32_t(p->lines), c) ||
           save_block_u32(ZB_PYSZ, uint32_t(p->height), c) || save_block_u32(ZB_PFLG, p->flags, c) ||
           save_block(ZB_PICO, 32, icon, c) || save_block(ZB_PFGC, 3, p->fg, c) || save_block(ZB_PBGC, 3, p->bg, c) ||
           save_block_u32(ZB_PFFF, placement, c) || save_block_u32(ZB_PXXX, uint32_t(in.x), c) ||
           save_block_u32(ZB_PYYY, uint32_t(in.y), c) || save_block(ZB_PEND, 0, nullptr, c);
}

int save_project_blocks(uint32_t flags, int pat_extent, int mod_extent, zintra_save_ctx* c) {
    zintra_engine* e = c->engine;
    tembra_net* net = e->net;
    uint32_t opts = 0;
    for (int i = 0; i < 4; i++)
        if (zintra_flags(e) & k_option_flags[i]) opts |= 1u << i;
    if (net->project_option) opts |= k_flgs_project_option;
    if (tembra_shared(net->cut_replaced_notes).load(std::memory_order_relaxed)) opts |= k_flgs_cut_replaced;
    if (zintra_flags(e) & ZINTRA_OPT_AMIGA_PERIOD_LIMITS) opts |= k_flgs_amiga_periods;
    if (zintra_flags(e) & ZINTRA_OPT_RELEASE_TAIL) opts |= k_flgs_release_tail;
    auto sel = [&](int32_t v) { return uint32_t(through(c->mod_map, v, mod_extent)); };
    int32_t line = e->line.load(std::memory_order_relaxed);
    // Tempo, grids and volume change as the song plays (pattern effects, a
    // MetaModule's controllers) while a save reads them.
    auto shared = [](auto& v) { return tembra_shared(v).load(std::memory_order_relaxed); };
    uint8_t mutes[8];
    tbytes_put_le32(mutes, e->supertrack_mutes[0]);
    tbytes_put_le32(mutes + 4, e->supertrack_mutes[1]);
    (void)flags;
    return save_block_u32(ZB_VERS, ZINTRA_BASE_VERSION, c) || save_block_u32(ZB_BVER, e->base_version, c) ||
           save_block_u32(ZB_FLGS, opts, c) || save_block_u32(ZB_SFGS, e->sync_flags, c) ||
           save_block_u32(ZB_BPM, shared(e->bpm), c) || save_block_u32(ZB_SPED, shared(e->speed), c) ||
           save_block_u32(ZB_TGRD, shared(e->grid), c) || save_block_u32(ZB_TGD2, shared(e->grid2), c) ||
           save_block_u32(ZB_GVOL, uint32_t(shared(net->volume)), c) ||
           (e->name && save_block(ZB_NAME, uint32_t(std::strlen(e->name) + 1), e->name, c)) ||
           save_block_u32(ZB_MSCL, uint32_t(e->module_scale), c) ||
           save_block_u32(ZB_MZOO, uint32_t(e->module_zoom), c) || save_block_u32(ZB_MXOF, uint32_t(e->view_x), c) ||
           save_block_u32(ZB_MYOF, uint32_t(e->view_y), c) || save_block_u32(ZB_LMSK, uint32_t(e->layer_mask), c) ||
           save_block_u32(ZB_CURL, uint32_t(e->cur_layer), c) ||
           (line && save_block_u32(ZB_TIME, uint32_t(line), c)) ||
           (e->restart_line && save_block_u32(ZB_REPS, uint32_t(e->restart_line), c)) ||
           save_block_u32(ZB_SELS, sel(e->sel_module), c) || save_block_u32(ZB_LGEN, sel(e->last_generator), c) ||
           save_block_u32(ZB_PATN, uint32_t(through(c->pat_map, e->cur_pattern, pat_extent)), c) ||
           save_block_u32(ZB_PATT, uint32_t(e->cur_track), c) || save_block_u32(ZB_PATL, uint32_t(e->cur_line), c) ||
           ((e->supertrack_mutes[0] || e->supertrack_mutes[1]) && save_block(ZB_STMT, 8, mutes, c)) ||
           (e->jump_mode && save_block_u32(ZB_JAMD, e->jump_mode, c));
}

// The render reads the flag words of what it plays.
void clear_selection(zintra_engine* e) {
    zintra_sound_lock lock(e);
    for (int i = 0; i < e->slot_count; i++) e->infos[i].flags &= ~ZINTRA_INFO_SAVE;
    for (uint32_t i = 0; i < e->net->slot_count; i++) e->net->modules[i].flags2 &= ~TEMBRA_F2_SAVE_MARK;
}

}  // namespace

int32_t* zintra_save_get_mod_remap_table(zintra_engine* e, uint32_t flags) {
    if (!e || !e->net || !(flags & ZINTRA_SAVE_COMPACT)) return nullptr;
    int n = module_extent(e->net);
    int32_t* map = new_map(n, -1);
    if (!map) return nullptr;
    int next = 0;
    for (int i = 0; i < n; i++)
        if (module_written(e->net->modules[i], flags)) map[i] = next++;
    return map;
}

int zintra_save_proj_to_fd(int fd, uint32_t flags, zintra_engine* e) {
    if (!e || !e->net) return 1;
    int P = pattern_extent(e), M = module_extent(e->net);
    zintra_save_ctx* c = zintra_save_ctx_new(e, fd);
    int err = c ? 0 : 1;
    if (!err && (flags & ZINTRA_SAVE_COMPACT)) {
        c->mod_map = zintra_save_get_mod_remap_table(e, flags);
        c->pat_map = new_map(P, 0);
        if (!c->mod_map || !c->pat_map) err = 1;
        int next = 0;
        for (int i = 0; !err && i < P; i++)
            if (pattern_written(i, e, flags)) c->pat_map[i] = next++;
    }
    if (!err) err = tfs_write(k_magic, 1, 8, fd) != 8 || save_project_blocks(flags, P, M, c);
    for (int i = 0; !err && i < P; i++) {
        if (pattern_written(i, e, flags))
            err = save_pattern(i, flags, P, M, c);
        else if (!c->pat_map)
            err = save_block(ZB_PEND, 0, nullptr, c);
    }
    uint32_t mflags = ZINTRA_MOD_POS_LINKS | ZINTRA_MOD_IN_PROJECT | ZINTRA_MOD_NO_OUT_LINKS |
                      ((flags & ZINTRA_SAVE_SELECTION) ? uint32_t(ZINTRA_MOD_SELECTION) : 0u);
    for (int i = 0; !err && i < M; i++) {
        bool written = module_written(e->net->modules[i], flags);
        if (written) err = zintra_save_module_to_fd(i, fd, mflags, e, c);
        if (!err && (!c->mod_map || written)) err = save_block(ZB_SEND, 0, nullptr, c);
    }
    zintra_save_ctx_free(c);
    if (flags & ZINTRA_SAVE_SELECTION) clear_selection(e);
    if (err) {
        tlog_printf("zintra_save_proj_to_fd() error %d\n", 1);
        return 1;
    }
    return 0;
}

int zintra_save_proj_to_file(const char* name, uint32_t flags, zintra_engine* e) {
    if (!name) return -1;
    // The previous file stays whole until the new one is complete.
    int r = tfs_save_file_with(name, [&](int fd) { return zintra_save_proj_to_fd(fd, flags, e); });
    if (r == TFS_SAVE_CANNOT_OPEN) tlog_printf("Can't open file %s for writing: %s\n", name, tfs_save_error_text());
    else if (r != TFS_SAVE_OK) tlog_printf("Can't write %s: %s\n", name, tfs_save_error_text());
    return r;
}

void* zintra_save_proj_to_memory(uint32_t flags, zintra_engine* e, int* err) {
    return tfs_write_in_memory_with(nullptr, 0, [&](int fd) { return zintra_save_proj_to_fd(fd, flags, e); }, err);
}

bool zintra_is_proj_file_type(int format) { return format == 6 || format == 7 || format == 9 || format == 10; }

// ------------------------------------------------------------------ read

namespace {

struct pending_pattern {
    void* events;      // "PDTA" block
    uint32_t events_size;
    char* name;
    uint8_t icon[32];
    uint8_t has_icon;
    int32_t tracks, lines, height;
    uint32_t flags;
    uint8_t fg[3], bg[3];
    int32_t parent;
    uint8_t has_parent_id;
    uint32_t parent_id;
    uint32_t placement;
    int32_t x, y;
    bool seen;  // the run held a block of a pattern (an empty run keeps a slot only)
};

// What a load found damaged and mended or left out, by kind: the first
// case in full and how many more there were.
enum damage_kind { DAMAGE_MOVED, DAMAGE_PATTERN, DAMAGE_ORPHAN, DAMAGE_BEFORE_START, DAMAGE_TYPE, DAMAGE_KINDS };
struct damage_note {
    std::string first;
    int count;
};

struct reader {
    zintra_engine* e;
    uint32_t flags;
    bool full, modules, patterns;
    // A merge builds aside and joins the song at the end; the input links
    // of the new modules and the Output's new inputs are noted in it.
    zintra_merge m;
    zintra_load_ctx* c;
    pending_pattern pat;
    zintra_pending_module mod;
    int32_t file_pat, file_mod;
    int32_t patn;
    tsymtab* pat_map;
    tsymtab* mod_map;
    std::vector<uint8_t> parent_by_id;           // per pattern slot
    // The first slot of each pattern id (patterns, not clones), made at the
    // first copy that names its pattern by id and kept as patterns come.
    std::unordered_map<uint32_t, int32_t> slot_of_id;
    bool ids_indexed;
    std::vector<int32_t> reserved;               // pattern slots held for empty runs
    std::vector<std::vector<int32_t>> positions;  // per module slot: "SLnK"
    std::vector<int32_t> output_inputs;
    damage_note damage[DAMAGE_KINDS];
};

void note_damage(reader& r, damage_kind kind, const std::string& text) {
    damage_note& d = r.damage[kind];
    if (d.count++ == 0) d.first = text;
}

// A copy whose pattern the file does not hold.
std::string orphan_text(int number) {
    return string_printf(ttext_tr("pattern %d is a copy of a pattern the file does not hold; it was left out"), number);
}

// What the load found, joined with "; ", for the caller to say.
std::string damage_text(const reader& r) {
    std::string all;
    for (const damage_note& d : r.damage) {
        if (!d.count) continue;
        all += (all.empty() ? "" : "; ") + d.first;
        if (d.count > 1) all = string_printf(ttext_tr("%s (and %d more likewise)"), all.c_str(), d.count - 1);
    }
    return all;
}

// Why a pattern run cannot make a pattern.
std::string pattern_fault(const pending_pattern& p, uint64_t need) {
    if (p.tracks <= 0 || p.tracks > ZINTRA_TRACKS)
        return string_printf(ttext_tr("%d tracks, where a pattern has 1 to %d"), int(p.tracks), int(ZINTRA_TRACKS));
    if (p.lines <= 0 || p.lines > ZINTRA_MAX_LINES)
        return string_printf(ttext_tr("%d lines, where a pattern has 1 to %d"), int(p.lines), int(ZINTRA_MAX_LINES));
    if (!p.events) return ttext_tr("its notes are missing");
    if (p.events_size < need)
        return string_printf(ttext_tr("its notes fill %llu of its %d lines"),
                           static_cast<unsigned long long>(p.events_size / (uint64_t(p.tracks) * ZINTRA_EVENT_BYTES)),
                           int(p.lines));
    return ttext_tr("its icon is missing");
}

void reset_pattern(pending_pattern& p) {
    tmem_free(p.events);
    tmem_free(p.name);
    p.events = nullptr;
    p.events_size = 0;
    p.name = nullptr;
    p.has_icon = 0;
    p.parent = -1;
    p.has_parent_id = 0;
    p.lines = 0;
    p.seen = false;
}

void init_pattern(pending_pattern& p) {
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.parent = -1;
    p.bg[0] = p.bg[1] = p.bg[2] = 0xFF;
}

// A file's numbers come one after another, so a map holds at most
// `from` + 1 of them: its buckets double to keep up (a paste of 100,000
// copies would otherwise walk chains of hundreds at each number).
int map_set(tsymtab*& map, int32_t from, int32_t to, int err) {
    if (from == to) return 0;
    if (!map) map = tsymtab_new(3);
    if (!map) return err;
    if (from > 0 && uint32_t(from) >= map->size * 2u && map->size < (1u << 26))
        tsymtab_resize(map, map->size * 2 + 1);
    if (zintra_load_remap_set(from, to, map) != 0) return err;
    return 0;
}

char* padded_text(zintra_load_ctx* c) {
    auto* t = static_cast<char*>(tmem_new(c->size + 1, "zintra_load_text"));
    if (!t) return nullptr;
    if (c->size) std::memcpy(t, c->data, c->size);
    t[c->size] = 0;
    return t;
}

void project_block(reader& r) {
    zintra_load_ctx* c = r.c;
    zintra_engine* e = r.e;
    int32_t v = int32_t(c->value);
    switch (c->kind) {
    case ZB_BVER:
        if (!(r.flags & ZINTRA_LOAD_IMPORT)) e->base_version = e->net->base_version = c->value;
        break;
    case ZB_FLGS: {
        uint32_t f = zintra_flags(e);
        for (int i = 0; i < 4; i++)
            if (c->value & (1u << i)) f |= k_option_flags[i];
        if (c->value & k_flgs_amiga_periods) f |= ZINTRA_OPT_AMIGA_PERIOD_LIMITS;
        if (c->value & k_flgs_release_tail) f |= ZINTRA_OPT_RELEASE_TAIL;
        e->flags.store(f);
        e->net->project_option = (c->value & k_flgs_project_option) ? 1 : 0;
        tembra_shared(e->net->cut_replaced_notes)
            .store((c->value & k_flgs_cut_replaced) ? 1 : 0, std::memory_order_relaxed);
        break;
    }
    case ZB_SFGS: e->sync_flags = c->value; break;
    case ZB_BPM: e->bpm = uint16_t(c->value ? c->value : 125); break;
    case ZB_SPED: e->speed = uint8_t(c->value ? c->value : 6); break;
    case ZB_TGRD: e->grid = uint8_t(c->value); break;
    case ZB_TGD2: e->grid2 = uint8_t(c->value); break;
    case ZB_GVOL: e->net->volume = v; break;
    case ZB_NAME: {
        if (r.flags & ZINTRA_LOAD_KEEP_NAME) break;
        char* t = padded_text(c);
        if (!t) break;
        if ((r.flags & ZINTRA_LOAD_EMPTY_NAME_KEEPS) && !t[0]) {
            tmem_free(t);
            break;
        }
        tmem_free(e->name);
        e->name = t;
        break;
    }
    case ZB_MSCL: e->module_scale = v; break;
    case ZB_MZOO: e->module_zoom = v; break;
    case ZB_MXOF: e->view_x = v; break;
    case ZB_MYOF: e->view_y = v; break;
    case ZB_LMSK: e->layer_mask = v; break;
    case ZB_CURL: e->cur_layer = v & 0xFF; break;
    case ZB_TIME:
        e->line.store(v > 0 ? v : 0);
        e->line_loaded = 1;
        break;
    case ZB_REPS: e->restart_line = v > 0 ? v : 0; break;
    case ZB_SELS: e->sel_module = v; break;
    case ZB_LGEN: e->last_generator = v; break;
    case ZB_PATN: r.patn = v; break;
    case ZB_PATT: e->cur_track = (v >= 0 && v < ZINTRA_TRACKS) ? v : 0; break;
    case ZB_PATL: e->cur_line = v > 0 ? v : 0; break;
    case ZB_STMT:
        if (c->size >= 4) e->supertrack_mutes[0] = c->value;
        if (c->size >= 8) e->supertrack_mutes[1] = tbytes_get_le32(static_cast<const uint8_t*>(c->data) + 4);
        break;
    case ZB_JAMD: e->jump_mode = uint8_t(c->value); break;
    default: break;
    }
}

void pattern_block(reader& r) {
    zintra_load_ctx* c = r.c;
    pending_pattern& p = r.pat;
    const auto* d = static_cast<const uint8_t*>(c->data);
    int32_t v = int32_t(c->value);
    p.seen = true;
    switch (c->kind) {
    case ZB_PDTA:
        tmem_free(p.events);
        p.events = c->data;
        p.events_size = c->data ? c->size : 0;
        c->data = nullptr;
        break;
    case ZB_PNME:
        tmem_free(p.name);
        p.name = padded_text(c);
        break;
    case ZB_PLIN: p.lines = v; break;
    case ZB_PCHN: p.tracks = v; break;
    case ZB_PYSZ: p.height = v; break;
    case ZB_PICO:
        // A block of another size counts as missing.
        p.has_icon = c->size == 32;
        if (p.has_icon) std::memcpy(p.icon, d, 32);
        break;
    case ZB_PPAR: p.parent = v; break;
    case ZB_PPRN:
        p.has_parent_id = 1;
        p.parent_id = c->value;
        break;
    case ZB_PFLG: p.flags = c->value; break;
    case ZB_PFFF: p.placement = c->value; break;
    case ZB_PXXX: p.x = v; break;
    case ZB_PYYY: p.y = v; break;
    case ZB_PFGC:
        if (c->size == 3) std::memcpy(p.fg, d, 3);
        break;
    case ZB_PBGC:
        if (c->size == 3) std::memcpy(p.bg, d, 3);
        break;
    default: break;
    }
}

// Adds the pattern in the slot (not a clone) to the index of ids.
void index_pattern_id(reader& r, int slot) {
    const zintra_engine* e = r.m.pe;
    const zintra_pattern* q = zintra_get_pattern(slot, e);
    if (!q || (e->infos[slot].flags & ZINTRA_INFO_CLONE)) return;
    auto [at, added] = r.slot_of_id.try_emplace(q->id, slot);
    if (!added && slot < at->second) at->second = slot;
}

// The first slot holding a pattern (not a clone) of the id, or -1.  The
// table is read once, at the first copy that asks: a paste of many copies
// whose patterns stay behind costs a look-up each, not a pass each.
int32_t slot_of_pattern_id(reader& r, uint32_t id) {
    if (!r.ids_indexed) {
        r.ids_indexed = true;
        for (int i = 0; i < r.m.pe->slot_count; i++) index_pattern_id(r, i);
    }
    const auto at = r.slot_of_id.find(id);
    return at == r.slot_of_id.end() ? -1 : at->second;
}

// Turns the pending pattern into a pattern.  Returns 0 or a result code.
int pattern_end(reader& r) {
    zintra_engine* e = r.m.pe;
    pending_pattern& p = r.pat;
    int32_t number = r.file_pat++;
    bool clone = p.parent != -1;
    int slot = -1;
    int result = 0;
    if (!clone) {
        // The event array must hold lines x tracks events: a pattern whose
        // events are missing or short, or whose shape no play state can
        // hold, is dropped.
        uint64_t need = uint64_t(p.lines > 0 ? p.lines : 0) * uint64_t(p.tracks > 0 ? p.tracks : 0) *
                        ZINTRA_EVENT_BYTES;
        if (p.has_icon && p.tracks > 0 && p.tracks <= ZINTRA_TRACKS && p.lines > 0 && p.lines <= ZINTRA_MAX_LINES &&
            p.events && p.events_size >= need) {
            slot = zintra_new_pattern(p.lines, p.tracks, p.x, p.y, 0, e);
            if (slot < 0) result = 3;
        } else if (p.seen) {
            const std::string why = pattern_fault(p, need);
            tlog_printf("Pattern %d is damaged (%s); left out\n", number, why.c_str());
            note_damage(r, DAMAGE_PATTERN,
                        string_printf(ttext_tr("pattern %d is damaged (%s); it was left out"), number, why.c_str()));
        }
        if (slot >= 0) {
            zintra_pattern* pat = zintra_get_pattern(slot, e);
            const auto* src = static_cast<const uint8_t*>(p.events);
            for (int64_t i = 0; i < int64_t(p.lines) * p.tracks; i++)
                pat->data[i] = zintra_pattern_event_unpack(src + i * ZINTRA_EVENT_BYTES);
            pat->name = p.name;
            p.name = nullptr;
            pat->flags = p.flags;
            for (int i = 0; i < 16; i++) pat->icon[i] = uint16_t(tbytes_get_le16(p.icon + 2 * i));
            std::memcpy(pat->fg, p.fg, 3);
            std::memcpy(pat->bg, p.bg, 3);
            pat->height = p.height;
            e->infos[slot].flags = (p.placement | ZINTRA_INFO_NEW) & ~ZINTRA_INFO_CLONE;
            zintra_draw_pattern_icon(slot, e);
            if (r.ids_indexed) index_pattern_id(r, slot);
        }
    } else if (p.has_parent_id) {
        const int parent = slot_of_pattern_id(r, p.parent_id);
        if (parent < 0) {
            tlog_printf("Can't find the parent pat. with ID %x. Clone will be removed.\n", p.parent_id);
            note_damage(r, DAMAGE_ORPHAN, orphan_text(number));
        } else {
            slot = zintra_new_clone_slot(parent, p.x, p.y, e);
            if (slot < 0) result = 3;
        }
    } else if (p.parent >= 0) {
        slot = zintra_new_clone_slot(p.parent, p.x, p.y, e);
        if (slot < 0) result = 3;
    } else {
        tlog_printf("Can't find parent for pattern %d. Will be removed.\n", number);
        note_damage(r, DAMAGE_ORPHAN, orphan_text(number));
    }
    if (slot < 0 && !result && r.full) {
        // An empty or dropped run still takes its slot, so the patterns
        // after it keep their numbers; the slot is emptied at the end.
        int held = zintra_new_clone_slot(-1, 0, 0, e);
        if (held < 0)
            result = 3;
        else
            r.reserved.push_back(held);
    }
    if (slot >= 0 && clone) {
        e->infos[slot].flags = p.placement | ZINTRA_INFO_NEW | ZINTRA_INFO_CLONE;
        if (size_t(slot) >= r.parent_by_id.size()) r.parent_by_id.resize(size_t(slot) + 1, 0);
        r.parent_by_id[size_t(slot)] = p.has_parent_id;
    }
    if (slot >= 0) {
        if (!result) result = map_set(r.pat_map, number, slot, 101);
        if (r.full && r.patn == number) e->cur_pattern = slot;
    }
    reset_pattern(p);
    return result;
}

// Turns the pending module into a module.  Returns 0 or a result code.
int module_end(reader& r) {
    zintra_engine* e = r.e;
    tembra_net* net = e->net;
    zintra_pending_module& p = r.mod;
    int32_t number = r.file_mod++;
    int result = 0;
    if (!(p.flags & TEMBRA_USED)) {
        if (r.full && number > 0) {
            int s = tembra_add_module(-1, tembra_default_handler, nullptr, 0, 0, 0, 0, e->bpm, e->speed, net);
            if (s < 0) {
                result = 6;
            } else {
                tembra_remove_module(s, net);
                net->modules[s].flags = TEMBRA_USED;
                net->modules[s].flags2 = TEMBRA_F2_PLACEHOLDER;
            }
        }
    } else if (number == 0) {
        r.output_inputs.assign(p.in_links, p.in_links + p.in_count);
        if (r.full) zintra_pending_module_apply(0, &p, r.flags & ZINTRA_LOAD_NO_VISUALIZER, net);
    } else {
        tembra_handler h = p.handler ? p.handler : tembra_default_handler;
        int s = zintra_merge_add_module(&r.m, h, p.name, p.flags, p.x, p.y, p.layer, e->bpm, e->speed);
        if (s < 0) {
            result = 7;
        } else {
            tembra_module* m = &net->modules[s];
            m->flags2 |= TEMBRA_F2_NEWLY_LOADED;
            tmem_free(m->in_links);
            m->in_links = p.in_links;
            m->in_link_count = p.in_count;
            p.in_links = nullptr;
            p.in_count = 0;
            if (size_t(s) >= r.positions.size()) r.positions.resize(size_t(s) + 1);
            r.positions[size_t(s)].assign(p.in_pos, p.in_pos + p.in_pos_count);
            result = map_set(r.mod_map, number, s, 102);
            zintra_pending_module_apply(s, &p, r.flags & ZINTRA_LOAD_NO_VISUALIZER, net);
            if (p.unknown_type[0]) {
                tlog_printf("Module %d (%s) is of an unknown type \"%s\"; kept silent\n", s, p.name, p.unknown_type);
                note_damage(r, DAMAGE_TYPE,
                            string_printf(ttext_tr("module %d (%s) is of a type this version does not know (\"%s\"); "
                                                 "it is kept, silent"),
                                        s, p.name, p.unknown_type));
            }
        }
    }
    zintra_pending_module_reset(&p);
    return result;
}

// A slot filled by this load (a live merge's copy also holds the
// project's own patterns).
bool loaded_here(const reader& r, int slot) {
    return r.m.pe == r.e || slot >= r.e->slot_count || !r.e->patterns[slot];
}

// A pattern that would end past the last line the sequencer reaches (its
// line is a 32-bit number) starts early enough to end there, and the load
// says so: no file the program writes places one there.
void keep_in_song_lines(reader& r, int slot) {
    zintra_engine* e = r.m.pe;
    zintra_pattern_info& in = e->infos[slot];
    const zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p || zintra_end_line(in, p) <= INT32_MAX) return;
    const int32_t x = INT32_MAX - p->lines;
    tlog_printf("Pattern %d ends past the last line of a song; moved from line %d to line %d\n", slot, in.x, x);
    note_damage(r, DAMAGE_MOVED,
                string_printf(ttext_tr("pattern %d starts at line %d and would end past the last line a song reaches "
                                     "(%d); it was moved to line %d"),
                            slot, int(in.x), int(INT32_MAX), int(x)));
    in.x = x;
}

void finish_patterns(reader& r) {
    zintra_engine* e = r.m.pe;
    for (int32_t s : r.reserved) {
        e->patterns[s] = nullptr;
        e->infos[s] = zintra_pattern_info{};
    }
    // Slots emptied, patterns given their heights and moved, clones linked
    // here: the table is new from the first slot on.
    e->free_hint = 0;
    for (int i = 0; i < e->slot_count; i++) {
        zintra_pattern_info& in = e->infos[i];
        if (!e->patterns[i] || !(in.flags & ZINTRA_INFO_NEW) || !loaded_here(r, i)) continue;
        if (!(r.flags & ZINTRA_LOAD_KEEP_NEW_FLAGS)) in.flags &= ~ZINTRA_INFO_NEW;
        if (in.flags & ZINTRA_INFO_CLONE) {
            bool by_id = size_t(i) < r.parent_by_id.size() && r.parent_by_id[size_t(i)];
            if (!by_id) in.parent = zintra_load_remap_id(in.parent, in.parent, r.pat_map);
            if (in.parent < 0 || in.parent >= e->slot_count) {
                tlog_printf("Can't find parent for pattern %d. Will be removed.\n", i);
                note_damage(r, DAMAGE_ORPHAN, orphan_text(i));
                zintra_remove_pattern(i, e);
                continue;
            }
            zintra_pattern* parent = zintra_get_pattern(in.parent, e);
            e->patterns[i] = parent;
            if (!parent) {
                in = zintra_pattern_info{};
                continue;
            }
        } else if (r.mod_map) {
            zintra_pattern* p = zintra_get_pattern(i, e);
            size_t n = size_t(p->alloc_lines) * size_t(p->alloc_tracks);
            for (size_t k = 0; k < n; k++) {
                uint16_t& m = p->data[k].module;
                if (m >= 2) m = uint16_t(zintra_load_remap_id(m - 1, m - 1, r.mod_map) + 1);
            }
        }
        keep_in_song_lines(r, i);
        // A pattern the window moved before the song's first line is kept
        // there unheard, as the user left it; one at a start no window
        // gives is damage.
        if (const zintra_pattern* p = zintra_get_pattern(i, e); p && in.x < ZINTRA_FIRST_START_LINE) {
            tlog_printf("Pattern %d ends before line 0 (it starts at line %d); never heard\n", i, in.x);
            note_damage(r, DAMAGE_BEFORE_START,
                        string_printf(ttext_tr("pattern %d starts at line %d and ends before the song's first line; it "
                                             "is never heard"),
                                    i, int(in.x)));
        }
    }
    for (int i = 0; i < e->slot_count; i++)
        if (is_placeholder(i, e)) {
            tlog_printf("Wrong pattern %d address!!!\n", i);
            e->patterns[i] = nullptr;
            e->infos[i] = zintra_pattern_info{};
        }
    zintra_patterns_changed(e);
    zintra_update_pattern_solo_state(e);
}

bool lists(const int32_t* list, uint32_t n, int v) {
    for (uint32_t i = 0; i < n; i++)
        if (list[i] == v) return true;
    return false;
}

// The input links module `s` read from the file, in the project's numbers:
// links to modules that exist are kept for make_links, the others dropped.
void collect_links(reader& r, uint32_t s) {
    tembra_net* net = r.e->net;
    tembra_module& m = net->modules[s];
    if (!(r.flags & ZINTRA_LOAD_KEEP_NEW_FLAGS)) m.flags2 &= ~TEMBRA_F2_NEWLY_LOADED;
    const std::vector<int32_t>* pos = s < r.positions.size() ? &r.positions[s] : nullptr;
    for (uint32_t i = 0; i < m.in_link_count; i++) {
        int32_t& l = m.in_links[i];
        if (l < 0) continue;
        l = zintra_load_remap_id(l, l, r.mod_map);
        if (uint32_t(l) >= net->slot_count) continue;
        if (tembra_flags(&net->modules[l]) & TEMBRA_USED) {
            int at = pos ? zintra_link_position(pos->data(), uint32_t(pos->size()), i) : -1;
            r.m.links.push_back({l, int32_t(s), at});
        } else {
            tlog_printf("%d: %s: missing input module %d\n", int(s), printable_text(m.name).c_str(), l);
            l = -1;
        }
    }
}

// Links the new modules in (under the sound lock while the song plays).
void make_links(zintra_merge* m) {
    tembra_net* net = m->e->net;
    for (const zintra_noted_link& k : m->links) tembra_add_link(0, k.from, k.to, k.at, net);
    for (const zintra_noted_link& k : m->wires) {
        const tembra_module* to = tembra_get_module(k.to, net);
        if (to && !lists(to->in_links, to->in_link_count, k.from)) tembra_toggle_link(k.to, k.from, net);
    }
    m->links.clear();
    m->wires.clear();
}

void finish_modules(reader& r) {
    zintra_engine* e = r.e;
    tembra_net* net = e->net;
    for (uint32_t s = 1; r.full && s < net->slot_count; s++) {
        tembra_module& m = net->modules[s];
        if (m.flags == TEMBRA_USED && m.flags2 == TEMBRA_F2_PLACEHOLDER) m.flags = m.flags2 = 0;
    }
    if (r.m.live) {
        // Only this load's modules: the others may be playing.
        for (int32_t s : r.m.attach) collect_links(r, uint32_t(s));
    } else {
        for (uint32_t s = 1; s < net->slot_count; s++) {
            tembra_module& m = net->modules[s];
            if ((m.flags & TEMBRA_USED) && (m.flags2 & TEMBRA_F2_NEWLY_LOADED)) collect_links(r, s);
        }
    }
    for (int32_t l : r.output_inputs) {
        if (l < 0) continue;
        l = zintra_load_remap_id(l, l, r.mod_map);
        if (l > 0 && uint32_t(l) < net->slot_count) r.m.wires.push_back({l, 0, -1});
    }
    if (!r.m.live) make_links(&r.m);
    if (r.full) zintra_trim_module_slots(net);
}

// Indexes read with the project blocks must name what was loaded.
void check_indexes(reader& r) {
    zintra_engine* e = r.e;
    int32_t slots = int32_t(e->net->slot_count);
    if (e->sel_module < 0 || e->sel_module >= slots) e->sel_module = 0;
    if (e->last_generator < -1 || e->last_generator >= slots) e->last_generator = -1;
    if (e->cur_pattern < 0 || e->cur_pattern >= e->slot_count) e->cur_pattern = 0;
}

void reinit_engine(zintra_engine* e, uint32_t flags) {
    int rate = e->rate;
    void* owner = e->owner;
    tolvan_sound* sound = e->sound;
    zintra_sound_ctl ctl = e->sound_ctl;
    void* ctl_object = e->ctl_object;
    uint32_t f = (zintra_flags(e) & ~7u) | ZINTRA_NOT_READY;
    if (flags & ZINTRA_LOAD_FIRST_PATTERN) f |= ZINTRA_FIRST_PATTERN;
    f &= ~k_all_options;
    // The current name outlives the reset when the file's may not replace it.
    char* kept = nullptr;
    if (flags & (ZINTRA_LOAD_KEEP_NAME | ZINTRA_LOAD_EMPTY_NAME_KEEPS)) {
        kept = e->name;
        e->name = nullptr;
    }
    tembra_net* outer = e->net ? e->net->outer : nullptr;  // a nested engine's
    zintra_engine_deinit(e);
    zintra_engine_init(f, rate, owner, sound, ctl, ctl_object, e);
    if (e->net) e->net->outer = outer;
    if (kept) {
        tmem_free(e->name);
        e->name = kept;
    }
    if (flags & ZINTRA_LOAD_UNSAVED) e->saved_changes = e->save_word = -1;
    e->base_version = (flags & ZINTRA_LOAD_IMPORT) ? ZINTRA_BASE_VERSION : ZINTRA_OLD_BASE_VERSION;
    if (e->net) {
        e->net->base_version = e->base_version;
        e->net->project_option = 0;
        tembra_shared(e->net->cut_replaced_notes).store(0, std::memory_order_relaxed);
        for (uint32_t s = 1; s < e->net->slot_count; s++) tembra_remove_module(int(s), e->net);
    }
    e->supertrack_mutes[0] = e->supertrack_mutes[1] = 0;
    e->jump_mode = 0;
}

void sort_if_asked(uint32_t flags, zintra_engine* e) {
    if (!(flags & ZINTRA_LOAD_PLAY_ORDER)) return;
    e->flags.fetch_and(~uint32_t(ZINTRA_NO_SORT));
    zintra_sort_patterns(e);
    e->flags.fetch_or(ZINTRA_NO_SORT);
}

// A tracker song read whole first, so a song that cannot be read leaves
// the project as it was.  A merge leaves the song playing.
int load_tracker_song(int fd, uint32_t flags, zintra_engine* e, std::string* why) {
    std::string cause = ttext_tr("not a project or song");  // ZINTRA_NOT_A_SONG, in the language of the texts
    xm_song* song = xm_load_song(fd, &cause);
    if (!song) {
        if (why) *why = cause;
        return -1;
    }
    // What the song lost on the way goes with it to the caller.
    const std::string lost = song->problem;
    const bool full = !(flags & (ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS));
    zintra_merge m{};
    if (!zintra_merge_begin(&m, e, !full, flags & ZINTRA_LOAD_PATTERNS)) {
        xm_remove_song(song);
        if (why) *why = no_memory();
        return -1;
    }
    if (full) reinit_engine(e, flags);
    int result = e->net ? zintra_import_xm(song, flags, &m) : 7;
    xm_remove_song(song);
    result = zintra_merge_end(&m, result);
    zintra_update_icon_atlas(e);
    // A merge has put its patterns into the play order already.
    if (full) {
        sort_if_asked(flags, e);
        e->ready.store(1, std::memory_order_release);
    }
    if (why) *why = result ? no_memory() : lost;
    return result;
}

}  // namespace

bool zintra_merge_begin(zintra_merge* m, zintra_engine* e, bool live, bool patterns) {
    m->e = m->pe = e;
    m->live = live;
    m->aside = nullptr;
    if (!live || !patterns) return true;
    m->aside = zintra_patterns_aside_new(e);
    m->pe = zintra_patterns_aside_table(m->aside);
    return m->aside != nullptr;
}

int zintra_merge_add_module(zintra_merge* m, tembra_handler handler, const char* name, uint32_t flags, int x, int y,
                            int layer, int bpm, int speed) {
    tembra_net* net = m->e->net;
    if (!m->live) return tembra_add_module(-1, handler, name, flags, x, y, layer, bpm, speed, net);
    // Taking the slot is the one step under the sound lock.
    const int reserved = zintra_reserve_module(-1, m->e);
    const int s = reserved < 0 ? -1 : tembra_add_module(reserved, handler, name, flags, x, y, layer, bpm, speed, net);
    if (s >= 0) m->attach.push_back(s);
    return s;
}

void zintra_merge_link(int to, int from, zintra_merge* m) {
    if (m->live)
        m->wires.push_back({from, to, -1});
    else
        tembra_toggle_link(to, from, m->e->net);
}

void zintra_merge_remove_module(int slot, zintra_merge* m) {
    if (m->live) {
        // Detached and not linked yet: the links noted for it go with it.
        std::erase(m->attach, slot);
        std::erase_if(m->wires, [slot](const zintra_noted_link& k) { return k.from == slot || k.to == slot; });
    }
    tembra_remove_module(slot, m->e->net);
}

int zintra_merge_end(zintra_merge* m, int result) {
    if (!m->live) return result;
    zintra_engine* e = m->e;
    const bool patterns = m->aside && zintra_patterns_aside_prepare(m->aside, e);
    {
        zintra_sound_lock lock(e);
        if (patterns) zintra_patterns_aside_install(m->aside, e);
        make_links(m);
        for (int32_t s : m->attach) tembra_attach_module(s, e->net);
    }
    if (m->aside && !patterns && !result) result = 3;
    zintra_patterns_aside_free(m->aside, e);
    m->aside = nullptr;
    m->attach.clear();
    return result;
}

int zintra_load_proj_from_fd(int fd, uint32_t flags, zintra_engine* e, std::string* why) {
    if (why) why->clear();
    if (!e || !fd) return -1;
    tfs_rewind(fd);
    uint8_t magic[8];
    midi_file* midi = nullptr;
    errno = 0;
    const size_t head = tfs_read(magic, 1, 8, fd);
    if (head == 0) {
        // Nothing to read: a file that cannot be read (a folder), or an empty one.
        if (why) *why = tfs_error(fd) ? std::strerror(errno) : ttext_tr("the file is empty");
        return -1;
    }
    if (head != 8 || std::memcmp(magic, k_magic, 8) != 0) {
        // A standard MIDI file, else a tracker song.  Tracker songs come
        // last: the MOD reader takes almost anything.
        midi = midi_file_load_from_fd(fd);
        if (!midi) {
            tfs_rewind(fd);
            return load_tracker_song(fd, flags, e, why);
        }
        if (!midi_file_usable(midi)) {
            midi_file_remove(midi);
            tfs_rewind(fd);
            if (why) *why = ttext_tr("a MIDI file whose header is damaged");
            return -1;
        }
        flags |= ZINTRA_LOAD_IMPORT;
    }
    reader r{};
    r.e = e;
    r.flags = flags;
    r.full = !(flags & (ZINTRA_LOAD_MODULES | ZINTRA_LOAD_PATTERNS));
    r.modules = r.full || (flags & ZINTRA_LOAD_MODULES);
    r.patterns = r.full || (flags & ZINTRA_LOAD_PATTERNS);
    r.patn = -1;
    r.c = zintra_load_ctx_new(e, fd);
    // A merge leaves the song playing.
    if (!r.c || !zintra_merge_begin(&r.m, e, !r.full, r.patterns)) {
        zintra_load_ctx_free(r.c);
        midi_file_remove(midi);
        if (why) *why = no_memory();
        return -1;
    }
    if (r.full) {
        reinit_engine(e, flags);
        if (!e->net) {
            zintra_load_ctx_free(r.c);
            midi_file_remove(midi);
            e->ready.store(1, std::memory_order_release);
            if (why) *why = no_memory();
            return 7;
        }
    }
    r.c->engine = e;
    init_pattern(r.pat);
    zintra_pending_module_init(&r.mod);

    int result = 0;
    // What a MIDI file lost: where the file ends too soon, where a track's
    // data ends inside an event.
    std::string midi_lost;
    if (midi) {
        midi_lost = midi->problem;
        const std::string tracks = zintra_midi_convert(midi, flags, r.modules, r.patterns, r.full, &r.m);
        midi_lost += (midi_lost.empty() || tracks.empty() ? "" : "; ") + tracks;
        midi_file_remove(midi);
    }
    // The block of a pattern or module whose end block has not come yet: a
    // file that ends there was cut short.
    int unended = -1;
    while (!midi && !result) {
        if (load_block(r.c) != 0) {
            result = 2;
            break;
        }
        int k = r.c->kind;
        if (k < 0) {
            if (unended >= 0) {
                std::snprintf(r.c->error, sizeof r.c->error,
                              unended < ZB_SFFF ? ttext_tr("cut short in a pattern, after its block %s")
                                                : ttext_tr("cut short in a module, after its block %s"),
                              zintra_block_ids[unended]);
                tlog_printf("zintra_load_proj_from_fd(): %s\n", r.c->error);
                result = 2;
            }
            break;
        }
        if (k >= ZB_PDTA && k <= ZB_SEND) unended = (k == ZB_PEND || k == ZB_SEND) ? -1 : k;
        if ((k <= ZB_PATL || (k >= ZB_FLGS && k <= ZB_JAMD)) && k != ZB_VERS) {
            if (r.full) project_block(r);
        } else if (k >= ZB_PDTA && k <= ZB_PEND) {
            if (!r.patterns) continue;
            if (k == ZB_PEND)
                result = pattern_end(r);
            else
                pattern_block(r);
        } else if (k >= ZB_SFFF && k <= ZB_SEND) {
            if (!r.modules) continue;
            if (k == ZB_SEND)
                result = module_end(r);
            else
                result = zintra_pending_module_take(r.c, &r.mod, 0, 1);
        }
    }

    if (result != 101 && result != 102) {
        if (r.patterns) finish_patterns(r);
        if (r.modules) finish_modules(r);
    }
    result = zintra_merge_end(&r.m, result);
    if (result && why) *why = result == 2 && r.c->error[0] ? r.c->error : no_memory();
    if (!result && why) *why = midi ? midi_lost : damage_text(r);
    if (r.full) check_indexes(r);
    reset_pattern(r.pat);
    zintra_pending_module_free(&r.mod);
    zintra_load_ctx_free(r.c);
    tsymtab_remove(r.pat_map);
    tsymtab_remove(r.mod_map);
    zintra_update_icon_atlas(e);
    // A merge has put its patterns into the play order already.
    if (r.full) {
        sort_if_asked(flags, e);
        e->ready.store(1, std::memory_order_release);
    }
    if (result) tlog_printf("zintra_load_proj_from_fd() error %d\n", result);
    return result;
}

int zintra_load_proj_from_file(const char* name, uint32_t flags, zintra_engine* e, std::string* why) {
    errno = 0;
    int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    if (!fd) {
        const int err = errno;
        tlog_printf("Can't open file %s\n", name ? name : "");
        if (why) *why = err ? std::strerror(err) : ttext_tr("the file can't be opened");
        return -1;
    }
    int r = zintra_load_proj_from_fd(fd, flags, e, why);
    tfs_close(fd);
    if (r) return r;
    if (const std::string newer = zintra_newer_version_text(name, e->base_version); !newer.empty())
        tlog_printf("WARNING: %s!\n", newer.c_str());
    return 0;
}

std::string zintra_newer_version_text(const char* name, uint32_t v) {
    if (v <= ZINTRA_BASE_VERSION) return "";
    char text[96];
    std::snprintf(text, sizeof text, "\" was created in a newer Zintra v%d.%d.%d.%d", int(v >> 24),
                  int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
    return std::string("project \"") + (name ? name : "") + text +
           ", so it may be loaded incorrectly (some data may be lost or broken)";
}

// MetaModule: a whole project inside a module.  The inner engine renders
// inside the outer render; the MetaModule's input feeds one inner module,
// the inner Output becomes its output, notes start and stop the inner
// project, and user controllers forward to controllers of inner modules.
#include "synth/modules/control/tembra_metamodule.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttext.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_request.h"

namespace {

// Holds the module's own mutex (the inner engine's sound lock), when it
// has one, while it lives.
struct own_mutex_hold {
    // mx is chosen once and kept, so the destructor unlocks exactly the mutex that was locked,
    // even if the flag or the module's pointer changes meanwhile.
    explicit own_mutex_hold(tembra_module* m) : mx((tembra_flags(m) & TEMBRA_OWN_MUTEX) ? m->mutex : nullptr) {
        if (mx) tmutex_lock(mx);
    }
    ~own_mutex_hold() {
        if (mx) tmutex_unlock(mx);
    }
    // A copy would unlock the same mutex a second time.
    own_mutex_hold(const own_mutex_hold&) = delete;
    own_mutex_hold& operator=(const own_mutex_hold&) = delete;
    tmutex* mx;
};

const tembra_fx_type k_type = {
    "MetaModule",
    "MetaModule is a full-featured copy of Zintra. With this module you can include some .zintra file to your "
    "project and then use this file as synth or effect.",
    "Модуль, внутри которого находится отдельная независимая копия Zintra. Можно взять композицию в формате "
    ".zintra, загрузить ее в MetaModule, после чего либо проиграть эту композицию (без изменений или с изменением "
    "тона в режиме арпеджиатора), либо играть отдельными ее модулями.",
    "#FF7800", sizeof(metamodule_data), 2, 2, TEMBRA_OWN_MUTEX | TEMBRA_EFFECT, 0,
};

constexpr auto k_ctls = [] {
    std::array<tembra_fx_ctl, METAMODULE_CTLS> t{};
    t[METAMODULE_VOLUME] = {80, -1, "", 0, 1024, 256, 0, 256, 0, 0, 0};
    t[METAMODULE_INPUT] = {157, -1, "", 1, 256, 1, 1, -1, 1, 0, 0};
    t[METAMODULE_PLAY_MODE] = {158, 37, nullptr, 0, 4, 0, 1, -1, 1, 0, 0};
    t[METAMODULE_BPM] = {152, -1, "", 1, 1000, 125, 1, 125, 1, 0, 1};
    t[METAMODULE_TPL] = {153, -1, "", 1, 31, 6, 1, 6, 1, 0, 0};
    // User controllers start with this common entry; rebuild_user_ctl later replaces range,
    // default and type with those of the linked inner controller.
    for (int i = METAMODULE_FIRST_USER; i < METAMODULE_CTLS; i++) t[size_t(i)] = {154, -1, "", 0, 256, 0, 0, 256, 2, 0, 0};
    return t;
}();

constexpr int k_default_count = 3;
// Controller count between INIT and SETUP_FINISHED, which sets it to METAMODULE_FIRST_USER plus
// the option count.
constexpr int k_count_after_init = 11;
constexpr int k_c5 = 15360;                 // pitch of C5
constexpr uint8_t k_quick_start = 0x1D;     // play without waiting for the first tick
constexpr uint32_t k_voice_base = 0x14B0000;
// Outer project versions from which the MetaModule behaves as it does now.
constexpr uint32_t k_ver_pitch_fix = 0x0108FFFF;
// Compared with >, so each of these constants is the last version that keeps the older behaviour.
constexpr uint32_t k_ver_quick_start = 0x010902FF;
constexpr uint32_t k_ver_mode_change = 0x020101FF;

// A loaded project can hold MetaModules that load projects of their own in setup_finished, so the
// depth is counted through load_into. Being per thread, it is not raised by loads running
// elsewhere.
thread_local int t_depth = 0;  // project loads in progress on this thread, nested

metamodule_data* data_of(int slot, tembra_net* net, tembra_module** mod = nullptr) {
    tembra_module* m = tembra_get_module(slot, net);
    if (mod) *mod = m;
    return m ? static_cast<metamodule_data*>(m->data) : nullptr;
}

// Option bytes are switched from the main thread while the render reads them.
uint8_t opt(tembra_module* m, int i) {
    return tembra_shared(metamodule_options(m)[i]).load(std::memory_order_relaxed);
}
void set_opt(tembra_module* m, int i, uint8_t v) {
    tembra_shared(metamodule_options(m)[i]).store(v, std::memory_order_relaxed);
}
// The four option bytes form one word, lowest byte first, matching set_opt_bits on a machine of
// either byte order: 05 01 00 00 reads as 0x105.
uint32_t opt_bits(tembra_module* m) {
    uint8_t* o = metamodule_options(m) + METAMODULE_OPT_BITS;
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | tembra_shared(o[i]).load(std::memory_order_relaxed);
    return v;
}
void set_opt_bits(tembra_module* m, uint32_t v) {
    uint8_t* o = metamodule_options(m) + METAMODULE_OPT_BITS;
    for (int i = 0; i < 4; i++) tembra_shared(o[i]).store(uint8_t(v >> (8 * i)), std::memory_order_relaxed);
}

int32_t ctl(const metamodule_data* d, int n) { return tembra_shared(const_cast<int32_t&>(d->ctl[n])).load(std::memory_order_relaxed); }
void put_ctl(metamodule_data* d, int n, int32_t v) { tembra_shared(d->ctl[n]).store(v, std::memory_order_relaxed); }

// Marks changed controller values: the 4 in refresh stands for values, the 2 set by bump_ctl_list
// for the list of controllers.
void bump_values(tembra_module* m, metamodule_data* d) {
    tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
    if (d->sub) d->sub->refresh.fetch_or(4, std::memory_order_relaxed);
}
// Accepts null, since metamodule_ctl_list_changed passes on whatever data_of returns.
void bump_ctl_list(metamodule_data* d) {
    if (d && d->sub) d->sub->refresh.fetch_or(2, std::memory_order_relaxed);
}

// ------------------------------------------------------------ inner engine

void send_cmd(zintra_engine* e, uint8_t note, uint16_t value = 0, uint8_t effect = 0) {
    zintra_engine_event ev{};
    ev.event.note = note;
    ev.event.value = value;
    ev.event.effect = effect;
    zintra_send_event(&ev, e);
}

// Projects of older versions start without the quick start, which would shift their timing; the RL
// jump asks for it regardless of version.
void play(zintra_engine* e, tembra_net* net, bool always_quick = false) {
    send_cmd(e, ZINTRA_NOTE_PLAY, 0, (always_quick || net->base_version > k_ver_quick_start) ? k_quick_start : 0);
}

// The event value is an unsigned 16-bit number, so the sign travels in the command: line -3
// becomes SET_LINE_NEG with 3.
void set_line(zintra_engine* e, int line) {
    if (line >= 0)
        send_cmd(e, ZINTRA_NOTE_SET_LINE, uint16_t(line));
    else
        send_cmd(e, ZINTRA_NOTE_SET_LINE_NEG, uint16_t(-line));
}

void set_no_jumps(zintra_engine* e, bool on) {
    if (on)
        e->flags.fetch_or(ZINTRA_NO_JUMPS);
    else
        e->flags.fetch_and(~uint32_t(ZINTRA_NO_JUMPS));
}

// Modes 2 and 4 stop at the end of the project; the other modes clear the flag.
void follow_play_mode(zintra_engine* e, int mode) { e->stop_at_end = (mode == 2 || mode == 4) ? 1 : 0; }

// Index and engine are both checked here, so callers may pass a controller value or a link half as
// it comes and need only test for null.
tembra_module* inner_module(zintra_engine* e, int index) {
    if (!e || !e->net || index < 0 || uint32_t(index) >= e->net->slot_count) return nullptr;
    return tembra_get_module(index, e->net);
}

void clear_notes(metamodule_data* d) {
    for (metamodule_note& n : d->notes) {
        n.active = 0;
        n.id = -1;
    }
    d->held = 0;
}

// The outer tempo into the inner engine and controllers 3 and 4.
void take_outer_tempo(tembra_module* m, metamodule_data* d, zintra_engine* e, tembra_net* net) {
    // Without an outer engine the inner tempo stays, and the controllers are merely brought in
    // line with it.
    if (auto* outer = static_cast<zintra_engine*>(net->host)) {
        tembra_shared(e->bpm).store(outer->bpm, std::memory_order_relaxed);
        tembra_shared(e->speed).store(outer->speed, std::memory_order_relaxed);
    }
    put_ctl(d, METAMODULE_BPM, e->bpm);
    put_ctl(d, METAMODULE_TPL, e->speed);
    bump_values(m, d);
}

// ------------------------------------------------------------ user controllers

bool link_valid(zintra_engine* e, uint32_t w, tembra_module** target = nullptr) {
    // A link word holds the inner module's index in its low 16 bits and the controller's index in
    // the high 16: 0x00030005 is controller 3 of module 5. target is filled even when the result
    // is false, and may then be null or a real module.
    tembra_module* t = inner_module(e, int(w & 0xFFFF));
    if (target) *target = t;
    return t && (w >> 16) < t->ctl_count;
}

void rebuild_user_ctl(int slot, tembra_module* m, metamodule_data* d, int n, tembra_net* net) {
    // The name is updated first because it has to follow even when the link leads nowhere; the
    // range and value below then keep what they had. The caller has checked that m->ctls is large
    // enough.
    metamodule_update_ctl_name(slot, n, net);
    zintra_engine* e = metamodule_engine(d);
    tembra_module* t = nullptr;
    const uint32_t w = metamodule_link(m, n);
    if (!link_valid(e, w, &t)) return;
    const tembra_ctl& src = t->ctls[w >> 16];
    tembra_ctl& c = m->ctls[METAMODULE_FIRST_USER + n];
    c.min = src.min;
    c.max = src.max;
    c.def = src.def;
    c.value_text = src.value_text;
    c.type = src.type;
    c.normal_max = src.normal_max;
    c.show_offset = src.show_offset;
    // Shows the inner controller's present value, not the one last stored for this slot.
    tembra_ctl_put(&c, tembra_ctl_get(&src));
}

// Name chunk 8 + n as text: at most the chunk's bytes, cut at its first zero.
size_t name_chunk(int slot, int n, tembra_net* net, const char** text) {
    uint32_t size = 0;
    *text = static_cast<const char*>(tembra_get_chunk(slot, METAMODULE_NAME_CHUNK + n, net));
    if (!*text || tembra_get_chunk_info(slot, METAMODULE_NAME_CHUNK + n, net, &size, nullptr, nullptr)) return 0;
    return strnlen(*text, size);
}

void set_name_chunk(int slot, int n, const char* text, size_t len, tembra_net* net) {
    // No text means no chunk, and metamodule_update_ctl_name then falls back to the linked
    // controller's name.
    if (!text || !len) {
        tembra_remove_chunk(slot, METAMODULE_NAME_CHUNK + n, net);
        return;
    }
    tembra_new_chunk(slot, METAMODULE_NAME_CHUNK + n, uint32_t(len + 1), 0, 0, net);
    if (auto* p = static_cast<char*>(tembra_get_chunk(slot, METAMODULE_NAME_CHUNK + n, net))) std::memcpy(p, text, len);
}

// The caller owns the result and frees it with tmem_free; null when memory runs out.
char* copy_text(const char* text, size_t len) {
    auto* c = static_cast<char*>(tmem_new(uint32_t(len + 1), "metamodule name"));
    if (!c) return nullptr;
    std::memcpy(c, text, len);
    c[len] = 0;
    return c;
}

// What user controller n keeps across a copy or swap.
struct user_ctl_state {
    uint32_t link;
    int32_t value;
    char* name;  // tracked copy, or null
};

user_ctl_state take_user_ctl(int slot, tembra_module* m, metamodule_data* d, int n, tembra_net* net) {
    const char* t = nullptr;
    const size_t len = name_chunk(slot, n, net, &t);
    return {metamodule_link(m, n), ctl(d, METAMODULE_FIRST_USER + n), len ? copy_text(t, len) : nullptr};
}

// Writes only the link table, the stored value and the name chunk. The descriptors in m->ctls and
// the texts in d->names are not rebuilt here.
void put_user_ctl(int slot, metamodule_data* d, int n, const user_ctl_state& s, tembra_net* net) {
    if (auto* links = static_cast<uint8_t*>(tembra_get_chunk(slot, 1, net)); links && tmem_get_size(links) >= METAMODULE_LINK_BYTES)
        tbytes_put_le32(links + 4 * n, s.link);
    put_ctl(d, METAMODULE_FIRST_USER + n, s.value);
    set_name_chunk(slot, n, s.name, s.name ? std::strlen(s.name) : 0, net);
}

// ------------------------------------------------------------------ setup

int load_into(zintra_engine* e, int fd, const char* name) {
    // Stops a project that contains itself, directly or through others, from recursing without
    // end.
    if (t_depth >= METAMODULE_MAX_DEPTH) {
        tlog_printf("MetaModule: projects nested deeper than %d are not loaded\n", METAMODULE_MAX_DEPTH);
        return -1;
    }
    t_depth++;
    const int r = fd ? zintra_load_proj_from_fd(fd, ZINTRA_LOAD_PLAY_ORDER, e)
                     : zintra_load_proj_from_file(name, ZINTRA_LOAD_PLAY_ORDER, e);
    t_depth--;
    return r;
}

// Returns the engine even while it is not ready, as loading and saving need; metamodule_engine
// adds the ready test for the other uses.
zintra_engine* any_engine(const metamodule_data* d) {
    return d && d->sub && d->sub->engine_count > 0 && d->sub->engines ? d->sub->engines[0] : nullptr;
}

// After the inner project was loaded: the module's own state, which the
// render reads (under the module mutex), ...
void after_load(int slot, tembra_module* m, metamodule_data* d, tembra_net* net) {
    // The cached pattern number belonged to the previous project.
    d->rl_slot = -1;
    zintra_engine* e = metamodule_engine(d);
    // The render copies this controller into the inner volume each span, so it must take the
    // loaded volume first or the old setting would overwrite it.
    if (e && e->net) put_ctl(d, METAMODULE_VOLUME, e->net->volume);
    bump_ctl_list(d);
    metamodule_rebuild_user_ctls(slot, net);
    metamodule_update_flags(slot, net);
    if (e) follow_play_mode(e, ctl(d, METAMODULE_PLAY_MODE));
    bump_values(m, d);
}

// ... then its views and the outer project's change count (no lock).
void after_load_shown(int slot, tembra_net* net) {
    tembra_view_changed(net, slot, TEMBRA_VIEW_LOADED);
    if (auto* outer = static_cast<zintra_engine*>(net->host)) outer->changes.fetch_add(1, std::memory_order_relaxed);
}

void init(int slot, metamodule_data* d, tembra_net* net) {
    tembra_alloc_ctls(slot, TEMBRA_MAX_CTLS, net);
    tembra_fx_register(slot, net, k_ctls, d->ctl);
    tembra_resize_ctls(slot, k_count_after_init, net);
    clear_notes(d);
    d->sub = tembra_zintra_new(net, slot, 1, 0);
    d->rl_slot = -1;
    // Used by metamodule_options until the option chunk exists, and copied into that chunk when
    // setup_finished creates it.
    std::memset(d->default_options, 0, sizeof d->default_options);
    d->default_options[METAMODULE_OPT_COUNT] = k_default_count;
}

// Takes the inner project's block out of chunk 0 and removes the chunk;
// null when there is none.
void* take_project_chunk(int slot, tembra_module* m, tembra_net* net) {
    void* block = tembra_get_chunk(slot, 0, net);
    // Detaches the data so that removing the chunk leaves the block alive; from here on the caller
    // owns it.
    if (block) m->chunks[0]->data = nullptr;
    tembra_remove_chunk(slot, 0, net);
    return block;
}

// The inner project as last read or written: what a save that cannot
// write the inner project writes instead.
void keep_saved_project(metamodule_data* d, void* block) {
    // Takes ownership of block. A null block changes nothing, so an earlier copy is not lost.
    if (!block) return;
    tmem_free(d->saved_project);
    d->saved_project = block;
}

void setup_finished(int slot, tembra_module* m, metamodule_data* d, tembra_net* net) {
    if (void* project = take_project_chunk(slot, m, net)) {
        const uint32_t size = tmem_get_size(project);
        d->loaded_size = int32_t(size);
        if (zintra_engine* e = any_engine(d)) {
            if (int fd = tfs_open_in_memory(nullptr, project, size)) {
                load_into(e, fd, nullptr);
                tfs_close(fd);
            }
        }
        // Kept whether or not the load worked, so that a later save can write back what the
        // project file held.
        keep_saved_project(d, project);
        d->rl_slot = -1;
    }
    tembra_resize_chunk(slot, 1, METAMODULE_LINK_BYTES, nullptr, 0, net);
    int created = 0;
    auto* o = static_cast<uint8_t*>(tembra_resize_chunk(slot, 2, METAMODULE_OPTION_BYTES, &created, 1, net));
    // A newly created option chunk takes the defaults; one that came with the project keeps its
    // bytes.
    if (o && created) std::memcpy(o, d->default_options, METAMODULE_OPTION_BYTES);
    // Counts from files beyond the link table would index past it.
    uint8_t* opts = metamodule_options(m);
    opts[METAMODULE_OPT_COUNT] = std::min<uint8_t>(opts[METAMODULE_OPT_COUNT], METAMODULE_USER_CTLS);
    tembra_view_changed(net, slot, TEMBRA_VIEW_OPTIONS);
    tembra_resize_ctls(slot, METAMODULE_FIRST_USER + opts[METAMODULE_OPT_COUNT], net);
    bump_ctl_list(d);
    metamodule_rebuild_user_ctls(slot, net);
    metamodule_update_flags(slot, net);
    zintra_engine* e = metamodule_engine(d);
    // Comes after the load, so the outer tempo replaces the one the inner project brought.
    if (e && (opt_bits(m) & METAMODULE_AUTO_TEMPO)) take_outer_tempo(m, d, e, net);
    if (e) follow_play_mode(e, ctl(d, METAMODULE_PLAY_MODE));
}

// The inner project written to a new block; null when it cannot be (the
// saver's error in *err).
void* save_inner_project(zintra_engine* e, int* err) { return zintra_save_proj_to_memory(ZINTRA_SAVE_TRIM, e, err); }

// The save commands come without the module mutex (see
// zintra_save_module_to_fd).  The inner project is written with no lock, as
// a project save reads a project while the render plays it (its modules'
// own save commands lock what they change); only putting the block into
// chunk 0 holds the mutex.
void before_save(int slot, tembra_module* m, metamodule_data* d, tembra_net* net) {
    zintra_engine* e = any_engine(d);
    if (!e) return;
    int err = 0;
    void* block = save_inner_project(e, &err);
    if (!block) {
        char text[128];  // two bytes a Cyrillic letter
        std::snprintf(text, sizeof text, ttext_tr("MetaModule %x save error %d"), unsigned(slot), err);
        if (!tembra_view_report(net, slot, text, nullptr)) tlog_printf("%s\n", text);
        // The module keeps the inner project it had rather than losing it.
        block = d->saved_project;
        // Ownership moves to block, which goes into chunk 0; after_save takes it out again and
        // returns it to saved_project.
        d->saved_project = nullptr;
        if (!block) return;
    }
    bool put = false;
    {
        own_mutex_hold hold(m);
        // The one-byte chunk is a placeholder whose data is replaced by the block; if no chunk
        // came about, the block is freed below, after the mutex is let go.
        tembra_new_chunk(slot, 0, 1, 0, 0, net);
        put = tembra_get_chunk(slot, 0, net) != nullptr;
        if (put) tembra_set_chunk_data(slot, 0, block, net);
    }
    if (!put) tmem_free(block);
}

void after_save(int slot, tembra_module* m, metamodule_data* d, tembra_net* net) {
    void* block = nullptr;
    {
        own_mutex_hold hold(m);
        block = take_project_chunk(slot, m, net);
    }
    // The project kept before is freed with no lock.
    keep_saved_project(d, block);
}

void close_module(metamodule_data* d) {
    tmem_free(d->saved_project);
    d->saved_project = nullptr;
    tembra_zintra_remove(d->sub);
    d->sub = nullptr;
    for (char*& n : d->names) {
        tmem_free(n);
        n = nullptr;
    }
}

// ------------------------------------------------------------------ render

int render(int slot, tembra_module* m, metamodule_data* d, tembra_net* net) {
    zintra_engine* e = metamodule_engine(d);
    // An engine that is being loaded is not ready, so metamodule_engine gives null and the span
    // produces nothing.
    if (!e || !e->net) return TEMBRA_NOTHING;
    tembra_net* in_net = e->net;
    const int f = m->span_len, o = m->span_pos;
    bool sound_in = false;
    for (int c = 0; c < m->out_channels && c < 2; c++)
        if (m->in[c] && m->in_start[c] < o + f) sound_in = true;

    tembra_shared(in_net->volume).store(ctl(d, METAMODULE_VOLUME), std::memory_order_relaxed);
    // Tempo runs the other way from volume: the engine's values win, since the inner project can
    // change them while playing, and set_ctl writes straight to the engine. The controllers follow
    // here.
    if (e->bpm != ctl(d, METAMODULE_BPM) || e->speed != ctl(d, METAMODULE_TPL)) {
        put_ctl(d, METAMODULE_BPM, e->bpm);
        put_ctl(d, METAMODULE_TPL, e->speed);
        bump_values(m, d);
    }

    // The input module takes the MetaModule's input buffers for this span.
    tembra_module* im = inner_module(e, ctl(d, METAMODULE_INPUT));
    bool fed = false;
    int16_t* kept_buf[2] = {};
    int32_t kept_start[2] = {};
    // Feeding needs an inner effect without INPUTS_APART, sound in this span and no inner module
    // already linked to its input; negative link entries are empty ones.
    if (im && (im->flags & (TEMBRA_INPUTS_APART | TEMBRA_EFFECT)) == TEMBRA_EFFECT && sound_in &&
        std::none_of(im->in_links, im->in_links + im->in_link_count, [](int32_t l) { return l >= 0; }) &&
        m->in_channels > 0) {
        fed = true;
        for (int c = 0; c < 2; c++) {
            kept_buf[c] = im->in[c];
            kept_start[c] = im->in_start[c];
        }
        // Marks the input buffers as borrowed for the time of zintra_render; the flag and the old
        // pointers are put back at the end.
        im->render_state |= TEMBRA_RS_INPUTS_KEPT;
        for (int i = 0; i < im->in_channels && i < 2; i++) {
            // With one outer channel, both inner inputs read channel 0: i = 1 gives min(1, 0).
            const int c = std::min(i, std::min(m->in_channels, 2) - 1);
            im->in[i] = m->in[c] ? m->in[c] + o : nullptr;
            // The inner engine renders from frame 0, so buffers and starts move by o: with o = 64,
            // a start of 100 becomes 36 and one of 10 becomes 0.
            im->in_start[i] = std::max(m->in_start[c] - o, 0);
        }
    }

    zintra_render_request req{};
    req.in_type = 1;
    req.in_channels = m->in_channels;
    req.frames = f;
    req.time = uint32_t(net->block_time);
    const int rendered = zintra_render(&req, e);

    int result = TEMBRA_NOTHING;
    // Inner module 0 is the Output, and what reached its inputs is the finished mix.
    tembra_module* out = tembra_get_module(0, in_net);
    if (rendered && out) {
        bool any = false;
        for (int c = 0; c < m->out_channels && c < 2; c++) {
            // A mono Output supplies both outer channels; with no input channels sc is -1 and the
            // channel counts as missing.
            const int sc = std::min(c, out->in_channels - 1);
            if (sc >= 0 && out->in[sc] && out->in_start[sc] < f) any = true;
        }
        if (any) {
            for (int c = 0; c < m->out_channels && c < 2; c++) {
                if (!m->out[c]) continue;
                const int sc = std::min(c, out->in_channels - 1);
                // A channel without a source buffer is zeroed, because TEMBRA_WRITTEN is reported
                // for the output as a whole.
                if (sc >= 0 && out->in[sc])
                    std::memcpy(m->out[c] + o, out->in[sc], size_t(f) * 2);
                else
                    std::memset(m->out[c] + o, 0, size_t(f) * 2);
            }
            result = TEMBRA_WRITTEN;
        }
    }

    // Events the inner modules sent to the inner Output go to our output links.
    if (rendered && out && !opt(m, METAMODULE_OPT_NO_EVENTS) && !(m->render_state & TEMBRA_RS_SILENCED)) {
        const uint32_t n = uint32_t(slot);
        for (uint32_t i = 0; i < out->event_count; i++) {
            tembra_event ev = in_net->events[out->event_list[i]];
            const uint32_t id = uint32_t(ev.id);
            // The outer voice id depends only on this slot and the inner id, so later commands for
            // a note reach the same outer voice. Slot 1 with inner id 0 gives 0x094B1020.
            ev.id = int32_t((((n << 5) + id) ^ ((n << 12) & 0xFFFF) ^ (n << ((n & 3) + 26))) + k_voice_base);
            ev.offset += o;
            // Kept apart because ev is reused for each link: a destination's tuning is taken off
            // the original pitch, not off the previous result.
            const int32_t pitch = ev.pitch;
            for (uint32_t k = 0; k < m->out_link_count; k++) {
                tembra_module* t = tembra_get_module(m->out_links[k], net);
                if (!t) continue;
                if (ev.command == TEMBRA_CMD_NOTE_ON || ev.command == TEMBRA_CMD_PITCH)
                    ev.pitch = pitch - t->relative_note * 256 - t->finetune;
                tembra_add_event(m->out_links[k], &ev, net);
            }
        }
    }

    if (fed) {
        // Without this the inner module would keep pointers into the outer buffers after the span.
        for (int c = 0; c < 2; c++) {
            im->in[c] = kept_buf[c];
            im->in_start[c] = kept_start[c];
        }
        im->render_state &= uint8_t(~TEMBRA_RS_INPUTS_KEPT);
    }
    return result;
}

// ------------------------------------------------------------------- notes

int pitch_offset(tembra_module* m, int32_t pitch) { return opt(m, METAMODULE_OPT_ARPEGGIATOR) ? pitch - k_c5 : 0; }
int velocity_word(tembra_module* m, int velocity) { return opt(m, METAMODULE_OPT_VELOCITY) ? velocity : 256; }

// The event for the inner input module, with its tuning taken off the pitch.
void pass_on(const tembra_event* ev, metamodule_data* d, zintra_engine* e, tembra_net* net) {
    tembra_event c = *ev;
    const int index = ctl(d, METAMODULE_INPUT);
    // Projects up to k_ver_pitch_fix pass the pitch on unchanged, so they keep their sound.
    if ((c.command == TEMBRA_CMD_NOTE_ON || c.command == TEMBRA_CMD_PITCH) && net->base_version > k_ver_pitch_fix)
        if (tembra_module* t = inner_module(e, index)) c.pitch -= t->relative_note * 256 + t->finetune;
    zintra_add_tembra_event_UNSAFE(index, &c, e);
}

void note_on(tembra_module* m, metamodule_data* d, const tembra_event* ev, zintra_engine* e, tembra_net* net) {
    const int mode = ctl(d, METAMODULE_PLAY_MODE);
    // Outside modes 1 to 4 the note does not start the project; note_event still passes it to the
    // input module. Mode 0 also resets the velocity scale to 256.
    if (mode < 1 || mode > 4) {
        if (mode == 0) e->velocity_scale = 256;
        return;
    }
    bool restart = true;
    // The first held note also lifts the jump ban that note_off may have set for the release.
    if (d->held <= 0) {
        d->notes[0] = {1, ev->id};
        d->held = 1;
        set_no_jumps(e, false);
    } else if (std::none_of(std::begin(d->notes), std::end(d->notes),
                            [&](const metamodule_note& n) { return n.active && n.id == ev->id; })) {
        auto free_slot = std::find_if(std::begin(d->notes), std::end(d->notes),
                                      [](const metamodule_note& n) { return !n.active; });
        // With the table full, the project plays on and the extra note is not recorded. A repeated
        // id takes no second slot but does restart the project.
        if (free_slot == std::end(d->notes)) {
            restart = false;
        } else {
            *free_slot = {1, ev->id};
            d->held++;
        }
    }
    if (!restart) return;
    // The line is set before play, so that playback begins at the top.
    set_line(e, 0);
    follow_play_mode(e, mode);
    play(e, net);
    e->pitch_offset = pitch_offset(m, ev->pitch);
    e->velocity_scale = velocity_word(m, ev->arg2);
}

void note_off(tembra_module* m, metamodule_data* d, const tembra_event* ev, zintra_engine* e, tembra_net* net) {
    const int mode = ctl(d, METAMODULE_PLAY_MODE);
    if (mode < 1 || mode > 4 || d->held <= 0) return;
    for (metamodule_note& n : d->notes)
        if (n.active && n.id == ev->id) {
            n = {0, -1};
            d->held--;
            break;
        }
    // Only the release of the last held note acts on the project; modes 1 and 2 then stop it,
    // while 3 and 4 let it play on.
    if (d->held > 0) return;
    if (mode <= 2) {
        send_cmd(e, ZINTRA_NOTE_STOP);
        return;
    }
    const uint32_t bits = opt_bits(m);
    if (bits & METAMODULE_NO_JUMPS_AFTER) set_no_jumps(e, true);
    if (bits & METAMODULE_RL_JUMP) {
        // The lookup result is cached until the next load, but the pattern may have been removed
        // since, hence the check before its x is used as the line.
        if (d->rl_slot < 0) d->rl_slot = zintra_find_pattern_by_name("RL", e);
        if (d->rl_slot >= 0 && d->rl_slot < e->slot_count && zintra_get_pattern(d->rl_slot, e)) {
            set_line(e, e->infos[d->rl_slot].x);
            play(e, net, true);
        }
    }
}

// How far its notes sound from the network's scale: as its inner input
// module sounds the notes passed on, with that module's tuning, which
// projects from before the pitch fix leave out.
intptr_t note_shift(metamodule_data* d, tembra_net* net) {
    zintra_engine* e = metamodule_engine(d);
    const int index = ctl(d, METAMODULE_INPUT);
    tembra_module* t = inner_module(e, index);
    if (!t) return 0;
    // The inner module's own answer comes first; the tuning that pass_on takes off the pitch is
    // added to it.
    intptr_t shift = tembra_send_cmd(index, TEMBRA_CMD_NOTE_SHIFT, e->net);
    if (net->base_version > k_ver_pitch_fix) shift += intptr_t(t->relative_note) * 256 + t->finetune;
    return shift;
}

intptr_t note_event(tembra_module* m, metamodule_data* d, const tembra_event* ev, tembra_net* net) {
    zintra_engine* e = metamodule_engine(d);
    // No engine is ready, so notes go nowhere, but these two commands still empty the held table.
    if (!e) {
        if (ev->command == TEMBRA_CMD_ALL_NOTES_OFF || ev->command == TEMBRA_CMD_CLEAN) clear_notes(d);
        return 1;
    }
    const int mode = ctl(d, METAMODULE_PLAY_MODE);
    const bool playing_mode = mode >= 1 && mode <= 4;
    switch (ev->command) {
    // Unlike the note commands, CLEAN is not passed on to the input module; the inner engine gets
    // ZINTRA_NOTE_CLEAN instead.
    case TEMBRA_CMD_CLEAN:
        send_cmd(e, ZINTRA_NOTE_STOP);
        send_cmd(e, ZINTRA_NOTE_CLEAN);
        clear_notes(d);
        return 1;
    case TEMBRA_CMD_NOTE_ON: note_on(m, d, ev, e, net); break;
    case TEMBRA_CMD_PITCH:
        if (playing_mode && d->held > 0) e->pitch_offset = pitch_offset(m, ev->pitch);
        break;
    case TEMBRA_CMD_VELOCITY:
        if (playing_mode && d->held > 0) e->velocity_scale = velocity_word(m, ev->arg2);
        break;
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION:
        if (playing_mode) {
            const uint32_t w = tembra_event_word(*ev);
            const int64_t line = ev->command == TEMBRA_CMD_SAMPLE_OFFSET
                                     ? int64_t(w / 256)
                                     : int64_t(e->project_lines) * int64_t(w & 0x7FFF) / 32768;
            set_line(e, int(line));
            play(e, net);
        }
        break;
    case TEMBRA_CMD_NOTE_OFF: note_off(m, d, ev, e, net); break;
    case TEMBRA_CMD_ALL_NOTES_OFF: send_cmd(e, ZINTRA_NOTE_STOP); break;
    default: return 0;
    }
    pass_on(ev, d, e, net);
    if (ev->command == TEMBRA_CMD_ALL_NOTES_OFF) clear_notes(d);
    return 1;
}

// ------------------------------------------------------------- controllers

intptr_t option_switch(int slot, tembra_module* m, metamodule_data* d, int number, int value, tembra_net* net) {
    const bool on = value != 0;
    uint32_t bits = opt_bits(m);
    // The keyboard field holds one of two exclusive modes. Switching one off clears the field only
    // if that mode is the one set, so turning KBD off leaves NO_KBD in place.
    auto keyboard = [&](uint32_t mode) {
        if (on)
            bits = (bits & ~METAMODULE_KBD_MASK) | mode;
        else if ((bits & METAMODULE_KBD_MASK) == mode)
            bits &= ~METAMODULE_KBD_MASK;
    };
    auto bit = [&](uint32_t b) { bits = on ? (bits | b) : (bits & ~b); };
    switch (number) {
    case METAMODULE_SW_RL_JUMP: bit(METAMODULE_RL_JUMP); break;
    case METAMODULE_SW_NO_JUMPS: bit(METAMODULE_NO_JUMPS_AFTER); break;
    case METAMODULE_SW_AUTO_TEMPO: bit(METAMODULE_AUTO_TEMPO); break;
    case METAMODULE_SW_NO_KBD: keyboard(2); break;
    case METAMODULE_SW_KBD: keyboard(1); break;
    // Stored inverted: the option byte says that events are blocked. This and the next two have
    // bytes of their own and skip the word written below.
    case METAMODULE_SW_EVENTS: set_opt(m, METAMODULE_OPT_NO_EVENTS, value == 0 ? 1 : 0); return 1;
    case METAMODULE_SW_VELOCITY: set_opt(m, METAMODULE_OPT_VELOCITY, on); return 1;
    case METAMODULE_SW_ARPEGGIATOR: set_opt(m, METAMODULE_OPT_ARPEGGIATOR, on); return 1;
    default: return 0;
    }
    set_opt_bits(m, bits);
    // These two bits are read when a note ends and do not change the module's flags.
    if (number == METAMODULE_SW_RL_JUMP || number == METAMODULE_SW_NO_JUMPS) return 1;
    metamodule_update_flags(slot, net);
    zintra_engine* e = metamodule_engine(d);
    if (number == METAMODULE_SW_AUTO_TEMPO && (bits & METAMODULE_AUTO_TEMPO) && e) take_outer_tempo(m, d, e, net);
    return 1;
}

intptr_t set_ctl(int slot, tembra_module* m, metamodule_data* d, const tembra_event* ev, tembra_net* net) {
    const int number = ev->arg1;
    if (number >= METAMODULE_SW_RL_JUMP && number <= METAMODULE_SW_ARPEGGIATOR)
        return option_switch(slot, m, d, number, ev->arg2, net);
    zintra_engine* e = metamodule_engine(d);
    // The volume needs nothing here, as each render copies the controller to the inner network.
    if (number == METAMODULE_VOLUME || number >= METAMODULE_CTLS || !e) return 0;
    switch (number) {
    case METAMODULE_INPUT:
        // Stored at once, because metamodule_update_flags works from the controller's value.
        tembra_set_ctl_value(m, ev);
        metamodule_update_flags(slot, net);
        return 0;
    case METAMODULE_PLAY_MODE: {
        const int old = ctl(d, METAMODULE_PLAY_MODE);
        tembra_set_ctl_value(m, ev);
        metamodule_update_flags(slot, net);
        // Projects up to k_ver_mode_change play on when the mode changes.
        if (net->base_version > k_ver_mode_change) metamodule_play_mode_changed(slot, old, net);
        return 0;
    }
    case METAMODULE_BPM:
        // Zero is ignored, and other values are held between 1 and 1000.
        if (ev->arg2)
            tembra_shared(e->bpm).store(
                uint16_t(std::clamp<int>(ev->arg2, k_ctls[METAMODULE_BPM].min, k_ctls[METAMODULE_BPM].max)), std::memory_order_relaxed);
        return 0;
    case METAMODULE_TPL:
        if (ev->arg2 & 0xFF) tembra_shared(e->speed).store(uint8_t(ev->arg2 & 0xFF), std::memory_order_relaxed);
        return 0;
    default: break;
    }
    // Only the controller number is exchanged; the value goes on as it came, and a link to module
    // 0 counts as none.
    const uint32_t w = metamodule_link(m, number - METAMODULE_FIRST_USER);
    if (w & 0xFFFF) {
        tembra_event c = *ev;
        c.arg1 = uint16_t(w >> 16);
        zintra_add_tembra_event_UNSAFE(int(w & 0xFFFF), &c, e);
    }
    return 0;
}

void tempo(tembra_module* m, metamodule_data* d, const tembra_event* ev, tembra_net* net) {
    zintra_engine* e = metamodule_engine(d);
    if (!e || !(opt_bits(m) & METAMODULE_AUTO_TEMPO)) return;
    // The tempo event packs both numbers into pitch: 0x0006007D is 125 BPM at speed 6. A BPM of
    // zero means that the outer engine's own tempo is to be read, and a speed of zero leaves the
    // speed alone.
    const int bpm = ev->pitch & 0xFFFF, speed = (ev->pitch >> 16) & 0xFF;
    if (bpm == 0) {
        take_outer_tempo(m, d, e, net);
        return;
    }
    tembra_shared(e->bpm).store(uint16_t(bpm), std::memory_order_relaxed);
    if (speed) tembra_shared(e->speed).store(uint8_t(speed), std::memory_order_relaxed);
    put_ctl(d, METAMODULE_BPM, e->bpm);
    put_ctl(d, METAMODULE_TPL, e->speed);
    bump_values(m, d);
}

}  // namespace

// ------------------------------------------------------------------ public

uint8_t* metamodule_options(tembra_module* m) {
    // Falls back to default_options when the chunk is missing or too short, so the result is not
    // null and has METAMODULE_OPTION_BYTES behind it.
    auto* d = static_cast<metamodule_data*>(m->data);
    auto* o = static_cast<uint8_t*>(tembra_get_chunk_by_ptr(m, 2));
    return (o && tmem_get_size(o) >= METAMODULE_OPTION_BYTES) ? o : d->default_options;
}

uint32_t metamodule_link(tembra_module* m, int n) {
    // An index out of range or a missing or short table reads as 0, the same as an empty link.
    if (n < 0 || n >= METAMODULE_USER_CTLS) return 0;
    auto* l = static_cast<const uint8_t*>(tembra_get_chunk_by_ptr(m, 1));
    return (l && tmem_get_size(l) >= METAMODULE_LINK_BYTES) ? tbytes_get_le32(l + 4 * n) : 0;
}

zintra_engine* metamodule_engine(const metamodule_data* d) {
    zintra_engine* e = any_engine(d);
    // Acquire, so that reads of the engine are not moved ahead of the ready test.
    return e && e->ready.load(std::memory_order_acquire) ? e : nullptr;
}

int metamodule_load(const char* name, int fd, int slot, tembra_net* net) {
    if (slot < 0) return -1;
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    zintra_engine* e = any_engine(d);
    if (!e) return -1;
    // The project is read with no lock: a whole load first empties the
    // inner engine, marking it not ready under the module mutex (the nested
    // engine's sound lock), and the render leaves it alone until the load
    // marks it ready again; the inner modules take that lock only for the
    // moment each is linked in.  The module's own controllers and chunks
    // change after the load, under the mutex, which the render only tries.
    const int r = load_into(e, fd, name);
    // After a failed load the module's own controllers, names and flags are not updated. The size
    // is known only for a load by name; without a name it is stored as 0.
    if (!r) {
        const int64_t size = name ? tfs_get_file_size(name) : 0;
        d->loaded_size = int32_t(std::clamp<int64_t>(size, 0, INT32_MAX));
        {
            own_mutex_hold hold(m);
            after_load(slot, m, d, net);
        }
        after_load_shown(slot, net);
    }
    return r;
}

void metamodule_update_flags(int slot, tembra_net* net) {
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    if (!d) return;
    // The render and the module view change other bits of the word.
    constexpr uint32_t k_kind = TEMBRA_GENERATOR | TEMBRA_EFFECT | TEMBRA_WANTS_TEMPO;
    uint32_t f = 0;
    // The kind starts from the inner input module's. A play mode adds GENERATOR, and the keyboard
    // option comes last because it overrides both: mode 1 with keyboard option 2 is no generator.
    if (tembra_module* im = inner_module(metamodule_engine(d), ctl(d, METAMODULE_INPUT)))
        f |= tembra_flags(im) & (TEMBRA_GENERATOR | TEMBRA_EFFECT);
    if (ctl(d, METAMODULE_PLAY_MODE) != 0) f |= TEMBRA_GENERATOR;
    const uint32_t bits = opt_bits(m);
    if ((bits & METAMODULE_KBD_MASK) == 1) f |= TEMBRA_GENERATOR;
    if ((bits & METAMODULE_KBD_MASK) == 2) f &= ~uint32_t(TEMBRA_GENERATOR);
    if (bits & METAMODULE_AUTO_TEMPO) f |= TEMBRA_WANTS_TEMPO;
    tembra_change_flags(m, f, k_kind);
}

void metamodule_play_mode_changed(int slot, int old_mode, tembra_net* net) {
    metamodule_data* d = data_of(slot, net);
    zintra_engine* e = metamodule_engine(d);
    if (!e) return;
    const int now = ctl(d, METAMODULE_PLAY_MODE);
    // A project in modes 3 and 4 may still be playing after its notes have ended, and in modes 1
    // and 2 with none held no release would come to stop it, so it is stopped here.
    const bool stop = ((old_mode == 1 || old_mode == 2) && now == 0) ||
                      ((old_mode == 3 || old_mode == 4) && (now == 0 || ((now == 1 || now == 2) && d->held <= 0)));
    if (stop) {
        send_cmd(e, ZINTRA_NOTE_STOP);
        if (d->held > 0) clear_notes(d);
    }
    follow_play_mode(e, now);
}

void metamodule_update_ctl_name(int slot, int n, tembra_net* net) {
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    if (!d || n < 0 || n >= METAMODULE_USER_CTLS) return;
    // d->names owns the text and m->ctls[c].name points into it, so the pointer has to be set
    // again below after each change.
    tmem_free(d->names[n]);
    d->names[n] = nullptr;
    const char* text = nullptr;
    // A name of the module's own wins over the linked controller's. Either way the text is copied,
    // since the chunk or the inner module may go away.
    if (const size_t len = name_chunk(slot, n, net, &text)) {
        d->names[n] = copy_text(text, len);
    } else {
        tembra_module* t = nullptr;
        const uint32_t w = metamodule_link(m, n);
        if (link_valid(metamodule_engine(d), w, &t) && t->ctls[w >> 16].name) {
            const char* name = t->ctls[w >> 16].name;
            d->names[n] = copy_text(name, std::strlen(name));
        }
    }
    const int c = METAMODULE_FIRST_USER + n;
    // The block's real size decides whether the entry exists, not the controller count.
    if (uint32_t(c) >= tmem_get_size(m->ctls) / sizeof(tembra_ctl)) return;
    int group = 2;
    const char* shown = d->names[n] ? d->names[n] : "";
    // An @ and a hex digit choose the group and are not shown: "@3Cutoff" is Cutoff in group 3.
    // Without a hex digit the text stays whole, in group 2.
    if (shown[0] == '@' && shown[1]) {
        const char h = shown[1];
        const int v = (h >= '0' && h <= '9') ? h - '0' : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : -1;
        if (v >= 0) {
            group = v;
            shown += 2;
        }
    }
    m->ctls[c].group = uint8_t(group);
    m->ctls[c].name = shown;
}

void metamodule_rebuild_user_ctls(int slot, tembra_net* net) {
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    // rebuild_user_ctl indexes the array without a check, so it must hold the full set.
    if (!d || tmem_get_size(m->ctls) / sizeof(tembra_ctl) < METAMODULE_CTLS) return;
    for (int n = 0; n < METAMODULE_USER_CTLS; n++) rebuild_user_ctl(slot, m, d, n, net);
}

void metamodule_copy_user_ctl(int slot, int to, int from, tembra_net* net) {
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    if (!d || to < 0 || to >= METAMODULE_USER_CTLS || from < 0 || from >= METAMODULE_USER_CTLS) return;
    // The state is taken out first and its name copied, so rewriting the target's chunk cannot
    // pull the text away.
    user_ctl_state s = take_user_ctl(slot, m, d, from, net);
    put_user_ctl(slot, d, to, s, net);
    tmem_free(s.name);
}

int metamodule_swap_user_ctls(int slot, int a, int b, tembra_net* net) {
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    if (!d || a < 0 || b < 0) return 0;
    // Swapping is limited to the controllers in use, unlike copying, which may reach any of the
    // METAMODULE_USER_CTLS.
    const int count = metamodule_options(m)[METAMODULE_OPT_COUNT];
    if (a >= count || b >= count) return 0;
    user_ctl_state sa = take_user_ctl(slot, m, d, a, net);
    // Both states are held before either is written, or the first write would destroy the other's.
    user_ctl_state sb = take_user_ctl(slot, m, d, b, net);
    put_user_ctl(slot, d, a, sb, net);
    put_user_ctl(slot, d, b, sa, net);
    tmem_free(sa.name);
    tmem_free(sb.name);
    return 1;
}

void metamodule_set_link(tembra_module* m, int n, uint32_t w) {
    if (!m || n < 0 || n >= METAMODULE_USER_CTLS) return;
    auto* l = static_cast<uint8_t*>(tembra_get_chunk_by_ptr(m, 1));
    // Changes the table only; the name and range follow at the next rebuild.
    if (l && tmem_get_size(l) >= METAMODULE_LINK_BYTES) tbytes_put_le32(l + 4 * n, w);
}

void metamodule_reset_user_ctl(int slot, int n, tembra_net* net) {
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    if (!d || n < 0 || n >= METAMODULE_USER_CTLS) return;
    // Link 0, value 0 and no name: the stored name chunk is removed as well.
    put_user_ctl(slot, d, n, {0, 0, nullptr}, net);
}

void metamodule_ctl_list_changed(int slot, tembra_net* net) { bump_ctl_list(data_of(slot, net)); }

intptr_t tembra_metamodule(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = nullptr;
    metamodule_data* d = data_of(slot, net, &m);
    if (!d) return 0;
    switch (e->command) {
    case TEMBRA_CMD_INIT: init(slot, d, net); return 1;
    case TEMBRA_CMD_SETUP_FINISHED: setup_finished(slot, m, d, net); return 1;
    case TEMBRA_CMD_BEFORE_SAVE: before_save(slot, m, d, net); return 1;
    case TEMBRA_CMD_AFTER_SAVE: after_save(slot, m, d, net); return 1;
    case TEMBRA_CMD_RENDER: return render(slot, m, d, net);
    case TEMBRA_CMD_CLEAN:
    case TEMBRA_CMD_NOTE_ON:
    case TEMBRA_CMD_PITCH:
    case TEMBRA_CMD_VELOCITY:
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION:
    case TEMBRA_CMD_NOTE_OFF:
    case TEMBRA_CMD_ALL_NOTES_OFF: return note_event(m, d, e, net);
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: return set_ctl(slot, m, d, e, net);
    case TEMBRA_CMD_TEMPO: tempo(m, d, e, net); return 1;
    case TEMBRA_CMD_NOTE_SHIFT: return note_shift(d, net);
    case TEMBRA_CMD_CLOSE: close_module(d); return 1;
    default: return 0;
    }
}

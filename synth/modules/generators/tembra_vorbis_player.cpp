// Vorbis player: plays an OGG Vorbis file held whole in the module's chunk
// 0.  Each note rewinds a voice's own decoder (opened with the data) and
// plays it at the note's pitch or at the file's own speed, decoding a read
// at a time into a small ring just ahead of the playing position.  A voice
// whose step passes over many frames (a high Transpose) reads the file
// decoded once at set-up instead, so its cost per frame does not grow with
// the step.  New data gets its decoders and table on objects of its own
// while the module plays the old data on; only their exchange for the old
// ones happens under the module's mutex.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/codecs/sound/ogg.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/common/tembra_edit.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_vorbis_player.h"

std::atomic<void (*)(const vplayer_data* d)> vplayer_decode_probe{nullptr};

namespace {

constexpr int k_render_off_ctl = 152;

enum { C_VOLUME, C_ORIG_SPEED, C_FINETUNE, C_TRANSPOSE, C_INTERP, C_POLY, C_REPEAT, C_IGNORE_OFF };

const tembra_fx_type k_type = {
    "Vorbis player",
    "OGG Vorbis player. Vorbis is a patent-free and open-source audio coding format. Better than MP3.",
    "Vorbis player - проигрыватель файлов в формате OGG Vorbis (открытый аналог MP3). Файл сохраняется в памяти "
    "модуля, повторная загрузка с диска не производится.",
    "#0082FF", sizeof(vplayer_data), 0, 2, TEMBRA_GENERATOR | TEMBRA_OWN_MUTEX, 0,
};

const tembra_fx_ctl k_ctls[] = {
    {80, -1, "", 0, 512, 256, 0, 256, 0, 0, 0},
    {409, 0, nullptr, 0, 1, 1, 1, -1, 0, 0, 0},
    {267, -1, "", -128, 128, 0, 0, 0, 0, 0, 0},
    {120, -1, "", 0, 256, 128, 1, 128, 0, -128, 0},
    {410, 0, nullptr, 0, 1, 1, 1, -1, 1, 0, 0},
    {90, 58, nullptr, 1, 4, 1, 1, -1, 1, 0, 0},
    {226, 0, nullptr, 0, 1, 0, 1, -1, 1, 0, 0},
    {478, 0, nullptr, 0, 1, 0, 1, -1, 1, 0, 0},
};

int32_t ctl(const vplayer_data* d, int n) { return tembra_fx_ctl_value(k_ctls[n], (&d->volume)[n]); }

vplayer_data* data_of(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    return m && m->data && m->handler == tembra_vorbis_player ? static_cast<vplayer_data*>(m->data) : nullptr;
}

bool has_data(const vplayer_data* d) { return d->ogg_data || d->file_name; }

// What the decoders read: OGG data in memory, or else the named file.
struct source {
    uint8_t* data;
    uint32_t size;
    const char* name;
    bool any() const { return data || name; }
};

source source_of(const vplayer_data* d) { return {d->ogg_data, d->ogg_size, d->file_name}; }

void probe(const vplayer_data* d) {
    if (auto* f = vplayer_decode_probe.load(std::memory_order_relaxed)) f(d);
}

// Opens a decoder over the data (or the file); false when it is not a
// Vorbis stream the player can take.
bool open_stream(const source& src, tfs_sound_decoder* dec, int* fd) {
    std::memset(static_cast<void*>(dec), 0, sizeof *dec);
    *fd = 0;
    if (src.data) {
        *fd = tfs_open_in_memory(nullptr, src.data, src.size);
        if (!*fd) return false;
    }
    if (tfs_sound_decoder_init(nullptr, src.data ? nullptr : src.name, *fd, SOUND_FORMAT_OGG, 0, dec) == 0) {
        // More channels than one read holds cannot be played.
        if (dec->channels <= VPLAYER_READ_SAMPLES && dec->output_format == SOUND_SAMPLE_INT16) return true;
        tfs_sound_decoder_deinit(dec);
    }
    if (*fd) tfs_close(*fd);
    *fd = 0;
    return false;
}

void free_stream(vplayer_stream* s) {
    if (!s) return;
    tfs_sound_decoder_deinit(&s->dec);
    if (s->fd) tfs_close(s->fd);
    tmem_free(s);
}

constexpr uint32_t k_warm_frames = 16384;

// A voice's decoder over the data, or null.  The decoder makes its state on
// its first read and sizes its work area on the first long block: a
// stretch is decoded and rewound here, so a note's rewind and reads find
// it all made.
vplayer_stream* new_stream(const source& src, const vplayer_data* d) {
    auto* s = static_cast<vplayer_stream*>(tmem_new(sizeof(vplayer_stream), "vplayer stream"));
    if (!s) return nullptr;
    if (!open_stream(src, &s->dec, &s->fd)) {
        tmem_free(s);
        return nullptr;
    }
    int16_t buf[VPLAYER_READ_SAMPLES];
    const uint32_t per_read = uint32_t(VPLAYER_READ_SAMPLES / s->dec.channels);
    for (uint32_t done = 0; done < k_warm_frames;) {
        const uint32_t n = tfs_sound_decoder_read_part(&s->dec, buf, per_read);
        probe(d);
        if (n == 0) break;
        done += n;
    }
    tfs_sound_decoder_seek(&s->dec, 0);
    return s;
}

// The whole file decoded once, for voices of a large step.
struct table {
    int16_t* data = nullptr;
    uint32_t frames = 0, entries = 0, stride = 1;
    int32_t channels = 0;
};

// Decodes the whole file into a table, through a decoder of its own, as a
// voice's decoder delivers it.  The table grows as frames come (the length
// a file claims is only a first guess); when it would pass `bytes`, every
// other entry goes and the stride doubles.  No table when the file does not
// decode or the memory cannot be had: voices then decode as they play.
table build_table(const source& src, uint32_t bytes, const vplayer_data* d) {
    tfs_sound_decoder dec;
    int fd = 0;
    if (!open_stream(src, &dec, &fd)) return {};
    const uint32_t ch = uint32_t(dec.channels), keep = std::min(ch, 2u);
    const uint64_t cap = std::max<uint64_t>(2, bytes / (2 * keep));  // entries
    uint64_t room = std::min<uint64_t>(std::clamp<uint64_t>(dec.length, 4096, 1 << 20), cap);
    uint64_t entries = 0, stride = 1, done = 0;
    auto* data = static_cast<int16_t*>(tmem_new(uint32_t(room * keep * 2), "vplayer table"));
    std::vector<int16_t> buf(8192);
    const uint32_t per_read = uint32_t(buf.size()) / ch;
    bool ok = data != nullptr;
    while (ok && done < UINT32_MAX - per_read) {
        const uint32_t n = tfs_sound_decoder_read_part(&dec, buf.data(), per_read);
        probe(d);
        if (n == 0) break;
        for (uint32_t f = 0; f < n && ok; f++) {
            const uint64_t at = done + f;
            if (at % stride) continue;
            if (entries == cap) {
                for (uint64_t e = 0; 2 * e < entries; e++)
                    for (uint32_t c = 0; c < keep; c++) data[e * keep + c] = data[2 * e * keep + c];
                entries = (entries + 1) / 2;
                stride *= 2;
                if (at % stride) continue;
            }
            if (entries == room) {
                room = std::min(2 * room, cap);
                auto* grown = static_cast<int16_t*>(tmem_resize(data, uint32_t(room * keep * 2)));
                if (!grown) {
                    ok = false;
                    break;
                }
                data = grown;
            }
            for (uint32_t c = 0; c < keep; c++) data[entries * keep + c] = buf[f * ch + c];
            entries++;
        }
        done += n;
    }
    tfs_sound_decoder_deinit(&dec);
    if (fd) tfs_close(fd);
    if (!ok || done == 0) {
        if (!ok) tlog_printf("Vorbis player: no decoded table; notes of a large step decode as they play\n");
        tmem_free(data);
        return {};
    }
    if (entries < room)
        if (auto* fitted = static_cast<int16_t*>(tmem_resize(data, uint32_t(entries * keep * 2)))) data = fitted;
    return {data, uint32_t(done), uint32_t(entries), uint32_t(stride), int32_t(keep)};
}

// Frame count and rate of the data through a short-lived stream.
bool measure(const source& src, int64_t* length, int32_t* rate) {
    tfs_sound_decoder dec;
    int fd = 0;
    if (!src.any() || !open_stream(src, &dec, &fd)) return false;
    *length = dec.length;
    *rate = dec.rate;
    tfs_sound_decoder_deinit(&dec);
    if (fd) tfs_close(fd);
    return true;
}

void find_base_index(vplayer_data* d) {
    int64_t length = 0;
    int32_t rate = 1;
    if (!measure(source_of(d), &length, &rate)) rate = 1;
    d->file_rate = rate;
    d->base_index = tembra_gen_base_index(rate);
}

// The decoders and the table of new data, made with no lock held and on
// objects of their own while the module plays the old data on: only the
// exchange (`swap_in`) touches what the render reads, and what it gives
// back (the old streams, table, file name and chunk block) is freed after
// (`free_stage`).
struct stage {
    vplayer_stream* streams[VPLAYER_VOICES] = {};
    table tab;
    char* file_name = nullptr;  // tracked
    void* block = nullptr;      // tracked: the new chunk 0's data, then the old one
};

void prepare(stage* s, const source& src, const vplayer_data* d) {
    if (!src.any()) return;
    for (vplayer_stream*& st : s->streams) st = new_stream(src, d);
    s->tab = build_table(src, d->table_bytes, d);
}

// Under the module's mutex (or with the module out of the render): every
// voice stops and takes its new decoder, the module its new table.
void swap_in(vplayer_data* d, stage* s) {
    for (int i = 0; i < VPLAYER_VOICES; i++) {
        vplayer_voice& v = d->voices[i];
        std::swap(v.stream, s->streams[i]);
        if (v.stream) v.channels = v.stream->dec.channels;
        v.active = 0;
        v.id = -1;
    }
    table old{d->table, d->table_frames, d->table_entries, d->table_stride, d->table_channels};
    d->table = s->tab.data;
    d->table_frames = s->tab.frames;
    d->table_entries = s->tab.entries;
    d->table_stride = s->tab.stride;
    d->table_channels = s->tab.channels;
    s->tab = old;
    d->silent = 1;
}

void free_stage(stage* s) {
    for (vplayer_stream*& st : s->streams) {
        free_stream(st);
        st = nullptr;
    }
    tmem_free(s->tab.data);
    s->tab = {};
    tmem_free(s->file_name);
    s->file_name = nullptr;
    tmem_free(s->block);
    s->block = nullptr;
}

// Stops every voice and lets its decoder and the table go (no lock: the
// module is out of the render).
void close_streams(vplayer_data* d) {
    stage none;
    swap_in(d, &none);
    free_stage(&none);
}

void set_step(vplayer_voice* v, const vplayer_data* d, int32_t pitch, int rate) {
    const int32_t q = pitch / 4 - ctl(d, C_FINETUNE) / 2 + (128 - ctl(d, C_TRANSPOSE)) * 64;
    const uint64_t r = uint64_t(tembra_gen_freq(q * 4)) * 65536 / uint64_t(std::max(rate, 1));
    v->step = int32_t(r >> 16);
    v->step_frac = uint32_t(r & 0xFFFC);
}

// Takes the module's mutex without waiting: a load may be replacing the
// data the streams read.  True when taken.
bool try_lock(int slot, tembra_net* net) {
    tmutex* mx = tembra_get_module(slot, net)->mutex;
    return !mx || tmutex_trylock(mx) == 0;
}
void unlock(int slot, tembra_net* net) {
    if (tmutex* mx = tembra_get_module(slot, net)->mutex) tmutex_unlock(mx);
}

intptr_t note_on(int slot, const tembra_event* e, vplayer_data* d, tembra_net* net) {
    if (!has_data(d)) return 0;
    if (!try_lock(slot, net)) return 1;
    const int vi = tembra_gen_note_voice(
        d->silent, &d->next_voice, d->voices, ctl(d, C_IGNORE_OFF) ? 0 : VPLAYER_VOICES, ctl(d, C_POLY), e->id,
        [d](int i) {
            const vplayer_voice& v = d->voices[i];
            return tembra_gen_state(v.active, v.tap.fresh, v.id < 0 || v.tap.left);
        },
        [net](vplayer_voice* old) {
            if (tembra_gen_tap_release(&old->tap, net->rate)) old->active = 0;
            old->id = -1;
        });
    vplayer_voice& v = d->voices[vi];
    if (!v.stream || tfs_sound_decoder_seek(&v.stream->dec, 0) != 0) {
        unlock(slot, net);
        return 1;
    }
    v.active = 1;
    v.velocity = int16_t(e->arg2);
    v.id = e->id;
    set_step(&v, d, e->pitch, net->rate);
    v.pos = 0;
    v.pos_frac = 0;
    v.decoded = 0;
    v.rewound_at = -1;
    v.on_table = 0;
    v.table_at = 0;
    tembra_gen_tap_start(&v.tap);
    d->silent = 0;
    unlock(slot, net);
    return 1;
}

void stop(vplayer_voice* v) {
    v->active = 0;
    v->id = -1;
}

constexpr int32_t k_fold_at = 1 << 30, k_fold = 1 << 29;
static_assert(k_fold % VPLAYER_RING == 0);

// Decodes until frame pos + 1 is in the ring; false when the voice stopped.
bool decode(vplayer_data* d, vplayer_voice* v) {
    const int ch = v->channels, keep = std::min(ch, 2);
    const uint32_t per_read = uint32_t(VPLAYER_READ_SAMPLES / ch);
    while (v->decoded <= v->pos + 1) {
        const uint32_t n = tfs_sound_decoder_read_part(&v->stream->dec, d->decode_buf, per_read);
        if (n == 0) {
            // The end (or a decode error): loop when asked, unless nothing
            // at all came since the last rewind (a stream without audio
            // would loop for ever).
            if (!ctl(d, C_REPEAT) || v->decoded == v->rewound_at || tfs_sound_decoder_seek(&v->stream->dec, 0) != 0) {
                stop(v);
                return false;
            }
            v->rewound_at = v->decoded;
            // The counts run from the note's start: a note that repeats for
            // long takes them back by a whole number of rings.
            if (v->decoded >= k_fold_at) {
                v->decoded -= k_fold;
                v->pos -= k_fold;
                v->rewound_at -= k_fold;
            }
            continue;
        }
        int at = int((int64_t(keep) * v->decoded) % VPLAYER_RING);
        for (uint32_t f = 0; f < n; f++)
            for (int c = 0; c < keep; c++) {
                v->ring[at] = d->decode_buf[f * uint32_t(ch) + uint32_t(c)];
                if (++at == VPLAYER_RING) at = 0;
            }
        v->decoded += int32_t(n);
    }
    return true;
}

inline int32_t ring_at(const vplayer_voice& v, int32_t p, int c) {
    return v.channels == 1 ? v.ring[p & (VPLAYER_RING - 1)] : v.ring[2 * (p & (VPLAYER_RING / 2 - 1)) + c];
}

// Moves a voice onto the table (its step became large) or back to its
// stream, at the file frame it has reached; false when the voice stopped.
bool switch_source(vplayer_data* d, vplayer_voice* v, bool table) {
    if (table == bool(v->on_table)) return true;
    if (table) {
        // The stream's next frame is frame `decoded` of the voice.
        int64_t at = tfs_sound_decoder_tell(&v->stream->dec) + int64_t(v->pos) - v->decoded;
        const int64_t len = d->table_frames;
        if (ctl(d, C_REPEAT)) at %= len;
        if (at < 0) at += len;
        v->table_at = uint32_t(std::clamp<int64_t>(at, 0, len));
        v->on_table = 1;
        return true;
    }
    v->on_table = 0;
    if (v->table_at >= d->table_frames || tfs_sound_decoder_seek(&v->stream->dec, v->table_at) != 0) {
        stop(v);
        return false;
    }
    v->decoded = v->pos;
    v->rewound_at = -1;
    return true;
}

// Writes frames 0 .. end-1 of the span from the table; returns the frame
// reached (before `end` when the voice ended there).
int play_table(const vplayer_data* d, vplayer_voice* v, int16_t* const out[2], int end, bool first, int32_t vol,
               int32_t step, uint32_t step_frac, bool interp) {
    const bool repeat = ctl(d, C_REPEAT) != 0;
    const uint32_t len = d->table_frames, k = d->table_stride, n = d->table_entries;
    const uint32_t keep = uint32_t(d->table_channels);
    uint32_t at = v->table_at, frac = v->pos_frac;
    int i = 0;
    for (; i < end; i++) {
        if (at >= len || (interp && !repeat && at + 1 >= len)) {
            stop(v);
            break;
        }
        const uint32_t j = at / k, j1 = j + 1 < n ? j + 1 : (repeat ? 0 : n - 1);
        // The fraction between the kept frames j and j + 1.
        const uint32_t f = k == 1 ? frac : uint32_t(((uint64_t(at % k) << 16) + frac) / k);
        for (uint32_t c = 0; c < 2; c++) {
            const uint32_t cc = keep == 1 ? 0 : c;
            int32_t s = d->table[j * keep + cc];
            if (interp) {
                const int32_t b = d->table[j1 * keep + cc];
                s = int32_t(((int64_t(s) * (65535 - f)) >> 16) + ((int64_t(f) * b) >> 16));
            }
            const int32_t y = vol == 256 ? s >> 3 : vol * (s >> 3) / 256;
            out[c][i] = first ? int16_t(y) : int16_t(out[c][i] + y);
        }
        uint64_t next = uint64_t(at) + uint64_t(step);
        frac += step_frac;
        if (frac > 0xFFFF) {
            frac &= 0xFFFF;
            next++;
        }
        at = uint32_t(repeat ? next % len : std::min<uint64_t>(next, len));
    }
    v->table_at = at;
    v->pos_frac = frac;
    return i;
}

intptr_t render(int slot, vplayer_data* d, tembra_net* net) {
    if (d->render_off) return 0;
    tembra_module* m = tembra_get_module(slot, net);
    const int o = m->span_pos, frames = m->span_len;
    if (!m->out[0] || !m->out[1]) return 0;
    d->silent = 1;
    bool written = false;
    const int poly = ctl(d, C_POLY);
    for (int vi = 0; vi < poly; vi++) {
        vplayer_voice& v = d->voices[vi];
        if (!v.active || !v.stream) continue;
        d->silent = 0;
        const bool first = !written;
        written = true;
        const int32_t vol = ctl(d, C_VOLUME) * v.velocity / 256;
        int32_t step = v.step;
        uint32_t step_frac = v.step_frac;
        if (ctl(d, C_ORIG_SPEED)) {
            const uint32_t r = uint32_t(float(v.stream->dec.rate) / float(std::max(net->rate, 1)) * 65536.0f);
            step = int32_t(r >> 16);
            step_frac = r & 0xFFFF;
        }
        const bool interp = ctl(d, C_INTERP) && !(step == 1 && step_frac == 0);
        // A tap's waiting release stops the voice where it takes effect.
        const int release_at = tembra_gen_tap_run(&v.tap, frames);
        const int end_at = release_at >= 0 ? release_at : frames;
        int done = 0;
        if (switch_source(d, &v, d->table && step >= VPLAYER_TABLE_STEP) && v.on_table) {
            int16_t* const out[2] = {m->out[0] + o, m->out[1] + o};
            done = play_table(d, &v, out, end_at, first, vol, step, step_frac, interp);
        }
        while (done < end_at && v.active && !v.on_table) {
            if (!decode(d, &v)) break;
            int end = done;
            int32_t pos = v.pos;
            uint32_t frac = v.pos_frac;
            for (int c = 0; c < 2; c++) {
                int16_t* out = m->out[c] + o;
                pos = v.pos;
                frac = v.pos_frac;
                int i = done;
                for (; i < end_at && (interp ? pos + 1 < v.decoded : pos < v.decoded); i++) {
                    int32_t s = ring_at(v, pos, c);
                    if (interp) {
                        const int32_t b = ring_at(v, pos + 1, c);
                        s = int32_t(((int64_t(s) * (65535 - frac)) >> 16) + ((int64_t(frac) * b) >> 16));
                    }
                    const int32_t y = vol == 256 ? s >> 3 : vol * (s >> 3) / 256;
                    out[i] = first ? int16_t(y) : int16_t(out[i] + y);
                    frac += step_frac;
                    if (frac > 0xFFFF) {
                        frac &= 0xFFFF;
                        pos++;
                    }
                    pos += step;
                }
                end = i;
            }
            v.pos = pos;
            v.pos_frac = frac;
            done = end;
        }
        if (release_at >= 0) v.active = 0;
        if (first && done < frames)
            for (int c = 0; c < 2; c++) std::fill(m->out[c] + o + done, m->out[c] + o + frames, int16_t(0));
    }
    return written ? 1 : 0;
}

vplayer_voice* voice_of(vplayer_data* d, int32_t id, int count) {
    return tembra_gen_find(d->voices, std::min(count, VPLAYER_VOICES), id);
}

intptr_t set_position(int slot, const tembra_event* e, vplayer_data* d, tembra_net* net) {
    vplayer_voice* v = voice_of(d, e->id, ctl(d, C_POLY));
    if (!v || !v->stream) return 0;
    const uint32_t value = tembra_event_word(*e);
    int64_t pos = e->command == TEMBRA_CMD_SAMPLE_OFFSET ? int64_t(value) : (d->length * int64_t(value)) >> 15;
    if (pos >= d->length) pos = d->length - 1;
    if (!try_lock(slot, net)) return 1;
    if (v->on_table) v->table_at = uint32_t(std::clamp<int64_t>(pos, 0, int64_t(d->table_frames) - 1));
    else tfs_sound_decoder_seek(&v->stream->dec, uint32_t(std::clamp<int64_t>(pos, 0, UINT32_MAX)));
    unlock(slot, net);
    return 1;
}

// Transpose and finetune for which `note` plays the file at its own speed.
void apply_base_note(vplayer_data* d, int note) {
    const int32_t a = 7680 - d->base_index;
    d->transpose = a / 64 - note + 128;
    d->finetune = (a % 64) * 2;
}

}  // namespace

intptr_t tembra_vorbis_player(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    vplayer_data* d = static_cast<vplayer_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, &d->volume);
        tembra_set_ctl_offset(slot, C_TRANSPOSE, -128, net);
        for (vplayer_voice& v : d->voices) {
            std::memset(static_cast<void*>(&v), 0, sizeof v);
            v.id = -1;
        }
        d->silent = 1;
        d->next_voice = 0;
        d->ogg_data = nullptr;
        d->file_name = nullptr;
        d->length = 0;
        d->render_off = 0;
        d->table = nullptr;
        d->table_frames = d->table_entries = 0;
        d->table_stride = 1;
        d->table_channels = 0;
        d->table_bytes = VPLAYER_TABLE_BYTES;
        return 1;
    case TEMBRA_CMD_SETUP_FINISHED: {
        // The module is being set up and the render does not play it yet:
        // no lock.  Streams opened before read the data they were opened
        // on: they go first.
        close_streams(d);
        uint32_t size = 0;
        d->ogg_data = static_cast<uint8_t*>(tembra_get_chunk(slot, 0, net));
        if (tembra_get_chunk_info(slot, 0, net, &size, nullptr, nullptr) != 0) size = 0;
        d->ogg_size = size;
        d->length = vplayer_open(slot, net);
        vplayer_find_base_index(slot, net);
        stage s;
        prepare(&s, source_of(d), d);
        swap_in(d, &s);
        free_stage(&s);
        return 1;
    }
    case TEMBRA_CMD_CLEAN:
        for (vplayer_voice& v : d->voices) stop(&v);
        d->silent = 1;
        return 1;
    case TEMBRA_CMD_ALL_NOTES_OFF: {
        bool sounding = false;
        for (vplayer_voice& v : d->voices) {
            if (tembra_gen_tap_release(&v.tap, net->rate)) v.active = 0;
            v.id = -1;
            sounding = sounding || v.active;
        }
        d->silent = sounding ? 0 : 1;
        return 1;
    }
    case TEMBRA_CMD_RENDER: return render(slot, d, net);
    case TEMBRA_CMD_NOTE_ON: return note_on(slot, e, d, net);
    case TEMBRA_CMD_CTL:
        if (e->arg1 != k_render_off_ctl) return 0;
        d->render_off = e->arg2;
        return 1;
    case TEMBRA_CMD_CLOSE:
        close_streams(d);
        tmem_free(d->file_name);
        d->file_name = nullptr;
        return 1;
    default: break;
    }
    if (d->silent) return 0;
    switch (e->command) {
    case TEMBRA_CMD_PITCH:
    case TEMBRA_CMD_VELOCITY:
        if (vplayer_voice* v = voice_of(d, e->id, ctl(d, C_POLY))) {
            if (e->command == TEMBRA_CMD_PITCH) set_step(v, d, e->pitch, net->rate);
            v->velocity = int16_t(e->arg2);
        }
        return 1;
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION: return set_position(slot, e, d, net);
    case TEMBRA_CMD_NOTE_OFF:
        if (ctl(d, C_IGNORE_OFF)) return 0;
        if (vplayer_voice* v = voice_of(d, e->id, VPLAYER_VOICES))
            if (v->active && tembra_gen_tap_release(&v->tap, net->rate)) v->active = 0;
        return 1;
    default: return 0;
    }
}

// ------------------------------------------------------ host operations

int64_t vplayer_open(int slot, tembra_net* net) {
    vplayer_data* d = data_of(slot, net);
    int64_t length = 0;
    int32_t rate = 0;
    if (!d || !measure(source_of(d), &length, &rate)) return 0;
    return length;
}

void vplayer_find_base_index(int slot, tembra_net* net) {
    if (vplayer_data* d = data_of(slot, net); d && has_data(d)) find_base_index(d);
}

void vplayer_reset(int slot, tembra_net* net) { vplayer_set_base_note(60, slot, net); }

void vplayer_set_base_note(int note, int slot, tembra_net* net) {
    vplayer_data* d = data_of(slot, net);
    if (!d || !has_data(d)) return;
    find_base_index(d);
    apply_base_note(d, note);
}

int vplayer_get_base_note(int slot, tembra_net* net) {
    vplayer_data* d = data_of(slot, net);
    if (!d || !has_data(d)) return 0;
    return (7680 - d->base_index) / 64 - d->transpose + 128;
}

// The voice whose position the host reads and sets.
static vplayer_voice* host_voice(vplayer_data* d) {
    if (!has_data(d)) return nullptr;
    const int poly = std::min(ctl(d, C_POLY), VPLAYER_VOICES);
    for (int v = 0; v < poly; v++)
        if (d->voices[v].active && d->voices[v].stream) return &d->voices[v];
    return nullptr;
}

int64_t vplayer_get_pos(int slot, tembra_net* net) {
    vplayer_data* d = data_of(slot, net);
    vplayer_voice* v = d ? host_voice(d) : nullptr;
    if (v && v->on_table) return v->table_at;
    return v ? tfs_sound_decoder_tell(&v->stream->dec) : -1;
}

int vplayer_set_pos(int slot, int64_t pos, tembra_net* net) {
    vplayer_data* d = data_of(slot, net);
    vplayer_voice* v = d ? host_voice(d) : nullptr;
    if (!v) return -1;
    if (v->on_table) {
        if (pos < 0 || pos >= int64_t(d->table_frames)) return -1;
        v->table_at = uint32_t(pos);
        return 0;
    }
    return tfs_sound_decoder_seek(&v->stream->dec, uint32_t(std::clamp<int64_t>(pos, 0, UINT32_MAX)));
}

// The module's mutex, taken (waiting for the render to leave it); null
// when the module has none or it could not be taken (logged).
static tmutex* lock_module(int slot, tembra_net* net, const char* what) {
    tmutex* mx = tembra_get_module_mutex(slot, net);
    if (!mx) return nullptr;
    if (const int err = tmutex_lock(mx); err != 0) {
        tlog_printf("%s: mutex lock error %d\n", what, err);
        return nullptr;
    }
    return mx;
}

void vplayer_set_filename(int slot, const char* name, tembra_net* net) {
    vplayer_data* d = data_of(slot, net);
    if (!d) return;
    stage s;
    if (name && !(s.file_name = tmem_strdup(name))) return;
    prepare(&s, {d->ogg_data, d->ogg_size, s.file_name}, d);
    if (tmutex* mx = lock_module(slot, net, "vplayer_set_filename")) {
        std::swap(d->file_name, s.file_name);
        swap_in(d, &s);
        tmutex_unlock(mx);
    }
    free_stage(&s);
}

int vplayer_load_copy(int slot, const char* name, int fd, tembra_net* net) {
    vplayer_data* d = data_of(slot, net);
    if (!d) return -1;
    const bool own = fd == 0;
    if (own) fd = name ? tfs_open(nullptr, name, "rb") : 0;
    if (!fd) return -1;
    const int64_t size = tfs_get_fd_file_size(fd) - tfs_tell(fd);
    stage s;
    if (size > 0 && size <= int64_t(UINT32_MAX)) s.block = tmem_new(uint32_t(size), "vplayer data");
    auto* data = static_cast<uint8_t*>(s.block);
    if (data) {
        const size_t read = tfs_read(data, 1, size_t(size), fd);
        if (read < size_t(size)) std::memset(data + read, 0, size_t(size) - read);
    }
    if (own) tfs_close(fd);
    if (!data) return -1;
    // The new data's decoders, table and facts, while the module plays on.
    const source src{data, uint32_t(size), d->file_name};
    prepare(&s, src, d);
    int64_t length = 0;
    int32_t rate = 1;  // both stay when the data cannot be opened
    measure(src, &length, &rate);
    const int32_t base_index = tembra_gen_base_index(rate);
    int rc = -1;
    if (tmutex* mx = lock_module(slot, net, "load ogg")) {
        // Chunk 0 takes the new block; the old one comes back to be freed.
        const tembra_chunk fresh{data, 0, 0};
        if (tembra_get_chunk(slot, 0, net)) {
            s.block = tembra_exchange_chunk_data(slot, 0, data, net);
            tembra_set_chunk_info(slot, 0, net, 0, 0);
        } else {
            tembra_insert_chunk(slot, 0, &fresh, net);
            if (tembra_get_chunk(slot, 0, net) == data) s.block = nullptr;
        }
        if (s.block != data) {
            d->ogg_data = data;
            d->ogg_size = uint32_t(size);
            swap_in(d, &s);
            d->length = length;
            // Note 60 plays the file at its own speed.
            d->file_rate = rate;
            d->base_index = base_index;
            apply_base_note(d, 60);
            rc = 0;
        }
        tmutex_unlock(mx);
    }
    if (rc == 0) {
        tembra_shared(tembra_get_module(slot, net)->change_counter).fetch_add(1, std::memory_order_relaxed);
        tembra_gui_count_change(net);
    }
    free_stage(&s);
    return rc;
}

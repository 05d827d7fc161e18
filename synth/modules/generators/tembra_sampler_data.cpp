// Sampler instrument data: the chunk records, defaults, new samples, sample
// parameters, pitch data from sample rates, envelope tables and the upgrade
// of instruments written by older versions.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace {

// Callers test the result for null, and they fetch it again after a resize instead of keeping the
// old pointer.
uint8_t* chunk(int slot, int n, tembra_net* net) { return static_cast<uint8_t*>(tembra_get_chunk(slot, n, net)); }

// A chunk that can't be queried counts as 0 bytes, so one comparison against a minimum size
// rejects both a missing and a truncated chunk.
uint32_t chunk_size(int slot, int n, tembra_net* net) {
    uint32_t size = 0;
    if (tembra_get_chunk_info(slot, n, net, &size, nullptr, nullptr) != 0) return 0;
    return size;
}

}  // namespace

// The increment is atomic but relaxed: it tells a reader that something changed, and gives no
// ordering for the chunk bytes written around it.
void sampler_changed(int slot, tembra_net* net) {
    if (tembra_module* m = tembra_get_module(slot, net))
        tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed);
}

// Format code 3 has no sample width and yields 0. Test for that before dividing by the result;
// sampler_check_sample deletes such a sample for this reason.
int sampler_format_bytes(uint8_t flags) {
    switch ((flags >> SAMPLER_FORMAT_SHIFT) & 3) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 0;
    }
}

namespace {

// The low bits hold the bytes per sample and bit 3 marks stereo, so 16-bit stereo gives 2 | 8 =
// 10. sampler_put_sample builds the same value by hand and the two must agree.
uint32_t chunk_flags_for(uint8_t header_flags) {
    return uint32_t(sampler_format_bytes(header_flags)) | ((header_flags & SAMPLER_STEREO) ? 8u : 0u);
}

// Points are packed as pt() does it, x in the low half and y in the high half. The array caps a
// default at four points, and count says how many of them are written out.
struct env_default {
    uint16_t flags;
    int count;
    uint32_t points[4];
};
constexpr uint32_t pt(uint32_t x, uint32_t y) { return x | y << 16; }
// Row i seeds chunk SAMPLER_CHUNK_ENV + i. Only row 0 starts switched on: it falls from 0x8000 at
// x 0 to 0 at x 8. Its sustain point is index 0, because sampler_reset zeroes the record and
// writes no sustain field.
constexpr env_default k_env_defaults[SAMPLER_ENVELOPES] = {
    {SAMPLER_ENV_ON | SAMPLER_ENV_SUSTAIN, 3, {pt(0, 0x8000), pt(8, 0), pt(32, 0)}},
    {0, 4, {pt(0, 0x4000), pt(64, 0x2000), pt(128, 0x6000), pt(180, 0x4000)}},
    {0, 2, {pt(0, 0x4000), pt(64, 0x4000)}},
    {0, 2, {pt(0, 0x8000), pt(64, 0x8000)}},
    {0, 2, {pt(0, 0x8000), pt(64, 0x8000)}},
    {0, 2, {pt(0, 0x8000), pt(64, 0x8000)}},
    {0, 2, {pt(0, 0x8000), pt(64, 0x8000)}},
};

// Legacy (XI) envelope `which` (0 volume, 1 panning) of chunk 0 into its
// envelope chunk.
void legacy_to_chunk(int slot, int which, tembra_net* net) {
    const uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    if (!in) return;
    const uint32_t points_at = which ? SI_PAN_POINTS : SI_VOL_POINTS;
    const uint32_t idx_at = which ? SI_PAN_SUSTAIN : SI_VOL_SUSTAIN;
    const uint8_t type = in[which ? SI_PAN_TYPE : SI_VOL_TYPE];
    // The stored count comes from file data, so it is capped to keep the copy below inside
    // legacy[].
    const int count = std::min<int>(in[which ? SI_PAN_COUNT : SI_VOL_COUNT], SAMPLER_LEGACY_POINTS);
    uint8_t sustain = in[idx_at], loop_start = in[idx_at + 1], loop_end = in[idx_at + 2];
    uint32_t legacy[SAMPLER_LEGACY_POINTS];
    for (int i = 0; i < count; i++) {
        const uint8_t* p = in + points_at + 4 * i;
        // A legacy y is a small number, and shifting by 25 puts it in the high half multiplied by
        // 512: y 64 becomes 0x8000, y 32 becomes 0x4000. sampler_envelope_to_legacy undoes this
        // with >> 25.
        legacy[i] = tbytes_get_le16(p) | tbytes_get_le16(p + 2) << 25;
    }
    const int n = SAMPLER_CHUNK_ENV + which;
    // Room for five words ahead of the points plus one word per point, so 12 points take 68 bytes.
    // Everything needed from chunk 0 is already in locals, so `in` is not read after this call.
    uint8_t* e = static_cast<uint8_t*>(tembra_resize_chunk(slot, n, uint32_t(count + 5) * 4, nullptr, 0, net));
    if (!e) return;
    std::memset(e, 0, chunk_size(slot, n, net));
    e[SE_GAIN] = 100;
    tbytes_put_le16(e + SE_FLAGS, type & 7);
    tbytes_put_le16(e + SE_SUSTAIN, sustain);
    tbytes_put_le16(e + SE_LOOP_START, loop_start);
    tbytes_put_le16(e + SE_LOOP_END, loop_end);
    tbytes_put_le16(e + SE_COUNT, uint32_t(count));
    for (int i = 0; i < count; i++) tbytes_put_le32(e + SE_POINTS + 4 * i, legacy[i]);
}

}  // namespace

// Works from the cached st->env pointers, so sampler_refresh_envelope_ptrs has to run first if
// envelope chunks were replaced or resized. A null envelope counts as switched off.
void sampler_update_envelope_flags(sampler_instrument_state* st) {
    bool sub = false, fx = false;
    for (int i = 2; i < SAMPLER_ENVELOPES; i++) {
        const uint8_t* e = st->env[i];
        bool on = e && (tbytes_get_le16(e + SE_FLAGS) & SAMPLER_ENV_ON);
        sub = sub || on;
        if (i >= 3) fx = fx || on;
    }
    // Envelopes 0 and 1 have no say here. Envelope 2 alone sets the shift to 3 and leaves the
    // effect flag at 0; any active envelope from 3 upwards sets both.
    st->env_substep_shift = sub ? 3 : 0;
    st->env_effect_flag = fx ? 1 : 0;
}

// The reverse of legacy_to_chunk, and a lossy one: only the first SAMPLER_LEGACY_POINTS points
// fit, and each y drops its low 9 bits. If the envelope chunk is missing or shorter than its
// header, the legacy fields keep their previous contents.
void sampler_envelope_to_legacy(uint8_t* in, int slot, int which, tembra_net* net) {
    const uint8_t* e = chunk(slot, SAMPLER_CHUNK_ENV + which, net);
    if (!in || !e || chunk_size(slot, SAMPLER_CHUNK_ENV + which, net) < SE_POINTS) return;
    const uint32_t idx_at = which ? SI_PAN_SUSTAIN : SI_VOL_SUSTAIN;
    in[which ? SI_PAN_TYPE : SI_VOL_TYPE] = uint8_t(tbytes_get_le16(e + SE_FLAGS) & 7);
    in[idx_at] = e[SE_SUSTAIN];
    in[idx_at + 1] = e[SE_LOOP_START];
    in[idx_at + 2] = e[SE_LOOP_END];
    // sampler_envelope_points bounds the count by the size of the block, so a header that claims
    // too many points can't cause a read past its end.
    const int count = std::min({int(e[SE_COUNT]), SAMPLER_LEGACY_POINTS, sampler_envelope_points(e)});
    in[which ? SI_PAN_COUNT : SI_VOL_COUNT] = uint8_t(count);
    uint8_t* out = in + (which ? SI_PAN_POINTS : SI_VOL_POINTS);
    for (int i = 0; i < count; i++) {
        uint32_t w = tbytes_get_le32(e + SE_POINTS + 4 * i);
        tbytes_put_le16(out + 4 * i, w & 0xFFFF);
        // The high half of the word divided by 512: y 0x6000 is stored as 48.
        tbytes_put_le16(out + 4 * i + 2, w >> 25);
    }
}

namespace {

void clear_selection_and_starts(int slot, tembra_net* net) {
    if (uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net)) {
        tbytes_put_le32(in + SI_SEL_START, 0);
        tbytes_put_le32(in + SI_SEL_LEN, 0);
    }
    for (int n = 0; n < SAMPLER_SLOTS; n++)
        if (uint8_t* h = chunk(slot, sampler_info_chunk(n), net)) tbytes_put_le32(h + SS_START, 0);
}

}  // namespace

// Makes a sample header agree with the data that is really there, so later code can rely on start
// < length (or 0) and on the loop lying inside the sample. A sample with an unknown format loses
// both its chunks, so callers must fetch the header again afterwards.
void sampler_check_sample(int slot, int n, tembra_net* net) {
    uint8_t* h = chunk(slot, sampler_info_chunk(n), net);
    if (!h) return;
    const int bps = sampler_format_bytes(h[SS_FLAGS]);
    if (bps == 0) {
        tembra_remove_chunk(slot, sampler_info_chunk(n), net);
        tembra_remove_chunk(slot, sampler_data_chunk(n), net);
        return;
    }
    const uint32_t bpf = uint32_t(bps) * ((h[SS_FLAGS] & SAMPLER_STEREO) ? 2 : 1);
    const bool have_frames = chunk(slot, sampler_data_chunk(n), net) != nullptr;
    const uint32_t bytes = have_frames ? chunk_size(slot, sampler_data_chunk(n), net) : 0;
    // The shorter of the header's length and the whole frames in the chunk. With 16-bit stereo (4
    // bytes a frame), 1002 bytes and a header length of 300 give 250 frames; without a data chunk
    // the length becomes 0.
    const uint32_t len = std::min(tbytes_get_le32(h + SS_LENGTH), bytes / bpf);
    // Frames past the header's length are never played, and the editors
    // count the chunk's frames: the chunk ends where the sample does.
    if (have_frames && bytes != len * bpf) tembra_resize_chunk_data(slot, sampler_data_chunk(n), len * bpf, net);
    uint32_t ls = tbytes_get_le32(h + SS_LOOP_START), ll = tbytes_get_le32(h + SS_LOOP_LEN);
    // The start is clamped first, so that len - ls can't wrap below zero when the loop length is
    // checked. With len 250, a loop at 200 of length 100 is cut to 50.
    if (ls > len) ls = len;
    if (ll > len - ls) ll = len - ls;
    uint32_t start = tbytes_get_le32(h + SS_START);
    if (start >= len) start = 0;
    tbytes_put_le32(h + SS_LENGTH, len);
    tbytes_put_le32(h + SS_LOOP_START, ls);
    tbytes_put_le32(h + SS_LOOP_LEN, ll);
    tbytes_put_le32(h + SS_START, start);
}

// The number of points that can really be read: a header claiming 10 in a block with room for 3
// gives 3. The size comes from the allocator, so env must point to the start of its block, not
// into it.
int sampler_envelope_points(const uint8_t* env) {
    if (!env) return 0;
    const uint32_t size = tmem_get_size(env);
    if (size < SE_POINTS) return 0;
    return int(std::min<uint32_t>(tbytes_get_le16(env + SE_COUNT), (size - SE_POINTS) / 4));
}

// Expands the points into one 16-bit value per tick. The table passed in is consumed: it may be
// reused, moved, or freed when memory runs out (null is returned then), so the caller must store
// the result over its old pointer. A null table is allocated.
uint16_t* envelope_build_table(const uint32_t* points, int count, uint16_t* table) {
    uint32_t last_x = 0;
    for (int i = 0; i < count; i++) {
        uint32_t x = points[i] & 0xFFFF;
        // Points must not go back in x; the envelope ends before the first one that does. Equal x
        // values are allowed and make a vertical step.
        if (i > 0 && x < last_x) {
            count = i;
            break;
        }
        last_x = x;
    }
    // The table reaches 64 entries past the last point: a last x of 180 needs 244 entries, or 488
    // bytes. A table that is already larger is kept and never shrunk.
    const uint32_t want = (last_x + 64) * 2;
    if (!table || tmem_get_size(table) < want) {
        auto* t = static_cast<uint16_t*>(table ? tmem_resize(table, want) : tmem_new(want, "envelope_build_table"));
        if (!t) {
            if (table) tmem_free(table);
            return nullptr;
        }
        table = t;
    }
    const uint32_t entries = tmem_get_size(table) / 2;
    if (count <= 0) {
        std::memset(table, 0, size_t(entries) * 2);
        return table;
    }
    uint32_t x0 = points[0] & 0xFFFF;
    int32_t y0 = int32_t(points[0] >> 16);
    // Ticks before the first point hold its value, as does the tick of the point itself.
    tbytes_fill16(table, std::min(x0 + 1, entries), uint16_t(y0));
    for (int i = 1; i < count; i++) {
        const uint32_t x1 = points[i] & 0xFFFF;
        const int32_t y1 = int32_t(points[i] >> 16);
        const uint32_t dx = x1 - x0;
        // Tick x0 + u takes the step f = (u << 8) / dx: a run of ticks per
        // step, each run filled at once (the table is up to 64K entries,
        // rebuilt on every edit).
        for (uint32_t u = 1; u < dx;) {
            // f is the position within the segment in 1/256 steps. From 0x8000 at x 0 to 0 at x 8,
            // tick 1 gets f = 32 and the value 32768 - 4096 = 28672.
            const uint32_t f = (u << 8) / dx;
            // This is (f + 1) * dx / 256 rounded up, so it lies beyond u and the loop always
            // advances. With dx = 1000 the first run ends at (1000 + 255) >> 8 = 4: ticks 1 to 3
            // share f = 0, and tick 4 starts f = 1.
            const uint32_t next = std::min(((f + 1) * dx + 255) >> 8, dx);  // the first tick of the next step
            tbytes_fill16(table + x0 + u, next - u, uint16_t(y0 + (((y1 - y0) * int32_t(f)) >> 8)));
            u = next;
        }
        // The point's own tick gets its exact value. When two points share an x, dx is 0, the fill
        // loop is skipped and the later point wins.
        table[x1] = uint16_t(y1);
        x0 = x1;
        y0 = y1;
    }
    // Holds the last value to the end of the whole block, which also overwrites what a longer,
    // earlier envelope left in a reused table.
    if (x0 + 1 < entries) tbytes_fill16(table + x0 + 1, entries - x0 - 1, uint16_t(y0));
    return table;
}

// st->env caches raw chunk pointers. Call this after creating, resizing or swapping envelope
// chunks and before anything that reads st->env, or those pointers may be stale. Missing chunks
// are cached as null.
void sampler_refresh_envelope_ptrs(int slot, sampler_instrument_state* st, tembra_net* net) {
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) st->env[i] = chunk(slot, SAMPLER_CHUNK_ENV + i, net);
}

// Bit i of mask selects envelope i, so an edit can rebuild just one table. A missing or empty
// envelope gives a table of zeros.
void sampler_envelopes_to_tables(sampler_instrument_state* st, int mask) {
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
        if (!(mask & (1 << i))) continue;
        const uint8_t* e = st->env[i];
        const int count = sampler_envelope_points(e);
        std::vector<uint32_t> pts(static_cast<size_t>(count));
        for (int k = 0; k < count; k++) pts[size_t(k)] = tbytes_get_le32(e + SE_POINTS + 4 * k);
        // The old pointer has to be overwritten even on failure, because envelope_build_table has
        // freed that block by then.
        st->env_table[i] = envelope_build_table(pts.data(), count, st->env_table[i]);
    }
}

// Frees only the tables, which the state owns; the env pointers refer to chunk memory. Nulling
// each entry makes a second call harmless and lets the next build allocate afresh.
void sampler_free_state(sampler_instrument_state* st) {
    for (auto& t : st->env_table) {
        if (t) tmem_free(t);
        t = nullptr;
    }
}

// Writes defaults into an instrument chunk that must already exist at full size; otherwise nothing
// happens. Envelope pointers and flags are brought up to date here but the tables are not, so
// sampler_envelopes_to_tables has to follow.
void sampler_reset(const char* name, int slot, sampler_instrument_state* st, tembra_net* net) {
    uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    if (!in || chunk_size(slot, SAMPLER_CHUNK_INSTRUMENT, net) < SAMPLER_INSTRUMENT_SIZE) return;
    if (name) {
        size_t len = strnlen(name, 22);
        std::memcpy(in + SI_NAME, name, len);
        // The name field holds 22 bytes. A name that fills it is stored without a terminator, so
        // readers must bound their reads.
        if (len < 22) in[SI_NAME + len] = 0;
    }
    tbytes_put_le32(in + SI_VERSION, SAMPLER_VERSION);
    in[SI_VOLUME] = 64;
    tbytes_put_le32(in + SI_TAG, SAMPLER_TAG);
    in[SI_VOL_COUNT] = 0;
    in[SI_PAN_COUNT] = 0;
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
        const env_default& d = k_env_defaults[i];
        const int n = SAMPLER_CHUNK_ENV + i;
        uint8_t* e = static_cast<uint8_t*>(
            tembra_resize_chunk(slot, n, SE_POINTS + 4 * uint32_t(d.count), nullptr, 0, net));
        if (!e) continue;
        std::memset(e, 0, chunk_size(slot, n, net));
        e[SE_GAIN] = 100;
        tbytes_put_le16(e + SE_FLAGS, d.flags);
        tbytes_put_le16(e + SE_COUNT, uint32_t(d.count));
        for (int k = 0; k < d.count; k++) tbytes_put_le32(e + SE_POINTS + 4 * k, d.points[k]);
    }
    sampler_refresh_envelope_ptrs(slot, st, net);
    sampler_update_envelope_flags(st);
    sampler_changed(slot, net);
}

// A higher rate gives a lower value, since M is negative. A rate of 0 or less returns 11064, the
// same result as 44100 Hz.
int32_t sampler_rate_to_base_pitch(int rate) {
    if (rate <= 0) return 11064;
    const float k = std::bit_cast<float>(uint32_t(0x3AFAC3F9));
    const double M = std::bit_cast<double>(uint64_t(0xC0B14FF58BE0A23E));
    const float prod = float(rate) * k;
    const int32_t x = int32_t(30720.0 + std::log(double(prod)) * M);
    // Snaps to a multiple of 4 counted down from 30720, with the division truncating: x = 11063 is
    // 19657 away, which becomes 19656 and yields 11064.
    return 30720 - 4 * ((30720 - x) / 4);
}

// Updates only the runtime state; the note and finetune bytes in the sample header stay untouched.
// The rate comes from the data chunk, so that chunk must be in place first. Without one the rate
// stays 0 and the 44100 Hz defaults apply.
void sampler_rate_to_relnote(int n, int slot, sampler_instrument_state* st, tembra_net* net) {
    if (n < 0 || n >= SAMPLER_SLOTS || !chunk(slot, sampler_info_chunk(n), net)) return;
    int rate = 0;
    tembra_get_chunk_info(slot, sampler_data_chunk(n), net, nullptr, nullptr, &rate);
    st->base_pitch[n] = sampler_rate_to_base_pitch(rate);
    st->sample_rate[n] = rate > 0 ? rate : 44100;
}

// The count is the highest used slot plus one, so gaps are included: samples in slots 0 and 5 give
// 6.
void sampler_update_sample_count(int slot, tembra_net* net) {
    uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    if (!in) return;
    int count = 0;
    for (int n = 0; n < SAMPLER_SLOTS; n++)
        if (chunk(slot, sampler_info_chunk(n), net)) count = n + 1;
    tbytes_put_le16(in + SI_SAMPLE_COUNT, uint32_t(count));
}

// Allocates a zeroed block and hands it to sampler_put_sample, which owns it from then on. The
// arguments are checked before the allocation so that a bad request costs no memory. A negative n
// replaces the whole instrument.
uint8_t* sampler_new_sample(const char* name, int slot, uint32_t bytes, int bits, int channels, int rate,
                            sampler_instrument_state* st, tembra_net* net, int n) {
    if (!tembra_get_module(slot, net) || n >= SAMPLER_SLOTS) return nullptr;
    if (channels < 1 || channels > 2 || (bits != 8 && bits != 16 && bits != 32)) return nullptr;
    void* frames = tmem_new(bytes, "sampler_new_sample");
    if (!frames) return nullptr;
    std::memset(frames, 0, bytes);
    return sampler_put_sample(name, slot, frames, bits, channels, rate, st, net, n);
}

// Takes ownership of frames in every case: on success the block becomes the data chunk and the
// same pointer is returned, on failure it is freed. Callers must never free it themselves. It has
// to be a tmem block, because the sample's length is taken from the allocated size.
uint8_t* sampler_put_sample(const char* name, int slot, void* frames, int bits, int channels, int rate,
                            sampler_instrument_state* st, tembra_net* net, int n) {
    // More than two channels or an unknown width has no layout here.
    if (!frames || !tembra_get_module(slot, net) || n >= SAMPLER_SLOTS || channels < 1 || channels > 2 ||
        (bits != 8 && bits != 16 && bits != 32)) {
        tmem_free(frames);
        return nullptr;
    }
    if (n < 0) {
        // A negative n starts a new instrument in slot 0. Chunks 0 to 256 go first so that no old
        // sample survives; sampler_reset then rewrites the envelope chunks whether or not they
        // existed.
        for (int c = 0; c <= 256; c++) tembra_remove_chunk(slot, c, net);
        tembra_new_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, 0, 0, net);
        sampler_reset(name, slot, st, net);
        sampler_envelopes_to_tables(st, 255);
        n = 0;
    }
    const int bps = bits / 8;
    uint8_t* h = nullptr;
    // A sample can exist only within an instrument. Without chunk 0, h stays null and the frames
    // are freed below.
    if (chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net)) {
        tembra_new_chunk(slot, sampler_info_chunk(n), SAMPLER_INFO_SIZE, 0, 0, net);
        h = chunk(slot, sampler_info_chunk(n), net);
    }
    if (h) {
        const tembra_chunk c{frames, uint32_t(bps) | uint32_t(channels - 1) << 3, rate};
        tembra_insert_chunk(slot, sampler_data_chunk(n), &c, net);
    }
    // Finding our own block in the slot is the proof that the insertion worked. If it isn't there,
    // the block still belongs to this function and must be freed.
    if (!h || chunk(slot, sampler_data_chunk(n), net) != frames) {
        tmem_free(frames);
        return nullptr;
    }
    const uint32_t bytes = tmem_get_size(frames);
    h[SS_VOLUME] = 64;
    h[SS_PANNING] = 128;
    // Plain assignment, so loop bits and other flags start cleared. The codes are those
    // sampler_format_bytes reads back: 8 bits is 0, 16 is 1, 32 is 2.
    h[SS_FLAGS] = uint8_t((bits == 16 ? 1 : bits == 32 ? 2 : 0) << SAMPLER_FORMAT_SHIFT);
    if (channels == 2) h[SS_FLAGS] |= SAMPLER_STEREO;
    // Has to come after the data chunk is inserted, since the rate is read from it, and before
    // base_pitch is used on the next line.
    sampler_rate_to_relnote(n, slot, st, net);
    const int32_t t = 30720 - st->base_pitch[n];
    // Splits the pitch into whole notes of 256 units and a remainder halved to fit 0 to 127. At
    // 44100 Hz t is 19656: 76 notes and 200 units, stored as relative note 16 and finetune 100.
    h[SS_RELNOTE] = uint8_t(int8_t(t / 256 - 60));
    h[SS_FINETUNE] = uint8_t((t & 255) >> 1);
    const uint32_t bpf = uint32_t(bps * channels);
    // A partial frame at the end isn't counted: 10 bytes of 16-bit stereo are 2 frames.
    tbytes_put_le32(h + SS_LENGTH, bytes / bpf);
    sampler_update_sample_count(slot, net);
    return static_cast<uint8_t*>(frames);
}

// Returns the value from before the call, whether or not it was changed. An out-of-range write is
// ignored without an error, so a caller that needs to know must read the parameter again. Unknown
// parameters and missing samples return 0.
int32_t sampler_sample_param(tembra_net* net, int slot, int n, int param, int32_t value, int set) {
    if (n < 0 || n >= SAMPLER_SLOTS) return 0;
    uint8_t* h = chunk(slot, sampler_info_chunk(n), net);
    if (!h || chunk_size(slot, sampler_info_chunk(n), net) < SAMPLER_INFO_SIZE) return 0;
    const int64_t len = tbytes_get_le32(h + SS_LENGTH);
    const int64_t ls = tbytes_get_le32(h + SS_LOOP_START), ll = tbytes_get_le32(h + SS_LOOP_LEN);
    // The range checks run in 64 bits, so sums such as v + ll can't wrap, even with lengths near
    // the 32-bit limit.
    const int64_t v = value;
    int32_t old = 0;
    bool ok = false;
    uint32_t word_at = 0;
    switch (param) {
    // The loop must still fit after the move: with 1000 frames and a loop length of 400, a start
    // above 600 is refused. To move a loop further back, shorten it first.
    case 0: old = int32_t(ls), ok = v >= 0 && v < len && v + ll <= len, word_at = SS_LOOP_START; break;
    case 1: old = int32_t(ll), ok = v >= 0 && ls + v <= len, word_at = SS_LOOP_LEN; break;
    // The start must lie on an existing frame, so an empty sample accepts no value, not even 0.
    case 8: old = int32_t(tbytes_get_le32(h + SS_START)), ok = v >= 0 && v < len, word_at = SS_START; break;
    case 2: old = h[SS_FLAGS] & 3; break;
    case 3: old = (h[SS_FLAGS] >> 2) & 1; break;
    case 4: old = h[SS_VOLUME], ok = v >= 0 && v <= 64; break;
    case 5: old = h[SS_PANNING], ok = v >= 0 && v <= 255; break;
    case 6: old = int8_t(h[SS_FINETUNE]), ok = v >= -128 && v <= 127; break;
    case 7: old = int8_t(h[SS_RELNOTE]), ok = v >= -128 && v <= 127; break;
    default: break;
    }
    sampler_changed(slot, net);
    if (!set) return old;
    switch (param) {
    case 0:
    case 1:
    case 8:
        if (ok) tbytes_put_le32(h + word_at, uint32_t(value));
        break;
    // The flag fields are masked rather than range-checked: only the low two bits of value count
    // here, and one bit in the next case. The other flags are kept.
    case 2: h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~3) | (value & 3)); break;
    case 3: h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~4) | ((value & 1) << 2)); break;
    case 4: if (ok) h[SS_VOLUME] = uint8_t(value); break;
    case 5: if (ok) h[SS_PANNING] = uint8_t(value); break;
    case 6: if (ok) h[SS_FINETUNE] = uint8_t(int8_t(value)); break;
    case 7: if (ok) h[SS_RELNOTE] = uint8_t(int8_t(value)); break;
    default: break;
    }
    return old;
}

// Converts envelopes 0 and 1 only, overwriting their chunks. The pointers are refreshed because
// the chunks were resized; the tables still need rebuilding, which sampler_setup_instrument does
// at its end.
void sampler_xi_envelopes_to_chunks(int slot, sampler_instrument_state* st, tembra_net* net) {
    legacy_to_chunk(slot, 0, net);
    legacy_to_chunk(slot, 1, net);
    sampler_refresh_envelope_ptrs(slot, st, net);
    sampler_update_envelope_flags(st);
}

// Brings a loaded instrument to the current layout and rebuilds all that is derived from it. The
// order matters: records are grown to full size before their fields are read, the upgrade runs
// before samples are checked, and the tables come last. Both version fields are current
// afterwards, so a repeated call doesn't convert again.
void sampler_setup_instrument(int slot, sampler_instrument_state* st, tembra_net* net) {
    if (!tembra_get_module(slot, net)) return;
    if (chunk_size(slot, SAMPLER_CHUNK_INSTRUMENT, net) < SAMPLER_INSTRUMENT_SIZE)
        tembra_resize_chunk(slot, SAMPLER_CHUNK_INSTRUMENT, SAMPLER_INSTRUMENT_SIZE, nullptr, 0, net);
    uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    if (!in) return;
    for (int n = 0; n < SAMPLER_SLOTS; n++) {
        const int c = sampler_info_chunk(n);
        if (chunk(slot, c, net) && chunk_size(slot, c, net) < SAMPLER_INFO_SIZE) {
            const uint32_t old = chunk_size(slot, c, net);
            if (uint8_t* h = static_cast<uint8_t*>(tembra_resize_chunk(slot, c, SAMPLER_INFO_SIZE, nullptr, 0, net)))
                std::memset(h + old, 0, SAMPLER_INFO_SIZE - old);
        }
    }
    in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    sampler_refresh_envelope_ptrs(slot, st, net);
    // The tag tells an instrument with the extended fields from a plain one, whose map and
    // envelopes exist only in legacy form.
    if (tbytes_get_le32(in + SI_TAG) == SAMPLER_TAG) {
        // Read before the field is overwritten, because the old version decides what gets
        // converted.
        const uint32_t v = tbytes_get_le32(in + SI_VERSION);
        tbytes_put_le32(in + SI_VERSION, SAMPLER_VERSION);
        if (v < SAMPLER_VERSION) {
            tbytes_put_le32(in + SI_VERSION2, SAMPLER_VERSION);
            // Version 5 instruments keep the envelopes in their chunks; converting would replace
            // those with the legacy copies.
            if (v != 5) sampler_xi_envelopes_to_chunks(slot, st, net);
            clear_selection_and_starts(slot, net);
        } else if (tbytes_get_le32(in + SI_VERSION2) < SAMPLER_VERSION) {
            // The main version is current but the second one is older: only the selection and the
            // sample starts are reset, and the envelopes stay as they are.
            tbytes_put_le32(in + SI_VERSION2, SAMPLER_VERSION);
            clear_selection_and_starts(slot, net);
        }
    } else {
        std::memcpy(in + SI_MAP, in + SI_LEGACY_MAP, 96);
        // The legacy map has 96 entries and the current one 128. The last legacy entry is repeated
        // for the 32 added ones, so the top notes use the same sample.
        std::memset(in + SI_MAP + 96, in[SI_LEGACY_MAP + 95], 32);
        tbytes_put_le32(in + SI_TAG, SAMPLER_TAG);
        tbytes_put_le32(in + SI_VERSION2, SAMPLER_VERSION);
        tbytes_put_le32(in + SI_VERSION, SAMPLER_VERSION);
        sampler_xi_envelopes_to_chunks(slot, st, net);
        clear_selection_and_starts(slot, net);
    }
    for (int n = 0; n < SAMPLER_SLOTS; n++) {
        // May trim the data or delete the sample, which is why the header is fetched only
        // afterwards.
        sampler_check_sample(slot, n, net);
        const uint8_t* h = chunk(slot, sampler_info_chunk(n), net);
        uint32_t flags = 0;
        int rate = 0;
        if (!h || tembra_get_chunk_info(slot, sampler_data_chunk(n), net, nullptr, &flags, &rate) != 0) continue;
        // The low five bits are rebuilt from the sample header, which decides the format; the
        // higher flag bits and the rate are passed back unchanged.
        tembra_set_chunk_info(slot, sampler_data_chunk(n), net, (flags & ~0x1Fu) | chunk_flags_for(h[SS_FLAGS]), rate);
        sampler_rate_to_relnote(n, slot, st, net);
    }
    // Counted after the checks, since these may have removed samples.
    sampler_update_sample_count(slot, net);
    // Both calls below read st->env, so the pointers are refreshed before them.
    sampler_refresh_envelope_ptrs(slot, st, net);
    sampler_envelopes_to_tables(st, 255);
    sampler_update_envelope_flags(st);
    tembra_resize_chunk(slot, SAMPLER_CHUNK_REC_OPTIONS, SAMPLER_REC_OPTIONS_SIZE, nullptr, 1, net);
}

// The counterpart of sampler_setup_instrument: copies the current map and envelopes 0 and 1 back
// into the legacy fields, so these match what is saved. Map entries from 96 on have no legacy
// place and live only in the extended map.
void sampler_before_save_instrument(int slot, sampler_instrument_state* st, tembra_net* net) {
    uint8_t* in = chunk(slot, SAMPLER_CHUNK_INSTRUMENT, net);
    if (!in || chunk_size(slot, SAMPLER_CHUNK_INSTRUMENT, net) < SAMPLER_INSTRUMENT_SIZE) return;
    std::memcpy(in + SI_LEGACY_MAP, in + SI_MAP, 96);
    sampler_envelope_to_legacy(in, slot, 0, net);
    sampler_envelope_to_legacy(in, slot, 1, net);
    for (int i = 0; i < SAMPLER_ENVELOPES; i++) {
        const int c = SAMPLER_CHUNK_ENV + i;
        const uint8_t* e = chunk(slot, c, net);
        if (!e) continue;
        // Cuts each envelope chunk to the points in use, so spare room isn't saved. The resize may
        // move the block, hence the pointer refresh after the loop.
        tembra_resize_chunk(slot, c, uint32_t(sampler_envelope_points(e) + 5) * 4, nullptr, 1, net);
    }
    sampler_refresh_envelope_ptrs(slot, st, net);
}

// MultiSynth: passes the notes that reach it on to the modules on its
// output links, with transposition, random pitch, velocity curves, a scale
// and start phases, to every output or one chosen by a rule; a voice table
// keeps each sounding note's output so that its later events follow it.
#include <algorithm>
#include <cstdlib>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"

namespace {

// Events enter through the dispatcher at the end, which sends note-ons, pitch and velocity changes
// down one common path, and note-offs, start offsets and mutes down shorter ones. The common path
// rewrites the event's id, finds or takes a voice slot, works out pitch and velocity, picks an
// output at note-on and gives each receiver its own pitch. A voice that ends leaves its output and
// pitch in a ring, where late events can still find them. Init clears the ids and setup provides
// the options and curves, so both come before the first note.
enum { TRANSPOSE, RND_PITCH, VELOCITY, FINETUNE, RND_PHASE, RND_VELOCITY, PHASE, INFLUENCE };

// Options (chunk 1): four bytes, then the flags word (u32 LE).
enum { O_STATIC_C5 = 0, O_ZERO_VEL = 1, O_SHOWN = 2, O_TRIGGER = 3, O_FLAGS = 4 };
constexpr uint32_t F_MISSED_OFF = 0x1, F_ROUND_NOTE = 0x2, F_ROUND_PITCH = 0x4, F_RECORD = 0x8, F_RELATIVE = 0x20,
                   F_RULE = 0x3C0;
constexpr uint32_t R_ALL = 0, R_NOTE = 0x40, R_POLY = 0x80, R_CYCLIC = 0xC0, R_RND1 = 0x100, R_RND2 = 0x140,
                   R_RND3 = 0x180;

constexpr int k_voices = 64, k_ring = 64, k_scale = 2;
// Marks a voice whose output was recalled from the ring after its release; busy() does not count
// it as occupying that output.
constexpr uint8_t k_from_ring = 2;

struct multisynth_voice {
    int32_t id;  // -1 free
    int32_t pitch, in_pitch;
    int16_t velocity;
    uint8_t port;  // 0 every output, n output link n - 1
    uint8_t flags;
};

struct multisynth_released {
    int32_t id, pitch;
    uint8_t port;
};

struct multisynth_data {
    int32_t ctl[8];
    uint32_t note_seed, port_seed;
    uint8_t* options;  // chunk 1: the option menu writes it while the render reads
    multisynth_voice voices[k_voices + 1];  // the last one is the spare
    // voice_count is one past the highest slot in use, so free slots may lie below it. cyclic and
    // last_random carry the port rules' state from one note to the next.
    int32_t voice_count, cyclic, last_random;
    uint32_t curve_mask;  // curves that differ from their reset content
    // Notes recorded since recording was switched on; zero makes the next note fill the whole
    // scale.
    int32_t recorded;
    multisynth_released ring[k_ring];
    // The slot written next, so the newest entry is the one before it, modulo the ring size.
    int32_t ring_pos;
};

const tembra_fx_type k_type = {
    "MultiSynth",
    "MultiSynth sends the incoming events (note, pitch, phase, velocity) to any number of connected modules "
    "(receivers). It can also modify incoming events.\nVelocity formula: out=curve2(in*vel*random*curve1(pitch))",
    "MultiSynth принятые звуковые сообщения (нота, высота тона, фаза, динамика) пересылает всем подключенным на его "
    "выход модулям-приемникам.\nФормула динамики: out=curve2(in*vel*random*curve1(pitch))",
    "#DEFF00", sizeof(multisynth_data), 0, 0, 0x1020008, 7,
};

const tembra_fx_ctl k_ctls[] = {
    {120, -1, "", 0, 256, 128, 1, 128, 0, -128, 0},   {265, -1, "", 0, 4096, 0, 0, -1, 1, 0, 0},
    {266, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},       {267, -1, "", 0, 512, 256, 0, 256, 0, -256, 0},
    {268, -1, "", 0, 32768, 0, 0, -1, 1, 0, 0},       {270, -1, "", 0, 32768, 0, 0, -1, 1, 0, 0},
    {271, -1, "", 0, 32768, 0, 0, -1, 0, 0, 0},       {264, -1, "", 0, 256, 256, 0, -1, 0, 0, 0},
};

// The three curves: chunk, entries, bytes per entry.
struct curve_type {
    int chunk, len, width;
};
constexpr curve_type k_curves[3] = {{0, 128, 1}, {2, 257, 1}, {3, 128, 2}};

// These values make each curve neutral. For the scale, entry 60 is 16384 + 15360 = 31744, and
// scale_pitch() turns it back into 47104 - 31744 = 15360, the pitch that selected it.
int32_t reset_value(int curve, int i) {
    switch (curve) {
    case 0: return 255;
    case 1: return std::min(i, 255);
    default: return 16384 + 256 * i;
    }
}

int32_t value(const multisynth_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

void bump(tembra_module* m) { tembra_shared(m->change_counter).fetch_add(1, std::memory_order_relaxed); }
void count_change(tembra_net* net) { tembra_shared(net->cmd_counter).fetch_add(1, std::memory_order_relaxed); }

// Before setup() has provided the chunk, options read as zero, which means every option off and
// the send-to-all rule.
uint8_t opt(const multisynth_data* d, int i) {
    return d->options ? tembra_shared(d->options[i]).load(std::memory_order_relaxed) : 0;
}
void set_opt(multisynth_data* d, int i, uint8_t v) {
    if (d->options) tembra_shared(d->options[i]).store(v, std::memory_order_relaxed);
}
uint32_t flags(const multisynth_data* d) {
    uint8_t b[4];
    for (int i = 0; i < 4; i++) b[i] = opt(d, O_FLAGS + i);
    return tbytes_get_le32(b);
}
// Clearing comes before setting, so a multi-bit field such as F_RULE is replaced by passing its
// mask as clear and the new code as set.
void set_flags(multisynth_data* d, uint32_t set, uint32_t clear) {
    const uint32_t f = (flags(d) & ~clear) | set;
    for (int i = 0; i < 4; i++) set_opt(d, O_FLAGS + i, uint8_t(f >> (8 * i)));
}

bool has_curve(const multisynth_data* d, int c) {
    return tembra_shared(const_cast<uint32_t&>(d->curve_mask)).load(std::memory_order_relaxed) >> c & 1;
}
void mark_curve(multisynth_data* d, int c, bool changed) {
    auto mask = tembra_shared(d->curve_mask);
    if (changed)
        mask.fetch_or(1u << c, std::memory_order_relaxed);
    else
        mask.fetch_and(~(1u << c), std::memory_order_relaxed);
}

// A curve's data when it holds all its entries (TEMBRA_CMD_SETUP_FINISHED sees to that).
uint8_t* curve_data(const tembra_module* m, int c) {
    const curve_type& t = k_curves[c];
    auto* p = static_cast<uint8_t*>(tembra_get_chunk_by_ptr(m, t.chunk));
    return p && tmem_get_size(p) >= uint32_t(t.len * t.width) ? p : nullptr;
}
int32_t entry(const uint8_t* p, int c, int i) {
    return k_curves[c].width == 2 ? int32_t(tbytes_get_le16(p + 2 * i)) : int32_t(p[i]);
}
void put_entry(uint8_t* p, int c, int i, int32_t v) {
    if (k_curves[c].width == 2)
        tbytes_put_le16(p + 2 * i, uint32_t(v));
    else
        p[i] = uint8_t(v);
}
void reset_entries(uint8_t* p, int c, int from) {
    for (int i = from; i < k_curves[c].len; i++) put_entry(p, c, i, reset_value(c, i));
}

// Mixes this module's slot into the id so that equal ids passing through different modules come
// out different. Slot 3 and id 5 give 12288 ^ 101 ^ (3 << 29) = 1610625125. Each path that looks
// up a voice must apply the same mapping first.
int32_t voice_id(int slot, int32_t id) {
    const uint32_t m = uint32_t(slot);
    return int32_t(((m & 15) << 12) ^ (uint32_t(id) + 32 * m) ^ (m << (26 + (m & 3))));
}

// ------------------------------------------------------------ voice table

int find_voice(const multisynth_data* d, int32_t id) {
    for (int s = 0; s < d->voice_count; s++)
        if (d->voices[s].id == id) return s;
    return -1;
}

// Must run before the slot's id is cleared, since it copies the id. When the newest entry already
// has this id it is overwritten, so repeated releases of one voice do not push others out of the
// ring.
void push_released(multisynth_data* d, int s) {
    const multisynth_voice& v = d->voices[s];
    int w = (d->ring_pos - 1) & (k_ring - 1);
    if (d->ring[w].id != v.id) w = d->ring_pos;
    d->ring[w] = {v.id, v.pitch, v.port};
    d->ring_pos = (w + 1) & (k_ring - 1);
}

// Leaves pitch, port and in_pitch in the slot, which trigger mode relies on after freeing. Freeing
// the top slot also drops free slots beneath it: with slots 0 and 2 in use, freeing 2 takes
// voice_count from 3 to 1, while freeing 0 leaves it at 3.
void free_voice(multisynth_data* d, int s) {
    d->voices[s].id = -1;
    d->voices[s].flags = 0;
    if (s >= d->voice_count - 1) {
        int n = std::min(s, k_voices);
        while (n > 0 && d->voices[n - 1].id == -1) n--;
        d->voice_count = n;
    }
}

// Ends the voices in the table without sending anything; their outputs stay in the ring for events
// that arrive afterwards.
void release_all(multisynth_data* d) {
    for (int s = 0; s < d->voice_count; s++) {
        push_released(d, s);
        d->voices[s].id = -1;
        d->voices[s].flags = 0;
    }
    d->voice_count = 0;
}

// ------------------------------------------------------------------ ports

// Output link slot of the k-th link that holds a module, + 1; 0 for none.
int kth_port(const tembra_module* m, tembra_net* net, int k) {
    if (k < 0) return 0;
    for (uint32_t i = 0; i < m->out_link_count; i++)
        if (tembra_get_module(m->out_links[i], net) && k-- == 0) return int(i) + 1;
    return 0;
}

int port_count(const tembra_module* m, tembra_net* net) {
    int k = 0;
    for (uint32_t i = 0; i < m->out_link_count; i++)
        if (tembra_get_module(m->out_links[i], net)) k++;
    return k;
}

// A port beyond the current link count, as can happen when links have changed since the note
// began, drops the event.
void send_port(tembra_module* m, tembra_net* net, int port, const tembra_event* ev) {
    if (port == 0)
        tembra_add_events(m, ev, net);
    else if (uint32_t(port) <= m->out_link_count)
        tembra_add_event(m->out_links[port - 1], ev, net);
}

// True when another sounding voice than `self` plays on the port.  The
// voice being placed does not count: its slot may still hold the port of
// the voice that used it before.
bool busy(const multisynth_data* d, int port, int self) {
    for (int s = 0; s < d->voice_count; s++) {
        const multisynth_voice& v = d->voices[s];
        if (s == self) continue;
        if (v.id != -1 && !(v.flags & k_from_ring) && v.port == port) return true;
    }
    return false;
}

// Tries each output once from where the last search stopped and takes the first idle one. If all
// are busy, the next in turn is used anyway, so a note still gets an output. K must be at least 1,
// which choose_port() ensures.
int cyclic_port(multisynth_data* d, const tembra_module* m, tembra_net* net, int K, int self) {
    for (int a = 0; a < K; a++) {
        if (d->cyclic >= K) d->cyclic = 0;
        const int p = kth_port(m, net, d->cyclic++);
        if (p != 0 && !busy(d, p, self)) return p;
    }
    if (d->cyclic >= K) d->cyclic = 0;
    return kth_port(m, net, d->cyclic++);
}

// The port of a new note (note index n, voice slot s); the slot's own port
// when there are no outputs.
int choose_port(multisynth_data* d, const tembra_module* m, tembra_net* net, int n, int s) {
    const uint32_t rule = flags(d) & F_RULE;
    if (rule == R_ALL) return 0;
    const int K = port_count(m, net);
    if (m->out_link_count == 0 || K == 0) return d->voices[s].port;
    int k;
    switch (rule) {
    // The same note index gives the same output while K stays fixed: note 61 with 4 outputs takes
    // k = 1. A negative index gives a k that kth_port() turns into 0, which is every output.
    case R_NOTE: k = n % K; break;
    case R_POLY: k = s % K; break;
    // The shift scales a 15-bit draw to 0..K-1: a draw of 16384 with K = 3 gives 49152 >> 15 = 1.
    case R_RND1: k = (pseudo_random(&d->port_seed) * K) >> 15; break;
    case R_RND2: k = pseudo_random(&d->port_seed) % K; break;
    case R_RND3:
        // Redraws until the output differs from the last one. With one output that could not end,
        // and with two it would merely alternate, so up to two outputs repeats are accepted.
        do k = (pseudo_random(&d->port_seed) * K) >> 15;
        while (K > 2 && k == d->last_random);
        d->last_random = k;
        break;
    case R_CYCLIC: return cyclic_port(d, m, net, K, s);
    default: return 0;  // the other codes of the field choose no output
    }
    return kth_port(m, net, k);
}

// ------------------------------------------------------------------ pitch

int32_t random_pitch(multisynth_data* d) {
    const int32_t R = value(d, RND_PITCH);
    if (!R) return 0;
    const int32_t r = pseudo_random(&d->note_seed) & 0x1FFF;
    return (r - 4096) * R / 4096;
}

// The nearest scale entry to t, searched from `start` in the directions allowed.
int nearest(const uint8_t* c, int32_t t, int start, bool up, bool down) {
    int best = start;
    int32_t bd = std::abs(t - entry(c, k_scale, start));
    auto walk = [&](int from, int step) {
        for (int j = from; j >= 0 && j < 128; j += step) {
            const int32_t dj = std::abs(t - entry(c, k_scale, j));
            if (dj > bd) break;
            if (dj < bd) best = j, bd = dj;
        }
    };
    if (up) walk(start + 1, 1);
    if (down) walk(start - 1, -1);
    return best;
}

// Works on the distance below 30720, which grows as the note rises, 256 per semitone. Entries hold
// that distance plus 16384, hence 47104 - entry to get back to a pitch.
int32_t scale_pitch(const uint8_t* c, int32_t P, uint32_t f) {
    int32_t d = 30720 - P;
    // Half a semitone turns the truncation below into rounding: a distance of 200 becomes 328 and
    // selects entry 1.
    if (f & F_ROUND_NOTE) d += 128;
    // The bias makes the division round down for negative distances too: -1 gives 255 - 256 = -1,
    // where plain division would give 0 and hide that the note lies below the scale.
    const int32_t i = (d + 65536) / 256 - 256;
    if (f & F_ROUND_PITCH) {
        const int32_t t = d + 16384;
        int best;
        if (i < 0)
            best = nearest(c, t, 0, true, false);
        else if (i > 127)
            best = nearest(c, t, 127, false, true);
        else
            best = nearest(c, t, i, i < 127, true);
        return 47104 - entry(c, k_scale, best);
    }
    if (i < 0) return 47104 - entry(c, k_scale, 0);
    if (i >= 127) return 47104 - entry(c, k_scale, 127);
    if (f & F_ROUND_NOTE) return 47104 - entry(c, k_scale, i);
    const int32_t fr = d & 255;
    // Blends two neighbouring entries by the fraction of a semitone. On the reset scale a distance
    // of 640 gives i = 2 and fr = 128, so entries 16896 and 17152 meet at 17024 and the pitch is
    // 30080, unchanged.
    return 47104 - ((entry(c, k_scale, i) * (256 - fr) + entry(c, k_scale, i + 1) * fr) >> 8);
}

// ------------------------------------------------------------- note paths

intptr_t note(multisynth_data* d, tembra_module* m, int slot, tembra_net* net, const tembra_event* in) {
    if (tembra_ctl_silenced(m)) return 0;
    const uint32_t cmd = in->command, f = flags(d), rule = f & F_RULE, version = net->base_version;
    tembra_event ev = *in;
    ev.id = voice_id(slot, in->id);

    int s = find_voice(d, ev.id);
    if (s >= 0) {
        // A note-on for an id that still sounds may move to another output, and the old receiver
        // would then miss its note-off, so one goes to the old port first. With send-to-all and
        // slot-based choice the reused slot leads to the same port.
        if (cmd == TEMBRA_CMD_NOTE_ON && ((f & F_MISSED_OFF) || (rule != R_ALL && rule != R_POLY))) {
            tembra_event off = ev;
            off.command = TEMBRA_CMD_NOTE_OFF;
            send_port(m, net, d->voices[s].port, &off);
        }
    } else {
        // With all 64 slots taken the note uses the spare one: it still sounds, but its slot is
        // overwritten by the next overflow.
        s = k_voices;
        for (int i = 0; i < k_voices; i++)
            if (d->voices[i].id == -1) {
                s = i;
                break;
            }
        // A pitch or velocity change may arrive after its note-off, while the receiver is still
        // fading the note. The ring is read newest first, so the id's latest output and pitch win.
        if (cmd != TEMBRA_CMD_NOTE_ON)
            for (int i = 1; i <= k_ring; i++) {
                const multisynth_released& r = d->ring[(d->ring_pos - i) & (k_ring - 1)];
                if (r.id != ev.id) continue;
                d->voices[s].pitch = r.pitch;
                d->voices[s].port = r.port;
                d->voices[s].flags |= k_from_ring;
                break;
            }
    }

    // Pitch.
    int32_t L;
    if (cmd == TEMBRA_CMD_VELOCITY) {
        // The stored pitch keeps a velocity change on the note's own curve entry.
        L = d->voices[s].pitch;
    } else {
        // Up to base version 0x0108FFFF the fixed pitch replaces the input here, so curves and
        // port choice see note 60 too. Later versions keep the played note for those and fix just
        // the sent pitch further down.
        const int32_t base = opt(d, O_STATIC_C5) && version <= 0x0108FFFF ? 15360 : in->pitch;
        // Lower numbers are higher notes, so raising a control subtracts: transpose 140 gives (128
        // - 140) * 256 = -3072, an octave up. The defaults 256 and 128 add nothing.
        L = base + (256 - value(d, FINETUNE)) + (128 - value(d, TRANSPOSE)) * 256;
        if (version == 0x01070000) L -= m->finetune;
        L += random_pitch(d);
    }
    const int32_t n = (30720 - L) / 256;

    // Velocity.
    int32_t v = int32_t(int16_t(in->arg2)) * value(d, VELOCITY) / 256;
    if (const int32_t V = value(d, RND_VELOCITY)) {
        const int32_t r = pseudo_random(&d->note_seed);
        // Randomness can only reduce the velocity: with V = 32768 and r = 16384 the factor is
        // 16384, so 200 becomes 100.
        v = (v * (32768 - ((r * V) >> 15))) >> 15;
    }
    const uint8_t* c1 = curve_data(m, 0);
    if (const int32_t c = c1 ? c1[std::clamp(n, 0, 127)] : 255; c != 255) v = v * c / 255;
    int32_t sent = v;
    if (const int32_t I = value(d, INFLUENCE)) {
        // Velocities outside 0..256 reach this from other modules: the
        // curve is read at the nearest end.
        const uint8_t* c2 = curve_data(m, 1);
        const int32_t c = c2 ? c2[std::clamp(v, 0, 256)] : std::clamp(v, 0, 255);
        const int32_t w = (v * (256 - I) + c * I) >> 8;
        // Curve bytes end at 255, while full velocity is 256. With the reset curve and full
        // influence, 256 reads 255 and is lifted back to 256; larger results are capped there as
        // well.
        sent = w > 254 ? 256 : w;
    }
    ev.arg2 = uint16_t(sent);

    // Trigger mode: a second note of the same pitch stops the first.
    bool triggered = false;
    // The match is on the transformed pitch L, random offset included. The incoming note-on is
    // turned into a note-off carrying the sounding voice's id, since the receivers know the note
    // by that id.
    if (opt(d, O_TRIGGER) && cmd == TEMBRA_CMD_NOTE_ON)
        for (int t = 0; t < d->voice_count; t++) {
            if (d->voices[t].id == -1 || d->voices[t].pitch != L) continue;
            push_released(d, t);
            ev.command = TEMBRA_CMD_NOTE_OFF;
            ev.id = d->voices[t].id;
            free_voice(d, t);
            // The freed slot still holds the old note's port and input pitch, so the note-off
            // follows the note to its output. No new voice is stored.
            s = t;
            triggered = true;
            break;
        }

    multisynth_voice& voice = d->voices[s];
    if (!triggered) {
        voice.id = ev.id;
        voice.pitch = L;
        if (cmd != TEMBRA_CMD_VELOCITY) voice.in_pitch = in->pitch;
        // The output is fixed at note-on; later pitch and velocity events reuse it, or they would
        // reach a receiver that does not play the note.
        if (cmd == TEMBRA_CMD_NOTE_ON) voice.port = uint8_t(choose_port(d, m, net, n, s));
        voice.velocity = int16_t(v);
        // The spare slot is not counted, which keeps voice_count at 64 or less.
        if (s < k_voices && s >= d->voice_count) d->voice_count = s + 1;
    }
    bump(m);

    int32_t P = L;
    // With finetune at its default 256 the base is 15360. The random offset is drawn anew, so it
    // differs from the one already in L.
    if (opt(d, O_STATIC_C5) && version > 0x0108FFFF)
        P = 15616 - value(d, FINETUNE) + (128 - value(d, TRANSPOSE)) * 256 + random_pitch(d);
    // An unmarked scale equals its reset content and would change nothing, so the lookup is
    // skipped and rounding needs only arithmetic.
    if (has_curve(d, k_scale)) {
        if (const uint8_t* c3 = curve_data(m, k_scale)) P = scale_pitch(c3, P, f);
    } else if (f & (F_ROUND_NOTE | F_ROUND_PITCH)) {
        // Rounds to the nearest semitone: 15400 gives 80984 / 256 = 316, then (376 - 316) * 256 =
        // 15360, while 15500 goes to 15616.
        P = (376 - (96384 - P) / 256) * 256;
    }
    // Removes the incoming pitch so that just the change made here remains, centred on 15360: an
    // input of 12800 moved to 12288 is sent as 14848.
    if (f & F_RELATIVE) P += 15360 - voice.in_pitch;
    // The voice is already stored at this point, so later events for a suppressed note still find
    // its output.
    if (opt(d, O_ZERO_VEL) && sent == 0) return 1;

    const int port = voice.port;
    const bool phase = !triggered && cmd == TEMBRA_CMD_NOTE_ON && (value(d, RND_PHASE) || value(d, PHASE));
    for (uint32_t i = 0; i < m->out_link_count; i++) {
        if (port != 0 && i != uint32_t(port - 1)) continue;
        const int target = m->out_links[i];
        const tembra_module* t = tembra_get_module(target, net);
        if (!t) continue;
        // Computed from P for each receiver, so one module's relative note and finetune do not
        // carry over to the next.
        ev.pitch = P - 256 * t->relative_note - t->finetune;
        if (version <= 0x0107FFFF && ev.pitch > 30719) ev.pitch = 30720;
        tembra_add_event(target, &ev, net);
        // The offset follows the note-on because it applies to the voice that event starts. It is
        // drawn inside the loop, giving each receiver its own random phase.
        if (phase) {
            tembra_event ph = ev;
            ph.command = TEMBRA_CMD_SAMPLE_OFFSET_FRACTION;
            tembra_event_set_word(
                ph, uint32_t(value(d, PHASE) + ((pseudo_random(&d->note_seed) * value(d, RND_PHASE)) >> 15)));
            tembra_add_event(target, &ph, net);
        }
    }
    return 1;
}

intptr_t note_off(multisynth_data* d, tembra_module* m, int slot, tembra_net* net, const tembra_event* in) {
    if (tembra_ctl_silenced(m)) return 0;
    // In trigger mode a note ends on the next note-on of the same pitch, so releases are
    // swallowed.
    if (opt(d, O_TRIGGER)) return 1;
    tembra_event ev = *in;
    ev.id = voice_id(slot, in->id);
    // An id without a voice, such as one that overflowed into the spare slot, has its note-off
    // sent to every output.
    int port = 0;
    if (const int s = find_voice(d, ev.id); s >= 0) {
        port = d->voices[s].port;
        push_released(d, s);
        free_voice(d, s);
    }
    bump(m);
    send_port(m, net, port, &ev);
    return 1;
}

intptr_t phase(multisynth_data* d, tembra_module* m, int slot, tembra_net* net, const tembra_event* in) {
    if (tembra_ctl_silenced(m)) return 0;
    tembra_event ev = *in;
    ev.id = voice_id(slot, in->id);
    // The control's offset is added and the sum capped at 32768: 30000 + 5000 becomes 32768.
    // Offsets given in frames pass unchanged.
    if (in->command == TEMBRA_CMD_SAMPLE_OFFSET_FRACTION)
        tembra_event_set_word(ev, std::min(tembra_event_word(*in) + uint32_t(value(d, PHASE)), 32768u));
    if ((flags(d) & F_RULE) == R_ALL) {
        send_port(m, net, 0, &ev);
    } else if (const int s = find_voice(d, ev.id); s >= 0) {
        send_port(m, net, d->voices[s].port, &ev);
    }
    return 1;
}

// Has no silenced check, unlike the other paths, since it must send note-offs while the module is
// being muted. They go to every output, whatever port a voice had.
void muted(multisynth_data* d, tembra_module* m, tembra_net* net, const tembra_event* in) {
    for (int s = 0; s < d->voice_count; s++) {
        if (d->voices[s].id != -1) {
            tembra_event off = *in;
            off.command = TEMBRA_CMD_NOTE_OFF;
            off.id = d->voices[s].id;
            off.arg2 = 256;
            off.pitch = 0;
            send_port(m, net, 0, &off);
        }
        push_released(d, s);
        d->voices[s].id = -1;
        d->voices[s].flags = 0;
    }
    d->voice_count = 0;
}

// Note on while recording: the note's place in the octave is written
// into every octave of the scale.
void record(multisynth_data* d, tembra_module* m, const tembra_event* in) {
    uint8_t* c = curve_data(m, k_scale);
    const int32_t dist = 30720 - in->pitch;
    if (!c || dist < 0) return;
    // 3072 is twelve semitones of 256. Pitch 15104 lies 15616 below 30720, which leaves k = 256
    // and semitone 1.
    const int32_t k = dist % 3072, semitone = k / 256;
    for (int o = 0; o <= 10; o++) {
        const int32_t u = 16384 + k + 3072 * o;
        const int first = 12 * o, end = std::min(first + 12, 128);
        // The first recorded note fills all entries, so every key plays it until more notes
        // arrive.
        if (d->recorded == 0) {
            for (int j = first; j < end; j++) put_entry(c, k_scale, j, u);
            continue;
        }
        const int j = semitone + first;
        if (j > 127) continue;
        const int32_t old = entry(c, k_scale, j);
        if (old == u) continue;
        const int step = old < u ? 1 : -1;
        put_entry(c, k_scale, j, u);
        // Neighbours are pulled along until the octave ascends again, as nearest() needs. With C
        // recorded first, E raises entries 4 to 11; a later D raises 2 and 3 and stops at 4.
        for (int i = j + step; i >= first && i < end; i += step) {
            const int32_t e = entry(c, k_scale, i);
            if (step > 0 ? e >= u : e <= u) break;
            put_entry(c, k_scale, i, u);
        }
    }
    bump(m);
    mark_curve(d, k_scale, true);
    d->recorded++;
}

intptr_t set_option(multisynth_data* d, const tembra_event* e) {
    const int n = e->arg1;
    const bool on = e->arg2 != 0;
    if (n >= 111 && n <= 116) {
        constexpr uint32_t rules[] = {R_RND3, R_RND2, R_RND1, R_CYCLIC, R_POLY, R_NOTE};
        // The rules share one field, so switching any of them off returns to sending to every
        // output, even if a different rule was active.
        set_flags(d, on ? rules[n - 111] : 0, F_RULE);
        return 1;
    }
    switch (n) {
    case 117: set_flags(d, on ? F_RELATIVE : 0, F_RELATIVE); return 1;
    case 119:
        set_flags(d, on ? F_RECORD : 0, F_RECORD);
        d->recorded = 0;
        return 1;
    // The two rounding modes exclude each other: switching either on or off clears both bits
    // first.
    case 120: set_flags(d, on ? F_ROUND_PITCH : 0, F_ROUND_NOTE | F_ROUND_PITCH); return 1;
    case 121: set_flags(d, on ? F_ROUND_NOTE : 0, F_ROUND_NOTE | F_ROUND_PITCH); return 1;
    case 122: set_flags(d, on ? F_MISSED_OFF : 0, F_MISSED_OFF); return 1;
    case 123: set_opt(d, O_TRIGGER, on); return 1;
    case 124: set_opt(d, O_SHOWN, uint8_t(e->arg2 % 3)); return 1;
    case 125: set_opt(d, O_ZERO_VEL, on); return 1;
    case 126: set_opt(d, O_STATIC_C5, on); return 1;
    default: return 0;
    }
}

void setup(multisynth_data* d, int slot, tembra_net* net) {
    // The pointer is kept for the render path, and it is set before the curves because
    // multisynth_reset_curve() changes the option flags.
    d->options = static_cast<uint8_t*>(tembra_resize_chunk(slot, 1, 8, nullptr, 1, net));
    // The shown curve indexes the window's three curves: a file may hold more.
    set_opt(d, O_SHOWN, opt(d, O_SHOWN) % 3);
    for (int c = 0; c < 3; c++) {
        const curve_type& t = k_curves[c];
        const uint32_t bytes = uint32_t(t.len * t.width);
        uint32_t had = 0;
        if (!tembra_get_chunk_info(slot, t.chunk, net, &had, nullptr, nullptr)) {
            mark_curve(d, c, true);
            // A short curve from a file is completed with the reset entries.
            if (had < bytes)
                if (auto* p = static_cast<uint8_t*>(tembra_resize_chunk(slot, t.chunk, bytes, nullptr, 0, net)))
                    reset_entries(p, c, int(had) / t.width);
        } else {
            tembra_new_chunk(slot, t.chunk, bytes, 0, 0, net);
            multisynth_reset_curve(c, slot, net);
        }
        count_change(net);
    }
}

// Commands 36 and 37: a curve as floats 0..1.
intptr_t transfer(multisynth_data* d, tembra_module* m, int slot, tembra_net* net, const tembra_event* e) {
    const int c = e->id;
    auto* buf = static_cast<float*>(e->ptr);
    if (c < 0 || c > 2 || !buf) return 0;
    const curve_type& t = k_curves[c];
    if (!tembra_get_chunk_by_ptr(m, t.chunk)) {
        tembra_new_chunk(slot, t.chunk, uint32_t(t.len * t.width), 0, 0, net);
        multisynth_reset_curve(c, slot, net);
        count_change(net);
    }
    uint8_t* p = curve_data(m, c);
    if (!p) return 0;
    // offset carries the number of entries to move; zero, negative or too large values mean the
    // whole curve.
    const int n = e->offset > 0 && e->offset < t.len ? e->offset : t.len;
    const float top = t.width == 2 ? 65535.0f : 255.0f;
    for (int i = 0; i < n; i++) {
        if (e->command == TEMBRA_CMD_READ_CURVE) {
            buf[i] = t.width == 2 ? float(entry(p, c, i)) * 1.5259022e-05f : float(entry(p, c, i)) * (1.0f / 255.0f);
        } else {
            const float x = buf[i] * top;
            // Values are cut to 0..top and truncated, so 0.5 in a byte curve is stored as 127.
            put_entry(p, c, i, x > 0 ? int32_t(std::min(x, top)) : 0);  // NaN fails x > 0
        }
    }
    if (e->command == TEMBRA_CMD_WRITE_CURVE) mark_curve(d, c, true);
    return n;
}

// Also empties the ring, so late events no longer find an old output, unlike after release_all().
void clean(multisynth_data* d, tembra_module* m) {
    for (multisynth_voice& v : d->voices) {
        v.id = -1;
        v.pitch = 0;
        v.flags = 0;
    }
    d->voice_count = 0;
    for (multisynth_released& r : d->ring) r.id = -1;
    bump(m);
}

}  // namespace

void multisynth_reset_curve(int curve, int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data || curve < 0 || curve > 2) return;
    auto* d = static_cast<multisynth_data*>(m->data);
    uint8_t* p = curve_data(m, curve);
    if (!p) return;
    reset_entries(p, curve, 0);
    mark_curve(d, curve, false);
    // A reset also ends recording, so the next note-on plays instead of writing into the curve.
    set_flags(d, 0, F_RECORD);
    count_change(net);
}

// Returns the value held before any write. Writing does not mark the curve, so the caller must
// follow with multisynth_mark_curve(), or an edited scale is not applied to notes.
int32_t multisynth_curve_value(int curve, int slot, tembra_net* net, int pos, int32_t v, bool write) {
    uint32_t size = 0;
    uint8_t* p = multisynth_get_curve(curve, &size, slot, net);
    // The null test comes first because it also rejects a bad curve number before k_curves is
    // indexed.
    if (!p || pos < 0 || uint32_t(pos) >= size / uint32_t(k_curves[curve].width)) return 0;
    const int32_t old = entry(p, curve, pos);
    // Writes take the same bound as reads: the editor may hand any range.
    if (write) {
        put_entry(p, curve, pos, v);
        count_change(net);
    }
    return old;
}

void multisynth_mark_curve(int curve, int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (m && m->data && curve >= 0 && curve <= 2) mark_curve(static_cast<multisynth_data*>(m->data), curve, true);
}

int multisynth_option(int byte, int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data || byte < 0 || byte > 3) return 0;
    return opt(static_cast<multisynth_data*>(m->data), byte);
}

uint32_t multisynth_option_flags(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    return m && m->data ? flags(static_cast<multisynth_data*>(m->data)) : 0;
}

// Both arrays need room for max entries. Relaxed loads let this run beside the render, so fields
// of one voice may come from different moments. Velocities are those before the second curve.
int multisynth_voices(int slot, tembra_net* net, int32_t* pitch, int32_t* velocity, int max) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<multisynth_data*>(m->data);
    const int count = std::clamp<int>(tembra_shared(d->voice_count).load(std::memory_order_relaxed), 0, k_voices);
    int n = 0;
    for (int s = 0; s < count && n < max; s++) {
        multisynth_voice& v = d->voices[s];
        if (tembra_shared(v.id).load(std::memory_order_relaxed) == -1) continue;
        pitch[n] = tembra_shared(v.pitch).load(std::memory_order_relaxed);
        velocity[n] = tembra_shared(v.velocity).load(std::memory_order_relaxed);
        n++;
    }
    return n;
}

uint8_t* multisynth_get_curve(int curve, uint32_t* size, int slot, tembra_net* net) {
    if (size) *size = 0;
    if (curve < 0 || curve > 2) return nullptr;
    if (tembra_get_chunk_info(slot, k_curves[curve].chunk, net, size, nullptr, nullptr)) return nullptr;
    return static_cast<uint8_t*>(tembra_get_chunk(slot, k_curves[curve].chunk, net));
}

intptr_t tembra_multisynth(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<multisynth_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT: {
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        const uint32_t now = ttime_ms();
        // The slot is mixed in so that modules created in the same millisecond draw different
        // numbers. A separate port seed keeps output choice from shifting the pitch and velocity
        // sequence.
        d->note_seed = now + 33 * uint32_t(slot);
        d->port_seed = now + 72 * uint32_t(slot);
        // Ids must be set to -1 explicitly, because zeroed memory would read as voices with id 0.
        for (multisynth_voice& v : d->voices) v.id = -1;
        for (multisynth_released& r : d->ring) r.id = -1;
        d->voice_count = 0;
        return 1;
    }
    case TEMBRA_CMD_SETUP_FINISHED: setup(d, slot, net); return 1;
    case TEMBRA_CMD_BEFORE_SAVE:
        // Flag 0x20 goes on curves still at their reset content for the duration of the save and
        // comes off all three afterwards; setup() can rebuild such a curve when its chunk is
        // absent.
        for (int c = 0; c < 3; c++)
            if (!has_curve(d, c)) tembra_set_chunk_flags(slot, k_curves[c].chunk, net, 0x20, 0);
        return 1;
    case TEMBRA_CMD_AFTER_SAVE:
        for (const curve_type& t : k_curves) tembra_set_chunk_flags(slot, t.chunk, net, 0, 0x20);
        return 1;
    case TEMBRA_CMD_CLEAN: clean(d, m); return 1;
    case TEMBRA_CMD_NOTE_ON:
        // While recording, note-ons go into the scale and are not passed on.
        if (flags(d) & F_RECORD) {
            record(d, m, e);
            return 1;
        }
        return note(d, m, slot, net, e);
    case TEMBRA_CMD_PITCH:
    case TEMBRA_CMD_VELOCITY: return note(d, m, slot, net, e);
    case TEMBRA_CMD_SAMPLE_OFFSET:
    case TEMBRA_CMD_SAMPLE_OFFSET_FRACTION: return phase(d, m, slot, net, e);
    case TEMBRA_CMD_NOTE_OFF: return note_off(d, m, slot, net, e);
    case TEMBRA_CMD_ALL_NOTES_OFF:
        if (tembra_ctl_silenced(m)) return 0;
        release_all(d);
        bump(m);
        return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: return set_option(d, e);
    case TEMBRA_CMD_MUTED: muted(d, m, net, e); return 0;
    case TEMBRA_CMD_CLOSE:
        return 1;
    case TEMBRA_CMD_READ_CURVE:
    case TEMBRA_CMD_WRITE_CURVE: return transfer(d, m, slot, net, e);
    default: return 0;
    }
}

// Executing pattern events on tracks: notes, note commands and the
// pattern effects, and the per-tick movement of the effects.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "engine/runtime/tstring.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_private.h"
#include "synth/project/zintra_start.h"

const uint8_t half_sine_table[256] = {
    0,   3,   6,   9,   12,  15,  18,  21,  25,  28,  31,  34,  37,  40,  43,  46,  49,  52,  56,  59,  62,  65,
    68,  71,  74,  77,  80,  83,  86,  89,  92,  95,  97,  100, 103, 106, 109, 112, 115, 117, 120, 123, 126, 128,
    131, 134, 136, 139, 142, 144, 147, 149, 152, 154, 157, 159, 162, 164, 167, 169, 171, 174, 176, 178, 180, 183,
    185, 187, 189, 191, 193, 195, 197, 199, 201, 203, 205, 207, 209, 211, 212, 214, 216, 217, 219, 221, 222, 224,
    225, 227, 228, 229, 231, 232, 233, 235, 236, 237, 238, 239, 240, 242, 243, 243, 244, 245, 246, 247, 248, 249,
    249, 250, 251, 251, 252, 252, 253, 253, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 254, 254, 254, 253, 253, 252, 252, 251, 251, 250, 249, 249, 248, 247, 246, 245, 245, 244,
    243, 242, 241, 240, 238, 237, 236, 235, 234, 232, 231, 230, 228, 227, 225, 224, 222, 221, 219, 218, 216, 214,
    213, 211, 209, 207, 205, 203, 201, 200, 198, 196, 194, 191, 189, 187, 185, 183, 181, 179, 176, 174, 172, 169,
    167, 165, 162, 160, 157, 155, 152, 150, 147, 145, 142, 139, 137, 134, 131, 129, 126, 123, 120, 118, 115, 112,
    109, 106, 104, 101, 98,  95,  92,  89,  86,  83,  80,  77,  74,  71,  68,  65,  62,  59,  56,  53,  50,  47,
    44,  41,  37,  34,  31,  28,  25,  22,  19,  16,  12,  9,   6,   3,
};

namespace {

constexpr int k_top_pitch = 0x7800;
constexpr uint32_t k_version_1_8 = 0x01080000;

// Where one track of a pattern or of the live tracks plays.
struct place {
    zintra_pattern_state* st = nullptr;
    zintra_pattern_info* info = nullptr;
    zintra_pattern* pat = nullptr;
    int state_index = 0;
    bool live = false;
};

bool locate(int slot, zintra_engine* e, place& w) {
    if (slot == ZINTRA_LIVE) {
        w.st = &e->live;
        w.info = &e->live_info;
        w.live = true;
        return true;
    }
    w.pat = zintra_get_pattern(slot, e);
    if (!w.pat || !e->states || e->state_count <= 0) return false;
    w.info = &e->infos[slot];
    w.state_index = std::clamp(w.info->state, 0, e->state_count - 1);
    w.st = &e->states[w.state_index];
    return true;
}

int voice_of(const place& w, int track) {
    return int32_t(uint32_t(track) + 65536u * uint32_t(w.live ? 0xFFFF : w.state_index));
}

// The line of the pattern under the play line, or -1.
int pattern_line(const place& w, const zintra_engine* e) {
    if (!w.pat) return -1;
    int l = e->line.load(std::memory_order_relaxed) - w.info->x;
    return (l >= 0 && l < w.pat->lines) ? l : -1;
}

// pseudo_random's draw, rounded: (v * r) / 32768 with the remainder above
// half rounding up.
int scale_round(int64_t v, int r) {
    int64_t q = v * r;
    int64_t res = q / 32768;
    if (q % 32768 > 16384) res++;
    return int(res);
}

int note_pitch_of(int note, const zintra_engine* e) {
    int p = (121 - note) * 256;
    if (e->base_version < k_version_1_8 && p > k_top_pitch) p = k_top_pitch;
    return p;
}

int clamp_bpm(int v) { return std::clamp(v, 1, 16000); }

// Where the pitch slides of a track whose notes play on module `slot`
// stop when the project keeps to ProTracker's periods: *high at period
// 113 (note 72), *low at period 856 (note 37), in the pitch values the
// module's notes get.  False without that option or module.
bool amiga_period_limits(int slot, const zintra_engine* e, int* high, int* low) {
    if (!(zintra_flags(e) & ZINTRA_OPT_AMIGA_PERIOD_LIMITS)) return false;
    const tembra_module* m = tembra_get_live_module(slot, e->net);
    if (!m) return false;
    const int base = e->pitch_offset - m->relative_note * 256 - m->finetune;
    *high = base + (121 - 72) * 256;
    *low = base + (121 - 37) * 256;
    return true;
}

}  // namespace

uint16_t zintra_scaled_velocity(int v, const zintra_engine* e) {
    if (e->velocity_scale != 256) v = (v * e->velocity_scale) / 256;
    return uint16_t(v);
}

void zintra_send_cmd(int slot, uint32_t cmd, int offset, int voice, uint16_t a1, uint16_t a2, int32_t pitch,
                     zintra_engine* e) {
    tembra_event ev{};
    ev.command = cmd;
    ev.id = voice;
    ev.offset = offset;
    ev.arg1 = a1;
    ev.arg2 = a2;
    ev.pitch = pitch;
    tembra_add_event(slot, &ev, e->net);
}

namespace {

// The command to every module in the render that asks for it (all flags in
// `need`).
void to_all_used(uint32_t cmd, uint32_t need, int offset, zintra_engine* e) {
    for (uint32_t s = 0; s < e->net->slot_count; s++) {
        const tembra_module* m = &e->net->modules[s];
        if (tembra_is_live(m) && (tembra_flags(m) & need) == need) zintra_send_cmd(int(s), cmd, offset, 0, 0, 0, 0, e);
    }
}

}  // namespace

void zintra_notes_off(zintra_pattern_state* st, uint32_t bits, int index, int offset, zintra_engine* e) {
    for (int t = 0; t < ZINTRA_TRACKS; t++) {
        if (!(bits & st->sounding & (1u << t))) continue;
        int m = st->track_modules[t];
        if (tembra_get_live_module(m, e->net))
            zintra_send_cmd(m, TEMBRA_CMD_NOTE_OFF, offset, t + 65536 * index, 0, 256, 0, e);
        st->sounding &= ~(1u << t);
    }
}

void zintra_do_stop(int offset, zintra_engine* e) {
    for (int i = 0; i < e->state_count && i < ZINTRA_MAX_STATES; i++) {
        int idx = e->positions[i];
        if (idx < 0) break;
        e->infos[e->play_order[idx]].sounding = 0;
    }
    for (int i = 0; i < e->state_count; i++) {
        zintra_pattern_state& st = e->states[i];
        if (!st.active) continue;
        zintra_notes_off(&st, 0xFFFFFFFFu, i, offset, e);
        st.sounding = 0;
        st.active = 0;
    }
    e->queued_single.store(-1, std::memory_order_relaxed);
    e->playing.store(0, std::memory_order_release);
    e->single_pattern.store(-1);
    e->jump_pending = 0;
    to_all_used(TEMBRA_CMD_STOP, TEMBRA_GETS_STOP, offset, e);
    zintra_post_ui_status(ZINTRA_UI_STOPPED, e);
}

// The render and the user interface (randomising controllers) both draw
// from the engine's generator.
int zintra_engine_random(zintra_engine* e) {
    std::atomic_ref<uint32_t> seed(e->random_seed);
    uint32_t old = seed.load(std::memory_order_relaxed), next;
    int r;
    do {
        next = old;
        r = pseudo_random(&next);
    } while (!seed.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return r;
}

namespace {

void set_line_cmd(int offset, int line, zintra_engine* e) {
    if (e->playing.load(std::memory_order_relaxed)) {
        zintra_pattern_event stop{};
        stop.note = ZINTRA_NOTE_STOP;
        zintra_handle_event(offset, &stop, e->net, ZINTRA_LIVE, 0, e);
    }
    e->tick_acc = uint32_t(zintra_tick_length(e));
    zintra_set_line(line, e);
    e->tick = e->speed - 1;
    e->line.store(e->line.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    e->jump_pending = 0;
}

void play_cmd(int offset, const zintra_pattern_event& ev, bool live, zintra_engine* e) {
    uint64_t tl = zintra_tick_length(e);
    e->tick_acc = uint32_t(tl);
    if (live && ev.effect == ZINTRA_FX_DELAY) {
        int64_t a = int64_t(tl) - 512;
        if (a < 0) a += int64_t(tl);
        e->tick_acc = uint32_t(a);
    }
    e->tick = e->speed - 1;
    e->single_pattern.store(int(ev.value) - 1);
    e->queued_single.store(-1, std::memory_order_relaxed);
    e->playing.store(1, std::memory_order_release);
    if (!(zintra_flags(e) & ZINTRA_NO_UI)) e->follow.store(1, std::memory_order_relaxed);
    to_all_used(TEMBRA_CMD_PLAY, TEMBRA_GETS_PLAY, offset, e);
    zintra_post_ui_status(ZINTRA_UI_PLAYING, e);
}

void count_change(zintra_engine* e) { e->changes.fetch_add(1, std::memory_order_relaxed); }

// Applies the random and picking effects (ZINTRA_FX_PROBABILITY ..
// ZINTRA_FX_STOP) to the event.
void choose(zintra_pattern_event& ev, int track, const place& w, zintra_engine* e) {
    int eff = ev.effect, value = ev.value, xx = value >> 8, yy = value & 0xFF;
    int lo = std::min(xx, yy), hi = std::max(xx, yy);
    auto drop = [&] {
        ev.note = 0;
        ev.velocity = 0;
    };
    switch (eff) {
    case ZINTRA_FX_PROBABILITY: {
        int r = zintra_engine_random(e);
        if (!(value > r)) drop();
        return;
    }
    case ZINTRA_FX_PROBABILITY_VELOCITY: {
        int r = zintra_engine_random(e);
        if (!(value > r)) {
            drop();
            return;
        }
        ev.velocity = uint8_t(ev.velocity == 0 ? r / 256 + 1 : ((ev.velocity - 1) * r) / 32768 + 1);
        return;
    }
    case ZINTRA_FX_RANDOM_VALUE: {
        int r = zintra_engine_random(e);
        ev.value = uint16_t(scale_round(std::min(value, 0x8000), r));
        return;
    }
    case ZINTRA_FX_RANDOM_VALUE_RANGE: {
        int r = zintra_engine_random(e);
        tembra_module* m = tembra_get_live_module(int(ev.module) - 1, e->net);
        int ctl = int(ev.ctl) - 1;
        if (m && ctl >= 0 && uint32_t(ctl) < m->ctl_count && m->ctls[ctl].type != 0) {
            const tembra_ctl& c = m->ctls[ctl];
            int l2 = std::clamp(lo, c.min, c.max), h2 = std::clamp(hi, c.min, c.max);
            ev.value = uint16_t(l2 + scale_round(h2 - l2, r));
        } else {
            ev.value = uint16_t(lo * 32768 / 255 + scale_round((hi - lo) * 32768 / 255, r));
        }
        return;
    }
    case ZINTRA_FX_STOP: ev.note = ZINTRA_NOTE_STOP; return;
    default: break;
    }
    if (eff < ZINTRA_FX_PICK_LINE || eff > ZINTRA_FX_PICK_RANDOM_LINE_FIRST_TRACK || w.live) return;
    int line = pattern_line(w, e), t = track;
    if (eff == ZINTRA_FX_PICK_LINE || eff == ZINTRA_FX_PICK_LINE_FIRST_TRACK) line = value;
    if (eff == ZINTRA_FX_PICK_RANDOM_LINE || eff == ZINTRA_FX_PICK_RANDOM_LINE_FIRST_TRACK) line = lo + (zintra_engine_random(e) * (hi + 1 - lo)) / 32768;
    if (eff == ZINTRA_FX_PICK_TRACK) t = value;
    if (eff == ZINTRA_FX_PICK_RANDOM_TRACK) t = lo + (zintra_engine_random(e) * (hi + 1 - lo)) / 32768;
    if (eff == ZINTRA_FX_PICK_LINE_FIRST_TRACK || eff == ZINTRA_FX_PICK_RANDOM_LINE_FIRST_TRACK) t = 0;
    if (line < 0 || line >= w.pat->lines || t < 0 || t >= w.pat->tracks) {
        drop();
        return;
    }
    zintra_pattern_event picked = *zintra_cell(w.pat, line, t);
    bool is_note = (ev.note >= 1 && ev.note <= 127) || ev.note == ZINTRA_NOTE_PITCH;
    if ((picked.note >= 1 && picked.note <= 127) || picked.note == ZINTRA_NOTE_PITCH) {
        int pitch = picked.note == ZINTRA_NOTE_PITCH ? picked.value : note_pitch_of(picked.note, e);
        if (is_note) pitch += (61 - ev.note) * 256;
        if (ev.module == 0) ev.module = picked.module;
        ev.note = ZINTRA_NOTE_PITCH;
        ev.value = uint16_t(pitch);
        ev.ctl = 0;
        ev.effect = 0;
    } else if (picked.note == ZINTRA_NOTE_OFF) {
        ev.note = ZINTRA_NOTE_OFF;
    } else {
        drop();
    }
}

void copy_track(zintra_pattern* from, zintra_pattern* to, int track) {
    if (!from || !to || from == to || track >= from->tracks || track >= to->tracks) return;
    int n = std::min(from->lines, to->lines);
    for (int l = 0; l < n; l++) *zintra_cell(to, l, track) = *zintra_cell(from, l, track);
}

void set_flag_bits(uint32_t bits, bool on, zintra_engine* e) {
    uint32_t before = on ? e->flags.fetch_or(bits) : e->flags.fetch_and(~bits);
    if ((before & bits) != (on ? bits : 0u)) count_change(e);
}

// Runs the effect of step 9 on the track.
void apply_effect(int offset, const zintra_pattern_event& ev, int module, bool is_note, int slot, int track,
                  const place& w, zintra_engine* e) {
    zintra_track_state& ts = w.st->tracks[track];
    int value = ev.value, xx = value >> 8, yy = value & 0xFF;
    int target = module >= 0 ? module : w.st->track_modules[track];
    int voice = voice_of(w, track);
    bool old = e->base_version < k_version_1_8;
    int high = -k_top_pitch, low = k_top_pitch;  // the pitch slides' ends
    const bool amiga = amiga_period_limits(target, e, &high, &low);
    switch (ev.effect) {
    case ZINTRA_FX_SLIDE_UP:
    case ZINTRA_FX_SLIDE_DOWN:
        ts.flags |= ZINTRA_TS_SLIDE;
        ts.slide_target = ev.effect == ZINTRA_FX_SLIDE_UP ? high : (old || amiga ? low : 0xF000);
        if (value) ts.slide_speed = uint16_t(value * 4);
        break;
    case ZINTRA_FX_SLIDE_TO_NOTE:
        ts.flags |= ZINTRA_TS_SLIDE;
        if (value) ts.slide_speed = uint16_t(value * 4);
        if (ts.flags & ZINTRA_TS_NOTE_ON_LINE) {
            ts.slide_target = ts.note_pitch;
            if (ev.note == ZINTRA_NOTE_PITCH) {
                int div = e->base_version < 0x01090600 ? 6 : std::max<int>(e->speed, 1);
                ts.slide_speed = uint16_t(std::max(std::abs(ts.note_pitch - ts.pitch) / div, 1));
            }
        }
        break;
    case ZINTRA_FX_VIBRATO:
        ts.flags |= ZINTRA_TS_VIBRATO;
        if (value || e->base_version == 0x01070000) {
            ts.vib_depth = uint8_t(yy);
            ts.vib_speed = uint8_t(xx);
        }
        break;
    case ZINTRA_FX_PITCH_UP:
    case ZINTRA_FX_PITCH_DOWN: {
        int to = ev.effect == ZINTRA_FX_PITCH_UP ? ts.base_pitch - value : ts.base_pitch + value;
        if (to != ts.note_pitch) {
            int d = to - ts.note_pitch;
            ts.note_pitch += d;
            ts.pitch += d;
            ts.slide_target += d;
            ts.flags |= ZINTRA_TS_SEND_PITCH;
        }
        break;
    }
    case ZINTRA_FX_SAMPLE_OFFSET_FRACTION: zintra_send_cmd(target, TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, offset, voice, uint16_t(value), 0, 0, e); break;
    case ZINTRA_FX_ARPEGGIO: ts.arpeggio = uint16_t(value); break;
    case ZINTRA_FX_SAMPLE_OFFSET: {
        uint32_t frames = uint32_t(value) * 256;
        zintra_send_cmd(target, TEMBRA_CMD_SAMPLE_OFFSET, offset, voice, uint16_t(frames), uint16_t(frames >> 16), 0, e);
        break;
    }
    case ZINTRA_FX_VELOCITY_SLIDE:
        if (xx) ts.velocity_slide = int16_t(xx);
        if (yy) ts.velocity_slide = int16_t(-yy);
        break;
    case ZINTRA_FX_SPEED_OR_BPM:
        if (value < 0x20) {
            int s = yy ? yy : 1;
            if (s != e->speed) {
                tembra_shared(e->speed).store(uint8_t(s), std::memory_order_relaxed);
                e->tempo_changes.fetch_add(1, std::memory_order_relaxed);
                count_change(e);
            }
        } else if (value >= 0xF000 && value <= 0xF1FF) {
            uint8_t g = uint8_t(std::max(yy, 2));
            if (value < 0xF100)
                tembra_shared(e->grid).store(g, std::memory_order_relaxed);
            else
                tembra_shared(e->grid2).store(g, std::memory_order_relaxed);
            count_change(e);
            e->grid_changes.fetch_add(1, std::memory_order_relaxed);
            e->tempo_changes.fetch_add(1, std::memory_order_relaxed);
        } else if (clamp_bpm(value) != e->bpm) {
            tembra_shared(e->bpm).store(uint16_t(clamp_bpm(value)), std::memory_order_relaxed);
            e->tempo_changes.fetch_add(1, std::memory_order_relaxed);
            count_change(e);
        }
        if (w.live) zintra_start_state_keep_tempo(e);
        break;
    case ZINTRA_FX_FINE_SLIDE_UP:
        if (value) ts.slide_speed = uint16_t(value * 4);
        ts.pitch = std::max(ts.pitch - int(ts.slide_speed), high);
        ts.flags |= ZINTRA_TS_SEND_PITCH;
        break;
    case ZINTRA_FX_FINE_SLIDE_DOWN:
        ts.pitch = std::min(ts.pitch + int(ts.slide_speed), low);
        ts.flags |= ZINTRA_TS_SEND_PITCH;
        break;
    case ZINTRA_FX_MSB_ON:
    case ZINTRA_FX_MSB_OFF: {
        uint16_t mask = uint16_t(((value & 0x1) ? TEMBRA_MSB_MUTE : 0) | ((value & 0x10) ? TEMBRA_MSB_SOLO : 0) |
                                 ((value & 0x100) ? TEMBRA_MSB_BYPASS : 0));
        zintra_send_cmd(target, ev.effect == ZINTRA_FX_MSB_ON ? TEMBRA_CMD_SET_MSB : TEMBRA_CMD_CLEAR_MSB, offset, voice, mask, 0, 0, e);
        zintra_start_state_touch(target, e);
        break;
    }
    case ZINTRA_FX_TUNE:
        if (value) {
            int16_t fine = yy ? int16_t((yy - 128) * 2) : int16_t(-512);
            int16_t rel = xx ? int16_t(xx - 128) : int16_t(-512);
            zintra_send_cmd(target, TEMBRA_CMD_TUNE, offset, voice, uint16_t(fine), uint16_t(rel), 0, e);
            zintra_start_state_touch(target, e);
        }
        break;
    case ZINTRA_FX_RETRIGGER:
        ts.retrigger_period = uint8_t(value & 0x1F);
        if (ts.retrigger_period) {
            ts.counter = uint8_t(ts.retrigger_period + 1);
            ts.flags |= ZINTRA_TS_RETRIGGER;
        } else {
            ts.counter = 0;
            ts.flags &= uint16_t(~ZINTRA_TS_RETRIGGER);
        }
        break;
    case ZINTRA_FX_FINE_VELOCITY_SLIDE: {
        int v = std::min(int(ts.velocity) + xx, 256);
        v = std::max(v - yy, 0);
        if (v != ts.velocity) {
            ts.velocity = uint16_t(v);
            ts.flags |= ZINTRA_TS_SEND_VELOCITY;
        }
        break;
    }
    case ZINTRA_FX_CUT:
        ts.counter = uint8_t((value & 0x1F) + 1);
        ts.flags |= (value & 0xF000) == 0x1000 ? ZINTRA_TS_VELOCITY_CUT : ZINTRA_TS_CUT;
        break;
    case ZINTRA_FX_DELAY:
        ts.counter = uint8_t(value & 0x1F);
        if (ts.counter) {
            ts.counter++;
            ts.flags |= ZINTRA_TS_DELAY;
        }
        break;
    case ZINTRA_FX_BPM:
        if (clamp_bpm(value) != e->bpm) {
            tembra_shared(e->bpm).store(uint16_t(clamp_bpm(value)), std::memory_order_relaxed);
            e->tempo_changes.fetch_add(1, std::memory_order_relaxed);
            count_change(e);
        }
        if (w.live) zintra_start_state_keep_tempo(e);
        break;
    case ZINTRA_FX_JUMP: {
        if (zintra_flags(e) & ZINTRA_NO_JUMPS) break;
        int x = w.info->x, line = e->line.load(std::memory_order_relaxed), t;
        switch (e->jump_mode) {
        case 1: t = value + x; break;
        case 2: t = x - value; break;
        case 3: t = line + 1 + value; break;
        case 4: t = line + 1 - value; break;
        default: t = value; break;
        }
        e->jump_pending = 1;
        e->jump_target = t;
        break;
    }
    case ZINTRA_FX_JUMP_MODE:
        e->jump_mode = uint8_t(yy);
        zintra_start_state_touch(-1, e);
        break;
    case ZINTRA_FX_SYNC:
        if (!(zintra_flags(e) & ZINTRA_SILENT_PASS)) {
            e->sync_position = offset + e->chunk_offset;
            zintra_call_sound_ctl(e, ZINTRA_SOUND_SYNC_START);
        }
        break;
    case ZINTRA_FX_PROJECT_OPTIONS: {
        zintra_start_state_touch(-1, e);
        static constexpr uint32_t opts[3] = {ZINTRA_OPT_NO_FIRST_TICK_SLIDE, ZINTRA_OPT_NO_FIRST_TICK_VSLIDE,
                                              ZINTRA_OPT_ROTATE_LIVE_TRACKS};
        for (int b = 0; b < 3; b++) {
            if (xx & (1 << b)) set_flag_bits(opts[b], true, e);
            if (yy & (1 << b)) set_flag_bits(opts[b], false, e);
        }
        if (xx & 32) set_flag_bits(ZINTRA_OPT_AMIGA_PERIOD_LIMITS, true, e);
        if (yy & 32) set_flag_bits(ZINTRA_OPT_AMIGA_PERIOD_LIMITS, false, e);
        uint8_t before = e->net->project_option;
        if (xx & 8) e->net->project_option = 1;
        if (yy & 8) e->net->project_option = 0;
        if (before != e->net->project_option) count_change(e);
        auto cut = tembra_shared(e->net->cut_replaced_notes);
        const uint8_t was = cut.load(std::memory_order_relaxed);
        const uint8_t now = (xx & 16) ? 1 : (yy & 16) ? 0 : was;
        if (now != was) {
            cut.store(now, std::memory_order_relaxed);
            count_change(e);
        }
        break;
    }
    case ZINTRA_FX_BYTE_SLOT: zintra_send_cmd(target, TEMBRA_CMD_BYTE_SLOT, offset, voice, uint16_t(xx | (yy << 8)), 0, 0, e); break;
    case ZINTRA_FX_RANDOM_CLEAR: {
        if (w.live) break;
        int r = zintra_engine_random(e), line = pattern_line(w, e);
        if (line >= 0 && r / 128 <= yy && xx < w.pat->tracks) {
            *zintra_cell(w.pat, line, xx) = zintra_pattern_event{};
            count_change(e);
        }
        break;
    }
    case ZINTRA_FX_SHIFT_TRACK:
        if (zintra_pattern_shift_track(slot, xx, 0, 0, yy, 0, e) == 0) count_change(e);
        break;
    case ZINTRA_FX_REALIGN_TRACK: {
        if (w.live) break;
        int n = yy;
        if (n > 0 && n < w.pat->lines && w.pat->lines % n != 0) {
            zintra_pattern_shift_track(slot, xx, 0, 0, n - w.pat->lines % n, n, e);
            count_change(e);
        }
        break;
    }
    case ZINTRA_FX_COPY_TRACK_TO:
    case ZINTRA_FX_COPY_TRACK_FROM: {
        if (w.live) break;
        char name[3];
        std::snprintf(name, sizeof name, "%02X", yy);
        zintra_pattern* other = zintra_get_pattern(zintra_find_pattern_by_name(name, e), e);
        if (!other) break;
        if (ev.effect == ZINTRA_FX_COPY_TRACK_TO)
            copy_track(w.pat, other, xx);
        else
            copy_track(other, w.pat, xx);
        count_change(e);
        break;
    }
    case ZINTRA_FX_RANDOM_FIELD: {
        if (w.live) break;
        int line = pattern_line(w, e);
        if (line < 0 || xx + 2 >= w.pat->lines || yy >= w.pat->tracks) break;
        int a = zintra_cell(w.pat, xx, 0)->value, b = zintra_cell(w.pat, xx + 1, 0)->value;
        int field = zintra_cell(w.pat, xx + 2, 0)->value;
        int r = zintra_engine_random(e);
        int lo = std::min(a, b), hi = std::max(a, b);
        int v = lo + int((int64_t(r) * (hi + 1 - lo)) / 32768);
        zintra_pattern_event& c = *zintra_cell(w.pat, line, yy);
        switch (field) {
        case 0: c.note = uint8_t(std::min(v, 127)); break;
        case 1: c.velocity = uint8_t(std::min(v, 128) + 1); break;
        case 2: c.module = uint16_t(v + 1); break;
        case 3: c.ctl = uint8_t(v); break;
        case 4: c.effect = uint8_t(v); break;
        case 5: c.value = uint16_t((c.value & 0xFF) | ((v & 0xFF) << 8)); break;
        case 6: c.value = uint16_t((c.value & 0xFF00) | (v & 0xFF)); break;
        case 7: c.value = uint16_t(v); break;
        default: break;
        }
        count_change(e);
        break;
    }
    default: break;
    }
    (void)is_note;
}

}  // namespace

void zintra_handle_event(int offset, const zintra_pattern_event* event, tembra_net* net, int slot, int track,
                         zintra_engine* e) {
    if (!e || !event || !net || track < 0 || track >= ZINTRA_TRACKS) return;
    place w;
    if (!locate(slot, e, w)) return;
    if (w.live && e->live_tracks < track + 1) e->live_tracks = track + 1;
    zintra_pattern_event ev = *event;
    if (ev.note == ZINTRA_NOTE_LEFT && !w.live) {
        int line = pattern_line(w, e), t = track - 1;
        while (line >= 0 && t >= 0 && zintra_cell(w.pat, line, t)->note == ZINTRA_NOTE_LEFT) t--;
        if (line < 0 || t < 0) return;
        track = t;
    }
    zintra_track_state& ts = w.st->tracks[track];
    int voice = voice_of(w, track);
    const uint32_t bit = 1u << track;

    int module = int(ev.module) - 1;
    if (ev.module == 0 || uint32_t(module) >= net->slot_count) module = -1;
    bool is_note = (ev.note >= 1 && ev.note <= 127) || ev.note == ZINTRA_NOTE_PITCH;
    bool reentry = ts.flags & ZINTRA_TS_REENTRY;
    bool start_note = true;
    bool effects = true;

    if (reentry) {
        effects = false;
        if (ts.flags & ZINTRA_TS_RETRIGGER) {
            ts.counter = ts.retrigger_period;
        } else if (ts.flags & (ZINTRA_TS_CUT | ZINTRA_TS_VELOCITY_CUT)) {
            if (ts.flags & ZINTRA_TS_CUT) {
                ev.note = ZINTRA_NOTE_OFF;
            } else {
                ev.note = 0;
                ev.velocity = 1;
            }
            start_note = false;
        }
    } else if (ev.effect != 0) {
        if (ev.effect == ZINTRA_FX_DELAY && ev.value != 0) {
            start_note = false;
            ev.note = 0;  // the whole event waits for its delay
            ev.velocity = 0;
            ev.ctl = 0;
        } else if (ev.effect >= ZINTRA_FX_DELAY_LINES_FIRST && ev.effect <= ZINTRA_FX_DELAY_LINES_LAST) {
            ts.counter = ev.effect;
            ts.flags |= ZINTRA_TS_DELAY;
            if (is_note) ts.flags |= ZINTRA_TS_NOTE_ON_LINE;
            return;
        } else if (ev.effect >= ZINTRA_FX_PROBABILITY && ev.effect <= ZINTRA_FX_STOP) {
            choose(ev, track, w, e);
            module = int(ev.module) - 1;
            if (ev.module == 0 || uint32_t(module) >= net->slot_count) module = -1;
            is_note = (ev.note >= 1 && ev.note <= 127) || ev.note == ZINTRA_NOTE_PITCH;
        }
    }

    // Note start.
    bool started = false;
    tembra_module* mod = tembra_get_live_module(module, net);
    if (start_note && is_note && mod) {
        int base = e->pitch_offset - mod->relative_note * 256 - mod->finetune;
        if (ev.note == ZINTRA_NOTE_PITCH) {
            ts.base_pitch = base + ev.value;
        } else {
            ts.base_pitch = base + (121 - ev.note) * 256;
            if (e->base_version < k_version_1_8 && ts.base_pitch > k_top_pitch) ts.base_pitch = k_top_pitch;
        }
        ts.note_pitch = ts.base_pitch;
        if (ev.effect == ZINTRA_FX_PITCH_UP) ts.note_pitch = ts.base_pitch - ev.value;
        if (ev.effect == ZINTRA_FX_PITCH_DOWN) ts.note_pitch = ts.base_pitch + ev.value;
        bool porta = ev.effect == ZINTRA_FX_SLIDE_TO_NOTE;
        int line = pattern_line(w, e);
        if (line >= 0 && !reentry)
            for (int t = track + 1; t < w.pat->tracks; t++) {
                const zintra_pattern_event& r = *zintra_cell(w.pat, line, t);
                if (r.note != ZINTRA_NOTE_LEFT) break;
                if (r.effect == ZINTRA_FX_PITCH_UP) ts.note_pitch -= r.value;
                if (r.effect == ZINTRA_FX_PITCH_DOWN) ts.note_pitch += r.value;
                if (r.effect == ZINTRA_FX_SLIDE_TO_NOTE) porta = true;
            }
        if (!porta) {
            ts.velocity = uint16_t(ev.velocity ? (ev.velocity - 1) * 2 : 256);
            ts.pitch = ts.note_pitch;
            int old_mod = w.st->track_modules[track];
            if ((w.st->sounding & bit) && old_mod != module && tembra_get_live_module(old_mod, net))
                zintra_send_cmd(old_mod, TEMBRA_CMD_NOTE_OFF, offset, voice, 0, 256, 0, e);
            int number = ev.note == ZINTRA_NOTE_PITCH ? (k_top_pitch - ts.note_pitch) / 256 : ev.note - 1;
            zintra_send_cmd(module, TEMBRA_CMD_NOTE_ON, offset, voice, uint16_t(number),
                            zintra_scaled_velocity(ts.velocity, e), ts.note_pitch, e);
            w.st->sounding |= bit;
            w.info->sounding |= bit;
            w.st->track_modules[track] = int16_t(module);
            ts.vib_phase = 0;
            started = true;
        }
    }

    // Note commands.
    switch (ev.note) {
    case ZINTRA_NOTE_OFF:
        if (w.st->sounding & bit) {
            int m = w.st->track_modules[track];
            if (tembra_get_live_module(m, net))
                zintra_send_cmd(m, TEMBRA_CMD_NOTE_OFF, offset, voice, 0,
                                zintra_scaled_velocity(ev.velocity ? (ev.velocity - 1) * 2 : 256, e), 0, e);
        }
        w.st->sounding &= ~bit;
        w.info->sounding &= ~bit;
        break;
    case ZINTRA_NOTE_ALL_OFF: to_all_used(TEMBRA_CMD_ALL_NOTES_OFF, 0, offset, e); break;
    case ZINTRA_NOTE_CLEAN:
        to_all_used(TEMBRA_CMD_CLEAN, 0, offset, e);
        if (e->kbd) {
            for (zintra_note_slot& s : e->kbd->slots) s.used = 0;
            e->kbd->slot_count = 0;
            e->kbd->last_track = -1;
        }
        zintra_reset_track_states(&e->live);
        e->live_info.sounding = 0;
        e->live_tracks = 0;
        zintra_post_ui_status(ZINTRA_UI_CLEANED, e);
        break;
    case ZINTRA_NOTE_STOP: zintra_do_stop(offset, e); break;
    case ZINTRA_NOTE_PLAY: play_cmd(offset, ev, w.live, e); break;
    case ZINTRA_NOTE_SONG:
        e->single_pattern.store(-1);
        e->queued_single.store(-1, std::memory_order_relaxed);
        zintra_post_ui_status(ZINTRA_UI_SINGLE_ENDED, e);
        break;
    case ZINTRA_NOTE_SET_LINE: set_line_cmd(offset, ev.value, e); break;
    case ZINTRA_NOTE_SET_LINE_NEG: set_line_cmd(offset, -int(ev.value), e); break;
    case ZINTRA_NOTE_JUMP:
        if (!e->playing.load(std::memory_order_relaxed)) {
            zintra_set_line(ev.value, e);
        } else {
            zintra_pattern_event c{};
            c.note = ZINTRA_NOTE_STOP;
            zintra_handle_event(offset, &c, net, ZINTRA_LIVE, 0, e);
            c.note = ZINTRA_NOTE_SET_LINE;
            c.value = ev.value;
            zintra_handle_event(offset, &c, net, ZINTRA_LIVE, 0, e);
            c.note = ZINTRA_NOTE_PLAY;
            c.value = 0;
            zintra_handle_event(offset, &c, net, ZINTRA_LIVE, 0, e);
        }
        break;
    case ZINTRA_NOTE_CLEAN_MODULE: {
        int m = module >= 0 ? module : w.st->track_modules[track];
        zintra_send_cmd(m, TEMBRA_CMD_CLEAN, offset, voice, 0, 0, 0, e);
        break;
    }
    default: break;
    }

    // Velocity and controller.
    if (ev.velocity && !started) {
        int m = w.st->track_modules[track];
        if (tembra_get_live_module(m, net)) {
            ts.velocity = uint16_t((ev.velocity - 1) * 2);
            zintra_send_cmd(m, TEMBRA_CMD_VELOCITY, offset, voice, 0, zintra_scaled_velocity(ts.velocity, e), 0, e);
        }
    }
    if (ev.ctl) {
        int m = module >= 0 ? module : w.st->track_modules[track];
        uint32_t cmd = (module >= 0 && ev.note == 0) ? TEMBRA_CMD_CTL : TEMBRA_CMD_VOICE_CTL;
        if (tembra_get_live_module(m, net))
            zintra_send_cmd(m, cmd, offset, voice, uint16_t(ev.ctl - 1), ev.value, 0, e);
        if (w.live) zintra_start_state_keep_ctl(m, ev.ctl - 1, e);
    }
    if (!effects) return;
    if (is_note) ts.flags |= ZINTRA_TS_NOTE_ON_LINE;
    apply_effect(offset, ev, module, is_note, slot, track, w, e);
}

void zintra_track_tick(int offset, tembra_net* net, int slot, int track, zintra_engine* e) {
    if (!e || !net || track < 0 || track >= ZINTRA_TRACKS) return;
    place w;
    if (!locate(slot, e, w)) return;
    zintra_track_state& ts = w.st->tracks[track];
    if (!w.live && ts.counter) {
        int c = ts.counter;
        if (c > 64) c = ((c - 64) * e->speed) / 32 + 1;
        ts.counter = uint8_t(c - 1);
        if (ts.counter == 0 &&
            (ts.flags & (ZINTRA_TS_RETRIGGER | ZINTRA_TS_CUT | ZINTRA_TS_VELOCITY_CUT | ZINTRA_TS_DELAY))) {
            int line = pattern_line(w, e);
            ts.flags |= ZINTRA_TS_REENTRY;
            if (line >= 0 && track < w.pat->tracks) {
                zintra_pattern_event cell = *zintra_cell(w.pat, line, track);
                zintra_handle_event(offset, &cell, net, slot, track, e);
            }
            ts.flags &= uint16_t(~ZINTRA_TS_REENTRY);
        }
    }
    int m = w.st->track_modules[track];
    if (m < 0 || uint32_t(m) >= net->slot_count) return;
    uint32_t flags = zintra_flags(e);
    bool first_tick = e->tick == 0;
    int voice = voice_of(w, track);
    if ((ts.flags & ZINTRA_TS_SLIDE) && ts.pitch != ts.slide_target &&
        !((flags & ZINTRA_OPT_NO_FIRST_TICK_SLIDE) && first_tick)) {
        if (ts.pitch < ts.slide_target)
            ts.pitch = std::min(ts.pitch + int(ts.slide_speed), ts.slide_target);
        else
            ts.pitch = std::max(ts.pitch - int(ts.slide_speed), ts.slide_target);
        ts.flags |= ZINTRA_TS_SEND_PITCH;
    }
    int sent = ts.pitch;
    if ((ts.flags & ZINTRA_TS_VIBRATO) && ts.vib_depth) {
        int i = ts.vib_phase / 256;
        int s = half_sine_table[i & 255];
        if (i & 256) s = -s;
        sent += (ts.vib_depth * s) / 64;
        ts.vib_phase += (ts.vib_speed * 4096) / std::max<int>(e->speed, 1);
        ts.flags |= ZINTRA_TS_SEND_PITCH;
    }
    if (ts.arpeggio) {
        int step = e->tick % 3;
        if (step == 1) sent -= (ts.arpeggio >> 8) * 256;
        if (step == 2) sent -= (ts.arpeggio & 0xFF) * 256;
        ts.flags |= ZINTRA_TS_SEND_PITCH | ZINTRA_TS_ARPEGGIO_WAS;
    } else if (ts.flags & ZINTRA_TS_ARPEGGIO_WAS) {
        ts.flags &= uint16_t(~ZINTRA_TS_ARPEGGIO_WAS);
        ts.flags |= ZINTRA_TS_SEND_PITCH;
    }
    if (ts.flags & ZINTRA_TS_SEND_PITCH) {
        ts.flags &= uint16_t(~ZINTRA_TS_SEND_PITCH);
        if (e->base_version < k_version_1_8 && sent > k_top_pitch) sent = k_top_pitch;
        zintra_send_cmd(m, TEMBRA_CMD_PITCH, offset, voice, 0, zintra_scaled_velocity(ts.velocity, e), sent, e);
    }
    if (ts.velocity_slide && !((flags & ZINTRA_OPT_NO_FIRST_TICK_VSLIDE) && first_tick)) {
        int v = std::clamp(int(ts.velocity) + ts.velocity_slide, 0, 256);
        if (v != ts.velocity) {
            ts.velocity = uint16_t(v);
            ts.flags |= ZINTRA_TS_SEND_VELOCITY;
        }
    }
    if (ts.flags & ZINTRA_TS_SEND_VELOCITY) {
        ts.flags &= uint16_t(~ZINTRA_TS_SEND_VELOCITY);
        zintra_send_cmd(m, TEMBRA_CMD_VELOCITY, offset, voice, 0, zintra_scaled_velocity(ts.velocity, e), 0, e);
    }
}

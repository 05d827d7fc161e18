// Song export as a format-1 standard MIDI file with 24 ticks per quarter
// note: one track per module the song plays, the tempo changes in the first
// track, notes (each the note its module sounds), key pressure and
// controller changes from the pattern events, each line lasting its speed
// in ticks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/sound/tsound.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra_midi.h"

namespace {

constexpr int k_division = 24;
constexpr int k_max_modules = 32768;
constexpr int k_slots = ZINTRA_MAX_STATES;
constexpr uint8_t k_silent = 0xFF;

enum { AT_TEMPO, AT_PATTERN_END, AT_NOTE_CUT, AT_NOTE, AT_CONTROL };

void put_be32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

void put_vlq(std::vector<uint8_t>& b, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) b.push_back(uint8_t(tmp[--n] | 0x80));
    b.push_back(tmp[0]);
}

struct track_writer {
    std::vector<uint8_t> buf;
    int64_t last = 0;
    // The delta before an event at time t; an event behind the last one
    // written goes out at once.
    void at(int64_t t, int place) {
        if (t < last) {
            tlog_printf("Wrong event delta! [%d]\n", place);
            put_vlq(buf, 0);
            return;
        }
        put_vlq(buf, uint32_t(std::min<int64_t>(t - last, 0x0FFFFFFF)));
        last = t;
    }
    void event(int64_t t, int place, uint8_t status, uint8_t a, uint8_t b) {
        at(t, place);
        buf.push_back(status);
        buf.push_back(a & 0x7F);
        buf.push_back(b & 0x7F);
    }
};

uint8_t velocity_of(uint8_t field) {
    if (!field) return 0x7F;
    return uint8_t(std::min((field - 1) * 127 / 128, 127));
}

int delay_of(const zintra_pattern_event& ev) { return ev.effect >= 0x41 && ev.effect <= 0x5F ? ev.effect - 0x40 : 0; }

bool counts_for_modules(int slot, const zintra_engine* e) {
    const zintra_pattern_info& in = e->infos[slot];
    if (in.flags & (ZINTRA_INFO_CLONE | ZINTRA_INFO_MUTED)) return false;
    if (e->solo_present && !(in.flags & ZINTRA_INFO_SOLO)) return false;
    return true;
}

std::vector<int> used_modules(const zintra_engine* e) {
    std::vector<uint8_t> used(k_max_modules, 0);
    tembra_net* net = e->net;
    for (int i = 0; i < e->slot_count; i++) {
        zintra_pattern* p = zintra_get_pattern(i, e);
        if (!p || !counts_for_modules(i, e) || e->infos[i].x + p->lines <= 0) continue;
        for (int l = 0; l < p->lines; l++)
            for (int t = 0; t < p->tracks; t++) {
                int m = zintra_cell(p, l, t)->module - 1;
                if (m > 0 && m < k_max_modules && uint32_t(m) < net->slot_count && tembra_get_module(m, net)) used[m] = 1;
            }
    }
    std::vector<int> r;
    for (int m = 0; m < k_max_modules; m++)
        if (used[m]) r.push_back(m);
    return r;
}

void write_head(track_writer& w, const tembra_module* m, int ch) {
    size_t len = strnlen(m->name, sizeof(m->name));
    w.buf.insert(w.buf.end(), {0, 0xFF, 0x03});
    put_vlq(w.buf, uint32_t(len));
    w.buf.insert(w.buf.end(), m->name, m->name + len);
    if (m->midi_out_bank >= 128) w.buf.insert(w.buf.end(), {0, uint8_t(0xB0 + ch), 0, uint8_t((m->midi_out_bank >> 7) & 0x7F)});
    if (m->midi_out_bank >= 0) w.buf.insert(w.buf.end(), {0, uint8_t(0xB0 + ch), 0x20, uint8_t(m->midi_out_bank & 0x7F)});
    if (m->midi_out_program >= 0) w.buf.insert(w.buf.end(), {0, uint8_t(0xC0 + ch), uint8_t(m->midi_out_program & 0x7F)});
}

// The MIDI note that the module sounds for pattern note n (1..127), to
// the nearest semitone: a note n plays pitch (121 - n) x 256 moved by the
// module's relative note and finetune, and the network's scale sounds
// pitch 15360 (note 61) as C5, MIDI's note 72; the module's type says how
// far its waveform or settings move that.  A Sampler's sample tuning
// makes its sample sound the note played, as the tracker's does, and
// stays out.
struct module_tuning {
    int32_t shift;  // 1/256 semitones above the pattern's note number, plus 11
    uint8_t midi_note(int n) const {
        const int64_t v = int64_t(n + 11) * 256 + shift + 128;
        return uint8_t(std::clamp<int64_t>(v >= 0 ? v / 256 : -((-v + 255) / 256), 0, 127));
    }
};

module_tuning tuning_of(int module, tembra_net* net) {
    const tembra_module* m = tembra_get_module(module, net);
    const int64_t shift =
        int64_t(m->relative_note) * 256 + m->finetune + int64_t(tembra_send_cmd(module, TEMBRA_CMD_NOTE_SHIFT, net));
    return module_tuning{int32_t(std::clamp<int64_t>(shift, -(1 << 20), 1 << 20))};
}

struct song {
    zintra_engine* e;
    std::vector<zintra_tempo_entry> tempo;  // lines + 1 entries
    int lines;
};

// One module's track: walks the song line by line, the patterns playing at
// each line in up to 64 slots of 32 note states each.
void write_track(const song& s, int module, bool first, track_writer& w) {
    zintra_engine* e = s.e;
    const tembra_module* m = tembra_get_module(module, e->net);
    uint8_t ch = uint8_t(m->midi_out_channel & 15);
    write_head(w, m, ch);
    const module_tuning tuning = tuning_of(module, e->net);
    std::vector<uint8_t> note(size_t(k_slots) * ZINTRA_TRACKS, k_silent);
    int slot_pat[k_slots];
    std::fill(std::begin(slot_pat), std::end(slot_pat), -1);
    int order = 0;
    int64_t now = 0;
    int last_bpm = 0;
    uint16_t field = uint16_t(module + 1);
    for (int l = 0; l <= s.lines; l++) {
        const zintra_tempo_entry& te = s.tempo[size_t(l)];
        if (first && te.bpm != last_bpm) {
            last_bpm = te.bpm;
            uint32_t us = std::min<uint32_t>(60000000u / std::max<uint32_t>(te.bpm, 1), 0xFFFFFF);
            w.at(now, AT_TEMPO);
            w.buf.insert(w.buf.end(), {0xFF, 0x51, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
        }
        int T = te.speed;
        for (; order < e->play_order_len; order++) {
            int i = e->play_order[order];
            if (e->infos[i].x > l) break;
            zintra_pattern* p = zintra_get_pattern(i, e);
            if (!p || l >= e->infos[i].x + p->lines) continue;
            int* free_slot = std::find(std::begin(slot_pat), std::end(slot_pat), -1);
            if (free_slot != std::end(slot_pat)) *free_slot = i;
        }
        for (int sl = 0; sl < k_slots; sl++) {
            int i = slot_pat[sl];
            if (i < 0) continue;
            uint8_t* st = &note[size_t(sl) * ZINTRA_TRACKS];
            zintra_pattern* p = zintra_get_pattern(i, e);
            if (!p || l >= e->infos[i].x + p->lines) {
                slot_pat[sl] = -1;
                for (int t = 0; t < ZINTRA_TRACKS; t++)
                    if (st[t] != k_silent) {
                        w.event(now, AT_PATTERN_END, uint8_t(0x80 + ch), st[t], 0x7F);
                        st[t] = k_silent;
                    }
                continue;
            }
            int row = l - e->infos[i].x;
            // Only the first 32 tracks have note states.
            int tracks = std::min(p->tracks, ZINTRA_TRACKS);
            int by_delay[ZINTRA_TRACKS];
            for (int t = 0; t < tracks; t++) by_delay[t] = t;
            std::stable_sort(by_delay, by_delay + tracks, [&](int a, int b) {
                return delay_of(*zintra_cell(p, row, a)) < delay_of(*zintra_cell(p, row, b));
            });
            for (int k = 0; k < tracks; k++) {
                int t = by_delay[k];
                const zintra_pattern_event& ev = *zintra_cell(p, row, t);
                int64_t time = now + int64_t(T) * delay_of(ev) / 32;
                bool mine = ev.module == field;
                uint8_t vel = velocity_of(ev.velocity);
                if (mine && ev.note >= 1 && ev.note <= 127) {
                    if (st[t] != k_silent) w.event(time, AT_NOTE_CUT, uint8_t(0x80 + ch), st[t], 0x7F);
                    st[t] = tuning.midi_note(ev.note);
                    w.event(time, AT_NOTE, uint8_t(0x90 + ch), st[t], vel);
                } else if (ev.note == 128 && st[t] != k_silent) {
                    w.event(time, AT_NOTE, uint8_t(0x80 + ch), st[t], vel);
                    st[t] = k_silent;
                } else if (ev.note == 0 && ev.velocity && st[t] != k_silent) {
                    w.event(time, AT_NOTE, uint8_t(0xA0 + ch), st[t], vel);
                }
                if (mine && ev.ctl >= 0x80)
                    w.event(time, AT_CONTROL, uint8_t(0xB0 + ch), uint8_t(ev.ctl - 0x80),
                            uint8_t(std::min(ev.value >> 8, 0x7F)));
            }
        }
        now += T;
    }
    w.buf.insert(w.buf.end(), {0, 0xFF, 0x2F, 0});
}

}  // namespace

int zintra_export_to_midi(const char* name, zintra_engine* e) {
    if (!e || !e->net || !name) return -1;
    zintra_stop(e);
    zintra_call_sound_ctl(e, ZINTRA_SOUND_STOP);
    uint32_t no_sort = e->flags.fetch_and(~uint32_t(ZINTRA_NO_SORT)) & ZINTRA_NO_SORT;
    zintra_sort_patterns(e);
    e->flags.fetch_or(no_sort);

    song s{e, {}, 0};
    for (int i = 0; i < e->slot_count; i++)
        if (zintra_pattern* p = zintra_get_pattern(i, e)) s.lines = std::max(s.lines, e->infos[i].x + p->lines);
    s.tempo.resize(size_t(s.lines) + 1);
    zintra_build_tempo_map(s.tempo.data(), s.lines + 1, e);

    std::vector<int> used = used_modules(e);
    tlog_printf("MIDI export used modules: ");
    for (size_t k = 0; k < used.size(); k++) tlog_printf(k ? ", %x" : "%x", used[k]);
    tlog_printf("\n");
    tlog_printf("Total: %d\n", int(used.size()));

    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    uint16_t n = uint16_t(std::min<size_t>(used.size(), 0xFFFF));
    out.insert(out.end(), {uint8_t(n >> 8), uint8_t(n), 0, uint8_t(k_division)});
    for (size_t k = 0; k < n; k++) {
        track_writer w;
        write_track(s, used[k], k == 0, w);
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be32(out, uint32_t(w.buf.size()));
        out.insert(out.end(), w.buf.begin(), w.buf.end());
    }
    const int saved = tfs_save_block(name, out.data(), out.size());
    zintra_call_sound_ctl(e, ZINTRA_SOUND_PLAY);
    return saved == TFS_SAVE_OK ? 0 : -1;
}

// Song export as a format-1 standard MIDI file with 24 ticks per quarter
// note: one track per module the song plays, the tempo changes in the first
// track, notes (each the note its module sounds, from where the sequencer
// starts it to where it ends it), key pressure and controller changes from
// the pattern events, each line lasting its speed in ticks.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/sound/tsound.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra_midi.h"
#include "synth/project/zintra_private.h"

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

// A velocity field holds the MIDI velocity + 1, 0 standing for full (127),
// as the import writes it; a note-on is never written with velocity 0,
// which MIDI reads as a note-off: a note of velocity 0 goes out at 1.
uint8_t velocity_of(uint8_t field) { return field ? uint8_t(std::min(field - 1, 127)) : 0x7F; }
uint8_t note_on_velocity(uint8_t field) { return std::max<uint8_t>(velocity_of(field), 1); }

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
        if (!p || !counts_for_modules(i, e) || zintra_end_line(e->infos[i], p) <= 0) continue;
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

// The MIDI note that the module sounds for a pattern pitch, to the
// nearest semitone: a note n plays pitch (121 - n) x 256 moved by the
// module's relative note and finetune, and the network's scale sounds
// pitch 15360 (note 61) as C5, MIDI's note 72; the module's type says how
// far its waveform or settings move that.  A Sampler's sample tuning
// makes its sample sound the note played, as the tracker's does, and
// stays out.
struct module_tuning {
    int32_t shift;  // 1/256 semitones above the pattern's note number, plus 11
    // `note256`: the pattern note in 1/256 semitones (note n is n x 256).
    uint8_t midi_note(int64_t note256) const {
        const int64_t v = note256 + 11 * 256 + shift + 128;
        return uint8_t(std::clamp<int64_t>(v >= 0 ? v / 256 : -((-v + 255) / 256), 0, 127));
    }
};

module_tuning tuning_of(int module, tembra_net* net) {
    const tembra_module* m = tembra_get_module(module, net);
    const int64_t shift =
        int64_t(m->relative_note) * 256 + m->finetune + int64_t(tembra_send_cmd(module, TEMBRA_CMD_NOTE_SHIFT, net));
    return module_tuning{int32_t(std::clamp<int64_t>(shift, -(1 << 20), 1 << 20))};
}

// The pattern note of a note event in 1/256 semitones: a note n, or for
// note 133 the pitch its value gives.
int64_t note256_of(const zintra_pattern_event& ev) {
    return ev.note == ZINTRA_NOTE_PITCH ? 121 * 256 - int64_t(ev.value) : int64_t(ev.note) * 256;
}

bool is_note(int note) { return (note >= 1 && note <= 127) || note == ZINTRA_NOTE_PITCH; }

// One module's MIDI track.
struct midi_track_out {
    track_writer w;
    uint8_t channel;
    module_tuning tuning;
};

// One track of a play state as the sequencer keeps it: the module its
// note went to and, while that note has not been ended in the file, the
// MIDI key it sounds; the counter of an event that runs again later in
// the line (a delay, a cut, a retrigger), kept as the sequencer keeps it.
struct state_track {
    int16_t module = -1;
    uint8_t key = k_silent;
    uint8_t velocity = 0x7F;  // of the sounding key
    zintra_track_state ts{};
};

struct play_state {
    state_track tracks[ZINTRA_TRACKS];
    uint32_t sounding = 0;  // the tracks whose note the sequencer holds
    bool active = false;
    int track_count = 0;
};

// The song as the sequencer plays it from line 0 to its end without
// jumps: the patterns of each line on the play states the sequencer gives
// them (with supertracks the row's, shared by the row's patterns), each
// line's events, then its ticks with the delayed, cut and retriggered
// events.  A note ends where the sequencer ends it: at a note-off, at the
// next note on its track (of any module), at a cut, at the end of its
// pattern (unless supertracks keep it), at an all-notes-off or stop, and
// at the end of the song.  Each module's events go to its MIDI track.
struct song_walk {
    zintra_engine* e;
    std::vector<int> track_of;  // per module index: its MIDI track, -1 none
    std::vector<midi_track_out> out;
    std::vector<play_state> states;
    std::vector<uint32_t> pattern_sounding;  // per pattern slot: the tracks whose notes it started
    std::vector<int> positions;              // play-order positions of the patterns that play
    int next = 0;                            // the next play-order position to start
    bool super = false;
    int line = 0, speed = 1;
    int64_t now = 0;

    int state_of(int slot) const { return std::clamp(e->infos[slot].state, 0, int(states.size()) - 1); }

    void emit(int module, int64_t t, int place, uint8_t status, uint8_t a, uint8_t b) {
        if (module < 0 || size_t(module) >= track_of.size() || track_of[size_t(module)] < 0) return;
        midi_track_out& o = out[size_t(track_of[size_t(module)])];
        o.w.event(t, place, uint8_t(status | o.channel), a, b);
    }
    uint8_t key_of(int module, int64_t note256) const {
        if (module < 0 || size_t(module) >= track_of.size() || track_of[size_t(module)] < 0) return 0;
        return out[size_t(track_of[size_t(module)])].tuning.midi_note(note256);
    }
    void end_key(state_track& st, int64_t t, int place, uint8_t velocity = 0x7F) {
        if (st.key == k_silent) return;
        emit(st.module, t, place, 0x80, st.key, velocity);
        st.key = k_silent;
    }
    void start_key(state_track& st, int module, uint8_t key, uint8_t velocity, int64_t t) {
        end_key(st, t, AT_NOTE_CUT);
        st.module = int16_t(module);
        st.key = key;
        st.velocity = velocity;
        emit(module, t, AT_NOTE, 0x90, key, velocity);
    }
    // The sequencer's note-off of the tracks in `bits` of a play state.
    void notes_off(play_state& ps, uint32_t bits, int64_t t) {
        for (int k = 0; k < ZINTRA_TRACKS; k++)
            if (bits & ps.sounding & (1u << k)) end_key(ps.tracks[k], t, AT_PATTERN_END);
        ps.sounding &= ~bits;
    }
    // An all-notes-off, a clean or a stop: every module lets its notes go.
    void all_keys_off(int64_t t) {
        for (play_state& ps : states)
            for (state_track& st : ps.tracks) end_key(st, t, AT_NOTE);
    }

    // A tone portamento starts no note: the sounding note glides to the
    // event's pitch.  The file has no glide; the key it reaches takes over.
    void glide(state_track& st, const zintra_pattern_event& ev, int64_t t) {
        if (st.key == k_silent) return;
        const uint8_t key = key_of(st.module, note256_of(ev));
        if (key != st.key) start_key(st, st.module, key, ev.velocity ? note_on_velocity(ev.velocity) : st.velocity, t);
    }

    bool slides(const zintra_pattern_event& ev, zintra_pattern* p, int row, int track, bool again) const {
        if (ev.effect == ZINTRA_FX_SLIDE_TO_NOTE) return true;
        if (again) return false;
        for (int k = track + 1; k < p->tracks; k++) {
            const zintra_pattern_event& right = *zintra_cell(p, row, k);
            if (right.note != ZINTRA_NOTE_LEFT) break;
            if (right.effect == ZINTRA_FX_SLIDE_TO_NOTE) return true;
        }
        return false;
    }

    // One event on a track of a play state, as the sequencer runs it:
    // first on its line, `again` when its counter ran out.
    void run(int slot, int track, zintra_pattern_event ev, int64_t t, bool again) {
        zintra_pattern* p = zintra_get_pattern(slot, e);
        const int row = line - e->infos[slot].x;
        if (!p || row < 0 || row >= p->lines) return;
        play_state& ps = states[size_t(state_of(slot))];
        if (ev.note == ZINTRA_NOTE_LEFT) {
            // The event acts on the nearest track to its left that is not
            // one of these.
            int k = track - 1;
            while (k >= 0 && zintra_cell(p, row, k)->note == ZINTRA_NOTE_LEFT) k--;
            if (k < 0) return;
            track = k;
            again = false;
        }
        state_track& st = ps.tracks[track];
        const uint32_t bit = 1u << track;
        bool may_start = true, ctl = true;
        if (again) {
            if (st.ts.flags & ZINTRA_TS_RETRIGGER) {
                st.ts.counter = st.ts.retrigger_period;
                ctl = false;
            } else if (st.ts.flags & ZINTRA_TS_CUT) {
                ev.note = ZINTRA_NOTE_OFF;
                may_start = ctl = false;
            } else if (st.ts.flags & ZINTRA_TS_VELOCITY_CUT) {
                ev.note = 0;
                ev.velocity = 1;
                may_start = ctl = false;
            }
        } else if (ev.effect == ZINTRA_FX_DELAY && ev.value) {
            // The note, velocity and controller wait for the counter.
            may_start = false;
            ev.note = ev.velocity = ev.ctl = 0;
        } else if (ev.effect >= ZINTRA_FX_DELAY_LINES_FIRST && ev.effect <= ZINTRA_FX_DELAY_LINES_LAST) {
            st.ts.counter = ev.effect;
            st.ts.flags |= ZINTRA_TS_DELAY;
            return;
        } else if (ev.effect == ZINTRA_FX_STOP) {
            ev.note = ZINTRA_NOTE_STOP;
        }
        const int module = ev.module ? int(ev.module) - 1 : -1;
        bool started = false;
        if (may_start && is_note(ev.note) && module >= 0 && tembra_get_live_module(module, e->net)) {
            if (slides(ev, p, row, track, again)) {
                glide(st, ev, t);
            } else {
                start_key(st, module, key_of(module, note256_of(ev)), note_on_velocity(ev.velocity), t);
                ps.sounding |= bit;
                pattern_sounding[size_t(slot)] |= bit;
                started = true;
            }
        }
        switch (ev.note) {
        case ZINTRA_NOTE_OFF:
            if (ps.sounding & bit) end_key(st, t, AT_NOTE, velocity_of(ev.velocity));
            ps.sounding &= ~bit;
            pattern_sounding[size_t(slot)] &= ~bit;
            break;
        case ZINTRA_NOTE_ALL_OFF:
        case ZINTRA_NOTE_CLEAN:
        case ZINTRA_NOTE_STOP: all_keys_off(t); break;
        case 0:
            if (ev.velocity && !started && st.key != k_silent)
                emit(st.module, t, AT_NOTE, 0xA0, st.key, velocity_of(ev.velocity));
            break;
        default: break;
        }
        if (ctl && ev.ctl >= 0x80)
            emit(module, t, AT_CONTROL, 0xB0, uint8_t(ev.ctl - 0x80), uint8_t(std::min(ev.value >> 8, 0x7F)));
        if (!again) zintra_count_effect(ev.effect, ev.value, &st.ts);
    }

    // One tick of a track: a counter that runs out runs its event again.
    // A fraction of a line (a counter above 64) becomes ticks first.
    void tick(int slot, int track, int64_t t) {
        if (!zintra_count_down(&states[size_t(state_of(slot))].tracks[track].ts, speed)) return;
        zintra_pattern* p = zintra_get_pattern(slot, e);
        const int row = line - e->infos[slot].x;
        if (p && row >= 0 && row < p->lines && track < p->tracks) run(slot, track, *zintra_cell(p, row, track), t, true);
    }

    // The patterns that end at this line let their notes go (with
    // supertracks only those they started, and none when they keep their
    // notes); those that start take their play states.
    void begin_line() {
        std::vector<int> kept;
        for (int idx : positions) {
            const int s = e->play_order[idx];
            zintra_pattern* p = zintra_get_pattern(s, e);
            if (p && line >= e->infos[s].x && line < zintra_end_line(e->infos[s], p)) {
                kept.push_back(idx);
                continue;
            }
            play_state& ps = states[size_t(state_of(s))];
            if (!super) {
                notes_off(ps, 0xFFFFFFFFu, now);
                ps.active = false;
            } else if (!(p && (p->flags & ZINTRA_PAT_KEEP_NOTES))) {
                notes_off(ps, pattern_sounding[size_t(s)], now);
            }
            pattern_sounding[size_t(s)] = 0;
        }
        positions = std::move(kept);
        for (; next < e->play_order_len; next++) {
            const int s = e->play_order[next];
            if (e->infos[s].x > line) break;
            zintra_pattern* p = zintra_get_pattern(s, e);
            if (!p || line >= zintra_end_line(e->infos[s], p) || e->infos[s].state < 0 ||
                positions.size() >= states.size())
                continue;
            play_state& ps = states[size_t(state_of(s))];
            if (!ps.active) {
                for (state_track& st : ps.tracks) {
                    end_key(st, now, AT_PATTERN_END);
                    st.module = -1;
                    st.ts.flags = 0;
                }
                ps.sounding = 0;
                ps.active = true;
            }
            positions.push_back(next);
        }
        // Each line starts its tracks afresh: counters of the line before
        // run out without effect.
        uint64_t seen = 0;
        for (int idx : positions) {
            const int s = e->play_order[idx];
            const int si = state_of(s);
            play_state& ps = states[size_t(si)];
            const int tracks = std::min(zintra_get_pattern(s, e)->tracks, ZINTRA_TRACKS);
            const int from = (seen >> si) & 1 ? ps.track_count : 0;
            if (!((seen >> si) & 1)) ps.track_count = 0;
            seen |= uint64_t(1) << si;
            for (int t = from; t < tracks; t++) ps.tracks[t].ts.flags &= ZINTRA_TS_ARPEGGIO_WAS;
            ps.track_count = std::max(ps.track_count, tracks);
        }
    }

    void play_line() {
        for (int idx : positions) {
            const int s = e->play_order[idx];
            zintra_pattern* p = zintra_get_pattern(s, e);
            const int row = line - e->infos[s].x;
            for (int t = 0; t < std::min(p->tracks, ZINTRA_TRACKS); t++) run(s, t, *zintra_cell(p, row, t), now, false);
        }
        for (int k = 0; k < speed; k++) {
            uint64_t ticked = 0;
            for (int idx : positions) {
                const int s = e->play_order[idx];
                const int si = state_of(s);
                if ((ticked >> si) & 1) continue;
                ticked |= uint64_t(1) << si;
                for (int t = 0; t < states[size_t(si)].track_count; t++) tick(s, t, now + k);
            }
        }
    }
};

struct song {
    zintra_engine* e;
    std::vector<zintra_tempo_run> tempo;  // of lines 0 .. lines
    int32_t lines;
};

// Every used module's track: the song walked once, line by line.
void write_tracks(const song& s, const std::vector<int>& used, std::vector<midi_track_out>& out) {
    zintra_engine* e = s.e;
    song_walk w{e, std::vector<int>(k_max_modules, -1), {}, {}, {}, {}, 0, false, 0, 1, 0};
    for (size_t k = 0; k < used.size(); k++) {
        const tembra_module* m = tembra_get_module(used[k], e->net);
        midi_track_out o{{}, uint8_t(m->midi_out_channel & 15), tuning_of(used[k], e->net)};
        write_head(o.w, m, o.channel);
        w.track_of[size_t(used[k])] = int(k);
        w.out.push_back(std::move(o));
    }
    w.states.resize(size_t(std::clamp(e->state_count, 0, k_slots)));
    w.pattern_sounding.assign(size_t(std::max(e->slot_count, 0)), 0);
    w.super = zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS;
    int last_bpm = 0;
    size_t r = 0;
    for (int64_t l = 0; l <= s.lines;) {
        while (r + 1 < s.tempo.size() && s.tempo[r + 1].line <= l) r++;
        const zintra_tempo_run& te = s.tempo[r];
        if (!w.out.empty() && te.bpm != last_bpm) {
            last_bpm = te.bpm;
            uint32_t us = std::min<uint32_t>(60000000u / std::max<uint32_t>(te.bpm, 1), 0xFFFFFF);
            track_writer& first = w.out[0].w;
            first.at(w.now, AT_TEMPO);
            first.buf.insert(first.buf.end(), {0xFF, 0x51, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
        }
        w.line = int(l);
        w.speed = std::max<int>(te.speed, 1);
        if (!w.states.empty()) {
            w.begin_line();
            w.play_line();
        }
        w.now += te.speed;
        l++;
        // Lines where nothing plays and the tempo holds, up to the next
        // pattern's start, pass at once: the walk takes as long as the
        // song's patterns, however far apart they lie.
        if (w.positions.empty()) {
            int64_t to = s.lines;
            if (w.next < e->play_order_len) to = std::min<int64_t>(to, e->infos[e->play_order[w.next]].x);
            if (r + 1 < s.tempo.size()) to = std::min(to, s.tempo[r + 1].line);
            if (to > l) {
                w.now += (to - l) * te.speed;
                l = to;
            }
        }
    }
    // Notes the patterns keep past their ends stop with the song.
    const int64_t end = w.now - s.tempo[r].speed;
    w.all_keys_off(end);
    out = std::move(w.out);
    for (midi_track_out& o : out) o.w.buf.insert(o.w.buf.end(), {0, 0xFF, 0x2F, 0});
}

}  // namespace

int zintra_export_to_midi(const char* name, zintra_engine* e) {
    if (!e || !e->net || !name) return -1;
    zintra_stop(e);
    zintra_call_sound_ctl(e, ZINTRA_SOUND_STOP);
    uint32_t no_sort = e->flags.fetch_and(~uint32_t(ZINTRA_NO_SORT)) & ZINTRA_NO_SORT;
    zintra_sort_patterns(e);
    e->flags.fetch_or(no_sort);

    song s{e, {}, zintra_get_proj_lines(e)};
    s.tempo = zintra_tempo_runs(0, int64_t(s.lines) + 1, e);

    std::vector<int> used = used_modules(e);
    tlog_printf("MIDI export used modules: ");
    for (size_t k = 0; k < used.size(); k++) tlog_printf(k ? ", %x" : "%x", used[k]);
    tlog_printf("\n");
    tlog_printf("Total: %d\n", int(used.size()));

    std::vector<uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    uint16_t n = uint16_t(std::min<size_t>(used.size(), 0xFFFF));
    out.insert(out.end(), {uint8_t(n >> 8), uint8_t(n), 0, uint8_t(k_division)});
    std::vector<int> tracked(used.begin(), used.begin() + n);
    std::vector<midi_track_out> tracks;
    write_tracks(s, tracked, tracks);
    for (const midi_track_out& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be32(out, uint32_t(t.w.buf.size()));
        out.insert(out.end(), t.w.buf.begin(), t.w.buf.end());
    }
    const int saved = tfs_save_block(name, out.data(), out.size());
    zintra_call_sound_ctl(e, ZINTRA_SOUND_PLAY);
    return saved == TFS_SAVE_OK ? 0 : -1;
}

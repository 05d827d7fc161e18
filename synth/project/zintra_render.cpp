// The sequencer render: chunks, ticks and lines with sample accuracy, the
// keyboard and event rings, the network render and the output stage.
#include <algorithm>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_private.h"

namespace {

// State of one render call that the ticks and the output stage share.
struct render_ctx {
    // The caller's request, whose frames, in and out zintra_render rewrites for each chunk, so
    // that code working from here sees the current chunk and not the whole render.
    zintra_render_request* req;
    // System timer ticks per second, for turning frame offsets into event times.
    uint32_t tps;
    int32_t latency;     // in ticks
    int32_t click_frame;  // metronome click of this chunk, -1 none
    bool click_bar;
};

// Rounds a pattern's y to the nearest row of 32 units: y 15 gives row 0, y 16 gives row 1.
int row_of(int y) { return (y + 16) / 32; }

bool row_muted(int row, const zintra_engine* e) {
    // The mutes are bits in 32-bit words, so row 37 is bit 5 of word 1. A row outside 0..63 has no
    // bit and counts as not muted.
    if (row < 0 || row >= 64) return false;
    return (e->supertrack_mutes[row / 32] >> (row % 32)) & 1;
}

void reset_line_track(zintra_track_state& t) {
    // Line effects last for one line, so slide and arpeggio are cleared before the track gets its
    // next event. The one flag kept carries over to the new line.
    t.flags &= ZINTRA_TS_ARPEGGIO_WAS;
    t.velocity_slide = 0;
    t.arpeggio = 0;
}

zintra_pattern_state& state_of(int slot, zintra_engine* e) {
    // A pattern without a play state has a negative index, which the clamp turns into state 0.
    // Callers that must not touch another pattern's state have to test the index first, as
    // update_positions does before it starts a pattern.
    return e->states[std::clamp(e->infos[slot].state, 0, e->state_count - 1)];
}

// ------------------------------------------------------------ keyboard

void play_kbd_on_track(int track, const zintra_pattern_event& ev, int offset, zintra_engine* e) {
    // The reset comes before the event, otherwise effects of the previous event on this live track
    // would go on under the new one.
    reset_line_track(e->live.tracks[track]);
    zintra_handle_event(offset, &ev, e->net, ZINTRA_LIVE, track, e);
}

void kbd_note_off(int track, int offset, zintra_engine* e) {
    zintra_pattern_event off{};
    off.note = ZINTRA_NOTE_OFF;
    play_kbd_on_track(track, off, offset, e);
}

// Chooses a free live track after the last one taken; -1 when all sound.
int choose_live_track(zintra_engine* e) {
    // Round robin from the track after last_track; with -1 stored there the search begins at track
    // 0. When all tracks sound, the loop has gone full circle, a valid track number is left in
    // last_track for the echo, and the caller gets -1 and plays nothing.
    zintra_kbd_input* k = e->kbd;
    int t = k->last_track;
    for (int i = 0; i < ZINTRA_TRACKS; i++) {
        t = (t + 1 + ZINTRA_TRACKS) % ZINTRA_TRACKS;
        if (!(e->live.sounding & (1u << t))) {
            k->last_track = t;
            return t;
        }
    }
    k->last_track = t;
    return -1;
}

void play_kbd_event(const zintra_kbd_event& ev, int offset, zintra_engine* e) {
    zintra_kbd_input* k = e->kbd;
    bool on = ev.flags & ZINTRA_KBD_ON;
    // Without rotation a note should take the lowest free track. Outside a recording each key
    // release sends the search back to track 0. While recording, the first key press on a new line
    // does it instead: a short note released and followed by another within one line would
    // otherwise land in the same track, and the second would overwrite the first one's cell in the
    // take.
    if (!(zintra_flags(e) & ZINTRA_OPT_ROTATE_LIVE_TRACKS)) {
        if (!e->recording) {
            if (!on) k->last_track = -1;
        } else if (on && e->line.load(std::memory_order_relaxed) != k->last_track_line) {
            k->last_track = -1;
            k->last_track_line = e->line.load(std::memory_order_relaxed);
        }
    }
    // Bits 8 and 9 choose the kind: 0 is a note number, 1 a pitch. Other kinds play nothing and
    // are just echoed. Bits 5 to 7 hold the source and bits 10 to 14 the track for the theremin's
    // stream.
    int kind = (ev.flags >> 8) & 3;
    bool recorded = e->recording.load(std::memory_order_relaxed) && !(ev.flags & ZINTRA_KBD_NOT_RECORDED);
    // The theremin (source 2) records into its own stream on its own tracks.
    bool theremin = ((ev.flags >> 5) & 7) == 2;
    int rec_stream = theremin ? 1 : 0, rec_track = int((ev.flags >> 10) & 31);
    int echo_track = 0;
    bool first_sound = false;
    // Read before any event is played, because playing one may change the mask.
    bool quiet_before = e->live.sounding == 0;
    if (kind == 0 && !on) {
        zintra_note_slot* s = zintra_kbd_note_slot(&ev, 1, e);
        // A key pressed while all tracks were busy has track -1: it made no sound and wrote no
        // record, so its release must do neither.
        if (s && s->track >= 0) {
            kbd_note_off(s->track, offset, e);
            echo_track = s->track;
            if (recorded) zintra_rec_note(0, 1, s->track, 0, 0, 0, e);
        }
    } else if (kind == 0) {
        zintra_note_slot* s = zintra_kbd_note_slot(&ev, 0, e);
        if (s) {
            bool taken = s->used;
            // An auto-repeated key leaves its note sounding and reports the track it already has.
            // The track may be -1 here, hence the lower limit of 0 for the echo.
            if (taken && (ev.flags & ZINTRA_KBD_REPEAT)) {
                echo_track = std::max<int>(s->track, 0);
            } else {
                // A key pressed again without a release in between ends its old note first; once
                // the slot gets its new track below, nothing would point to the old one.
                if (taken && s->track >= 0) kbd_note_off(s->track, offset, e);
                int t = choose_live_track(e);
                s->used = 1;
                s->note = ev.note;
                s->module = ev.module;
                s->flags = ev.flags;
                s->track = int8_t(t);
                if (t >= 0) {
                    // Scales the velocity by 128ths and caps it at 128: scale 64 and velocity 100
                    // give 6400 / 128 = 50. The event holds 51, since its velocity, note and
                    // module fields are stored one higher and 0 means none. The record below takes
                    // the plain 50, because the take adds the one itself when it fills the cell.
                    int v = std::min<int>(128, int(k->velocity_scale * ev.velocity) / 128);
                    zintra_pattern_event pe{};
                    pe.note = uint8_t(ev.note + 1);
                    pe.velocity = uint8_t(v + 1);
                    pe.module = uint16_t(ev.module + 1);
                    play_kbd_on_track(t, pe, offset, e);
                    first_sound = quiet_before;
                    if (recorded) zintra_rec_note(0, 0, t, ev.note, v, ev.module, e);
                }
                echo_track = t >= 0 ? t : k->last_track;
            }
        }
    } else if (kind == 1) {
        if (on) {
            zintra_note_slot* s = zintra_kbd_note_slot(&ev, 0, e);
            if (s) {
                int v = std::min<int>(128, int(k->velocity_scale * ev.velocity) / 128);
                zintra_pattern_event pe{};
                pe.note = ZINTRA_NOTE_PITCH;
                pe.velocity = uint8_t(v + 1);
                pe.module = uint16_t(ev.module + 1);
                pe.value = uint16_t(ev.note);
                int t;
                // A pitch event for a slot that already sounds is a move, not a new note: it stays
                // on its track and gets effect 3, a glide. That effect also decides the record
                // kind below, 3 for a slide and 2 for a new pitch.
                if (s->used && s->track >= 0) {
                    t = s->track;
                    pe.effect = 0x03;
                } else {
                    t = choose_live_track(e);
                    first_sound = t >= 0 && quiet_before;
                }
                s->used = 1;
                s->note = ev.note;
                s->module = ev.module;
                s->flags = ev.flags;
                s->track = int8_t(t);
                if (t >= 0) {
                    play_kbd_on_track(t, pe, offset, e);
                    echo_track = t;
                    if (recorded)
                        zintra_rec_note(rec_stream, pe.effect ? 3 : 2, theremin ? rec_track : t, ev.note, v, ev.module, e);
                }
            }
        } else {
            zintra_note_slot* s = zintra_kbd_note_slot(&ev, 1, e);
            if (s && s->track >= 0) {
                kbd_note_off(s->track, offset, e);
                echo_track = s->track;
                if (recorded) zintra_rec_note(rec_stream, 1, theremin ? rec_track : s->track, 0, 0, 0, e);
            }
        }
    }
    zintra_kbd_event echo = ev;
    // The echo tells the user interface which live track was used, in bits 16 to 20. Bit 15 marks
    // a note that began while no live track was sounding.
    echo.flags |= uint32_t(echo_track & 31) << 16;
    if (first_sound) echo.flags |= 0x8000;
    zintra_post_ui_echo(echo, e);
}

// ------------------------------------------------------------------ ticks

void run_tick(int o, render_ctx& c, zintra_engine* e);

void update_positions(int o, zintra_engine* e) {
    bool super = zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS;
    int line = e->line.load(std::memory_order_relaxed);
    int count = std::min(e->state_count, ZINTRA_MAX_STATES);
    // positions holds indexes into play_order and ends at -1 unless it is full. The new list is
    // built in next_positions: first the patterns that still cover the line, then those that start
    // on it.
    int k = 0;
    e->next_positions[0] = -1;
    for (int i = 0; i < count; i++) {
        int idx = e->positions[i];
        if (idx < 0) break;
        // The cursor follows the last entry looked at, so that the search for starting patterns
        // goes on behind it and does not scan the whole order.
        e->next_cursor = idx;
        int s = e->play_order[idx];
        zintra_pattern* p = zintra_get_pattern(s, e);
        zintra_pattern_info& in = e->infos[s];
        if (p && line >= in.x && line < zintra_end_line(in, p)) {
            e->next_positions[k++] = idx;
            continue;
        }
        zintra_pattern_state& st = state_of(s, e);
        int si = int(&st - e->states);
        // Without supertracks the pattern's state is silenced whole and released. With them other
        // patterns may share the state, so just the notes this pattern started are ended, and a
        // pattern with the keep flag leaves even those sounding.
        if (!super) {
            zintra_notes_off(&st, 0xFFFFFFFFu, si, o, e);
            st.sounding = 0;
            st.active = 0;
        } else if (!(p && (p->flags & ZINTRA_PAT_KEEP_NOTES))) {
            zintra_notes_off(&st, in.sounding, si, o, e);
        }
        // Cleared even when the notes are kept, so a later mute or end of this pattern does not
        // cut notes it no longer owns.
        in.sounding = 0;
    }
    while (k < count) {
        int c = e->next_cursor + 1;
        if (c < 0 || c >= e->play_order_len) break;
        int x = e->infos[e->play_order[c]].x;
        if (x < line) {
            e->next_cursor = c;
            continue;
        }
        while (x == line && k < count) {
            int s = e->play_order[c];
            // A pattern the sort gave no play state (all were taken) is
            // passed over.
            if (e->infos[s].state >= 0) {
                zintra_pattern_state& st = state_of(s, e);
                // A state that another pattern keeps active is not reset, so its tracks carry on
                // into the new pattern.
                if (!st.active) zintra_reset_track_states(&st);
                st.active = 1;
                e->next_positions[k++] = c;
            }
            e->next_cursor = c;
            if (++c >= e->play_order_len) break;
            x = e->infos[e->play_order[c]].x;
        }
        break;
    }
    for (int i = 0; i < k; i++) e->positions[i] = e->next_positions[i];
    if (k < count) e->positions[k] = -1;
    // Patterns may share a state, so its track count becomes the largest among them and each track
    // is reset once per line. With 4 and then 6 tracks on one state, the first pattern resets
    // tracks 0 to 3, the second 4 and 5, and the count is 6. The mask has one bit per state, which
    // limits state indexes to 63.
    uint64_t seen = 0;
    for (int i = 0; i < k; i++) {
        int s = e->play_order[e->positions[i]];
        zintra_pattern* p = zintra_get_pattern(s, e);
        zintra_pattern_state& st = state_of(s, e);
        int si = int(&st - e->states);
        int tracks = std::min(p ? p->tracks : 0, ZINTRA_TRACKS);
        int from = (seen >> si) & 1 ? st.track_count : 0;
        if (!((seen >> si) & 1)) st.track_count = 0;
        seen |= uint64_t(1) << si;
        for (int t = from; t < tracks; t++) reset_line_track(st.tracks[t]);
        if (tracks > st.track_count) st.track_count = uint8_t(tracks);
    }
}

void play_line(int o, zintra_engine* e) {
    bool super = zintra_flags(e) & ZINTRA_OPT_SUPERTRACKS;
    int line = e->line.load(std::memory_order_relaxed);
    int count = std::min(e->state_count, ZINTRA_MAX_STATES);
    for (int i = 0; i < count; i++) {
        int idx = e->positions[i];
        if (idx < 0) break;
        int s = e->play_order[idx];
        zintra_pattern* p = zintra_get_pattern(s, e);
        if (!p) continue;
        zintra_pattern_info& in = e->infos[s];
        zintra_pattern_state& st = state_of(s, e);
        // Three things mute a pattern: its own flag, a solo on the project that it does not have,
        // or its supertrack's row. Notes it started before the mute are ended here, as its cells
        // are no longer read to end them.
        bool muted = (in.flags & ZINTRA_INFO_MUTED) || (e->solo_present && !(in.flags & ZINTRA_INFO_SOLO)) ||
                     (super && row_muted(row_of(in.y), e));
        if (muted) {
            zintra_notes_off(&st, in.sounding, int(&st - e->states), o, e);
            in.sounding = 0;
            continue;
        }
        int tracks = std::min(p->tracks, ZINTRA_TRACKS);
        for (int t = 0; t < tracks; t++) {
            zintra_pattern_event cell = *zintra_cell(p, line - in.x, t);
            zintra_handle_event(o, &cell, e->net, s, t, e);
        }
        // A cell can stop playback; patterns later in the list must then not start notes on this
        // line.
        if (!e->playing.load(std::memory_order_relaxed)) break;
    }
    // With supertracks the state index is the row. This also reaches notes left by patterns that
    // have ended but were told to keep them, which the loop above does not visit.
    if (super)
        for (int i = 0; i < count; i++)
            if (row_muted(i, e)) zintra_notes_off(&e->states[i], 0xFFFFFFFFu, i, o, e);
    // Comes after the cells because they may change tempo or speed; modules hear of it at the same
    // offset.
    zintra_send_tempo(o, e);
}

void run_tick(int o, render_ctx& c, zintra_engine* e) {
    if (e->playing.load(std::memory_order_relaxed)) {
        // A line lasts `speed` ticks. The line changes on the tick that completes it, before the
        // effects of that tick run, so new cells get their first track tick at once.
        e->tick++;
        if (e->tick >= e->speed) {
            e->tick = 0;
            int line = e->line.load(std::memory_order_relaxed);
            int next = line + 1;
            if (e->jump_pending) {
                e->jump_pending = 0;
                next = e->jump_target;
            }
            if (e->recording && e->metronome_volume) {
                int grid = std::max<int>(e->grid, 1), bar = grid * std::max<int>(e->grid2, 1);
                int m = next >= 0 ? next : next + grid * ((-next) / grid + 8);
                if (m % grid == 0) {
                    c.click_frame = o;
                    c.click_bar = m % bar == 0;
                }
            }
            int sp = e->single_pattern.load(std::memory_order_relaxed);
            // A pattern played alone loops: at its end playback returns to its first line, or
            // moves to the start of a queued pattern, which then becomes the single one. The
            // switch waits for the end so that the running pattern is heard whole.
            if (zintra_pattern* p = zintra_get_pattern(sp, e); p && next >= zintra_end_line(e->infos[sp], p)) {
                next = e->infos[sp].x;
                int q = e->queued_single.load(std::memory_order_relaxed);
                if (q >= 0 && q != sp && zintra_get_pattern(q, e)) {
                    e->single_pattern.store(q);
                    e->queued_single.store(-1, std::memory_order_relaxed);
                    next = e->infos[q].x;
                }
            }
            // At the project's end playback stops or goes back to the restart line. A recording
            // instead runs on past the end, so the take continues on new lines. The stop is tested
            // first and so applies to a recording too.
            if (next >= e->project_lines) {
                if (e->stop_at_end) {
                    zintra_pattern_event stop{};
                    stop.note = ZINTRA_NOTE_STOP;
                    zintra_handle_event(o, &stop, e->net, ZINTRA_LIVE, 0, e);
                    return;
                }
                if (!e->recording) next = e->restart_line;
            }
            line++;
            e->line.store(line, std::memory_order_relaxed);
            // The position list can only be carried forward one line at a time. For any other
            // target, active states are silenced and released, and the list is set up anew from
            // the stored line; the line must therefore be stored before zintra_set_position_state
            // runs.
            if (line != next) {
                int count = std::min(e->state_count, ZINTRA_MAX_STATES);
                for (int i = 0; i < count && e->positions[i] >= 0; i++) e->infos[e->play_order[e->positions[i]]].sounding = 0;
                for (int i = 0; i < e->state_count; i++) {
                    zintra_pattern_state& st = e->states[i];
                    if (!st.active) continue;
                    zintra_notes_off(&st, 0xFFFFFFFFu, i, o, e);
                    st.sounding = 0;
                    st.active = 0;
                }
                e->line.store(next, std::memory_order_relaxed);
                e->jump_pending = 0;
                zintra_set_position_state(0, e);
            }
            update_positions(o, e);
            play_line(o, e);
        }
        // Patterns sharing a state would otherwise advance its slides and arpeggios several times
        // in one tick. The mask lets the first pattern in the list tick the state's tracks for all
        // of them.
        uint64_t ticked = 0;
        int count = std::min(e->state_count, ZINTRA_MAX_STATES);
        for (int i = 0; i < count; i++) {
            int idx = e->positions[i];
            if (idx < 0) break;
            int s = e->play_order[idx];
            zintra_pattern_state& st = state_of(s, e);
            int si = int(&st - e->states);
            if ((ticked >> si) & 1) continue;
            ticked |= uint64_t(1) << si;
            int tracks = std::min<int>(st.track_count, ZINTRA_TRACKS);
            for (int t = 0; t < tracks; t++) zintra_track_tick(o, e->net, s, t, e);
        }
    }
    // Live tracks tick while playback is stopped too, so that effects on keyboard notes keep
    // moving.
    for (int t = 0; t < e->live_tracks && t < ZINTRA_TRACKS; t++) zintra_track_tick(o, e->net, ZINTRA_LIVE, t, e);
}

// ---------------------------------------------------------- sub-chunks

bool due(uint32_t time, uint32_t now, const render_ctx& c) {
    // Time 0 means at once. Other events wait for the latency: stamped 1000 with a latency of 200,
    // one is due at 1200. The signed difference keeps the order right when the 32-bit timer wraps,
    // as long as the times lie less than half its range apart.
    return time == 0 || int32_t((now - uint32_t(c.latency)) - time) >= 0;
}

void run_sub_chunks(int len, render_ctx& c, zintra_engine* e) {
    zintra_history& h = e->history[e->history_index.load(std::memory_order_relaxed)];
    int o = 0;
    while (o < len) {
        uint64_t tl = zintra_tick_length(e);
        // Frames up to the next tick, rounded up, with tick_acc in 1/256 frames. At 44100 Hz and
        // 130 bpm a tick is 217107 units: the first comes after 849 frames and leaves 237, so the
        // next needs just 848. Nothing is lost to rounding over time. When a tick is already
        // overdue, n is 0 and it runs at the current frame.
        int n = len - o;
        if (tl > e->tick_acc) n = int(std::min<uint64_t>(uint64_t(n), (tl - e->tick_acc + 255) / 256));
        else n = 0;
        int slot = int(int64_t(o + e->chunk_offset + n) * 64 / e->rate);
        slot = std::clamp(slot, 1, ZINTRA_HISTORY_SLOTS);
        int fill = h.fill.load(std::memory_order_relaxed);
        if (fill < slot) {
            int pos = e->line.load(std::memory_order_relaxed) * 32 + (e->tick * 32) / std::max<int>(e->speed, 1);
            for (int i = fill; i < slot; i++) h.pos[i].store(pos, std::memory_order_relaxed);
            h.fill.store(slot, std::memory_order_release);
        }
        uint32_t now = c.req->time + uint32_t(int64_t(o + e->chunk_offset) * c.tps / e->rate);
        zintra_try_move_backlogs(e);
        if (zintra_kbd_input* k = e->kbd) {
            uint32_t r = k->read.load(std::memory_order_relaxed);
            while (r != k->write.load(std::memory_order_acquire)) {
                // The event is copied out and the read index moves on after it is played, which
                // hands the place back to the writer. The first event not yet due ends the loop,
                // so events stay in order even if a later one is due.
                const zintra_kbd_event ev = k->ring[r];
                if (!due(ev.time, now, c)) break;
                play_kbd_event(ev, o, e);
                r = (r + 1) % ZINTRA_KBD_RING;
                k->read.store(r, std::memory_order_release);
            }
        }
        bool restart = false;
        if (e->event_ring) {
            tring_buf_read_lock(e->event_ring);
            uint8_t b[ZINTRA_ENGINE_EVENT_BYTES];
            // The read leaves the bytes in the ring until tring_buf_next, so an event not yet due
            // stays for a later pass. An event with a track out of range is consumed without being
            // played.
            while (tring_buf_read(e->event_ring, b, sizeof b) == sizeof b) {
                zintra_engine_event ev = zintra_engine_event_unpack(b);
                if (!due(ev.time, now, c)) break;
                if (ev.track < ZINTRA_TRACKS) {
                    reset_line_track(e->live.tracks[ev.track]);
                    zintra_handle_event(o, &ev.event, e->net, ZINTRA_LIVE, ev.track, e);
                    zintra_rec_ctl(ev.event, e);
                }
                tring_buf_next(e->event_ring, sizeof b);
                // Starting playback can change the distance to the next tick, so n is worked out
                // again from the same frame. The event is already consumed and is not handled
                // twice.
                if (ev.event.note == ZINTRA_NOTE_PLAY) {
                    restart = true;
                    break;
                }
            }
            tring_buf_read_unlock(e->event_ring);
        }
        if (restart) continue;
        // Events set aside earlier carry an offset from another block; they are delivered at frame
        // 0 of this one.
        for (int i = 0; i < e->pending_count; i++) {
            tembra_event ev = e->pending[i].event;
            ev.offset = 0;
            tembra_add_event(e->pending[i].slot, &ev, e->net);
        }
        e->pending_count = 0;
        // The tick runs after o has moved, so its events carry the frame where it falls. That can
        // be len itself, one past this block's last frame.
        o += n;
        e->tick_acc += uint32_t(n) * 256;
        if (e->tick_acc >= tl) {
            // Keeps the fraction past the tick. If a faster tempo left more than one whole tick
            // waiting, one tick runs and the other whole ones are dropped.
            e->tick_acc = tl ? uint32_t(e->tick_acc % tl) : 0;
            run_tick(o, c, e);
        }
    }
}

// -------------------------------------------------------------- output

int16_t to_int16(int s) { return int16_t(std::clamp(s * 8, -32768, 32767)); }

// Samples are 4.12 fixed point, 4096 being full scale. Type 1 gives 16-bit output, where 4096
// becomes 32768 and is clamped to 32767; other types give floats, where it becomes 1.0 and louder
// samples pass unclamped.
void write_sample(void* out, int type, size_t index, int s) {
    if (type == 1)
        static_cast<int16_t*>(out)[index] = to_int16(s);
    else
        static_cast<float*>(out)[index] = float(s) / 4096.0f;
}

// Channel ch of `channels` interleaved in out, from len samples in 4.12.
void write_samples(void* out, int type, int channels, int ch, const int16_t* buf, int len) {
    if (type == 1) {
        int16_t* o = static_cast<int16_t*>(out) + ch;
        for (int i = 0; i < len; i++) o[size_t(i) * size_t(channels)] = to_int16(buf[i]);
    } else {
        for (int i = 0; i < len; i++) write_sample(out, type, size_t(i) * channels + ch, buf[i]);
    }
}

// The clip light: every fourth sample beyond the 12-bit range.
bool clips(const int16_t* buf, int len) {
    bool over = false;
    for (int i = 0; i < len; i += 4) over |= buf[i] > 4095 || buf[i] < -4095;
    return over;
}

// Brings both output formats to a level of 0..255: half scale, 16384 or 0.5, gives 128 or 127.
int read_level(const void* out, int type, size_t index) {
    int v;
    if (type == 1) {
        v = static_cast<const int16_t*>(out)[index];
        v = v == -32768 ? 32767 : std::abs(v);
    } else {
        float f = static_cast<const float*>(out)[index] * 32767.0f;
        f = std::clamp(f, -32767.0f, 32767.0f);
        v = std::abs(int(f));
    }
    return std::min(v / 128, 255);
}

void add_click(void* out, int type, int channels, int len, const render_ctx& c, zintra_engine* e) {
    int amp = std::min(256, tembra_shared(e->net->volume).load(std::memory_order_relaxed) * e->metronome_volume / 64);
    // A click lasts 1/600 second, 80 frames at 48000 Hz, and has to fit in one chunk. One that
    // starts too late is moved forward: at frame 70 of 100 it starts at 20. A chunk shorter than
    // the click gets none.
    int length = e->rate / 600;
    if (length <= 0) return;
    int start = std::min(c.click_frame, len - length);
    if (start < 0) return;
    // The step through the 256-entry table sets the pitch: at 48000 Hz a bar click moves 14
    // entries a frame, a plain one 10 and at half the volume. Dividing by the rate keeps the pitch
    // about the same at other rates.
    int step = (c.click_bar ? 700000 : 500000) / e->rate;
    int phase = 0;
    for (int j = 0; j < length; j++) {
        int shape = ((length - j) * half_sine_table[phase & 255]) / length;
        phase += step;
        int value = amp * shape;
        if (!c.click_bar) value >>= 1;
        for (int ch = 0; ch < std::min(channels, 2); ch++) {
            size_t i = size_t(start + j) * channels + ch;
            if (type == 1) {
                int16_t* p = static_cast<int16_t*>(out);
                p[i] = int16_t(std::min(p[i] + (value / 256) * 128, 32767));
            } else {
                static_cast<float*>(out)[i] += float((value / 256) * 128) / 32768.0f;
            }
        }
    }
}

bool output_stage(int len, int fill_before, render_ctx& c, zintra_engine* e) {
    zintra_render_request* r = c.req;
    tembra_net* net = e->net;
    int64_t chunk_time = int64_t(r->time) + int64_t(e->chunk_offset) * c.tps / e->rate;
    tembra_render_setup(len, int(chunk_time), r->in, r->in_type, r->in_channels, net);
    tembra_render_net(net);
    // A recording counts as sound even when nothing is heard, so the render is not reported as
    // silent during a take.
    bool sound = e->recording != 0;
    if (!r->out) {
        // Nothing to copy (an engine rendered inside a module): whether the
        // Output heard anything.
        if (const tembra_module* o = tembra_get_live_module(0, net))
            for (int ch = 0; ch < o->in_channels && ch < 2; ch++) sound |= o->in[ch] && o->in_start[ch] < len;
        return sound;
    }
    int channels = r->out_channels;
    // The Output module's mix, or with module encoders (export) every
    // module that has one, each overwriting the buffer in slot order.  A
    // module added while the export runs has no encoder.
    uint32_t last = std::min<uint32_t>(net->slot_count, r->module_encoders ? r->module_encoder_count : 1);
    bool written = false;
    // Runs once per filled buffer, so in an export each module's file gets the click too, mixed in
    // before the encoder reads the buffer.
    auto finish = [&](void* enc) {
        if (e->recording && e->metronome_volume && c.click_frame >= 0) {
            add_click(r->out, r->out_type, channels, len, c, e);
            sound = true;
        }
        if (enc) zintra_export_write(enc, r->out, len);
    };
    for (uint32_t slot = 0; slot < last; slot++) {
        tembra_module* m = tembra_get_live_module(int(slot), net);
        void* enc = r->module_encoders ? r->module_encoders[slot] : nullptr;
        if (!m || (tembra_flags(m) & TEMBRA_MUTE) || (slot != 0 && !enc)) continue;
        bool any = false;
        for (int ch = 0; ch < channels; ch++) {
            // The Output module in slot 0 is read at its inputs, where the mix arrives; other
            // modules at their outputs. A channel the module lacks repeats channel 0, so a mono
            // source fills both sides.
            int16_t* const* bufs = slot == 0 ? m->in : m->out;
            const int32_t* starts = slot == 0 ? m->in_start : m->out_start;
            int count = slot == 0 ? m->in_channels : m->out_channels;
            int src = (ch < count && bufs[ch]) ? ch : 0;
            const int16_t* buf = bufs[src];
            if (!buf) continue;
            any = true;
            // The start is the first frame that holds signal; at len or beyond, the buffer is
            // silent for this chunk.
            if (starts[src] < len) sound = true;
            write_samples(r->out, r->out_type, channels, ch, buf, len);
            if (slot == 0 && clips(buf, len)) e->clip_hold.store(e->rate, std::memory_order_relaxed);
        }
        if (!any)  // nothing to copy: silence, not stale memory
            std::memset(r->out, 0, size_t(len) * channels * (r->out_type == 1 ? 2 : 4));
        written = true;
        finish(enc);
    }
    // A muted or absent Output leaves the buffer unwritten. It is zeroed, and the metronome is
    // still added.
    if (!written) {
        std::memset(r->out, 0, size_t(len) * channels * (r->out_type == 1 ? 2 : 4));
        finish(nullptr);
    }
    zintra_history& h = e->history[e->history_index.load(std::memory_order_relaxed)];
    int fill = h.fill.load(std::memory_order_relaxed);
    // Levels for the slots this chunk added, each sampled at one frame: at 48000 Hz slots are 750
    // frames apart. The clamp keeps the frame inside the chunk.
    for (int s = fill_before; s < fill; s++) {
        int f = int(int64_t(s - fill_before) * (int64_t(e->rate) * 256 / 64) / 256);
        f = std::clamp(f, 0, len - 1);
        int l = 0, rr = 0;
        if (sound) {
            l = read_level(r->out, r->out_type, size_t(f) * channels);
            rr = read_level(r->out, r->out_type, size_t(f) * channels + (channels > 1 ? 1 : 0));
        }
        h.level[0][s].store(uint8_t(l), std::memory_order_relaxed);
        h.level[1][s].store(uint8_t(rr), std::memory_order_relaxed);
    }
    return sound;
}

// Marks the calling thread as the render's while a render runs (renders
// nest: a MetaModule renders its inner engine inside the outer render).
thread_local int t_render_depth = 0;
// An engine rendered in the outermost render so far had work
// (zintra_has_work): the outer one does not rest either.
thread_local bool t_work_seen = false;
// Counts the depth by scope, so that leaving zintra_render by whatever path lowers it again.
// Copying is barred because a copy would lower the count twice.
struct render_thread_mark {
    render_thread_mark() { t_render_depth++; }
    ~render_thread_mark() { t_render_depth--; }
    render_thread_mark(const render_thread_mark&) = delete;
    render_thread_mark& operator=(const render_thread_mark&) = delete;
};

}  // namespace

// A thread marked real-time (the sound device's) counts as well: a network
// rendered there directly must not wait either.
bool zintra_on_render_thread() { return t_render_depth > 0 || trealtime_is_marked(); }

bool zintra_has_work(const zintra_engine* e) {
    if (!e) return false;
    if (e->playing.load(std::memory_order_relaxed) || e->recording.load(std::memory_order_relaxed)) return true;
    // Input still waiting counts as work, also when it is not yet due: an engine put to rest now
    // would not play it on time.
    if (const zintra_kbd_input* k = e->kbd;
        k && (k->read.load(std::memory_order_relaxed) != k->write.load(std::memory_order_acquire) ||
              k->backlog.count.load(std::memory_order_acquire)))
        return true;
    return (e->event_ring && tring_buf_avail(e->event_ring) > 0) ||
           e->event_backlog.count.load(std::memory_order_acquire) > 0;
}

uint64_t zintra_tick_length(const zintra_engine* e) {
    int rate = e->net ? e->net->rate : e->rate;
    // There are 24 ticks to a beat, and the result is in 1/256 frames: 44100 Hz at 125 bpm gives
    // 225792, which is 882 frames. A tempo below 1 is taken as 1 to avoid dividing by zero.
    return uint64_t(std::max(rate, 0)) * 60 * 256 / uint64_t(std::max<int>(e->bpm, 1)) / 24;
}

void zintra_send_tempo(int offset, zintra_engine* e) {
    // Modules are told on a change only, so this can be called on each line and chunk at little
    // cost. The tick length travels in two 16-bit halves; tempo and speed share one word, 125 and
    // 6 giving 0x0006007D.
    if (e->bpm == e->sent_bpm && e->speed == e->sent_speed) return;
    uint32_t tl = uint32_t(zintra_tick_length(e));
    for (uint32_t s = 0; s < e->net->slot_count; s++)
        if (tembra_is_live(&e->net->modules[s]) && (tembra_flags(&e->net->modules[s]) & TEMBRA_WANTS_TEMPO))
            zintra_send_cmd(int(s), TEMBRA_CMD_TEMPO, offset, 0, uint16_t(tl), uint16_t(tl >> 16),
                            int32_t(uint32_t(e->bpm) | uint32_t(e->speed) << 16), e);
    e->sent_bpm = e->bpm;
    e->sent_speed = e->speed;
}

int zintra_render(zintra_render_request* req, zintra_engine* e) {
    if (!req) return 0;
    // Set before the checks, so a call that returns 0 still leaves the request marked silent and
    // not resting.
    req->silent = 1;
    req->resting = 0;
    // Ready first: a load builds the network anew while the engine is not.
    if (!e || !e->ready.load(std::memory_order_acquire) || !e->net || e->rate <= 0) return 0;
    const render_thread_mark mark;
    const bool outermost = t_render_depth == 1;
    if (outermost) t_work_seen = false;
    tembra_net* net = e->net;
    int total = req->frames;
    // The clip light's hold time is counted in frames: it is set to one second's worth on a clip
    // and runs down here.
    e->clip_hold.store(std::max(0, e->clip_hold.load(std::memory_order_relaxed) - total), std::memory_order_relaxed);
    // The next history entry is emptied and stamped before the index points to it, so a reader
    // following the index does not find the old contents as if they were new.
    int hi = (e->history_index.load(std::memory_order_relaxed) + 1) % ZINTRA_HISTORY;
    e->history[hi].fill.store(0, std::memory_order_relaxed);
    e->history[hi].time.store(req->time, std::memory_order_release);
    e->history_index.store(hi, std::memory_order_release);
    tembra_render_begin(net);

    render_ctx c{};
    c.req = req;
    c.tps = ttime_ticks_per_second();
    int lat = req->out_latency + req->in_latency;
    // Turns the latency from frames into timer ticks by way of 1/16384 seconds: 960 frames at
    // 48000 Hz are 327 of these, or 19 ticks of a timer with 1000 a second.
    c.latency = int32_t(int64_t(int32_t(int64_t(lat) * 16384 / e->rate)) * c.tps / 16384);
    uint8_t* out0 = static_cast<uint8_t*>(req->out);
    const uint8_t* in0 = static_cast<const uint8_t*>(req->in);
    int out_frame_bytes = req->out_channels * (req->out_type == 1 ? 2 : 4);
    int in_frame_bytes = req->in_channels * (req->in_type == 1 ? 2 : 4);
    int step = std::max(net->max_block, 1);
    bool sound = false;
    // The network renders at most max_block frames at a time. The request's frames and buffers are
    // overwritten for each chunk and keep the last chunk's values afterwards, which is why total,
    // out0 and in0 are saved beforehand.
    for (int p = 0; p < total; p += step) {
        int len = std::min(step, total - p);
        req->frames = len;
        if (out0) req->out = out0 + size_t(p) * out_frame_bytes;
        if (in0) req->in = in0 + size_t(p) * in_frame_bytes;
        e->chunk_offset = p;
        tembra_render_end(net);
        zintra_send_tempo(0, e);
        // Cleared per chunk, or a click from the previous one would sound again.
        c.click_frame = -1;
        // Taken before the sub-chunks add slots, so the output stage knows which ones still need
        // levels.
        int fill_before = e->history[hi].fill.load(std::memory_order_relaxed);
        run_sub_chunks(len, c, e);
        if (output_stage(len, fill_before, c, e)) sound = true;
    }
    if (sound) req->silent = 0;
    // Events the render moved aside for its next block count as waiting.
    if (zintra_has_work(e) || e->pending_count > 0) t_work_seen = true;
    // Needs silence and no work in this engine or in one rendered inside the same outermost call,
    // since an inner engine with waiting input depends on the outer one to keep running.
    req->resting = !sound && !t_work_seen;
    if (outermost) t_work_seen = false;
    tembra_measure_cpu(total, net);
    return 1;
}

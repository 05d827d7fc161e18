// The engine's rings, the transport calls, the position state, the
// history lookup and the tempo map.
#include <algorithm>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_private.h"

namespace {

constexpr uint32_t k_wait_step_ms = 5;

bool has_pattern(int slot, zintra_engine* e) { return zintra_get_pattern(slot, e) != nullptr; }

// An export renders the engine on its own thread: the transport calls
// neither send it commands nor render it meanwhile (a stop from the
// interface would end the song inside the file, a render here would run
// beside the export's).
bool exporting(const zintra_engine* e) { return (zintra_flags(e) & ZINTRA_EXPORTING) != 0; }

void send_note(uint8_t note, uint16_t value, uint32_t time, zintra_engine* e) {
    zintra_engine_event ev{};
    ev.event.note = note;
    ev.event.value = value;
    ev.time = time;
    zintra_send_event(&ev, e);
}

// Waits until the player has taken the command (playing == want), or, with
// no sound thread to take it, renders a silent pass.
void wait_for_player(int want, zintra_engine* e) {
    if ((zintra_flags(e) & ZINTRA_NO_SOUND_THREAD) || zintra_call_sound_ctl(e, ZINTRA_SOUND_IS_STOPPED) == 1) {
        zintra_render_silent_pass(e);
        return;
    }
    uint32_t start = ttime_ticks(), limit = ttime_ticks_per_second() / 5;
    while (e->playing.load(std::memory_order_acquire) != want && ttime_ticks() - start < limit)
        ttime_sleep(k_wait_step_ms);
}

void restart_at(int line, int slot, zintra_engine* e) {
    zintra_stop_playing(e);
    zintra_record_stop(e, 0);
    e->line.store(line);
    zintra_sort_patterns(e);
    zintra_set_position_state(0, e);
    if (!e->playing.load()) zintra_play(slot, e);
}

// Renders a few frames on the caller's thread into a local 16-bit buffer,
// so that queued commands take effect.
void render_here(int frames, int channels, zintra_engine* e) {
    int16_t buf[16];
    zintra_render_request r{};
    r.out_type = 1;
    r.out = buf;
    r.frames = std::min(frames, 16 / channels);
    r.out_channels = channels;
    r.time = ttime_ticks();
    zintra_render(&r, e);
}

void mark_play_call(zintra_engine* e) {
    uint32_t ms = ttime_ms();
    e->play_call_time[0].store(ms);
    e->play_call_time[1].store(ms);
}

void put_tempo(zintra_tempo_entry& m, const zintra_pattern_event& ev) {
    if (ev.effect == 0x0F && ev.value < 32) {
        m.speed = uint8_t(ev.value ? ev.value : 1);
    } else if (ev.effect == 0x0F && ev.value >= 0xF000 && ev.value <= 0xF1FF) {
        // a time grid: the tempo stays
    } else if (ev.effect == 0x0F || ev.effect == 0x1F) {
        m.bpm = uint16_t(std::clamp<int>(ev.value, 1, 16000));
    }
}

// Marks the tempo changes of every audible pattern inside lines
// first .. first + count - 1 in map[0 .. count - 1].
void collect_tempo(zintra_tempo_entry* map, int first, int count, zintra_engine* e) {
    for (int s = 0; s < e->slot_count; s++) {
        zintra_pattern* p = zintra_get_pattern(s, e);
        if (!p || !p->data) continue;
        const zintra_pattern_info& in = e->infos[s];
        if ((in.flags & ZINTRA_INFO_MUTED) || (e->solo_present && !(in.flags & ZINTRA_INFO_SOLO))) continue;
        for (int l = 0; l < p->lines; l++) {
            int64_t at = int64_t(in.x) + l - first;
            if (at < 0 || at >= count) continue;
            for (int t = 0; t < p->tracks; t++) put_tempo(map[at], *zintra_cell(p, l, t));
        }
    }
}

uint64_t line_length(int rate, int bpm, int speed) {
    return uint64_t(rate) * 60 * 256 / uint64_t(bpm) / 24 * uint64_t(speed);
}

}  // namespace

// ------------------------------------------------------------------ rings

void zintra_engine_event_pack(const zintra_engine_event& ev, uint8_t* out) {
    std::memset(out, 0, ZINTRA_ENGINE_EVENT_BYTES);
    zintra_pattern_event_pack(ev.event, out);
    out[8] = ev.track;
    tbytes_put_le32(out + 12, ev.time);
}

zintra_engine_event zintra_engine_event_unpack(const uint8_t* in) {
    zintra_engine_event ev{};
    ev.event = zintra_pattern_event_unpack(in);
    ev.track = in[8];
    ev.time = tbytes_get_le32(in + 12);
    return ev;
}

void zintra_send_event(const zintra_engine_event* ev, zintra_engine* e) {
    if (!e || !ev || !e->event_ring) return;
    uint8_t b[ZINTRA_ENGINE_EVENT_BYTES];
    zintra_engine_event_pack(*ev, b);
    tring_buf_write_lock(e->event_ring);
    tring_buf_write(e->event_ring, b, sizeof b);
    tring_buf_write_unlock(e->event_ring);
}

void zintra_put_kbd_event(const zintra_kbd_event* ev, zintra_engine* e) {
    if (!e || !ev || !e->kbd) return;
    zintra_kbd_input* k = e->kbd;
    uint32_t w = k->write.load(std::memory_order_relaxed);
    uint32_t next = (w + 1) % ZINTRA_KBD_RING;
    if (next == k->read.load(std::memory_order_acquire)) return;  // full
    k->ring[w] = *ev;
    k->write.store(next, std::memory_order_release);
}

void zintra_add_tembra_event_UNSAFE(int slot, const tembra_event* ev, zintra_engine* e) {
    if (!e || !ev || !e->net || !tembra_get_module(slot, e->net)) return;
    // Made with the engine at its full size: never grown here, on the
    // sound thread; an event that finds it full is lost and counted.
    const uint32_t room = e->pending ? tmem_get_size(e->pending) / sizeof(zintra_pending_event) : 0;
    if (uint32_t(e->pending_count) >= room) {
        tembra_shared(e->net->events_lost).fetch_add(1, std::memory_order_relaxed);
        return;
    }
    e->pending[e->pending_count].slot = slot;
    e->pending[e->pending_count].event = *ev;
    e->pending_count++;
}

namespace {
void put_ui_message(const zintra_ui_message& m, zintra_engine* e) {
    if (!e->ui_ring) return;
    uint8_t b[ZINTRA_UI_MESSAGE_BYTES] = {};
    tbytes_put_le32(b, m.type);
    if (m.type == 1) {
        tbytes_put_le32(b + 4, m.status);
    } else {
        tbytes_put_le32(b + 4, m.event.note);
        b[8] = m.event.velocity;
        tbytes_put_le16(b + 10, m.event.module);
        tbytes_put_le32(b + 12, m.event.flags);
        tbytes_put_le32(b + 16, m.event.time);
    }
    tring_buf_write(e->ui_ring, b, sizeof b);
}
}  // namespace

void zintra_post_ui_status(uint32_t code, zintra_engine* e) {
    if (!e) return;
    zintra_ui_message m{};
    m.type = 1;
    m.status = code;
    put_ui_message(m, e);
}

void zintra_post_ui_echo(const zintra_kbd_event& ev, zintra_engine* e) {
    if (!e) return;
    zintra_ui_message m{};
    m.type = 0;
    m.event = ev;
    put_ui_message(m, e);
}

int zintra_read_ui_message(zintra_engine* e, zintra_ui_message* msg) {
    if (!e || !msg || !e->ui_ring) return 0;
    uint8_t b[ZINTRA_UI_MESSAGE_BYTES];
    if (tring_buf_read(e->ui_ring, b, sizeof b) != sizeof b) return 0;
    tring_buf_next(e->ui_ring, sizeof b);
    zintra_ui_message_unpack(b, msg);
    return 1;
}

void zintra_ui_message_unpack(const uint8_t* b, zintra_ui_message* msg) {
    *msg = zintra_ui_message{};
    msg->type = tbytes_get_le32(b);
    if (msg->type == 1) {
        msg->status = tbytes_get_le32(b + 4);
    } else {
        msg->event.note = tbytes_get_le32(b + 4);
        msg->event.velocity = b[8];
        msg->event.module = uint16_t(tbytes_get_le16(b + 10));
        msg->event.flags = tbytes_get_le32(b + 12);
        msg->event.time = tbytes_get_le32(b + 16);
    }
}

zintra_note_slot* zintra_kbd_note_slot(const zintra_kbd_event* ev, int mode, zintra_engine* e) {
    if (!e || !ev || !e->kbd) return nullptr;
    zintra_kbd_input* k = e->kbd;
    if (k->slot_count == 0) {
        if (mode == 1) return nullptr;
        k->slot_count = 1;
        return &k->slots[0];
    }
    bool pitch = ((ev->flags >> 8) & 3) == 1;
    bool match_module = ev->flags & ZINTRA_KBD_MATCH_MODULE;
    for (uint32_t i = 0; i < k->slot_count; i++) {
        zintra_note_slot& s = k->slots[i];
        if (!s.used || ((s.flags ^ ev->flags) & ZINTRA_KBD_SOURCE)) continue;
        if (!pitch && s.note != ev->note) continue;
        if (match_module && s.module != ev->module) continue;
        if (mode == 1) {
            s.used = 0;
            uint32_t n = 0;
            for (uint32_t j = 0; j < k->slot_count; j++)
                if (k->slots[j].used) n = j + 1;
            k->slot_count = n;
        }
        return &s;
    }
    if (mode == 1) return nullptr;
    for (uint32_t i = 0; i < ZINTRA_NOTE_SLOTS; i++)
        if (!k->slots[i].used) {
            if (i >= k->slot_count) k->slot_count = i + 1;
            return &k->slots[i];
        }
    return nullptr;
}

// -------------------------------------------------------------- transport

void zintra_play(int slot, zintra_engine* e) {
    if (!e || exporting(e)) return;
    if (!(zintra_flags(e) & ZINTRA_NO_UI)) e->play_requested.store(1);
    bool one = has_pattern(slot, e);
    if (!one) slot = -1;
    int start = one ? e->infos[slot].x : 0;
    if (e->playing.load()) {
        if (one) {
            restart_at(start, slot, e);
        } else if (e->single_pattern.load() >= 0) {
            send_note(ZINTRA_NOTE_SONG, 0, ttime_ticks(), e);
            wait_for_player(1, e);
        }
    } else {
        if (one) e->line.store(start);
        zintra_sort_patterns(e);
        zintra_set_position_state(0, e);
        e->line.store(e->line.load() - 1);
        e->project_frames = zintra_get_proj_frames(e);
        send_note(ZINTRA_NOTE_PLAY, uint16_t(slot + 1), ttime_ticks(), e);
        wait_for_player(1, e);
    }
    mark_play_call(e);
}

void zintra_play_from_line(int line, uint8_t use_line, int slot, zintra_engine* e) {
    if (!e || exporting(e)) return;
    if (has_pattern(slot, e)) {
        use_line = 1;
        line = e->infos[slot].x;
    } else {
        slot = -1;
    }
    if (e->playing.load()) {
        if (use_line) {
            if (!(zintra_flags(e) & ZINTRA_NO_UI)) e->play_requested.store(1);
            restart_at(line, slot, e);
            mark_play_call(e);
        } else {
            zintra_play(slot, e);
        }
        return;
    }
    if (use_line) e->line.store(line);
    zintra_play(slot, e);
}

int zintra_stop_playing(zintra_engine* e) {
    if (!e || exporting(e)) return 0;
    int result = 0;
    if (e->playing.load()) {
        send_note(ZINTRA_NOTE_STOP, 0, ttime_ticks(), e);
        wait_for_player(0, e);
    } else {
        zintra_call_sound_ctl(e, ZINTRA_SOUND_STOP);
        send_note(ZINTRA_NOTE_CLEAN, 0, ttime_ticks() - 2 * ttime_ticks_per_second(), e);
        render_here(8, 1, e);
        zintra_call_sound_ctl(e, ZINTRA_SOUND_PLAY);
        result = 1;
    }
    if (!(zintra_flags(e) & ZINTRA_NO_UI)) e->play_requested.store(0);
    return result;
}

int zintra_stop(zintra_engine* e) {
    if (!e || exporting(e)) return 0;
    int r = zintra_stop_playing(e);
    zintra_record_stop(e, 0);
    return r;
}

void zintra_play_toggle(zintra_engine* e) {
    if (!e || exporting(e)) return;
    if (!e->playing.load() || e->single_pattern.load() >= 0) {
        zintra_play(-1, e);
    } else {
        zintra_stop_playing(e);
        zintra_record_stop(e, 0);
    }
}

void zintra_set_line(int line, zintra_engine* e) {
    if (!e) return;
    e->line.store(line);
    zintra_sort_patterns(e);
    zintra_set_position_state(0, e);
}

void zintra_set_position(int line, int slot, zintra_engine* e) {
    if (!e || exporting(e)) return;
    if (!e->playing.load()) {
        zintra_set_line(line, e);
        return;
    }
    zintra_stop_playing(e);
    zintra_record_stop(e, 0);
    zintra_set_line(line, e);
    zintra_play(slot, e);
}

void zintra_set_position_state(int first, zintra_engine* e) {
    if (!e) return;
    e->next_cursor = -1;
    e->positions[0] = -1;
    if (e->play_order_len <= 0 || e->state_count <= 0) return;
    int line = e->line.load(), n = 0;
    for (int k = std::max(first, 0); k < e->play_order_len; k++) {
        int s = e->play_order[k];
        zintra_pattern* p = zintra_get_pattern(s, e);
        if (!p) continue;
        const zintra_pattern_info& in = e->infos[s];
        if (in.x > line) break;
        if (line < in.x + p->lines) {
            zintra_pattern_state& st = e->states[std::clamp(in.state, 0, e->state_count - 1)];
            if (!st.active) zintra_reset_track_states(&st);
            st.active = 1;
            e->positions[n++] = k;
            if (n >= e->state_count) break;
        } else {
            e->next_cursor = k;
        }
    }
    if (n < e->state_count) e->positions[n] = -1;
}

void zintra_render_silent_pass(zintra_engine* e) {
    if (!e || exporting(e)) return;
    e->flags.fetch_or(ZINTRA_SILENT_PASS);
    render_here(1, 2, e);
    e->flags.fetch_and(~uint32_t(ZINTRA_SILENT_PASS));
}

int zintra_get_timed_value(int kind, uint32_t time, zintra_engine* e) {
    if (!e) return 0;
    uint32_t tps = ttime_ticks_per_second();
    if (tps == 0) return 0;
    uint32_t window = 30 * tps;
    int best = -1;
    uint32_t best_age = 0;
    for (int i = 0; i < ZINTRA_HISTORY; i++) {
        uint32_t age = time - e->history[i].time.load(std::memory_order_acquire);
        if (age < window && (best < 0 || age < best_age)) {
            best = i;
            best_age = age;
        }
    }
    if (best < 0) {
        best = 0;
        best_age = window;
    }
    const zintra_history& h = e->history[best];
    int n = std::clamp(h.fill.load(std::memory_order_acquire), 0, ZINTRA_HISTORY_SLOTS);
    int64_t index = int64_t(uint64_t(best_age) * 64 / tps);
    index = std::min<int64_t>(index, n - 1);
    if (index < 0) index = 0;
    switch (kind) {
    case 0: return h.level[0][index].load(std::memory_order_relaxed);
    case 1: return h.level[1][index].load(std::memory_order_relaxed);
    case 2: return h.pos[index].load(std::memory_order_relaxed);
    default: return 0;
    }
}

// -------------------------------------------------------------- tempo map

int64_t zintra_build_tempo_map_range(zintra_tempo_entry* map, int64_t* line_starts, int first, int count,
                                     zintra_engine* e) {
    if (!e || !map || count <= 0) return 0;
    std::memset(static_cast<void*>(map), 0, size_t(count) * sizeof *map);
    map[0].bpm = e->bpm;
    map[0].speed = e->speed;
    collect_tempo(map, first, count, e);
    int rate = e->net ? e->net->rate : e->rate;
    int bpm = std::max<int>(e->bpm, 1), speed = e->speed;
    uint64_t len = line_length(rate, bpm, speed), sum = 0;
    for (int i = 0; i < count; i++) {
        if (map[i].bpm || map[i].speed) {
            if (map[i].bpm) bpm = map[i].bpm;
            if (map[i].speed) speed = map[i].speed;
            len = line_length(rate, bpm, speed);
        }
        if (line_starts) line_starts[i] = int64_t(sum >> 8);
        sum += len;
        map[i].bpm = uint16_t(bpm);
        map[i].speed = uint8_t(speed);
    }
    return int64_t(sum >> 8);
}

int64_t zintra_build_tempo_map(zintra_tempo_entry* map, int lines, zintra_engine* e) {
    return zintra_build_tempo_map_range(map, nullptr, 0, lines, e);
}

int32_t zintra_get_proj_lines(zintra_engine* e) {
    if (!e) return 0;
    int32_t lines = 0;
    for (int s = 0; s < e->slot_count; s++)
        if (zintra_pattern* p = zintra_get_pattern(s, e)) lines = std::max(lines, e->infos[s].x + p->lines);
    return lines;
}

int32_t zintra_get_proj_frames(zintra_engine* e) {
    int32_t lines = zintra_get_proj_lines(e);
    if (lines <= 0) return 0;
    auto* map = static_cast<zintra_tempo_entry*>(tmem_new(uint32_t(lines) * sizeof(zintra_tempo_entry), "zintra_get_proj_frames"));
    if (!map) return 0;
    int64_t frames = zintra_build_tempo_map(map, lines, e);
    tmem_free(map);
    return int32_t(std::min<int64_t>(frames, INT32_MAX));
}

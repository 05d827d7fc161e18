// The engine's rings, the transport calls, the position state, the
// history lookup and the tempo map.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_private.h"
#include "synth/project/zintra_start.h"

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
    // Gives up after a fifth of a second, about 40 sleeps of 5 ms, so a player that does not
    // answer cannot hang the caller. The callers must therefore not take the wanted state for
    // granted. Subtracting unsigned ticks stays right when the counter wraps.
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
    // The stop above may have given up waiting with the player still running; a new start is made
    // only from rest, since zintra_play() would otherwise come back here.
    if (!e->playing.load()) zintra_play(slot, e);
}

// Renders a few frames on the caller's thread into a local 16-bit buffer,
// so that queued commands take effect.
void render_here(int frames, int channels, zintra_engine* e) {
    int16_t buf[16];
    zintra_render_request r{};
    r.out_type = 1;
    r.out = buf;
    // Keeps frames times channels within the 16 samples of the buffer: at most 8 frames for two
    // channels.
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

// Each event changes only its own field, so one line can set both speed and tempo, and of two
// events for the same field the later one wins. Under the shared effect a value of 6 is a speed
// and 125 a tempo, while ZINTRA_FX_BPM with 6 means a tempo of 6. A speed of 0 becomes 1.
void put_tempo(zintra_tempo_entry& m, const zintra_pattern_event& ev) {
    if (ev.effect == ZINTRA_FX_SPEED_OR_BPM && ev.value < 32) {
        m.speed = uint8_t(ev.value ? ev.value : 1);
    } else if (ev.effect == ZINTRA_FX_SPEED_OR_BPM && ev.value >= 0xF000 && ev.value <= 0xF1FF) {
        // a time grid: the tempo stays
    } else if (ev.effect == ZINTRA_FX_SPEED_OR_BPM || ev.effect == ZINTRA_FX_BPM) {
        m.bpm = uint16_t(std::clamp<int>(ev.value, 1, 16000));
    }
}

// Must leave out the same time grid values that put_tempo() passes over, so that they do not
// become marks that change nothing.
bool is_tempo(const zintra_pattern_event& ev) {
    return ev.effect == ZINTRA_FX_BPM ||
           (ev.effect == ZINTRA_FX_SPEED_OR_BPM && !(ev.value >= 0xF000 && ev.value <= 0xF1FF));
}

// A tempo event of an audible pattern, `at` lines after the first line
// asked for.
struct tempo_mark {
    int64_t at;
    zintra_pattern_event ev;
};

// The tempo events of every audible pattern inside lines first .. first +
// count - 1, by line; at one line in the order of the patterns' slots,
// then of the tracks, as they overrule each other.
std::vector<tempo_mark> collect_tempo(int64_t first, int64_t count, zintra_engine* e) {
    std::vector<tempo_mark> marks;
    for (int s = 0; s < e->slot_count; s++) {
        zintra_pattern* p = zintra_get_pattern(s, e);
        if (!p || !p->data) continue;
        const zintra_pattern_info& in = e->infos[s];
        if ((in.flags & ZINTRA_INFO_MUTED) || (e->solo_present && !(in.flags & ZINTRA_INFO_SOLO))) continue;
        const int64_t from = std::max<int64_t>(first - in.x, 0);
        const int64_t to = std::min<int64_t>(first + count - in.x, p->lines);
        for (int64_t l = from; l < to; l++)
            for (int t = 0; t < p->tracks; t++)
                if (const zintra_pattern_event& ev = *zintra_cell(p, int(l), t); is_tempo(ev))
                    marks.push_back({in.x + l - first, ev});
    }
    // The sort has to be stable: marks of one line keep the slot and track order they were
    // collected in, and put_tempo() lets the last one win.
    std::stable_sort(marks.begin(), marks.end(), [](const tempo_mark& a, const tempo_mark& b) { return a.at < b.at; });
    return marks;
}

// a + b x c, stopping at UINT64_MAX.
uint64_t add_lines(uint64_t a, uint64_t b, uint64_t c) {
    // A capped sum stays usable: the callers shift it right by 8, after which even UINT64_MAX fits
    // an int64_t.
    uint64_t product, sum;
    if (__builtin_mul_overflow(b, c, &product) || __builtin_add_overflow(a, product, &sum)) return UINT64_MAX;
    return sum;
}

uint64_t line_length(int rate, int bpm, int speed) {
    return uint64_t(rate) * 60 * 256 / uint64_t(bpm) / 24 * uint64_t(speed);
}

}  // namespace

// ------------------------------------------------------------------ rings

void zintra_engine_event_pack(const zintra_engine_event& ev, uint8_t* out) {
    // Clearing first keeps the bytes between the track and the time at zero.
    // zintra_engine_event_unpack() reads the same offsets, so the two must change together.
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

namespace {

// Room the render's own sends leave in the controller ring for the events
// that stop or release something.
constexpr uint32_t k_ring_reserve = 16 * ZINTRA_ENGINE_EVENT_BYTES;

// Decides which events may use the room kept back in the ring and in the render thread's stash.
bool ends_sound(const zintra_engine_event& ev) {
    switch (ev.event.note) {
    case ZINTRA_NOTE_OFF:
    case ZINTRA_NOTE_ALL_OFF:
    case ZINTRA_NOTE_CLEAN:
    case ZINTRA_NOTE_STOP:
    case ZINTRA_NOTE_CLEAN_MODULE: return true;
    default: return false;
    }
}

bool key_up(const zintra_kbd_event& ev) { return !(ev.flags & ZINTRA_KBD_ON); }

void count_lost(zintra_engine* e) {
    if (e->net) tembra_count(&tembra_net::events_lost, e->net);
}

// An event in the controller ring's bytes.
struct ring_item {
    uint8_t bytes[ZINTRA_ENGINE_EVENT_BYTES];
};

// Adds an item to the backlog (its sender's thread, under the ring's
// writer lock); false when no memory is left.
template <class T>
bool backlog_push(zintra_backlog& b, const T& item) {
    const uint32_t n = b.count.load(std::memory_order_relaxed);
    void* grown = tmem_ensure_size(b.items, (n + 1) * uint32_t(sizeof(T)), (n + 16) * uint32_t(sizeof(T)));
    if (!grown) return false;
    b.items = grown;
    static_cast<T*>(b.items)[n] = item;
    // The release store makes the item visible before the new count, which
    // zintra_try_move_backlogs() reads without holding the lock.
    b.count.store(n + 1, std::memory_order_release);
    return true;
}

// Hands the oldest items to `put` while it takes them (under the ring's
// writer lock); true when none is left.
template <class T, class Put>
bool backlog_move(zintra_backlog& b, Put put) {
    // Stops at the first item that `put` refuses, so nothing overtakes an older one. With 5
    // waiting and 2 taken, the other 3 move to the front and the count becomes 3. An empty backlog
    // returns true.
    const uint32_t n = b.count.load(std::memory_order_relaxed);
    T* items = static_cast<T*>(b.items);
    uint32_t k = 0;
    while (k < n && put(items[k])) k++;
    if (k) {
        std::copy(items + k, items + n, items);
        b.count.store(n - k, std::memory_order_release);
    }
    return k == n;
}

bool kbd_write(zintra_kbd_input* k, const zintra_kbd_event& ev) {
    const uint32_t w = k->write.load(std::memory_order_relaxed);
    // One entry always stays free, because equal read and write positions mean an empty ring; it
    // holds at most ZINTRA_KBD_RING - 1 events. The event is stored before the release of the new
    // write position, so the reader never sees a half-written entry.
    const uint32_t next = (w + 1) % ZINTRA_KBD_RING;
    if (next == k->read.load(std::memory_order_acquire)) return false;
    k->ring[w] = ev;
    k->write.store(next, std::memory_order_release);
    return true;
}

bool kbd_move(zintra_kbd_input* k) {
    return backlog_move<zintra_kbd_event>(k->backlog, [&](const zintra_kbd_event& ev) { return kbd_write(k, ev); });
}

// One send of a render thread into the ring, under its writer lock: it
// keeps the ring's last room for what stops or releases something.
void render_write(zintra_engine* e, const uint8_t* bytes, bool ends) {
    // An ordinary event needs room for 17 events, itself and the 16 kept back, while one that ends
    // sound needs room only for itself.
    const uint32_t keep = ends ? 0 : k_ring_reserve;
    if (tring_buf_room(e->event_ring) < ZINTRA_ENGINE_EVENT_BYTES + keep ||
        !tring_buf_write(e->event_ring, bytes, ZINTRA_ENGINE_EVENT_BYTES))
        count_lost(e);
}

bool ring_move(zintra_engine* e) {
    return backlog_move<ring_item>(e->event_backlog, [&](const ring_item& item) {
        return tring_buf_write(e->event_ring, item.bytes, sizeof item.bytes) != 0;
    });
}

}  // namespace

// Sends an event by one of two ways. A render thread tries the lock once and otherwise stashes the
// event; any other thread waits for the lock and may grow the backlog, so only memory running out
// loses its event. Both ways keep the order in which a sender's events came.
void zintra_send_event(const zintra_engine_event* ev, zintra_engine* e) {
    if (!e || !ev || !e->event_ring) return;
    ring_item item;
    uint8_t* b = item.bytes;
    zintra_engine_event_pack(*ev, b);
    if (zintra_on_render_thread()) {
        // The render's own thread neither waits for the lock or for room nor
        // allocates: what finds the lock held waits in its own stash, in order.
        const bool ends = ends_sound(*ev);
        // Once anything is stashed, later events must go there too, even if the lock is free by
        // now, or they would overtake the stashed ones.
        if (e->render_send_count || tmutex_trylock(&e->event_ring->mutex) != 0) {
            // The last 4 places of the stash are open only to events that end sound.
            if (e->render_send_count < uint32_t(ZINTRA_RENDER_SENDS) - (ends ? 0u : 4u))
                std::memcpy(e->render_sends[e->render_send_count++], b, sizeof item.bytes);
            else
                count_lost(e);
            // Tries again at once, as the lock may be free: with a stash already waiting it was
            // not even tried above.
            zintra_try_move_backlogs(e);
            return;
        }
        render_write(e, b, ends);
        tmutex_unlock(&e->event_ring->mutex);
        return;
    }
    tring_buf_write_lock(e->event_ring);
    // The backlog has to be emptied before the new event may enter the ring. If anything is still
    // waiting, the event joins the end of the backlog instead, even if the ring gets room
    // meanwhile.
    if (!ring_move(e) || !tring_buf_write(e->event_ring, b, sizeof item.bytes)) {
        if (!backlog_push(e->event_backlog, item)) count_lost(e);
    }
    tring_buf_write_unlock(e->event_ring);
}

void zintra_put_kbd_event(const zintra_kbd_event* ev, zintra_engine* e) {
    if (!e || !ev || !e->kbd) return;
    zintra_kbd_input* k = e->kbd;
    tmutex_lock(&k->writer);
    if (!kbd_move(k) || !kbd_write(k, *ev)) {
        // Behind what waits, or no room: a key-up waits its turn, a key-down
        // would sound late and is dropped.
        if (!key_up(*ev) || !backlog_push(k->backlog, *ev)) count_lost(e);
    }
    tmutex_unlock(&k->writer);
}

// Uses only trylock and never allocates, so the render thread can call it. The counts read outside
// the locks are just hints that there is something to do; if a lock is held, everything stays
// where it is until the next call.
void zintra_try_move_backlogs(zintra_engine* e) {
    if (zintra_kbd_input* k = e->kbd; k && k->backlog.count.load(std::memory_order_acquire)) {
        if (tmutex_trylock(&k->writer) == 0) {
            kbd_move(k);
            tmutex_unlock(&k->writer);
        }
    }
    if (e->event_ring && (e->render_send_count || e->event_backlog.count.load(std::memory_order_acquire))) {
        if (tmutex_trylock(&e->event_ring->mutex) == 0) {
            ring_move(e);
            // The render thread's own stash, after what waited before it.
            for (uint32_t i = 0; i < e->render_send_count; i++) {
                zintra_engine_event ev = zintra_engine_event_unpack(e->render_sends[i]);
                render_write(e, e->render_sends[i], ends_sound(ev));
            }
            // The whole stash is let go, including events that found no room, since render_write()
            // has already counted those as lost.
            e->render_send_count = 0;
            tmutex_unlock(&e->event_ring->mutex);
        }
    }
}

// Reports losses once per run instead of on every step. Each counter is compared with its last
// reading; the first growth writes a message, and further growth stays silent until the counter
// has rested for k_quiet_ms. Returns 1 when `line` holds something to show. The differences are
// unsigned, so counters and times may wrap.
int zintra_loss_watch_step(zintra_loss_watch* w, const tembra_net* net, uint32_t now_ms, char* line, int size) {
    if (!w || !net || !line || size <= 0) return 0;
    // Another network starts with nothing seen, so losses it has already counted are reported as
    // new in this step.
    if (w->net != net) *w = zintra_loss_watch{net, {0, 0}, {0, 0}, {0, 0}};
    static constexpr uint32_t k_quiet_ms = 1000;
    static constexpr const char* k_what[2] = {
        "%u events dropped: the event queues were full (note-offs kept)",
        "%u module blocks silent: a module's own lock was held (its events wait)",
    };
    const uint32_t now[2] = {std::atomic_ref<const uint32_t>(net->events_lost).load(std::memory_order_relaxed),
                             std::atomic_ref<const uint32_t>(net->skipped_renders).load(std::memory_order_relaxed)};
    int told = 0, at = std::snprintf(line, size_t(size), "SOUND:");
    for (int i = 0; i < 2; i++) {
        const uint32_t moved = now[i] - w->seen[i];
        w->seen[i] = now[i];
        if (!moved) {
            // Rest is measured from the last growth, not from the message. After losses at 0 and
            // 800 ms, a step at 1500 ms keeps the run open and one at 1800 ms ends it; only then
            // can the next loss be reported.
            if (w->in_run[i] && now_ms - w->last_ms[i] >= k_quiet_ms) w->in_run[i] = 0;
            continue;
        }
        w->last_ms[i] = now_ms;
        if (w->in_run[i]) continue;
        w->in_run[i] = 1;
        // snprintf() returns the length it wanted, so `at` can pass `size` when the text is cut;
        // the test keeps later writes inside the buffer.
        if (at >= 0 && at < size) at += std::snprintf(line + at, size_t(size - at), told ? "; " : " ");
        if (at >= 0 && at < size) at += std::snprintf(line + at, size_t(size - at), k_what[i], moved);
        told = 1;
    }
    if (told && at >= 0 && at < size) std::snprintf(line + at, size_t(size - at), "\n");
    return told;
}

void zintra_add_tembra_event_UNSAFE(int slot, const tembra_event* ev, zintra_engine* e) {
    if (!e || !ev || !e->net || !tembra_get_module(slot, e->net)) return;
    // Made with the engine at its full size: never grown here, on the
    // sound thread.  An event that finds it full is lost and counted, except
    // a note-off (as in the network's own queues): it takes the place of the
    // newest waiting event that ends no note (of its module, else of
    // another), or else turns its module's newest note-off into a release of
    // all its notes, or else folds two note-offs of another module into one.
    zintra_pending_event* q = e->pending;
    // The capacity comes from the size of the allocated block itself; a missing queue has room 0
    // and falls through to the loss count.
    const int32_t room = q ? int32_t(tmem_get_size(q) / sizeof(zintra_pending_event)) : 0;
    auto append = [&] {
        q[e->pending_count].slot = slot;
        q[e->pending_count].event = *ev;
        e->pending_count++;
    };
    auto take = [&](int32_t i) {
        std::memmove(q + i, q + i + 1, size_t(e->pending_count - i - 1) * sizeof *q);
        e->pending_count--;
    };
    auto fold = [&](int32_t i) {
        q[i].event.command = TEMBRA_CMD_ALL_NOTES_OFF;
        q[i].event.id = 0;
    };
    if (e->pending_count < room) {
        append();
        return;
    }
    // One loss is counted whichever event gives way, since every path below drops or merges one.
    tembra_count(&tembra_net::events_lost, e->net);
    if (!tembra_ends_notes(ev->command) || !q) return;
    int32_t own_other = -1, any_other = -1, own_end = -1;
    // Runs from the newest event to the oldest, so the first hit of each kind is the newest one.
    for (int32_t i = e->pending_count; i-- > 0;) {
        const bool ends = tembra_ends_notes(q[i].event.command);
        if (!ends && q[i].slot == slot && own_other < 0) own_other = i;
        if (!ends && any_other < 0) any_other = i;
        if (ends && q[i].slot == slot && own_end < 0) own_end = i;
    }
    if (own_other >= 0 || any_other >= 0) {
        take(own_other >= 0 ? own_other : any_other);
        append();
    } else if (own_end >= 0) {
        // The new event is not appended here: the release of all notes that its module's waiting
        // note-off becomes covers it too.
        fold(own_end);
    } else {
        // Reached only when every waiting event ends notes and none belongs to this module. No
        // note can start between two such events of one module, so the older can stand for both
        // and the newer gives its place to the new event. If no module has two, the new event is
        // lost.
        for (int32_t i = e->pending_count; i-- > 0;)
            for (int32_t j = i; j-- > 0;)
                if (q[j].slot == q[i].slot) {
                    fold(j);
                    take(i);
                    append();
                    return;
                }
    }
}

namespace {
// The first four bytes tell the type, and the rest depends on it: type 1 carries a status code,
// any other a keyboard event. zintra_ui_message_unpack() must use the same offsets.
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
    // The message leaves the ring only after it was read whole; a short read returns earlier
    // without moving on.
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

// Finds the slot that belongs to a key event. Mode 1 is for letting go: it frees the matching slot
// and returns it, or null when there is none. Other modes return the matching slot or else a free
// one, null when all are taken. A free slot is not marked used here, so until the caller does that
// the next call can hand it out again.
zintra_note_slot* zintra_kbd_note_slot(const zintra_kbd_event* ev, int mode, zintra_engine* e) {
    if (!e || !ev || !e->kbd) return nullptr;
    zintra_kbd_input* k = e->kbd;
    if (k->slot_count == 0) {
        if (mode == 1) return nullptr;
        k->slot_count = 1;
        return &k->slots[0];
    }
    // For this kind of event the note is not compared, so the first used slot of the same source,
    // and of the same module if asked, matches.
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
            // slot_count is one past the highest used slot, which keeps the searches short. With
            // slots 0 and 3 in use, freeing slot 3 brings it from 4 down to 1. The freed slot's
            // other fields stay readable for the caller.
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
    // A slot without a pattern means the whole song.
    if (!one) slot = -1;
    int start = one ? e->infos[slot].x : 0;
    if (e->playing.load()) {
        // While playing, a pattern restarts the play at its own first line, and a request for the
        // song only switches a play of a single pattern over to it. If the song is playing already
        // it just goes on.
        if (one) {
            restart_at(start, slot, e);
        } else if (e->single_pattern.load() >= 0) {
            send_note(ZINTRA_NOTE_SONG, 0, ttime_ticks(), e);
            wait_for_player(1, e);
        }
    } else {
        // From rest: what this play changes goes back when it stops.
        zintra_start_state_settle(e);
        zintra_start_state_take(e);
        if (one) e->line.store(start);
        // The song from its start: every module starts afresh, as after a
        // load of the project's file, so that it sounds as its export does.
        const bool from_start = !one && e->line.load() == 0;
        zintra_sort_patterns(e);
        zintra_set_position_state(0, e);
        // Set back only after the position state was worked out, which needs the real line.
        e->line.store(e->line.load() - 1);
        e->project_frames = zintra_get_proj_frames(e);
        const uint32_t now = ttime_ticks();
        // Sent ahead of the play command with the same time, so the modules are cleared before the
        // song begins.
        if (from_start) send_note(ZINTRA_NOTE_CLEAN, 0, now, e);
        // The value is the slot plus 1, which leaves 0 for the whole song: slot 3 is sent as 4,
        // and -1 as 0.
        send_note(ZINTRA_NOTE_PLAY, uint16_t(slot + 1), now, e);
        wait_for_player(1, e);
    }
    mark_play_call(e);
}

void zintra_play_from_line(int line, uint8_t use_line, int slot, zintra_engine* e) {
    if (!e || exporting(e)) return;
    // A real pattern overrules the caller's line with its own start. Otherwise `use_line` of 0
    // means going on from the present line.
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

// Returns 1 only when the transport was at rest already. Such a second stop clears what still
// sounds; the first one just ends the play.
int zintra_stop_playing(zintra_engine* e) {
    if (!e || exporting(e)) return 0;
    int result = 0;
    if (e->playing.load()) {
        send_note(ZINTRA_NOTE_STOP, 0, ttime_ticks(), e);
        wait_for_player(0, e);
    } else {
        // The sound is held from here until the PLAY call so that the short render below does not
        // run beside the sound thread's. The two calls must stay paired, as a nested engine takes
        // a mutex in the first and releases it in the second.
        zintra_call_sound_ctl(e, ZINTRA_SOUND_STOP);
        // The event is dated two seconds back so that it counts as due in the very next render.
        send_note(ZINTRA_NOTE_CLEAN, 0, ttime_ticks() - 2 * ttime_ticks_per_second(), e);
        render_here(8, 1, e);
        zintra_call_sound_ctl(e, ZINTRA_SOUND_PLAY);
        result = 1;
    }
    // If the wait above ran out with the player still running, the state is kept, since it is put
    // back only at rest.
    zintra_start_state_settle(e);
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
    // A single pattern playing does not count as the song playing, so the toggle then changes over
    // to the song instead of stopping.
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
    // The player has to stop before the line is set, or it would go on moving the line; recording
    // ends as well.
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
        if (in.state < 0) {
            // Given no play state: not played.
        } else if (line < zintra_end_line(in, p)) {
            zintra_pattern_state& st = e->states[std::clamp(in.state, 0, e->state_count - 1)];
            // Only a state that was not active is reset; one already playing keeps its tracks as
            // they are.
            if (!st.active) zintra_reset_track_states(&st);
            st.active = 1;
            e->positions[n++] = k;
            if (n >= e->state_count) break;
        } else {
            // Ends up as the last pattern passed over because it is already finished, or -1 if
            // there was none.
            e->next_cursor = k;
        }
    }
    if (n < e->state_count) e->positions[n] = -1;
}

void zintra_render_silent_pass(zintra_engine* e) {
    if (!e || exporting(e)) return;
    // The flag is up only for this one frame, so later renders sound as usual.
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
        // Ages are unsigned: an entry dated after `time` wraps to a huge age and falls outside the
        // 30 second window, unless it is ahead by nearly the whole range of the counter.
        uint32_t age = time - e->history[i].time.load(std::memory_order_acquire);
        if (age < window && (best < 0 || age < best_age)) {
            best = i;
            best_age = age;
        }
    }
    // With no entry recent enough, entry 0 is read at its last filled value: 30 seconds would be
    // index 1920, which is then limited to the fill.
    if (best < 0) {
        best = 0;
        best_age = window;
    }
    const zintra_history& h = e->history[best];
    int n = std::clamp(h.fill.load(std::memory_order_acquire), 0, ZINTRA_HISTORY_SLOTS);
    // An entry holds 64 values per second, so an age of half a second reads index 32. An empty
    // entry gives -1 below and is read at index 0.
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

std::vector<zintra_tempo_run> zintra_tempo_runs(int64_t first, int64_t count, zintra_engine* e) {
    // Splits the lines into stretches of constant tempo, so a long song costs one step per tempo
    // change and not one per line. Run lines count from `first`, and tempo events before `first`
    // are not looked at.
    std::vector<zintra_tempo_run> runs;
    if (!e || count <= 0) return runs;
    const std::vector<tempo_mark> marks = collect_tempo(first, count, e);
    const int rate = e->net ? e->net->rate : e->rate;
    int bpm = std::max<int>(e->bpm, 1), speed = e->speed;
    size_t k = 0;
    // Line 0 starts at the project's tempo; every later line where a
    // pattern sets one starts a run.
    zintra_tempo_entry m{e->bpm, e->speed};
    for (int64_t line = 0;;) {
        for (; k < marks.size() && marks[k].at == line; k++) put_tempo(m, marks[k].ev);
        // A field left at 0 was not set on this line, so the previous value stays in force.
        if (m.bpm) bpm = m.bpm;
        if (m.speed) speed = m.speed;
        const uint64_t len = line_length(rate, bpm, speed);
        // An event that repeats the tempo in force starts no new run.
        if (runs.empty() || runs.back().len != len || runs.back().bpm != bpm || runs.back().speed != speed) {
            // A run starts where the one before it ends: after 64 lines of length 1354752 the next
            // begins at 86704128, which is 338688 frames.
            const uint64_t at =
                runs.empty() ? 0 : add_lines(runs.back().at, uint64_t(line - runs.back().line), runs.back().len);
            runs.push_back({line, at, len, uint16_t(bpm), uint8_t(speed)});
        }
        if (k == marks.size()) break;
        // Every mark of the present line is used up and the marks are sorted, so this always moves
        // forward and the loop ends.
        line = marks[k].at;
        m = zintra_tempo_entry{};
    }
    return runs;
}

int64_t zintra_tempo_runs_frames(const std::vector<zintra_tempo_run>& runs, int64_t line) {
    if (runs.empty() || line <= 0) return 0;
    auto after = std::upper_bound(runs.begin(), runs.end(), line,
                                  [](int64_t l, const zintra_tempo_run& r) { return l < r.line; });
    const zintra_tempo_run& r = after[-1];
    // The shift comes after the sum, so fractions of a frame add up over the lines instead of
    // being lost on each.
    return int64_t(add_lines(r.at, uint64_t(line - r.line), r.len) >> 8);
}

// Fills one tempo, and if asked one starting frame, for each line; both arrays need `count`
// entries. Starts are counted from line `first`, which is frame 0. Returns the frames of the whole
// range.
int64_t zintra_build_tempo_map_range(zintra_tempo_entry* map, int64_t* line_starts, int first, int count,
                                     zintra_engine* e) {
    if (!e || !map || count <= 0) return 0;
    const std::vector<zintra_tempo_run> runs = zintra_tempo_runs(first, count, e);
    // Lines and runs both rise, so one pass that never steps back is enough.
    size_t r = 0;
    for (int i = 0; i < count; i++) {
        while (r + 1 < runs.size() && runs[r + 1].line <= i) r++;
        map[i] = {runs[r].bpm, runs[r].speed};
        if (line_starts) line_starts[i] = int64_t(add_lines(runs[r].at, uint64_t(i - runs[r].line), runs[r].len) >> 8);
    }
    return zintra_tempo_runs_frames(runs, count);
}

int64_t zintra_build_tempo_map(zintra_tempo_entry* map, int lines, zintra_engine* e) {
    return zintra_build_tempo_map_range(map, nullptr, 0, lines, e);
}

int32_t zintra_get_proj_lines(zintra_engine* e) {
    // Worked out once per change of the patterns, not on every call.
    return e ? zintra_song_lines(zintra_get_pattern_extent(e).max_x) : 0;
}

int64_t zintra_get_proj_frames_uncapped(zintra_engine* e) {
    const int32_t lines = zintra_get_proj_lines(e);
    return lines > 0 ? zintra_tempo_runs_frames(zintra_tempo_runs(0, lines, e), lines) : 0;
}

int32_t zintra_get_proj_frames(zintra_engine* e) {
    // Caps the length instead of letting it turn negative; at a rate of 44100 the limit is about
    // 13.5 hours.
    return int32_t(std::min<int64_t>(zintra_get_proj_frames_uncapped(e), INT32_MAX));
}

// Recording: the record writers, the record thread and the stop that turns
// a take into new patterns.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra_private.h"
#include "synth/project/zintra_record.h"
#include "synth/project/zintra_undo.h"

namespace {

struct stream_info {
    const char* name;
    uint8_t bg[3];
};
constexpr stream_info k_streams[ZINTRA_REC_STREAMS] = {
    {"Keys", {255, 128, 128}},     {"Theremin", {128, 255, 128}},  {"Ctls", {128, 128, 255}},
    {"Sound2Ctl", {255, 255, 255}}, {"Ctl2Note", {255, 194, 187}}, {"Pitch Detector", {255, 128, 64}},
};

bool config_on(const char* key) { return tconfig_get_str_value(key, nullptr, nullptr) != nullptr; }

// The event buffer of one stream's new pattern.  Its size is what the
// writers booked for the stream (tracks and lines, within a pattern's
// limits), plus the one line a quantised record may move past the last:
// a record beyond that has no cell, so a damaged stream cannot make the
// take allocate more than its patterns can hold.
struct take_stream {
    bool on = false;
    int tracks = 0, lines = 0, first = 0, used = 1;
    int max_lines = 0;
    std::vector<zintra_pattern_event> ev;
    zintra_pattern_event& at(int track, int row) { return ev[size_t(row) * size_t(tracks) + size_t(track)]; }
    bool grow(int rows) {
        if (rows > max_lines) return false;
        if (rows > lines) {
            ev.resize(size_t(rows) * size_t(tracks));
            lines = rows;
        }
        return true;
    }
};

// The stream's new pattern, extended back to the grid (8 x time grid)
// unless `rec_no_pat_extend` is set; none without lines or tracks.
void new_stream_pattern(int stream, take_stream& b, zintra_engine* e) {
    zintra_rec_stream& s = e->rec.streams[stream];
    if (s.lines <= 0 || s.tracks < 1) return;
    if (!config_on("rec_no_pat_extend")) {
        int G = 8 * std::max<int>(e->grid, 1);
        int64_t first = s.first_line;
        if (first < 0) first += int64_t(G) * ((-first) / G + 1);
        int b0 = int(first % G);
        if (b0 > 0) {
            s.first_line -= b0;
            s.lines += b0;
        }
    }
    if (s.lines > ZINTRA_MAX_LINES) {
        tlog_printf("%s: %d lines are more than a pattern holds.\n", k_streams[stream].name, s.lines);
        return;
    }
    b.tracks = std::min(s.tracks, ZINTRA_TRACKS);
    b.first = s.first_line;
    b.lines = 0;
    b.max_lines = std::min(s.lines + 1, ZINTRA_MAX_LINES);
    // Room for every line the stream may take, allocated once.
    try {
        b.ev.reserve(size_t(b.max_lines) * size_t(b.tracks));
    } catch (const std::bad_alloc&) {
        tlog_printf("%s: can't allocate %d tracks x %d lines.\n", k_streams[stream].name, b.tracks, b.max_lines);
        return;
    }
    if (!b.grow(s.lines)) return;
    b.on = true;
    tlog_printf("%s: %d tracks; %d lines.\n", k_streams[stream].name, b.tracks, b.lines);
}

void clear_cell(zintra_pattern_event& c) {
    c.note = 0;
    c.module = 0;
    c.ctl = 0;
    c.effect = 0;
    c.value = 0;
}
uint16_t ctl_word(const zintra_pattern_event& c) { return uint16_t(c.ctl << 8 | c.effect); }
void set_ctl_word(zintra_pattern_event& c, uint16_t w) {
    c.ctl = uint8_t(w >> 8);
    c.effect = uint8_t(w);
}
uint8_t velocity_field(int v) { return v >= 128 ? 0 : uint8_t(v + 1); }

// One record read back; false at the end of the data.
struct record {
    uint32_t delta;
    int stream, kind;
    uint32_t a, track, module;  // note/pitch or controller, track, module
    int velocity;
    uint32_t value;
};

bool read_record(int fd, record* r) {
    int n = 0;
    r->delta = tfs_read_varint(&n, fd);
    if (n <= 0) return false;
    int kb = tfs_getc(fd);
    if (kb < 0) return false;
    r->stream = kb >> 3;
    r->kind = kb & 7;
    auto var = [&](uint32_t* v) {
        *v = tfs_read_varint(&n, fd);
        return n > 0;
    };
    auto byte = [&](int* v) { return (*v = tfs_getc(fd)) >= 0; };
    switch (r->kind) {
    case ZINTRA_REC_NOTE_ON: {
        int note = 0;
        return byte(&note) && byte(&r->velocity) && var(&r->module) && var(&r->track) && ((r->a = uint32_t(note)), true);
    }
    case ZINTRA_REC_NOTE_OFF: return var(&r->track);
    case ZINTRA_REC_PITCH_ON:
    case ZINTRA_REC_PITCH_SLIDE: return var(&r->a) && byte(&r->velocity) && var(&r->module) && var(&r->track);
    case ZINTRA_REC_CTL: return var(&r->a) && var(&r->value) && var(&r->module);
    default: return true;
    }
}

void place(const record& r, int stream, int32_t t, take_stream& b, const zintra_recorder& rec) {
    int line = t >> 5, f = t & 31;
    int64_t i = int64_t(line) - b.first;
    bool note_q = rec.note_q, ctl_q = rec.ctl_q;
    // Records of tracks beyond the stream's columns (a key held before the
    // take was released during it) have no cell.
    bool in_track = r.kind == ZINTRA_REC_CTL || r.track < uint32_t(b.tracks);
    switch (r.kind) {
    case ZINTRA_REC_NOTE_ON: {
        if (note_q && f >= 16) i++;
        if (!in_track || i < 0 || !b.grow(int(std::min<int64_t>(i + 1, INT32_MAX)))) return;
        zintra_pattern_event& c = b.at(int(r.track), int(i));
        c = zintra_pattern_event{};
        c.note = uint8_t(r.a + 1);
        c.velocity = velocity_field(r.velocity);
        c.module = uint16_t(r.module + 1);
        if (!note_q && f > 0) c.effect = uint8_t(0x40 + f);
        b.used = std::max(b.used, int(r.track) + 1);
        return;
    }
    case ZINTRA_REC_NOTE_OFF: {
        if (!in_track || i < 0 || i >= b.lines) return;
        zintra_pattern_event& c = b.at(int(r.track), int(i));
        if (!c.note) {
            c.note = ZINTRA_NOTE_OFF;
            set_ctl_word(c, !note_q && f > 0 ? uint16_t(0x40 + f) : 0);
            c.value = 0;
        } else if (i + 1 < b.lines) {
            zintra_pattern_event& below = b.at(int(r.track), int(i + 1));
            below.note = ZINTRA_NOTE_OFF;
            set_ctl_word(below, 0);
            below.value = 0;
        }
        b.used = std::max(b.used, int(r.track) + 1);
        return;
    }
    case ZINTRA_REC_PITCH_ON:
    case ZINTRA_REC_PITCH_SLIDE: {
        if (!in_track || i < 0 || i >= b.lines) return;
        zintra_pattern_event& c = b.at(int(r.track), int(i));
        if (r.kind == ZINTRA_REC_PITCH_ON)
            set_ctl_word(c, 0);
        else if (!c.note || c.effect)
            set_ctl_word(c, 3);
        c.velocity = velocity_field(r.velocity);
        c.module = uint16_t(r.module + 1);
        c.note = ZINTRA_NOTE_PITCH;
        c.value = uint16_t(r.a);
        // Whole semitones become plain notes; the theremin keeps its pitch.
        if (stream != ZINTRA_REC_THEREMIN && (r.a & 255) == 0) {
            c.note = uint8_t(((30720 - int32_t(r.a)) / 256 + 1) & 127);
            c.value = c.effect == 3 ? 256 : 0;
        }
        b.used = std::max(b.used, int(r.track) + 1);
        return;
    }
    case ZINTRA_REC_CTL: {
        if (ctl_q && f >= 16) i++;
        if (i < 0 || !b.grow(int(std::min<int64_t>(i + 1, INT32_MAX)))) return;
        uint16_t word = uint16_t((r.a + 1) << 8);
        if (!ctl_q && f > 0) word = uint16_t(word + 0x40 + f);
        uint16_t module = uint16_t(r.module + 1);
        int col = -1;
        for (int k = 0; k < b.tracks && col < 0; k++) {
            const zintra_pattern_event& c = b.at(k, int(i));
            bool empty = !c.module && !ctl_word(c);
            bool same = c.module == module && (ctl_q ? c.ctl == uint8_t(r.a + 1) : ctl_word(c) == word);
            if (empty || same) col = k;
        }
        if (col < 0) col = int(int64_t(pseudo_random_global() & 1023) * (b.tracks - 1) / 1023);
        zintra_pattern_event& c = b.at(col, int(i));
        set_ctl_word(c, word);
        c.module = module;
        c.value = uint16_t(std::min<uint32_t>(r.value, 0xFFFF));
        b.used = std::max(b.used, col + 1);
        return;
    }
    default: return;
    }
}

// Only the first n columns of every row.
void trim(take_stream& b, int n) {
    for (int row = 0; row < b.lines; row++)
        for (int t = 0; t < n; t++) b.ev[size_t(row) * n + t] = b.at(t, row);
    b.tracks = n;
    b.ev.resize(size_t(b.lines) * size_t(n));
    b.ev.shrink_to_fit();
}

// Clears the glides to the note that already sounds in the column.
void drop_redundant_slides(take_stream& b) {
    for (int t = 0; t < b.tracks; t++) {
        bool run = false;
        zintra_pattern_event kept{};
        for (int row = 0; row < b.lines; row++) {
            zintra_pattern_event& c = b.at(t, row);
            if (!c.note || c.note >= 128) {
                run = false;
                continue;
            }
            if (run && c.note == kept.note && c.module == kept.module && c.effect == 3) {
                clear_cell(c);
                continue;
            }
            kept = c;
            run = true;
        }
    }
}

// "%s", "%s: %X.%s" or "%s: %X.%s.%s" after the stream, the module and the
// controller when all cells name the same ones.
std::string pattern_name(int stream, const take_stream& b, zintra_engine* e) {
    std::string name = k_streams[stream].name;
    int module = -1, ctl = -1;
    bool one_module = true, one_ctl = true;
    for (const zintra_pattern_event& c : b.ev) {
        if (c.module) {
            if (module < 0) module = c.module - 1;
            one_module = one_module && module == c.module - 1;
        }
        if (c.ctl) {
            if (ctl < 0) ctl = c.ctl - 1;
            one_ctl = one_ctl && ctl == c.ctl - 1;
        }
    }
    tembra_module* m = (one_module && module >= 0) ? tembra_get_module(module, e->net) : nullptr;
    if (!m) return name;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s: %X.%s", name.c_str(), unsigned(module), m->name);
    if (one_ctl && ctl >= 0 && uint32_t(ctl) < m->ctl_count && m->ctls[ctl].name)
        std::snprintf(buf, sizeof buf, "%s: %X.%s.%s", name.c_str(), unsigned(module), m->name, m->ctls[ctl].name);
    return buf;
}

bool sounds(uint8_t note) { return (note >= 1 && note < 128) || note == ZINTRA_NOTE_PITCH; }

bool empty_row(take_stream& b, int row) {
    for (int t = 0; t < b.tracks; t++) {
        const zintra_pattern_event& c = b.at(t, row);
        if (c.note || c.velocity || c.module || c.effect || c.ctl || c.value) return false;
    }
    return true;
}

// A take that was cut short lost the ends of the notes still sounding at
// the cut (row `cut` of the stream).  Each such note ends on the cut's row,
// or on the row after the note when the note lies there or later (moved by
// quantising), one row past the booked ones at most; a note with no row
// left after it becomes the end itself.  The pattern then ends after its
// last event, but not before the cut.
void end_at_cut(take_stream& b, int64_t cut) {
    b.max_lines = std::min(b.max_lines + 1, ZINTRA_MAX_LINES);
    for (int t = 0; t < b.tracks; t++) {
        int last = -1;
        for (int row = 0; row < b.lines; row++) {
            uint8_t note = b.at(t, row).note;
            if (note == ZINTRA_NOTE_OFF)
                last = -1;
            else if (sounds(note))
                last = row;
        }
        if (last < 0) continue;
        int64_t row = std::max<int64_t>(cut, last + 1);
        if (row >= b.max_lines || !b.grow(int(row) + 1)) row = last;
        zintra_pattern_event& c = b.at(t, int(row));
        c = zintra_pattern_event{};
        c.note = ZINTRA_NOTE_OFF;
    }
    int end = int(std::clamp<int64_t>(cut + 1, 1, b.lines));
    for (int row = b.lines - 1; row >= end; row--)
        if (!empty_row(b, row)) {
            end = row + 1;
            break;
        }
    b.lines = end;
    b.ev.resize(size_t(end) * size_t(b.tracks));
}

// Milliseconds from the song's start to `line`, by the tempo the patterns
// set (lines past a pattern's limit at the average tempo before them).
uint32_t line_ms(int32_t line, zintra_engine* e) {
    int rate = e->net ? e->net->rate : e->rate;
    if (line <= 0 || rate <= 0) return 0;
    int count = std::min(line, ZINTRA_MAX_LINES);
    double frames = double(zintra_tempo_runs_frames(zintra_tempo_runs(0, count, e), count)) * line / count;
    return uint32_t(std::min(frames * 1000 / rate, double(UINT32_MAX)));
}

}  // namespace

const char* zintra_rec_stream_name(int stream) {
    return stream >= 0 && stream < ZINTRA_REC_STREAMS ? k_streams[stream].name : "?";
}

// ------------------------------------------------------------- writers

int zintra_rec_has_room(zintra_engine* e) {
    return e && e->record_ring && tring_buf_avail(e->record_ring) <= ZINTRA_REC_MAX_WAITING;
}

void zintra_rec_write_byte(uint8_t byte, zintra_engine* e) { tring_buf_write(e->record_ring, &byte, 1); }

void zintra_rec_write_varint(uint32_t value, zintra_engine* e) {
    uint8_t buf[8];
    int n = varint_encode(buf, value);
    tring_buf_write(e->record_ring, buf, uint32_t(n));
}

void zintra_rec_write_header(int stream, int32_t time, uint32_t flags, zintra_engine* e) {
    if (stream < 0 || stream >= ZINTRA_REC_STREAMS) return;
    int32_t line = e->line.load(std::memory_order_relaxed);
    int32_t t = (flags & 1) ? line * 32 + e->tick * 32 / std::max<int>(e->speed, 1) : time;
    zintra_recorder& r = e->rec;
    if (r.first) {
        r.first = 0;
        r.first_time = r.last_time = t;
    }
    zintra_rec_stream& s = r.streams[stream];
    if (!s.used) {
        s.used = 1;
        s.first_line = line;
        if (stream == ZINTRA_REC_CTLS || stream == ZINTRA_REC_SOUND2CTL) s.tracks = ZINTRA_TRACKS;
    }
    s.lines = std::max(s.lines, line - s.first_line + 1);
    zintra_rec_write_varint(uint32_t(t) - uint32_t(r.last_time), e);
    r.last_time = t;
}

void zintra_rec_use_tracks(int stream, int tracks, zintra_engine* e) {
    if (stream >= 0 && stream < ZINTRA_REC_STREAMS)
        e->rec.streams[stream].tracks = std::max(e->rec.streams[stream].tracks, tracks);
}

void zintra_rec_note(int stream, int kind, int track, uint32_t note, int velocity, int module, zintra_engine* e) {
    if (!e->recording.load(std::memory_order_relaxed) || track < 0 || !zintra_rec_has_room(e)) return;
    zintra_rec_write_header(stream, 0, 1, e);
    zintra_rec_write_byte(uint8_t(stream * 8 + kind), e);
    if (kind == ZINTRA_REC_NOTE_ON) {
        zintra_rec_write_byte(uint8_t(note), e);
    } else if (kind != ZINTRA_REC_NOTE_OFF) {
        zintra_rec_write_varint(note, e);
    }
    if (kind != ZINTRA_REC_NOTE_OFF) {
        zintra_rec_write_byte(uint8_t(velocity), e);
        zintra_rec_write_varint(uint32_t(module), e);
    }
    zintra_rec_write_varint(uint32_t(track), e);
    if (kind == ZINTRA_REC_NOTE_ON || kind == ZINTRA_REC_PITCH_ON) zintra_rec_use_tracks(stream, track + 1, e);
}

void zintra_rec_ctl(const zintra_pattern_event& ev, zintra_engine* e) {
    if (!e->recording.load(std::memory_order_relaxed) || !ev.ctl || !zintra_rec_has_room(e)) return;
    zintra_rec_write_header(ZINTRA_REC_CTLS, 0, 1, e);
    zintra_rec_write_byte(ZINTRA_REC_CTLS * 8 + ZINTRA_REC_CTL, e);
    zintra_rec_write_varint(ev.ctl - 1u, e);
    zintra_rec_write_varint(ev.value, e);
    zintra_rec_write_varint(uint32_t(ev.module) - 1u, e);
}

// ----------------------------------------------------------- start, thread

std::atomic<zintra_record_notify_fn> zintra_record_notify_hook{nullptr};

namespace {
void notify(zintra_engine* e) {
    if (zintra_record_notify_fn fn = zintra_record_notify_hook.load()) fn(e);
}
}  // namespace

void zintra_record_start(zintra_engine* e) {
    if (!e || e->recording.load() != 0) return;
    if (e->kbd) e->kbd->last_track_line = -999999;
    zintra_recorder& r = e->rec;
    r.take.fetch_add(1);
    if (e->record_ring) tring_buf_clear(e->record_ring);
    r.first = 1;
    e->metronome_volume = tconfig_get_int_value("metronome", 0, nullptr) * 256 / 100;
    r.note_q = config_on("rec_note_q");
    r.ctl_q = config_on("rec_ctl_q");
    for (zintra_rec_stream& s : r.streams) s = zintra_rec_stream{};
    r.write_failed.store(0);
    // A thread not joined yet is joined before the next one starts.
    if (!tthread_is_unused(&r.thread)) tthread_destroy(&r.thread, TTHREAD_INFINITE);
    e->recording.store(1);
    if (e->record_ring) tthread_create(&r.thread, nullptr, zintra_record_thread, e, 0);
    zintra_play_from_line(0, 0, -1, e);
    notify(e);
}

namespace {

// The ring's waiting bytes into the take's file, pushed out to the disk:
// false when any of them may be missing there.
bool write_span(const plat_ring_span& span, int fd) {
    if (tfs_write(span.first, 1, span.first_len, fd) != span.first_len) return false;
    if (span.second_len && tfs_write(span.second, 1, span.second_len, fd) != span.second_len) return false;
    return tfs_flush(fd) == 0;
}

}  // namespace

int zintra_record_thread(void* data) {
    auto* e = static_cast<zintra_engine*>(data);
    zintra_recorder& rec = e->rec;
    tlog_printf("Zintra record thread begin ...\n");
    tfs_remove_file(ZINTRA_REC_FILE);
    int fd = 0;
    // After a failed open or write nothing more goes to the file, so that
    // it stays the unbroken start of the take; the ring is still emptied,
    // so that the writers in the render keep finding room.
    auto fail = [&](const char* what) {
        tlog_printf("Record error. Can't %s file %s: the take ends here\n", what, ZINTRA_REC_FILE);
        if (fd) tfs_close(fd);
        fd = 0;
        rec.write_failed.store(1);
    };
    for (;;) {
        // The stop comes after playback has stopped: what is still in the
        // ring belongs to the take and is written before the file closes.
        bool last = e->recording.load() == 2;
        uint32_t n = tring_buf_avail(e->record_ring);
        bool failed = rec.write_failed.load() != 0;
        if (n && !fd && !failed) {
            fd = tfs_open(nullptr, ZINTRA_REC_FILE, "wb");
            if (!fd) fail("open");
        }
        plat_ring_span span;
        if (n && tring_buf_read_span(e->record_ring, n, &span)) {
            if (fd && !write_span(span, fd)) fail("write");
            tring_buf_next(e->record_ring, n);
        }
        if (last) {
            int closed = fd ? tfs_close(fd) : 0;
            fd = 0;
            if (closed != 0) fail("close");
            e->recording.store(0);
            tlog_printf("Zintra record thread end.\n");
            return 0;
        }
        if (!n) ttime_sleep(5);
    }
}

// ------------------------------------------------------------------ stop

namespace {

// The user interface hears of a take that was cut: kept up to `line`, or
// nothing of it (-1).
void tell_cut(int32_t line, zintra_engine* e) {
    zintra_recorder& rec = e->rec;
    if (line >= 0)
        tlog_printf("Recording: the take's file lost its end; the take was kept up to line %d\n", int(line));
    else
        tlog_printf("Recording: the take's file lost its end; nothing of the take was kept\n");
    rec.cut_line.store(line, std::memory_order_relaxed);
    rec.cut_ms.store(line > 0 ? line_ms(line, e) : 0, std::memory_order_relaxed);
    rec.cut_news.fetch_add(1, std::memory_order_release);
}

// The take's patterns as one undo action; *cut_time becomes the latest
// time of a whole record read (INT64_MIN: none).
int place_take(int fd, zintra_engine* e, int64_t* cut_time) {
    take_stream b[ZINTRA_REC_STREAMS];
    for (int s = 0; s < ZINTRA_REC_STREAMS; s++) new_stream_pattern(s, b[s], e);
    uint32_t t = uint32_t(e->rec.first_time);
    record r{};
    int read[ZINTRA_REC_STREAMS] = {};
    while (read_record(fd, &r)) {
        t += r.delta;
        if (r.stream >= ZINTRA_REC_STREAMS) continue;
        *cut_time = std::max<int64_t>(*cut_time, int32_t(t));
        read[r.stream]++;
        if (b[r.stream].on) place(r, r.stream, int32_t(t), b[r.stream], e->rec);
    }
    // A cut take has the streams whose records survived, each ending at the cut.
    if (e->rec.write_failed.load())
        for (int s = 0; s < ZINTRA_REC_STREAMS; s++) {
            if (!b[s].on) continue;
            if (read[s])
                end_at_cut(b[s], (*cut_time >> 5) - b[s].first);
            else
                b[s].on = false;
        }
    int n = 0;
    for (take_stream& x : b) {
        if (!x.on) continue;
        int keep = std::min(x.used, ZINTRA_TRACKS);
        if (keep < x.tracks) trim(x, keep);
        drop_redundant_slides(x);
        n++;
    }
    if (n == 0) return 0;

    int span_first = INT32_MAX, span_end = INT32_MIN;
    for (take_stream& x : b)
        if (x.on) {
            span_first = std::min(span_first, x.first);
            span_end = std::max(span_end, x.first + x.lines);
        }
    int y0 = 0;
    for (int s = 0; s < e->slot_count; s++)
        if (zintra_pattern* p = zintra_get_pattern(s, e)) {
            const zintra_pattern_info& in = e->infos[s];
            if (in.x < span_end && zintra_end_line(in, p) >= span_first) y0 = std::max(y0, in.y + p->height);
        }
    std::vector<zintra_pattern> pats(ZINTRA_REC_STREAMS);
    std::vector<std::string> names(ZINTRA_REC_STREAMS);
    std::vector<zintra_new_pattern_entry> entries;
    for (int s = 0; s < ZINTRA_REC_STREAMS; s++) {
        take_stream& x = b[s];
        if (!x.on) continue;
        zintra_pattern& p = pats[size_t(s)];
        p = zintra_pattern{};
        p.data = x.ev.data();
        p.tracks = p.alloc_tracks = x.tracks;
        p.lines = p.alloc_lines = x.lines;
        p.height = 32;
        p.flags = ZINTRA_PAT_NO_ICON;
        zintra_generate_pattern_icon(p.icon, ttime_ms());
        std::copy(k_streams[s].bg, k_streams[s].bg + 3, p.bg);
        names[size_t(s)] = pattern_name(s, x, e);
        p.name = names[size_t(s)].data();
        entries.push_back({&p, x.first, y0 + 32 * int(entries.size())});
    }
    void* block = zintra_undo_inject_block(entries.data(), n);
    if (!block) {
        uint64_t bytes = 0;
        for (take_stream& x : b)
            if (x.on) bytes += x.ev.size() * ZINTRA_EVENT_BYTES + 256;
        tlog_printf("Can't allocate %u bytes for the patterns\n", unsigned(4 * n + 92 * n + bytes));
        tlog_printf(">> %d %d %u \n", n, n, unsigned(bytes));
        for (int s = 0; s < ZINTRA_REC_STREAMS; s++)
            if (b[s].on)
                tlog_printf(">> %d: %u %u \n", s, unsigned(b[s].ev.size() * ZINTRA_EVENT_BYTES),
                            unsigned(names[size_t(s)].size()));
        return 0;
    }
    undo_action a{};
    a.type = ZINTRA_ACT_INJECT_PATTERNS;
    a.p0 = a.p1 = n;
    a.p2 = e->cur_pattern;  // the pattern an undo or redo makes current
    a.data = block;
    int r2 = undo_add_action(&a, &e->undo);
    undo_next_level(&e->undo);
    return r2 == 0 ? n : 0;
}

}  // namespace

int zintra_record_take(int fd, zintra_engine* e) {
    if (!fd || !e || !e->net) return 0;
    int64_t cut_time = INT64_MIN;
    int n = place_take(fd, e, &cut_time);
    if (e->rec.write_failed.load()) tell_cut(n > 0 ? int32_t(cut_time >> 5) : -1, e);
    return n;
}

int zintra_record_stop(zintra_engine* e, int discard) {
    if (!e) return 0;
    notify(e);
    if (e->recording.load() == 0) return 0;
    e->recording.store(2);
    if (!tthread_is_unused(&e->rec.thread)) {
        // The thread ends at its next check (every 5 ms); it is joined, so
        // that no second thread ever works on the same ring.
        for (int i = 0; i < 60 && e->recording.load() != 0; i++) ttime_sleep(50);
        if (e->recording.load() != 0) tlog_printf("Zintra record thread is slow to end\n");
        tthread_destroy(&e->rec.thread, TTHREAD_INFINITE);
    }
    e->recording.store(0);
    bool drop = (discard & 0xFF) != 0;
    if (e->undo.busy != 0) {
        tlog_printf("Can't process the result of recording, because the UNDO/REDO is currently being processed.\n");
        if (!drop) e->rec.dropped_news.fetch_add(1, std::memory_order_release);
        drop = true;
    }
    if (drop) {
        tfs_remove_file(ZINTRA_REC_FILE);
        return 0;
    }
    int fd = tfs_open(nullptr, ZINTRA_REC_FILE, "rb");
    if (!fd) {
        tlog_printf("%s not found.\n", ZINTRA_REC_FILE);
        if (e->rec.write_failed.load()) tell_cut(-1, e);
        return 0;
    }
    zintra_record_take(fd, e);
    tfs_close(fd);
    tfs_remove_file(ZINTRA_REC_FILE);
    return 0;
}

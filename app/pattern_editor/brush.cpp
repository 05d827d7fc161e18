// The brush record: its block, files, playing and live recording.
#include "app/core/brush.h"

#include <algorithm>
#include <cstring>

#include "app/pattern_editor/pat_entry.h"
#include "app/core/zintra_win.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"

namespace {

// Largest block a brush may ask for (sizes of tracked blocks are 32-bit).
constexpr uint64_t kMaxBlock = 0x7FFF0000u;

// Other note codes, including 0 for an empty cell, are passed over by playback and by the search
// for the first module.
bool is_played(const zintra_pattern_event& ev) {
    return (ev.note >= 1 && ev.note <= 127) || ev.note == PAT_NOTE_SET_PITCH;
}

}  // namespace

// Sets the used size and grows the block when needed; it never shrinks it. Lines have a fixed
// width, so a new track count moves no events. Tracks beyond the line width are cut without an
// error, and a failure returns -1 with the used size unchanged. Lines that were already allocated
// keep their old events, so a caller that needs an empty area must clear it.
int zintra_brush_resize(zintra_brush* brush, int tracks, int lines) {
    if (!brush || tracks < 0 || lines < 0) return -1;
    tracks = std::min(tracks, BRUSH_LINE_EVENTS);
    if (!brush->events || lines > brush->alloc_lines) {
        // At least one line is allocated, so events is not null after a success, even for 0 lines.
        // The size is computed in 64 bits and checked before it is narrowed.
        uint64_t bytes = uint64_t(std::max(lines, 1)) * BRUSH_LINE_BYTES;
        if (bytes > kMaxBlock) return -1;
        uint32_t old = brush->events ? tmem_get_size(brush->events) : 0;
        void* block = brush->events ? tmem_resize(brush->events, uint32_t(bytes))
                                    : tmem_new(uint32_t(bytes), "zintra_brush_resize");
        if (!block) return -1;
        // Only the added bytes are zeroed; the events already held stay.
        if (bytes > old) std::memset(static_cast<uint8_t*>(block) + old, 0, size_t(bytes - old));
        brush->events = static_cast<zintra_pattern_event*>(block);
        brush->alloc_lines = int32_t(bytes / BRUSH_LINE_BYTES);
    }
    brush->tracks = tracks;
    brush->lines = lines;
    return 0;
}

void zintra_brush_clear(zintra_brush* brush) {
    if (!brush) return;
    if (brush->events) {
        // The clamp keeps the memset inside the block even if lines is out of range, and clears
        // one line when lines is 0.
        int used = std::clamp(brush->lines, 1, std::max(brush->alloc_lines, 1));
        std::memset(brush->events, 0, size_t(used) * BRUSH_LINE_BYTES);
    }
    // Leaves 0 tracks and 1 line. If no block could be had, lines becomes 0 so that loops over the
    // brush do not reach a null pointer.
    if (zintra_brush_resize(brush, 0, 1) != 0) {
        brush->tracks = 0;
        brush->lines = brush->events ? 1 : 0;
    }
}

int zintra_brush_load_file(zintra_brush* brush, const char* name) {
    if (!brush) return -1;
    int tracks = 0, lines = 0;
    zintra_pattern_event* evs = zintra_load_pattern_from_file(name, &tracks, &lines);
    if (!evs) return -1;
    int r = -1;
    // A line holds 32 events: a wider file keeps its first 32 tracks.
    int w = std::min(tracks, BRUSH_LINE_EVENTS);
    // The brush is touched only once the file has been read and its sizes are positive, so a
    // failed load keeps the old brush. Copying goes line by line because the file packs its tracks
    // while a brush line has a fixed width.
    if (tracks > 0 && lines > 0 && zintra_brush_resize(brush, w, lines) == 0) {
        for (int l = 0; l < lines; l++)
            std::memcpy(brush_event(brush, l, 0), evs + size_t(l) * size_t(tracks), size_t(w) * sizeof *evs);
        r = 0;
    }
    tmem_free(evs);
    return r;
}

void zintra_brush_load(zintra_win_data* d) {
    if (!d) return;
    d->octave = std::clamp(tconfig_get_int_value("octave", 3, nullptr), 0, 9);
    // Overwrites the record without freeing its events, so it must not hold a block at this point.
    d->brush = zintra_brush{};
    // Gives the window one empty line to work with in case the previous brush cannot be loaded.
    zintra_brush_resize(&d->brush, 0, 1);
    zintra_brush_load_file(&d->brush, BRUSH_PREV_FILE);
}

// Packs the used tracks tightly before writing: 4 tracks by 16 lines become 64 events in a row. An
// empty brush returns -1 and writes no file.
int zintra_brush_save(const zintra_brush* brush, const char* name) {
    if (!brush || !brush->events || brush->tracks <= 0 || brush->lines <= 0) return -1;
    uint64_t n = uint64_t(brush->tracks) * uint64_t(brush->lines);
    if (n * sizeof(zintra_pattern_event) > kMaxBlock) return -1;
    auto* block = static_cast<zintra_pattern_event*>(
        tmem_new(uint32_t(n * sizeof(zintra_pattern_event)), "zintra_brush_save"));
    if (!block) return -1;
    for (int l = 0; l < brush->lines; l++)
        std::memcpy(block + size_t(l) * size_t(brush->tracks), brush_event(brush, l, 0),
                    size_t(brush->tracks) * sizeof *block);
    int r = zintra_save_pattern_to_file(name, block, brush->tracks, brush->lines);
    tmem_free(block);
    return r == 0 ? 0 : -1;
}

void zintra_brush_close(zintra_win_data* d, int save) {
    if (!d) return;
    // Saving has to come before the block is freed.
    if (save) zintra_brush_save(&d->brush, BRUSH_PREV_FILE);
    tmem_free(d->brush.events);
    d->brush = zintra_brush{};
}

// Gives the caller a copy with its own event block, to be released with zintra_brush_free. Null
// means that there was no brush or no memory.
zintra_brush* zintra_brush_clone2(const zintra_brush* brush) {
    if (!brush) return nullptr;
    auto* copy = static_cast<zintra_brush*>(tmem_new(sizeof(zintra_brush), "zintra_brush_clone2"));
    if (!copy) return nullptr;
    *copy = *brush;
    // Playing and held tracks belong to the live brush, so the copy starts with neither.
    copy->flags = 0;
    copy->held_tracks = 0;
    if (brush->events) {
        copy->events = static_cast<zintra_pattern_event*>(tmem_clone(brush->events));
        if (!copy->events) {
            tmem_free(copy);
            return nullptr;
        }
    }
    return copy;
}

void zintra_brush_free(zintra_brush* copy) {
    if (!copy) return;
    tmem_free(copy->events);
    tmem_free(copy);
}

// Searches each line across its tracks before going to the next. Events store the module plus one,
// so a first played event without a module gives -1, the same as a brush with nothing to play.
int zintra_brush_first_module(const zintra_brush* brush) {
    if (!brush || !brush->events) return -1;
    for (int l = 0; l < brush->lines; l++)
        for (int t = 0; t < brush->tracks; t++) {
            const zintra_pattern_event* ev = brush_event(brush, l, t);
            if (is_played(*ev)) return int(ev->module) - 1;
        }
    return -1;
}

// Rounds a bend, at 256 units to the semitone, to the nearest semitone: 127 gives 0, 128 gives 1,
// -128 gives 0 and -129 gives -1.
int zintra_brush_semitones(int bend) {
    // Floor division of bend + 128 by 256 for any sign.
    int64_t v = int64_t(bend) + 128;
    return int(v >= 0 ? v / 256 : -((-v + 255) / 256));
}

// Plays or stops the brush's first line only; a negative track means all tracks. With retune set,
// notes are sent again only when the bend reaches another semitone.
void zintra_brush_playstop(const zintra_brush* brush, window* main_win, int on, int track, int bend, int old_bend,
                           int retune) {
    zintra_win_data* d = check_zintra_win(main_win, "zintra_brush_playstop");
    if (!d || !brush || !brush->events || brush->lines < 1) return;
    if (retune && bend == old_bend) return;
    int first = zintra_brush_first_module(brush);
    int b = zintra_brush_semitones(bend), b0 = zintra_brush_semitones(old_bend);
    uint32_t now = ttime_ticks();
    int generator = d->engine ? std::max(0, d->engine->last_generator) : 0;
    int t0 = track < 0 ? 0 : track, t1 = track < 0 ? brush->tracks : track + 1;
    t1 = std::min(t1, brush->tracks);
    for (int t = t0; t < t1; t++) {
        const zintra_pattern_event& ev = *brush_event(brush, 0, t);
        if (!is_played(ev)) continue;
        zintra_kbd_event k{};
        // Stored velocity is one above the real one: 65 plays as 64. An unset or out-of-range
        // value plays at the full 128.
        k.velocity = uint8_t(ev.velocity == 0 || ev.velocity >= 130 ? 128 : ev.velocity - 1);
        // Events on the brush's first module go to the last used generator, while other modules
        // stay as they are. A brush taken from module 5 thus sounds on module 9 if that was used
        // last.
        k.module = uint16_t(int(ev.module) - 1 == first ? generator : int(ev.module) - 1);
        k.time = now;
        // The track sits in bits 10 to 14, so a track's on and off events carry the same source:
        // track 3 gives 0xC00 there.
        uint32_t source = ((uint32_t(t) << 10) & 0x7C00) | 0x80;
        if (ev.note == PAT_NOTE_SET_PITCH) {
            k.flags = source | 0x180;
            k.note = uint32_t(std::clamp(int(ev.value) - bend, 0, 65535));
        } else {
            k.flags = source;
            if (b != b0) {
                // The old note must be released under its old number before the new one starts, or
                // it would be left sounding.
                zintra_kbd_event off = k;
                off.note = uint32_t(ev.note - 1 + b0);
                send_kbd_event(main_win, &off, PAT_KEY_NONE, 0);
            } else if (retune) {
                continue;
            }
            k.note = uint32_t(ev.note - 1 + b);
        }
        if (on) k.flags |= ZINTRA_KBD_ON;
        send_kbd_event(main_win, &k, PAT_KEY_NONE, 0);
    }
}

void zintra_brush_transpose(zintra_brush* brush, int track, int bend) {
    if (!brush || !brush->events || bend == 0) return;
    int semis = zintra_brush_semitones(bend);
    auto move = [&](zintra_pattern_event* ev) {
        if (ev->note >= 1 && ev->note <= 127) ev->note = uint8_t(std::clamp(int(ev->note) + semis, 1, 127));
        else if (ev->note == PAT_NOTE_SET_PITCH) ev->value = uint16_t(std::clamp(int(ev->value) - bend, 0, 65535));
    };
    if (track >= 0) {
        if (track < brush->tracks && brush->lines > 0) move(brush_event(brush, 0, track));
        return;
    }
    for (int l = 0; l < brush->lines; l++)
        for (int t = 0; t < brush->tracks; t++) move(brush_event(brush, l, t));
}

void piano_play_brush(window* main_win, int on) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_play_brush");
    if (!d) return;
    if (on) {
        // Raised before the first event and lowered after the last one: piano_handle_kbd_evts
        // records nothing while a flag is set.
        d->brush.flags |= BRUSH_PLAYS;
        d->brush.held_tracks = 0;
        zintra_brush_playstop(&d->brush, main_win, 1, -1, 0, 0, 0);
    } else {
        zintra_brush_playstop(&d->brush, main_win, 0, -1, 0, 0, 0);
        d->brush.flags &= ~BRUSH_PLAYS;
    }
}

// Only resets the state; it sends no note-off events.
void piano_clean(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_clean");
    if (!d) return;
    d->brush.flags = 0;
    d->brush.held_tracks = 0;
}

int piano_handle_kbd_evts(window* main_win, const zintra_kbd_event* ev) {
    zintra_win_data* d = check_zintra_win(main_win, "piano_handle_kbd_evts");
    if (!d || !ev) return 0;
    zintra_brush& b = d->brush;
    if (b.flags) return 0;
    if (ev->flags & 0x8000) zintra_brush_clear(&b);
    // Five bits give tracks 0 to 31, which fits both a brush line and the 32-bit held_tracks mask.
    int t = int((ev->flags >> 16) & 31);
    if (!(ev->flags & ZINTRA_KBD_ON)) {
        // A release only drops the held bit; the recorded cell stays in the brush.
        b.held_tracks &= ~(1u << t);
        return 1;
    }
    int kind = int((ev->flags & PAT_KBD_KIND_MASK) >> PAT_KBD_KIND_SHIFT);
    // Notes are stored plus one and 127 is the highest stored note, so 126 is the last that can be
    // recorded.
    if (kind == 0 && ev->note > 126) return 1;
    // Recording may widen the brush but does not narrow it or drop lines.
    if (zintra_brush_resize(&b, std::max(b.tracks, t + 1), std::max(b.lines, 1)) != 0) return 1;
    zintra_pattern_event* cell = brush_event(&b, 0, t);
    if (kind == 0) {
        cell->note = uint8_t(ev->note + 1);
        cell->value = 0;
    } else if (kind == 1) {
        cell->note = PAT_NOTE_SET_PITCH;
        cell->value = uint16_t(ev->note);
    }
    // Full velocity is stored as 0, which playstop turns back into 128; lower ones are stored plus
    // one.
    cell->velocity = ev->velocity >= 128 ? 0 : uint8_t(ev->velocity + 1);
    cell->module = uint16_t(ev->module + 1);
    cell->ctl = 0;
    cell->effect = 0;
    b.held_tracks |= 1u << t;
    return 1;
}

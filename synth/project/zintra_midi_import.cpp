// Standard MIDI file reader: the header values and the raw bytes of every
// track chunk.  Parsing the track events is the song conversion's work.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/ttext.h"
#include "synth/project/zintra_midi.h"

midi_file* midi_file_new() {
    auto* f = static_cast<midi_file*>(tmem_new(sizeof(midi_file), "midi_file_new"));
    if (f) std::memset(f, 0, sizeof(*f));
    return f;
}

midi_track* midi_track_new() {
    auto* t = static_cast<midi_track*>(tmem_new(sizeof(midi_track), "midi_track_new"));
    if (t) std::memset(t, 0, sizeof(*t));
    return t;
}

void midi_file_remove(midi_file* f) {
    if (!f) return;
    if (f->tracks) {
        for (int i = 0; i < f->track_count; i++) {
            if (!f->tracks[i]) continue;
            tmem_free(f->tracks[i]->data);
            tmem_free(f->tracks[i]);
        }
        tmem_free(f->tracks);
    }
    tmem_free(f);
}

uint16_t read_be16(int fd) {
    uint8_t b[2] = {0, 0};
    tfs_read(b, 1, 2, fd);
    return uint16_t(tbytes_get_be16(b));
}

namespace {

bool division_usable(const midi_file* f) { return f->ticks_per_frame ? f->fps > 0 : f->ticks_per_quarter != 0; }

// The header chunk of `len` bytes, `left` bytes of the file after its
// length field.  A header that cannot be a song's (shorter than its six
// bytes or longer than the file, a format above 2, no tracks, a division
// that places no event) is refused: no track array is made and the record
// stays unusable.  The track array holds at most the tracks the rest of
// the file can hold (a chunk takes 8 bytes at least), so a header
// declaring thousands of tracks in a short file allocates nothing for
// them; a track's record is made when its chunk is read.  The chunks
// follow the header's length.  *declared: the tracks the header names.
bool read_header(midi_file* f, uint32_t len, int64_t at, int64_t end, int fd, int* declared) {
    uint8_t b[6];
    if (len < 6 || int64_t(len) > end - at) {
        tlog_printf("MIDI header of %u bytes in %lld: damaged\n", len, static_cast<long long>(end - at));
        return false;
    }
    if (tfs_read(b, 1, 6, fd) != 6) return false;
    f->format = uint16_t(tbytes_get_be16(b));
    f->track_count = uint16_t(tbytes_get_be16(b + 2));
    f->division = uint16_t(tbytes_get_be16(b + 4));
    tlog_printf("MIDI Format: %d\n", f->format);
    tlog_printf("MIDI Number of tracks: %d\n", f->track_count);
    tlog_printf("MIDI Time division: %x\n", f->division);
    if (!(f->division & 0x8000)) {
        f->ticks_per_quarter = f->division;
        tlog_printf("MIDI Ticks per quarter note: %d\n", f->ticks_per_quarter);
    } else {
        int n = -int(int8_t(f->division >> 8));
        f->fps = n == 29 ? 29.97f : float(n);
        f->ticks_per_frame = f->division & 0xFF;
        tlog_printf("MIDI FPS: %f; Ticks per frame: %d\n", double(f->fps), f->ticks_per_frame);
    }
    if (f->format > 2 || !f->track_count || !division_usable(f)) {
        tlog_printf("MIDI header damaged\n");
        return false;
    }
    *declared = f->track_count;
    const int64_t next = at + int64_t(len);
    const uint32_t room = uint32_t(std::clamp<int64_t>((end - next) / 8, 0, f->track_count));
    f->tracks = static_cast<midi_track**>(tmem_new(room * uint32_t(sizeof(midi_track*)) + 1, "midi_file_load_from_fd"));
    if (!f->tracks) return false;
    std::memset(f->tracks, 0, size_t(room) * sizeof(midi_track*));
    f->track_count = uint16_t(room);
    return tfs_seek(fd, next, 0) == 0;
}

// Reads a chunk of len bytes into t.  The block never outgrows what the
// file still holds, so a lying length allocates nothing it cannot fill.
bool read_track(midi_track* t, uint32_t len, int64_t left, int fd) {
    uint32_t room = int64_t(len) < left ? len : uint32_t(left > 0 ? left : 0);
    t->cut = room != len;
    if (!room) return !t->cut;
    t->data = static_cast<uint8_t*>(tmem_new(room, "midi_file_load_from_fd"));
    if (!t->data) return false;
    t->size = uint32_t(tfs_read(t->data, 1, room, fd));
    t->cut = t->size != len;
    return !t->cut;
}

// Says where the end of the file cut the song: inside track `cut` (1-based,
// -1 none) of `len` bytes, or after `read` whole tracks of the `declared`.
void note_cut(midi_file* f, int cut, uint32_t len, int read, int declared) {
    std::string text;
    if (cut > 0) {
        const midi_track* t = f->tracks[cut - 1];
        const std::string got = digit_groups(t ? t->size : 0), all = digit_groups(len);
        text = declared > 1 ? string_printf(ttext_tr("the file is cut short in track %d of %d (%s of %s bytes)"), cut,
                                          declared, got.c_str(), all.c_str())
                            : string_printf(ttext_tr("the file is cut short in track %d (%s of %s bytes)"), cut,
                                          got.c_str(), all.c_str());
    } else if (read > 0 && declared > read) {
        text = string_printf(ttext_tr("the file is cut short: %d of %d tracks read"), read, declared);
    }
    if (text.empty()) return;
    tlog_printf("MIDI import: %s\n", text.c_str());
    size_t n = std::min(text.size(), sizeof f->problem - 1);
    while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;  // not in a letter
    std::memcpy(f->problem, text.data(), n);
    f->problem[n] = 0;
}

}  // namespace

midi_file* midi_file_load_from_fd(int fd) {
    tfs_rewind(fd);
    uint8_t id[4];
    size_t got = tfs_read(id, 1, 4, fd);
    tfs_rewind(fd);
    if (got != 4 || std::memcmp(id, "MThd", 4) != 0) return nullptr;
    tfs_seek(fd, 0, 2);
    int64_t end = tfs_tell(fd);
    tfs_rewind(fd);
    midi_file* f = midi_file_new();
    if (!f) return nullptr;
    bool have_header = false;
    int next_track = 0;
    int chunk = 0;
    int declared = 0;       // the tracks the header names
    int cut_track = -1;     // the track the end of the file cuts
    uint32_t cut_len = 0;   // its length as the file gives it
    for (;;) {
        uint8_t h[8];
        if (tfs_read(h, 1, 8, fd) != 8) break;
        // Unsigned: a length never moves the reader backwards.
        uint32_t len = tbytes_get_be32(h + 4);
        int64_t at = tfs_tell(fd);
        if (std::memcmp(h, "MThd", 4) == 0 && !have_header) {
            have_header = true;
            if (!read_header(f, len, at, end, fd, &declared)) break;
            continue;
        }
        if (std::memcmp(h, "MTrk", 4) == 0 && have_header && next_track < f->track_count) {
            tlog_printf("MIDI Track %d; %d bytes\n", chunk++, int(len));
            midi_track* t = f->tracks[next_track] = midi_track_new();
            if (!t) break;
            next_track++;
            if (!read_track(t, len, end - at, fd)) {
                cut_track = next_track;
                cut_len = len;
                break;
            }
            continue;
        }
        if (std::memcmp(h, "MTrk", 4) == 0) chunk++;
        if (at + int64_t(len) >= end) break;
        tfs_seek(fd, at + int64_t(len), 0);
    }
    // Only the tracks the file holds count.
    if (f->tracks) f->track_count = uint16_t(next_track);
    note_cut(f, cut_track, cut_len, next_track, declared);
    return f;
}

midi_file* midi_file_load(const char* name) {
    int fd = name ? tfs_open(nullptr, name, "rb") : 0;
    if (!fd) return nullptr;
    midi_file* f = midi_file_load_from_fd(fd);
    tfs_close(fd);
    return f;
}

bool midi_file_usable(const midi_file* f) {
    return f && f->tracks && f->track_count && f->format <= 2 && division_usable(f);
}

namespace {

// Sets a pattern's size to `want` through set(n), reserving room ahead by
// doubling what is reserved (up to `most`): a pattern growing one line or
// one track at a time would otherwise be copied whole at every step.
template <class Set>
auto grow_doubling(int want, int reserved, int most, Set set) {
    if (want > reserved) {
        const int room = std::min(std::max(want, reserved * 2), most);
        if (room > want) set(room);  // else exactly below
    }
    return set(want);
}

// Makes the pattern `lines` long; the reserved lines are zero, that is
// empty, until the pattern reaches them.
int grow_lines(int slot, zintra_pattern* p, int lines, zintra_engine* e) {
    return grow_doubling(lines, p->alloc_lines, ZINTRA_MAX_LINES,
                         [&](int n) { return zintra_pattern_set_number_of_lines(slot, n, 0, e); });
}

// Makes the pattern `tracks` wide.
void grow_tracks(int slot, zintra_pattern* p, int tracks, zintra_engine* e) {
    grow_doubling(tracks, p->alloc_tracks, ZINTRA_TRACKS, [&](int n) { zintra_pattern_resize(slot, n, e); });
}

}  // namespace

void zintra_import_put_event(int slot, int line, int track, const zintra_pattern_event* ev, zintra_engine* e) {
    if (!e || !e->patterns || !ev || line < 0 || track < 0 || track >= ZINTRA_TRACKS) return;
    zintra_pattern* p = zintra_get_pattern(slot, e);
    if (!p) return;
    zintra_pattern_event v = *ev;
    if (line >= p->lines) {
        if (grow_lines(slot, p, line + 1, e) != 0) return;
    } else if (v.note == 128 && track < p->tracks) {
        uint8_t n = zintra_cell(p, line, track)->note;
        if (n >= 1 && n <= 127) {
            line++;
            v.effect = v.ctl = 0;
            if (line >= p->lines && grow_lines(slot, p, line + 1, e) != 0) return;
        }
    }
    if (track >= p->tracks) grow_tracks(slot, p, track + 1, e);
    if (track >= p->tracks || line >= p->lines) return;
    *zintra_cell(p, line, track) = v;
}

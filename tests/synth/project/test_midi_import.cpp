// MIDI file reader and the event placement the song conversion uses.
#include "midi_fixture.h"

using namespace midi;

namespace {

// Loads a MIDI file from an in-memory copy of data. The position is taken inside the callback,
// while fd is still open. The result is null when the loader refuses the input; otherwise the
// caller must release it with midi_file_remove.
midi_file* read(const bytes& data, int64_t* pos_after = nullptr) {
    return files::with_memory_file(data, [&](int fd) {
        midi_file* f = midi_file_load_from_fd(fd);
        if (pos_after) *pos_after = tfs_tell(fd);
        return f;
    });
}

// A track without data becomes an empty vector, so it compares equal to {} in the case table. i
// must be below track_count.
bytes track_bytes(const midi_file* f, int i) {
    const midi_track* t = f->tracks[i];
    return t->data ? bytes(t->data, t->data + t->size) : bytes{};
}

TEST(MidiReader, NotMidiIsNotTakenAndTheFileIsRewound) {
    int64_t pos = -1;
    for (const bytes& data : {bytes{'Z', 'N', 'T', 'R', 0, 0, 0, 0}, bytes{'M', 'T'}, bytes{}}) {
        // pos starts at -1, so a 0 here must come from the loader leaving the descriptor at the
        // start, ready for another reader.
        EXPECT_EQ(read(data, &pos), nullptr);
        EXPECT_EQ(pos, 0);
    }
}

TEST(MidiReader, TimeDivision) {
    // With the top bit clear, division is ticks per quarter note. With it set, the high byte is a
    // negative frame rate and the low byte the ticks per frame: 0xE250 splits into 0xE2 = -30 and
    // 0x50 = 80. A rate of -29 stands for 29.97.
    struct Case {
        int division;
        int tpq;
        float fps;
        int tpf;
    } cases[] = {
        {480, 480, 0, 0},
        {0xE250, 0, 30.f, 80},
        {0xE304, 0, 29.97f, 4},
        {0xE728, 0, 25.f, 40},
    };
    for (const Case& c : cases) {
        midi_file* f = read(header(1, 0, c.division));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->division, c.division);
        EXPECT_EQ(f->ticks_per_quarter, c.tpq);
        EXPECT_FLOAT_EQ(f->fps, c.fps);
        EXPECT_EQ(f->ticks_per_frame, c.tpf);
        midi_file_remove(f);
    }
}

TEST(MidiReader, ChunksAreTakenInOrderAndOthersSkipped) {
    bytes a{1, 2, 3}, b{4, 5};
    // tracks is the number actually loaded, which can be lower than the header declares. second is
    // compared only when tracks is above 1.
    struct Case {
        const char* what;
        bytes file;
        int tracks;
        bytes first, second;
    } cases[] = {
        {"unknown chunk between tracks",
         header(1, 2, 96) + chunk("MTrk", a) + chunk("XFIH", {9, 9, 9, 9}) + chunk("MTrk", b), 2, a, b},
        {"track past the declared count", header(1, 1, 96) + chunk("MTrk", a) + chunk("MTrk", b), 1, a, {}},
        {"second header is ignored",
         header(1, 2, 96) + chunk("MTrk", a) + header(0, 5, 48) + chunk("MTrk", b), 2, a, b},
        {"track cut inside its data", header(1, 2, 96) + chunk("MTrk", a) + chunk("MTrk", b, 100), 2, a, b},
        {"a length that would reach back", header(1, 2, 96) + chunk("MTrk", a) + chunk("JUNK", {}, 0xFFFFFFF0), 1, a,
         {}},
        {"more tracks declared than the file holds", header(1, 65280, 96) + chunk("MTrk", a), 1, a, {}},
        {"a track longer than the file", header(1, 1, 96) + chunk("MTrk", {}, 0xFFFFFFF8), 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        midi_file* f = read(c.file);
        ASSERT_NE(f, nullptr);
        // Must stop the test on a mismatch, because track_bytes indexes tracks without a range
        // check.
        ASSERT_EQ(f->track_count, c.tracks);
        EXPECT_EQ(track_bytes(f, 0), c.first);
        if (c.tracks > 1) {
            EXPECT_EQ(track_bytes(f, 1), c.second);
        }
        midi_file_remove(f);
    }
}

class PutEvent : public files::Project {};

TEST_F(PutEvent, NoteOffsMoveBelowNotesAndPatternsGrow) {
    int s = pattern(4, 1);
    zintra_pattern* p = zintra_get_pattern(s, e);
    *zintra_cell(p, 1, 0) = zintra_pattern_event{60, 0, 2, 0, 0, 0};
    *zintra_cell(p, 2, 0) = zintra_pattern_event{128, 0, 0, 0, 0, 0};
    zintra_pattern_event off{128, 0, 0, 0x50, 0, 0};
    zintra_import_put_event(s, 1, 0, &off, e);  // onto a note: next line, effect cleared
    EXPECT_EQ(zintra_cell(p, 1, 0)->note, 60);
    EXPECT_EQ(zintra_cell(p, 2, 0)->note, 128);
    EXPECT_EQ(zintra_cell(p, 2, 0)->effect, 0);
    zintra_import_put_event(s, 2, 0, &off, e);  // onto a note-off: stays
    EXPECT_EQ(zintra_cell(p, 2, 0)->effect, 0x50);
    zintra_import_put_event(s, 0, 0, &off, e);  // onto an empty cell: stays
    EXPECT_EQ(zintra_cell(p, 0, 0)->effect, 0x50);

    *zintra_cell(p, 3, 0) = zintra_pattern_event{61, 0, 2, 0, 0, 0};
    zintra_import_put_event(s, 3, 0, &off, e);  // below the last line: the pattern grows
    EXPECT_EQ(p->lines, 5);
    EXPECT_EQ(zintra_cell(p, 4, 0)->note, 128);

    zintra_pattern_event note{40, 0, 2, 0, 0, 0};
    zintra_import_put_event(s, 9, 5, &note, e);
    EXPECT_EQ(p->lines, 10);
    EXPECT_EQ(p->tracks, 6);
    EXPECT_EQ(zintra_cell(p, 9, 5)->note, 40);
    EXPECT_EQ(zintra_cell(p, 1, 0)->note, 60);  // earlier cells kept through the growth

    // ZINTRA_TRACKS is one past the highest track index, so the call must leave the pattern's
    // width alone.
    zintra_import_put_event(s, 0, ZINTRA_TRACKS, &note, e);  // no 33rd track
    zintra_import_put_event(s + 1, 0, 0, &note, e);           // empty slot
    EXPECT_EQ(p->tracks, 6);
}

}  // namespace

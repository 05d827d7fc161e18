// Recording: the record writers' bytes, takes read back from crafted
// streams into new patterns, and whole takes played through the keyboard
// ring with the record thread.
#include <string>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "synth/project/zintra_record.h"
#include "undo_fixture.h"

namespace {

using files::bytes;

class Record : public files::Project {
protected:
    int gen = -1;
    void SetUp() override {
        zintra_init_block_ids();
        tconfig_init(nullptr);
        e = make_engine(ZINTRA_NO_SOUND_THREAD);
        gen = add("Generator", "Gen");
        tembra_toggle_link(0, gen, e->net);
        tconfig_remove_key("rec_no_pat_extend", nullptr);
        tconfig_remove_key("rec_note_q", nullptr);
        tconfig_remove_key("rec_ctl_q", nullptr);
    }

    // Bytes waiting in the record ring, taken out.
    bytes drain() {
        bytes b(tring_buf_avail(e->record_ring));
        if (!b.empty()) tring_buf_read(e->record_ring, b.data(), uint32_t(b.size()));
        tring_buf_next(e->record_ring, uint32_t(b.size()));
        return b;
    }

    // A crafted take: streams as the writers left them, then the records.
    struct stream_setup {
        int stream, tracks, first_line, lines;
    };
    std::vector<int> take(const std::vector<stream_setup>& streams, const bytes& records, int32_t first_time) {
        for (zintra_rec_stream& s : e->rec.streams) s = zintra_rec_stream{};
        for (const stream_setup& s : streams)
            e->rec.streams[s.stream] = zintra_rec_stream{s.tracks, s.first_line, s.lines, 1};
        e->rec.first_time = first_time;
        int before = e->slot_count;
        std::vector<bool> had(static_cast<size_t>(before));
        for (int i = 0; i < before; i++) had[size_t(i)] = zintra_get_pattern(i, e) != nullptr;
        files::with_memory_file(records, [&](int fd) { zintra_record_take(fd, e); });
        std::vector<int> made;
        for (int i = 0; i < e->slot_count; i++)
            if (zintra_get_pattern(i, e) && (i >= before || !had[size_t(i)])) made.push_back(i);
        return made;
    }
    zintra_pattern_event cell(int slot, int line, int track) {
        return *zintra_cell(zintra_get_pattern(slot, e), line, track);
    }
};

// Record builders: delta, kind byte, payload.
void varint(bytes& b, uint32_t v) {
    do {
        uint8_t x = v & 0x7F;
        v >>= 7;
        b.push_back(uint8_t(x | (v ? 0x80 : 0)));
    } while (v);
}
void note_on(bytes& b, uint32_t delta, int stream, int note, int vel, int module, int track) {
    varint(b, delta);
    b.push_back(uint8_t(stream * 8 + ZINTRA_REC_NOTE_ON));
    b.push_back(uint8_t(note));
    b.push_back(uint8_t(vel));
    varint(b, uint32_t(module));
    varint(b, uint32_t(track));
}
void note_off(bytes& b, uint32_t delta, int stream, int track) {
    varint(b, delta);
    b.push_back(uint8_t(stream * 8 + ZINTRA_REC_NOTE_OFF));
    varint(b, uint32_t(track));
}
void pitch(bytes& b, uint32_t delta, int stream, int kind, uint32_t p, int module, int track) {
    varint(b, delta);
    b.push_back(uint8_t(stream * 8 + kind));
    varint(b, p);
    b.push_back(100);
    varint(b, uint32_t(module));
    varint(b, uint32_t(track));
}
void ctl(bytes& b, uint32_t delta, int number, uint32_t value, int module) {
    varint(b, delta);
    b.push_back(uint8_t(ZINTRA_REC_CTLS * 8 + ZINTRA_REC_CTL));
    varint(b, uint32_t(number));
    varint(b, value);
    varint(b, uint32_t(module));
}

TEST_F(Record, WritersBookTheStreamAndWriteDeltas) {
    e->rec.first = 1;
    e->line.store(5);
    e->tick = 3;  // of speed 6: 16/32 of a line
    ASSERT_TRUE(zintra_rec_has_room(e));
    zintra_rec_write_header(ZINTRA_REC_CTLS, 0, 1, e);
    zintra_rec_write_header(ZINTRA_REC_KEYS, 5 * 32 + 16 + 128, 0, e);
    zintra_rec_write_header(ZINTRA_REC_KEYS, 0, 0, e);  // back in time: the delta wraps
    EXPECT_EQ(drain(), (bytes{0x00, 0x80, 0x01, 0xD0, 0xFD, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(e->rec.first_time, 5 * 32 + 16);
    EXPECT_EQ(e->rec.streams[ZINTRA_REC_CTLS].tracks, 32) << "controllers get every column";
    EXPECT_EQ(e->rec.streams[ZINTRA_REC_CTLS].first_line, 5);
    EXPECT_EQ(e->rec.streams[ZINTRA_REC_KEYS].tracks, 0);

    // The ring never fills: a writer finds no room with 17 bytes left.
    std::vector<uint8_t> fill(ZINTRA_REC_MAX_WAITING, 0);
    tring_buf_write(e->record_ring, fill.data(), uint32_t(fill.size()));
    EXPECT_TRUE(zintra_rec_has_room(e));
    zintra_rec_write_byte(0, e);
    EXPECT_FALSE(zintra_rec_has_room(e));
}

TEST_F(Record, ControllerMovesBecomeOneNamedPattern) {
    const char* ctl_name = mod(gen)->ctls[1].name;
    ASSERT_TRUE(ctl_name);
    struct ctl_case {
        const char* what;
        bool quantise;
        int columns;
        uint16_t value0;
    } cases[] = {{"two fractions take two columns", false, 2, 100}, {"quantised: one column, last value", true, 1, 200}};
    for (const ctl_case& c : cases) {
        SCOPED_TRACE(c.what);
        e->rec.ctl_q = c.quantise;
        bytes r;
        ctl(r, 0, 1, 100, gen);  // line 2, 3/32
        ctl(r, 4, 1, 200, gen);  // line 2, 7/32
        std::vector<int> made = take({{ZINTRA_REC_CTLS, 32, 2, 1}}, r, 2 * 32 + 3);
        ASSERT_EQ(made.size(), 1u);
        zintra_pattern* p = zintra_get_pattern(made[0], e);
        EXPECT_EQ(p->tracks, c.columns);
        EXPECT_EQ(std::string(p->name), "Ctls: " + std::to_string(gen) + ".Gen." + ctl_name);
        EXPECT_EQ(e->infos[made[0]].x, 0) << "extended back to the grid";
        EXPECT_EQ(p->lines, 3);
        EXPECT_EQ(p->bg[2], 255);
        zintra_pattern_event ev = cell(made[0], 2, 0);
        EXPECT_EQ(ev.ctl, 2);
        EXPECT_EQ(ev.effect, c.quantise ? 0 : 0x43);
        EXPECT_EQ(ev.value, c.value0);
        EXPECT_EQ(ev.module, gen + 1);
        zintra_remove_pattern(made[0], e);
    }
}

TEST_F(Record, NotesLandOnTheirLinesWithDelaysOrQuantised) {
    struct note_case {
        const char* what;
        bool quantise;
        int line, effect;
    } cases[] = {{"20/32 into line 7 is delayed", false, 7, 0x54}, {"quantised to line 8", true, 8, 0}};
    for (const note_case& c : cases) {
        SCOPED_TRACE(c.what);
        e->rec.note_q = c.quantise;
        bytes r;
        note_on(r, 0, 0, 47, 128, gen, 0);
        std::vector<int> made = take({{ZINTRA_REC_KEYS, 1, 7, 1}}, r, 7 * 32 + 20);
        ASSERT_EQ(made.size(), 1u);
        zintra_pattern_event ev = cell(made[0], c.line, 0);
        EXPECT_EQ(ev.note, 48);
        EXPECT_EQ(ev.velocity, 0) << "full velocity is the default";
        EXPECT_EQ(ev.effect, c.effect);
        EXPECT_EQ(std::string(zintra_get_pattern(made[0], e)->name), "Keys: " + std::to_string(gen) + ".Gen");
        zintra_remove_pattern(made[0], e);
    }
}

TEST_F(Record, NoteOffsOnTheNotesLineGoBelowAndDropOnTheLastLine) {
    e->rec.note_q = 0;
    bytes r;
    note_on(r, 0, 0, 40, 64, gen, 0);   // line 0
    note_off(r, 5, 0, 0);               // same line: goes to line 1
    note_on(r, 27 + 32, 0, 41, 64, gen, 1);  // line 2, track 1
    note_off(r, 32 * 2, 0, 1);          // line 4
    note_on(r, 32 * 3, 0, 42, 64, gen, 0);   // line 7, the last
    note_off(r, 1, 0, 0);               // dropped
    note_off(r, 0, 0, 5);               // a key held before the take: no column
    std::vector<int> made = take({{ZINTRA_REC_KEYS, 2, 0, 8}}, r, 0);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(cell(made[0], 1, 0).note, ZINTRA_NOTE_OFF);
    EXPECT_EQ(cell(made[0], 1, 0).effect, 0);
    EXPECT_EQ(cell(made[0], 4, 1).note, ZINTRA_NOTE_OFF);
    EXPECT_EQ(cell(made[0], 4, 1).effect, 0) << "on the beat: no delay";
    EXPECT_EQ(cell(made[0], 7, 0).note, 43);
    EXPECT_EQ(zintra_get_pattern(made[0], e)->lines, 8);
}

TEST_F(Record, OnlyNoteOffsOfKeysHeldBeforeTheTakeMakeNothing) {
    bytes r;
    note_off(r, 0, 0, 3);
    note_off(r, 10, 0, 0);
    EXPECT_TRUE(take({{ZINTRA_REC_KEYS, 0, 4, 1}}, r, 4 * 32).empty());
    EXPECT_EQ(e->undo.count, 0u);
}

TEST_F(Record, PatternsStartOnTheGridUnlessExtendingIsOff) {
    bytes r;
    note_on(r, 0, 0, 40, 64, gen, 0);
    std::vector<int> made = take({{ZINTRA_REC_KEYS, 1, 37, 2}}, r, 37 * 32);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(e->infos[made[0]].x, 32);
    EXPECT_EQ(zintra_get_pattern(made[0], e)->lines, 7);
    EXPECT_EQ(cell(made[0], 5, 0).note, 41);
    tconfig_set_str_value("rec_no_pat_extend", "1", nullptr);
    made = take({{ZINTRA_REC_KEYS, 1, 37, 2}}, r, 37 * 32);
    tconfig_remove_key("rec_no_pat_extend", nullptr);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(e->infos[made[0]].x, 37);
    EXPECT_GE(e->infos[made[0]].y, 32) << "below the take that overlaps it";
}

TEST_F(Record, ThereminKeepsExactPitchKeysBecomeNotesAndRepeatedGlidesGo) {
    bytes r;
    const uint32_t semitone = (120 - 60) * 256;  // note 61 (1-based)
    pitch(r, 0, ZINTRA_REC_THEREMIN, ZINTRA_REC_PITCH_ON, semitone, gen, 0);
    pitch(r, 0, ZINTRA_REC_KEYS, ZINTRA_REC_PITCH_ON, semitone, gen, 0);
    pitch(r, 32, ZINTRA_REC_KEYS, ZINTRA_REC_PITCH_SLIDE, semitone, gen, 0);      // same note: cleared
    pitch(r, 32, ZINTRA_REC_KEYS, ZINTRA_REC_PITCH_SLIDE, semitone + 100, gen, 0);  // between notes
    std::vector<int> made = take({{ZINTRA_REC_KEYS, 1, 0, 3}, {ZINTRA_REC_THEREMIN, 1, 0, 1}}, r, 0);
    ASSERT_EQ(made.size(), 2u);
    int keys = std::string(zintra_get_pattern(made[0], e)->name).rfind("Keys", 0) == 0 ? made[0] : made[1];
    int theremin = keys == made[0] ? made[1] : made[0];
    EXPECT_EQ(cell(theremin, 0, 0).note, int(ZINTRA_NOTE_PITCH));
    EXPECT_EQ(cell(theremin, 0, 0).value, semitone);
    EXPECT_EQ(cell(keys, 0, 0).note, 61);
    EXPECT_EQ(cell(keys, 1, 0).note, 0) << "a glide to the sounding note";
    EXPECT_EQ(cell(keys, 2, 0).note, int(ZINTRA_NOTE_PITCH));
    EXPECT_EQ(cell(keys, 2, 0).effect, 3);
    EXPECT_EQ(zintra_get_pattern(theremin, e)->bg[1], 255);
}

TEST_F(Record, ATruncatedOrHostileStreamStopsReadingSafely) {
    bytes r;
    note_on(r, 0, 0, 40, 64, gen, 0);
    note_on(r, 0x7FFFFFFF, 0, 41, 64, gen, 0);  // far beyond any pattern
    note_on(r, 0, 7, 41, 64, gen, 0);           // no such stream
    r.push_back(0x05);                          // a delta, then nothing
    std::vector<int> made = take({{ZINTRA_REC_KEYS, 1, 0, 1}}, r, 0);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(zintra_get_pattern(made[0], e)->lines, 1);
    EXPECT_EQ(cell(made[0], 0, 0).note, 41);
}

// A stream's records can only fill the pattern the writers booked for it
// (its lines, one more for a quantised record, and at most a pattern's
// tracks): a damaged stream whose records lie far past it, or which
// booked more tracks than a pattern has, makes no larger take.
TEST_F(Record, RecordsPastTheBookedPatternHaveNoCell) {
    e->rec.note_q = 1;
    bytes r;
    note_on(r, 0, 0, 40, 64, gen, 1);
    note_on(r, 3 * 32 + 20, 0, 41, 64, gen, 0);       // line 3, quantised to line 4
    note_on(r, 0, 0, 42, 64, gen, 33);                // no such column in a pattern
    note_on(r, 200000 * 32, 0, 43, 64, gen, 0);      // far past the booked lines
    std::vector<int> made = take({{ZINTRA_REC_KEYS, 40, 0, 4}}, r, 0);
    ASSERT_EQ(made.size(), 1u);
    zintra_pattern* p = zintra_get_pattern(made[0], e);
    EXPECT_EQ(p->lines, 5);
    EXPECT_EQ(p->tracks, 2);
    EXPECT_EQ(cell(made[0], 0, 1).note, 41);
    EXPECT_EQ(cell(made[0], 4, 0).note, 42);
}

TEST_F(Record, TheTakeIsOneUndoStep) {
    bytes r;
    ctl(r, 0, 0, 5, gen);
    note_on(r, 0, 0, 40, 64, gen, 0);
    bytes before = save();
    std::vector<int> made = take({{ZINTRA_REC_KEYS, 1, 0, 1}, {ZINTRA_REC_CTLS, 32, 0, 1}}, r, 0);
    ASSERT_EQ(made.size(), 2u);
    bytes after = save();
    execute_undo(&e->undo);
    EXPECT_TRUE(files::same_bytes(save(), before));
    execute_redo(&e->undo);
    for (int s : made) e->infos[s].flags &= ~ZINTRA_INFO_SELECTED;
    EXPECT_EQ(save().size(), after.size());
}

// --------------------------------------------------------- whole takes

class RecordTake : public Record {
protected:
    void render(int frames) {
        zintra_render_request r{};
        r.frames = frames;
        r.out_type = 1;
        r.out_channels = 2;
        zintra_render(&r, e);
    }
    static bool file_there() {
        int fd = tfs_open(nullptr, ZINTRA_REC_FILE, "rb");
        if (fd) tfs_close(fd);
        return fd != 0;
    }
    int32_t now() const { return e->line.load() * 32 + e->tick * 32 / e->speed; }
    void key(bool on, int note) {
        zintra_kbd_event k{};
        k.note = uint32_t(note);
        k.velocity = 100;
        k.module = uint16_t(gen);
        k.flags = on ? uint32_t(ZINTRA_KBD_ON) : 0u;
        zintra_put_kbd_event(&k, e);
    }
};

TEST_F(RecordTake, KeysPlayedDuringTheTakeBecomeAPattern) {
    struct take_case {
        const char* what;
        bool quantise;
    } cases[] = {{"delays", false}, {"quantised", true}};
    const int line = 5292, tick = 882;
    for (const take_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.quantise) tconfig_set_str_value("rec_note_q", "1", nullptr);
        e->line.store(0);
        zintra_record_start(e);
        ASSERT_EQ(e->recording.load(), 1);
        render(3 * line + 4 * tick + 10);  // line 3, tick 4: 21/32 into the line
        int32_t t_on = now();
        key(true, 47);
        render(2 * line);
        int32_t t_off = now();
        key(false, 47);
        render(line);
        zintra_stop(e);
        tconfig_remove_key("rec_note_q", nullptr);
        EXPECT_EQ(e->recording.load(), 0);
        EXPECT_FALSE(file_there()) << "the take's file is gone";

        int slot = zintra_find_pattern_by_name(("Keys: " + std::to_string(gen) + ".Gen").c_str(), e);
        ASSERT_GE(slot, 0);
        int x = e->infos[slot].x;
        EXPECT_EQ(x, 0);
        int on_line = (t_on >> 5) + (c.quantise && (t_on & 31) >= 16 ? 1 : 0);
        zintra_pattern_event ev = cell(slot, on_line - x, 0);
        EXPECT_EQ(ev.note, 48);
        EXPECT_EQ(ev.effect, c.quantise ? 0 : 0x40 + (t_on & 31));
        EXPECT_EQ(cell(slot, (t_off >> 5) - x, 0).note, ZINTRA_NOTE_OFF);
        execute_undo(&e->undo);
        EXPECT_LT(zintra_find_pattern_by_name(("Keys: " + std::to_string(gen) + ".Gen").c_str(), e), 0);
        undo_reset(&e->undo);
    }
}

TEST_F(RecordTake, UndoDuringTheTakeThrowsItAway) {
    e->line.store(0);
    zintra_record_start(e);
    render(1000);
    key(true, 50);
    render(6000);
    int patterns = 0;
    for (int i = 0; i < e->slot_count; i++) patterns += zintra_get_pattern(i, e) != nullptr;
    zintra_stop_before_undo(e);
    EXPECT_EQ(e->recording.load(), 0);
    EXPECT_EQ(e->playing.load(), 0);
    int after = 0;
    for (int i = 0; i < e->slot_count; i++) after += zintra_get_pattern(i, e) != nullptr;
    EXPECT_EQ(after, patterns);
    EXPECT_EQ(e->undo.count, 0u);
    EXPECT_FALSE(file_there());
    zintra_record_stop(e, 0);  // nothing records: nothing happens
}

TEST_F(RecordTake, ClosingTheEngineEndsTheTakeFirst) {
    zintra_record_start(e);
    render(2000);
    key(true, 50);
    render(2000);
    free_engine(e);  // joins the record thread before the engine goes
    e = make_engine(ZINTRA_NO_SOUND_THREAD);
    EXPECT_FALSE(file_there());
}

}  // namespace

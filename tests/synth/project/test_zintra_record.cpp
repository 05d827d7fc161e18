// Recording: the record writers' bytes, takes read back from crafted
// streams into new patterns, whole takes played through the keyboard ring
// with the record thread, and takes whose file could not be written whole.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/ttime.h"
#include "synth/project/zintra_record.h"
#include "tests/support/testsupport.h"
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
    // A column whose last note has no note-off after it.
    bool sounds_at_end(int slot) {
        zintra_pattern* p = zintra_get_pattern(slot, e);
        for (int t = 0; t < p->tracks; t++) {
            bool on = false;
            for (int l = 0; l < p->lines; l++) {
                uint8_t n = zintra_cell(p, l, t)->note;
                if (n == ZINTRA_NOTE_OFF) on = false;
                if ((n && n < 128) || n == ZINTRA_NOTE_PITCH) on = true;
            }
            if (on) return true;
        }
        return false;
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

// The file of a cut take may end anywhere inside a record: the take reads
// only the whole records before that point, says the line it ends on, makes
// patterns only for the streams that kept records, and leaves no note
// sounding, also one that quantising moved past the booked lines.
TEST_F(Record, ACutTakeKeepsItsWholeRecordsAndEndsItsNotes) {
    e->rec.note_q = 1;
    e->rec.write_failed.store(1);
    bytes r;
    std::vector<std::pair<size_t, int>> whole;  // where each record ends, its line
    note_on(r, 0, ZINTRA_REC_KEYS, 40, 64, gen, 0);
    whole.push_back({r.size(), 0});
    pitch(r, 32, ZINTRA_REC_THEREMIN, ZINTRA_REC_PITCH_ON, 38400, gen, 0);
    whole.push_back({r.size(), 1});
    ctl(r, 32, 1, 500, gen);
    whole.push_back({r.size(), 2});
    note_off(r, 32, ZINTRA_REC_KEYS, 0);
    whole.push_back({r.size(), 3});
    note_on(r, 32 + 20, ZINTRA_REC_KEYS, 41, 64, gen, 0);  // 20/32 into line 4: on line 5
    whole.push_back({r.size(), 4});
    for (size_t end = 0; end <= r.size(); end++) {
        SCOPED_TRACE(end);
        int records = int(std::count_if(whole.begin(), whole.end(), [&](auto w) { return w.first <= end; }));
        uint32_t news = e->rec.cut_news.load();
        std::vector<int> made = take({{ZINTRA_REC_KEYS, 1, 0, 5}, {ZINTRA_REC_THEREMIN, 1, 1, 1}, {ZINTRA_REC_CTLS, 32, 2, 1}},
                                     bytes(r.begin(), r.begin() + std::ptrdiff_t(end)), 0);
        EXPECT_EQ(e->rec.cut_news.load(), news + 1);
        EXPECT_EQ(e->rec.cut_line.load(), records ? whole[size_t(records - 1)].second : -1);
        EXPECT_EQ(made.size(), size_t(std::min(records, 3)));
        for (int slot : made) EXPECT_FALSE(sounds_at_end(slot)) << zintra_get_pattern(slot, e)->name;
        if (records == 5) {
            int keys = made[0];
            for (int slot : made)
                if (std::string(zintra_get_pattern(slot, e)->name).rfind("Keys", 0) == 0) keys = slot;
            EXPECT_EQ(cell(keys, 5, 0).note, 42);
            EXPECT_EQ(cell(keys, 6, 0).note, ZINTRA_NOTE_OFF);
        }
        for (int slot : made) zintra_remove_pattern(slot, e);
    }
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
    // Polls until `done` holds, for at most ten seconds.
    template <class F>
    static bool eventually(F done) {
        for (uint32_t start = ttime_ms(); !done(); ttime_sleep(1))
            if (ttime_ms() - start > 10000) return done();
        return true;
    }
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

// The take's file stops growing at a size limit (a full disk).  Keys on
// whole lines (A on 1, off 2; B on 3, off 5) make records of 6, 3, 6 and 3
// bytes, ending at bytes 6, 9, 15 and 18.  The take keeps the whole
// records, a note whose end was lost ends on the line after the cut, the
// pattern ends there, and the engine counts the cut for the interface.
TEST_F(RecordTake, AFullDiskCutsTheTakeAfterItsLastWholeRecord) {
    constexpr int OFF = ZINTRA_NOTE_OFF, A = 48, B = 51;
    struct cut_case {
        uint64_t limit;
        int cut_line;  // -1: nothing kept; -2: not cut
        int lines;
        std::vector<std::pair<int, int>> notes;  // line and note field; the others empty
    } cases[] = {
        {18, -2, 6, {{1, A}, {2, OFF}, {3, B}, {5, OFF}}},
        {16, 3, 5, {{1, A}, {2, OFF}, {3, B}, {4, OFF}}},
        {15, 3, 5, {{1, A}, {2, OFF}, {3, B}, {4, OFF}}},
        {11, 2, 3, {{1, A}, {2, OFF}}},
        {7, 1, 3, {{1, A}, {2, OFF}}},
        {3, -1, 0, {}},
    };
    const int line = 5292;
    const std::string name = "Keys: " + std::to_string(gen) + ".Gen";
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.limit);
        const uint32_t news = e->rec.cut_news.load();
        e->line.store(0);
        {
            testsupport::file_size_limit full(c.limit);
            ASSERT_TRUE(full.ok());
            zintra_record_start(e);
            render(line + 10);
            for (auto [at, on, note] : {std::tuple{1, true, 47}, {2, false, 47}, {3, true, 50}, {5, false, 50}}) {
                render((at - e->line.load()) * line);
                ASSERT_EQ(now(), at * 32);
                key(on, note);
            }
            render(line);
            zintra_stop(e);
        }
        EXPECT_FALSE(file_there());
        EXPECT_EQ(e->rec.cut_news.load(), c.cut_line == -2 ? news : news + 1);
        if (c.cut_line != -2) {
            EXPECT_EQ(e->rec.cut_line.load(), c.cut_line);
            EXPECT_EQ(e->rec.cut_ms.load(), c.cut_line > 0 ? uint32_t(c.cut_line) * 120 : 0u) << "125 BPM, speed 6";
        }
        int slot = zintra_find_pattern_by_name(name.c_str(), e);
        if (c.lines == 0) {
            EXPECT_LT(slot, 0);
            EXPECT_EQ(e->undo.count, 0u);
            continue;
        }
        ASSERT_GE(slot, 0);
        ASSERT_EQ(e->infos[slot].x, 0);
        ASSERT_EQ(zintra_get_pattern(slot, e)->lines, c.lines);
        for (int l = 0; l < c.lines; l++) {
            int want = 0;
            for (auto [at, note] : c.notes)
                if (at == l) want = note;
            EXPECT_EQ(cell(slot, l, 0).note, want) << "line " << l;
        }
        execute_undo(&e->undo);
        undo_reset(&e->undo);
    }
}

// Without its file the take records nothing, but the record thread still
// empties the ring, so that the writers in the render keep finding room;
// the stop says that nothing of the take was kept.
TEST_F(RecordTake, ATakeWithoutItsFileStillEmptiesTheRing) {
    ASSERT_EQ(tfs_mkdir(ZINTRA_REC_FILE, 0), 0);  // a folder where the file would be
    const uint32_t news = e->rec.cut_news.load();
    zintra_record_start(e);
    // Three times what the ring holds, a ring's worth at a time.
    std::vector<uint8_t> fill(ZINTRA_REC_RING - 1, 0);
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(tring_buf_write(e->record_ring, fill.data(), uint32_t(fill.size())), fill.size());
        EXPECT_TRUE(eventually([&] { return tring_buf_avail(e->record_ring) == 0; }));
        EXPECT_TRUE(zintra_rec_has_room(e));
    }
    EXPECT_EQ(e->rec.write_failed.load(), 1);
    EXPECT_EQ(e->recording.load(), 1) << "the take goes on until it is stopped";
    render(6000);
    key(true, 50);
    render(6000);
    zintra_stop(e);
    EXPECT_EQ(e->rec.cut_news.load(), news + 1);
    EXPECT_EQ(e->rec.cut_line.load(), -1);
    EXPECT_EQ(e->undo.count, 0u);
    EXPECT_EQ(tfs_remove(ZINTRA_REC_FILE), 0);
}

}  // namespace

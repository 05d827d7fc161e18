// Transport, rings and the sequencer render, checked through a recorder
// module that logs every event with its frame.
#include <thread>

#include "engine/runtime/ttime.h"
#include "fixture.h"
#include "tests/synth/net/spy.h"

namespace {

using proj::Engine;
using proj::heard;
using proj::heard_cmd;
using proj::rec;

// Rounds a division up for a non-negative a and a positive b. The tests use it to turn times in
// 1/256 frame into the first whole frame not before them: ceil_div(1000, 256) is 1255 / 256 = 4.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Stands in for the host's sound control. It notes each operation in order and answers
// stopped_answer to ZINTRA_SOUND_IS_STOPPED and 0 to the rest. The engine holds a bare pointer to
// it through ctl_object, so it must outlive its use as a callback.
struct ctl_log {
    std::vector<int> ops;
    int stopped_answer = 0;
    static int cb(int op, void* object, zintra_engine*) {
        auto* l = static_cast<ctl_log*>(object);
        l->ops.push_back(op);
        return op == ZINTRA_SOUND_IS_STOPPED ? l->stopped_answer : 0;
    }
};

// Drains the engine's message ring and keeps the status of type 1 messages. The other messages are
// lost to later readers, and a second call sees only what was sent since.
std::vector<uint32_t> statuses(zintra_engine* e) {
    std::vector<uint32_t> out;
    zintra_ui_message m;
    while (zintra_read_ui_message(e, &m))
        if (m.type == 1) out.push_back(m.status);
    return out;
}

// -------------------------------------------------------------- timing

struct timing_case {
    int rate, bpm, speed, block;
};

// The empty SetUp replaces the fixture's own, so that each case can build the engine at its own
// sample rate inside the test body.
class Timing : public Engine, public ::testing::WithParamInterface<timing_case> {
    void SetUp() override {}
};

TEST_P(Timing, LinesLandOnExactFramesAcrossBlocks) {
    const timing_case& c = GetParam();
    make(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, c.rate);
    e->bpm = uint16_t(c.bpm);
    e->speed = uint8_t(c.speed);
    int s = pattern(24, 1, 0);
    // One note on each line, each with a different number, so that a line which is skipped or
    // played twice shows in arg1 as well as in the frames.
    for (int l = 0; l < 24; l++) put(s, l, 0, note(l + 1));
    play();
    // Tick length in 1/256 frame at 24 ticks per beat, cut to a whole number at each division. For
    // 44100 Hz and 125 BPM it is 225792, which is 882 frames exactly.
    int64_t tl = int64_t(c.rate) * 60 * 256 / c.bpm / 24;
    render(int(ceil_div(24 * c.speed * tl, 256)), c.block);
    auto ons = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_GE(ons.size(), 24u);  // the song's restart may follow
    for (int l = 0; l < 24; l++) {
        EXPECT_EQ(ons[l].frame, ceil_div(int64_t(l) * c.speed * tl, 256)) << "line " << l;
        EXPECT_EQ(ons[l].arg1, l);
    }
}

// The block sizes cover single frames, blocks shorter than a line and one longer than a line: 4097
// frames against about 3429 per line at 48000 Hz.
INSTANTIATE_TEST_SUITE_P(Rates, Timing,
                         ::testing::Values(timing_case{44100, 125, 6, 333}, timing_case{44100, 125, 6, 1},
                                           timing_case{48000, 140, 4, 4097}, timing_case{22050, 97, 3, 1000},
                                           timing_case{96000, 999, 1, 64}, timing_case{8000, 1, 1, 8192}));

TEST_F(Engine, TickIs882FramesAt44100) {
    EXPECT_EQ(zintra_tick_length(e), 882u * 256);
    int s = pattern(4, 1, 0);
    put(s, 0, 0, note(61, 0, 0x01, 0x10));  // a slide sends a pitch every tick
    play();
    render(882 * 8, 700);
    auto pitches = heard_cmd(TEMBRA_CMD_PITCH);
    ASSERT_EQ(pitches.size(), 6u);  // the slide ends with its line
    for (size_t k = 0; k < 6; k++) {
        EXPECT_EQ(pitches[k].frame, int64_t(k) * 882);
        // The slide value 0x10 moves the pitch by 16 * 4 = 64 each tick, and the first tick
        // already moves it: 15296 at frame 0, 14976 at frame 4410.
        EXPECT_EQ(pitches[k].pitch, 15360 - 64 * int(k + 1));
    }
}

// ----------------------------------------------------------- transport

TEST_F(Engine, PlayAndStopWithoutSoundThread) {
    int s = pattern(16, 1, 0);
    put(s, 0, 0, note(61));
    play();
    EXPECT_EQ(e->playing.load(), 1);
    EXPECT_EQ(e->play_requested.load(), 1);
    EXPECT_EQ(e->line.load(), 0);
    // A line is 6 ticks of 882 frames, so 5292 frames.
    EXPECT_EQ(e->project_frames, 16 * 5292);
    auto ons = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].frame, 0);
    // Pitch falls as notes rise, 256 per semitone down from 0x7800: note 61 sends arg1 60, and
    // 30720 - 60 * 256 = 15360.
    EXPECT_EQ(ons[0].pitch, 15360);
    EXPECT_EQ(ons[0].arg1, 60);
    EXPECT_EQ(heard_cmd(TEMBRA_CMD_PLAY).size(), 1u);
    render(100);
    // The result tells what the call found: 0 when it stopped a play, 1 when the engine was
    // already at rest, as the next test shows.
    EXPECT_EQ(zintra_stop_playing(e), 0);
    EXPECT_EQ(e->playing.load(), 0);
    EXPECT_EQ(heard_cmd(TEMBRA_CMD_NOTE_OFF).size(), 1u);
    EXPECT_EQ(heard_cmd(TEMBRA_CMD_STOP).size(), 1u);
    // The song from its start: every module starts afresh first.
    EXPECT_EQ(heard_cmd(TEMBRA_CMD_CLEAN).size(), 1u);
    EXPECT_EQ(statuses(e), (std::vector<uint32_t>{ZINTRA_UI_CLEANED, ZINTRA_UI_PLAYING, ZINTRA_UI_STOPPED}));
}

TEST_F(Engine, StopWhileStoppedCleansBetweenSlotStopAndPlay) {
    ctl_log ctl;
    e->sound_ctl = ctl_log::cb;
    e->ctl_object = &ctl;
    // Drops what the setup logged, so that the single clean counted below belongs to this stop.
    rec().log.clear();
    EXPECT_EQ(zintra_stop_playing(e), 1);
    // The order matters as much as the calls: the slot is halted before the engine is rendered
    // from this thread, and started again afterwards.
    EXPECT_EQ(ctl.ops, (std::vector<int>{ZINTRA_SOUND_STOP, ZINTRA_SOUND_PLAY}));
    EXPECT_EQ(heard_cmd(TEMBRA_CMD_CLEAN).size(), 1u);  // the 8-frame render took the clean at once
    EXPECT_EQ(statuses(e), std::vector<uint32_t>{ZINTRA_UI_CLEANED});
    // ctl is a local and is gone before the fixture's TearDown runs, so the engine must let go of
    // the callback here.
    e->sound_ctl = nullptr;
}

TEST_F(Engine, StoppedSlotMeansSilentPass) {
    ctl_log ctl;
    ctl.stopped_answer = 1;
    // With this flag cleared the engine expects a sound thread to take its commands. None runs in
    // this test, so the play can only take effect through the callback's answer that the slot is
    // stopped.
    e->flags.fetch_and(~uint32_t(ZINTRA_NO_SOUND_THREAD));
    e->sound_ctl = ctl_log::cb;
    e->ctl_object = &ctl;
    pattern(4, 1, 0);
    zintra_play(-1, e);
    EXPECT_EQ(e->playing.load(), 1);
    // The slot is only asked for its state. As it is already stopped, it is neither stopped nor
    // started again around the pass.
    EXPECT_EQ(ctl.ops, std::vector<int>{ZINTRA_SOUND_IS_STOPPED});
    e->sound_ctl = nullptr;
}

TEST_F(Engine, PlayOnAPatternWhilePlayingRestartsItAlone) {
    int a = pattern(16, 1, 0);
    int b = pattern(16, 1, 32);
    put(a, 0, 0, note(30));
    put(b, 0, 0, note(50));
    put(b, 15, 0, note(51));
    play();
    render(5292 * 2);
    rec().log.clear();
    rec().base = rendered;
    zintra_play(b, e);
    // The play went straight to the engine and not through the fixture's helper, so the frame its
    // own pass rendered is added to the count by hand.
    rendered += 1;
    EXPECT_EQ(e->single_pattern.load(), b);
    EXPECT_EQ(e->line.load(), 32);
    render(5292 * 17);
    auto ons = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 3u);  // 50, 51 and 50 again: line 47 is followed by line 32
    EXPECT_EQ(ons[0].arg1, 49);
    EXPECT_EQ(ons[1].arg1, 50);
    EXPECT_EQ(ons[2].arg1, 49);
    EXPECT_EQ(ons[2].frame - ons[0].frame, 16 * 5292);
    // A queued pattern takes over when the playing one reaches its end.
    int c = pattern(4, 1, 64);
    put(c, 0, 0, note(70));
    zintra_sort_patterns(e);  // the interface does this under the sound lock
    e->queued_single.store(c);
    rec().log.clear();
    // One whole length of the playing pattern is enough to reach its end wherever it stands now,
    // so the queued pattern must have begun by then.
    render(5292 * 16);
    auto later = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.back().arg1, 69);
    EXPECT_EQ(e->single_pattern.load(), c);
    EXPECT_EQ(e->queued_single.load(), -1);
    // Whole-song play while one pattern plays only leaves single mode.
    zintra_play(-1, e);
    // The switch back to the whole song happens in place, with no stop between.
    EXPECT_EQ(e->single_pattern.load(), -1);
    EXPECT_EQ(e->playing.load(), 1);
}

TEST_F(Engine, SongEnd) {
    struct row {
        uint8_t stop_at_end;
        int recording;
        int restart;
        int playing_after;
        int line_after;  // line after 4 lines past the end of an 8-line song
    } rows[] = {{1, 0, 0, 0, 7}, {0, 0, 2, 1, 5}, {0, 1, 0, 1, 11}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.stop_at_end) << r.recording);
        // The fixture has already built an engine, and each row needs a fresh one, so the old one
        // is torn down first.
        TearDown();
        make();
        int s = pattern(8, 1, 0);
        put(s, 0, 0, note(61));
        e->stop_at_end = r.stop_at_end;
        e->restart_line = r.restart;
        play();
        e->recording = r.recording;
        render(5292 * 12 - 10);
        EXPECT_EQ(e->playing.load(), r.playing_after);
        EXPECT_EQ(e->line.load(), r.line_after);
        if (r.stop_at_end) {
            EXPECT_EQ(heard_cmd(TEMBRA_CMD_NOTE_OFF).size(), 1u);
        }
    }
}

TEST_F(Engine, MidBufferPlayStartsTheLineAtThatFrame) {
    int s = pattern(4, 1, 0);
    put(s, 0, 0, note(61));
    e->flags.fetch_and(~uint32_t(ZINTRA_NO_SOUND_THREAD));
    // The play command arrives with a time stamp 300 frames into the
    // next buffer.
    uint32_t t0 = 1000000;
    zintra_set_line(0, e);
    e->line.store(-1);
    zintra_engine_event ev{};
    ev.event.note = ZINTRA_NOTE_PLAY;
    // The 64-bit product cannot overflow, and the added 1 makes up for the division rounding down,
    // which could put the stamp just before frame 300.
    ev.time = t0 + uint32_t(300LL * ttime_ticks_per_second() / 44100) + 1;
    zintra_send_event(&ev, e);
    zintra_render_request r{};
    r.frames = 1024;
    r.out_type = 1;
    r.out_channels = 2;
    r.time = t0;
    rec().base = 0;
    zintra_render(&r, e);
    // Commands are taken at tick boundaries (every 882 frames): the line
    // starts at the first one after the stamp, inside the buffer.
    auto ons = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].frame, 882);
    // Nothing was due at the first sub-chunk, so the history of the block
    // start shows the stopped position.
    EXPECT_EQ(e->history[e->history_index.load()].pos[0].load(), -32);
}

TEST_F(Engine, LatencyHoldsEventsAndThoseBehindThem) {
    e->flags.fetch_and(~uint32_t(ZINTRA_NO_SOUND_THREAD));
    uint32_t tps = ttime_ticks_per_second();
    uint32_t t0 = 5000000;
    zintra_engine_event later{}, after{};
    later.event = note(61);
    later.time = t0 + tps / 1000;  // 1 ms after the block's start
    after.event = note(62);
    after.event.note = 62;
    after.track = 1;
    after.time = t0 - tps;  // due long ago, but queued behind
    zintra_send_event(&later, e);
    zintra_send_event(&after, e);
    zintra_render_request r{};
    r.frames = 2048;
    r.out_type = 1;
    r.out_channels = 2;
    r.out_latency = 441;  // 10 ms: now - latency is before both stamps at first
    r.time = t0;
    rec().base = 0;
    zintra_render(&r, e);
    auto ons = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_EQ(ons[0].arg1, 60);
    // The ring is read in order and an event not yet due blocks those behind it, so both notes go
    // out together, although the second was due a second ago.
    EXPECT_EQ(ons[1].frame, ons[0].frame);
    // The first event is due 1 ms (44 frames) after the block's start, and the latency adds 441,
    // so it may not sound before about frame 485. One frame is allowed for rounding.
    EXPECT_GE(ons[0].frame, 441 + 44 - 1);
    EXPECT_LE(ons[0].frame, 882 + 441 + 44);  // taken at a sub-chunk boundary
}

TEST_F(Engine, JumpToTheStartTurnsNotesOffFirst) {
    int s = pattern(4, 1, 0);
    put(s, 0, 0, note(61));
    put(s, 2, 0, note(62, 0, 0x31, 0));
    play();
    render(5292 * 3 + 10);
    const auto& log = rec().log;
    // The order is compared by place in the log, since the frame alone cannot tell which of two
    // events at the same frame came first. Index 0 doubles as "not found".
    size_t off = 0, second_on = 0;
    int ons = 0;
    for (size_t i = 0; i < log.size(); i++) {
        if (log[i].cmd == TEMBRA_CMD_NOTE_OFF && !off) off = i;
        if (log[i].cmd == TEMBRA_CMD_NOTE_ON && ++ons == 3) second_on = i;
    }
    ASSERT_GT(off, 0u);
    ASSERT_GT(second_on, off);
    EXPECT_EQ(log[second_on].frame, 3 * 5292);
    EXPECT_EQ(log[second_on].arg1, 60);
    EXPECT_EQ(e->line.load(), 0);
}

TEST_F(Engine, SamePlaceJumpCutsNothing) {
    int s = pattern(4, 1, 0);
    e->jump_mode = 3;
    put(s, 0, 0, note(61, 0, 0x31, 0));
    play();
    render(5292 * 2 + 10);
    EXPECT_TRUE(heard_cmd(TEMBRA_CMD_NOTE_OFF).empty());
    EXPECT_EQ(e->line.load(), 2);
}

TEST_F(Engine, MetronomeWithAZeroGridClicksEveryLine) {
    pattern(8, 1, 0);
    e->grid = 0;  // as a project file may give it
    e->metronome_volume = 256;
    play();
    e->recording = 1;
    std::vector<int16_t> out(size_t(5292 * 3 - 100) * 2);
    render(5292 * 3 - 100, 500, out.data());
    int clicks = 0;
    int64_t last = -1000;
    for (size_t f = 0; f < out.size() / 2; f++)
        if (out[f * 2] != 0) {
            // A click is a burst of samples that crosses zero many times. Only a sample more than
            // 200 frames after the last non-zero one counts as a new click.
            if (int64_t(f) - last > 200) clicks++;
            last = int64_t(f);
        }
    EXPECT_EQ(clicks, 2);  // lines 1 and 2 (line 0 began in the play call's silent pass)
}

// ------------------------------------------------------------- keyboard

zintra_kbd_event key(uint32_t n, bool on, uint32_t flags = 0) {
    zintra_kbd_event k{};
    k.note = n;
    k.velocity = 100;
    // A placeholder: tests that listen for the notes put the fixture's module here.
    k.module = 1;
    k.flags = flags | (on ? uint32_t(ZINTRA_KBD_ON) : 0u);
    return k;
}

TEST_F(Engine, KeyboardNotesTakeLiveTracks) {
    // One key more than there are live tracks, to see what happens to the one left over.
    for (int n = 0; n < 33; n++) {
        zintra_kbd_event k = key(uint32_t(n), true);
        k.module = uint16_t(module);
        zintra_put_kbd_event(&k, e);
    }
    render(64);
    auto ons = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 32u);
    EXPECT_EQ(ons[0].arg2, 200);  // velocity 100 at scale 128 -> byte 101 -> 200
    // The voice holds the track in its low 16 bits and 0xFFFF above them, which sets live notes
    // apart from those of patterns. The sixth key is on track 5.
    EXPECT_EQ(ons[5].voice, int32_t(5u + 65536u * 0xFFFFu));
    std::vector<zintra_ui_message> echoes;
    zintra_ui_message m;
    while (zintra_read_ui_message(e, &m)) echoes.push_back(m);
    // The key that found no track makes no sound but is still echoed to the interface.
    ASSERT_EQ(echoes.size(), 33u);
    EXPECT_EQ(echoes[0].event.flags & 0x8000, 0x8000u);  // first sounding key
    EXPECT_EQ(echoes[1].event.flags & 0x8000, 0u);
    EXPECT_EQ((echoes[32].event.flags >> 16) & 31, 31u);  // nothing free: track 31 echoed
    // Releasing a key ends its note on its track.
    zintra_kbd_event up = key(3, false);
    up.module = uint16_t(module);
    zintra_put_kbd_event(&up, e);
    render(64);
    auto offs = heard_cmd(TEMBRA_CMD_NOTE_OFF);
    ASSERT_EQ(offs.size(), 1u);
    // The release names only the key. The engine has to find the track that holds it, here track
    // 3, as the keys took tracks in order.
    EXPECT_EQ(offs[0].voice & 0xFFFF, 3);
}

TEST_F(Engine, PitchEventsStartThenGlideThenStop) {
    zintra_kbd_event k = key(10000, true, 0x100);  // kind 1: the note field is a pitch
    k.module = uint16_t(module);
    zintra_put_kbd_event(&k, e);
    render(64);
    k.note = 9000;
    // A second "on" for a pitch that is already sounding moves that note instead of starting
    // another, so only one note-on is expected below.
    zintra_put_kbd_event(&k, e);
    render(882 * 7);  // the glide takes one line
    k.flags &= ~uint32_t(ZINTRA_KBD_ON);
    zintra_put_kbd_event(&k, e);
    render(64);
    auto ons = heard_cmd(TEMBRA_CMD_NOTE_ON);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].pitch, 10000);
    // The note number is the pitch's semitone, rounded down: (30720 - 10000) / 256 = 80.
    EXPECT_EQ(ons[0].arg1, (0x7800 - 10000) / 256);
    auto glide = heard_cmd(TEMBRA_CMD_PITCH);
    ASSERT_FALSE(glide.empty());
    EXPECT_EQ(glide.back().pitch, 9000);
    EXPECT_EQ(heard_cmd(TEMBRA_CMD_NOTE_OFF).size(), 1u);
}

TEST_F(Engine, PendingModuleEventsGoOutAtTheNextSubChunk) {
    tembra_event ev{};
    ev.command = TEMBRA_CMD_CLEAN;
    ev.offset = 77;  // replaced by 0
    zintra_add_tembra_event_UNSAFE(module, &ev, e);
    zintra_add_tembra_event_UNSAFE(99, &ev, e);  // no such module: dropped
    EXPECT_EQ(e->pending_count, 1);
    render(100);
    auto cleans = heard_cmd(TEMBRA_CMD_CLEAN);
    ASSERT_EQ(cleans.size(), 1u);
    EXPECT_EQ(cleans[0].frame, 0);
    EXPECT_EQ(e->pending_count, 0);
}

TEST_F(Engine, SetPositionWhileStoppedPlacesTheLine) {
    int a = pattern(8, 1, 0), b = pattern(8, 1, 4);
    zintra_set_position(6, -1, e);
    EXPECT_EQ(e->line.load(), 6);
    EXPECT_EQ(e->positions[0], 0);
    EXPECT_EQ(e->positions[1], 1);
    EXPECT_EQ(e->positions[2], -1);
    EXPECT_TRUE(e->states[e->infos[a].state].active);
    EXPECT_TRUE(e->states[e->infos[b].state].active);
    // Patterns that sound at the same time may not share a play state.
    EXPECT_NE(e->infos[a].state, e->infos[b].state);
    zintra_set_position(10, -1, e);
    EXPECT_EQ(e->positions[0], 1);
    EXPECT_EQ(e->next_cursor, 0);
}

TEST_F(Engine, KeyboardRingHolds255) {
    for (int n = 0; n < 256; n++) {
        zintra_kbd_event k = key(uint32_t(n % 100), n % 2 == 0);
        zintra_put_kbd_event(&k, e);
    }
    // Equal read and write places mean an empty ring, so one of the 256 slots stays free and the
    // last event is dropped. Had it been taken, this difference would be 0.
    EXPECT_EQ((e->kbd->write.load() - e->kbd->read.load()) % 256, 255u);
}

TEST_F(Engine, EventRingRoundTripAcrossThreads) {
    e->flags.fetch_and(~uint32_t(ZINTRA_NO_SOUND_THREAD));
    std::atomic<bool> stop{false};
    // Renders as a real sound thread does, while this thread sends commands. Play and stop must
    // not return before their command was taken, or the checks of playing below would fail at
    // random.
    std::thread sound([&] {
        int16_t buf[256 * 2];
        while (!stop.load()) {
            zintra_render_request r{};
            r.frames = 256;
            r.out_type = 1;
            r.out = buf;
            r.out_channels = 2;
            r.time = ttime_ticks();
            zintra_render(&r, e);
            std::this_thread::yield();
        }
    });
    pattern(64, 1, 0);
    for (int i = 0; i < 20; i++) {
        zintra_play(-1, e);
        EXPECT_EQ(e->playing.load(), 1);
        zintra_kbd_event k = key(10, true);
        zintra_put_kbd_event(&k, e);
        zintra_stop_playing(e);
        EXPECT_EQ(e->playing.load(), 0);
        (void)zintra_get_timed_value(2, ttime_ticks(), e);
    }
    stop.store(true);
    // The thread uses the engine and the locals by reference, so it must have ended before the
    // test returns and the fixture frees them.
    sound.join();
}

// -------------------------------------------------------- tempo, history

TEST_F(Engine, TempoMap) {
    int s = pattern(64, 2, 0);
    EXPECT_EQ(zintra_get_proj_frames(e), 338688);
    put(s, 10, 1, note(0, 0, 0x0F, 0xF004));  // a time grid keeps the tempo
    EXPECT_EQ(zintra_get_proj_frames(e), 338688);
    put(s, 32, 0, note(0, 0, 0x0F, 3));  // speed 3 for the second half
    // Half the ticks make half the line: 3 * 882 = 2646 frames.
    EXPECT_EQ(zintra_get_proj_frames(e), 32 * 5292 + 32 * 2646);
    put(s, 48, 1, note(0, 0, 0x1F, 250));  // BPM 250 from line 48
    std::vector<zintra_tempo_entry> map(64);
    // At BPM 250 a tick is 441 frames and a line of three is 1323, so the song is 169344 + 42336 +
    // 21168 = 232848 frames.
    EXPECT_EQ(zintra_build_tempo_map(map.data(), 64, e), 32 * 5292 + 16 * 2646 + 16 * 1323);
    EXPECT_EQ(map[63].bpm, 250);
    EXPECT_EQ(map[63].speed, 3);
    zintra_set_pattern_flags(s, 0, ZINTRA_INFO_MUTED, 1, e);
    // Tempo effects in a muted pattern do not count, so the length is back at 64 * 5292.
    EXPECT_EQ(zintra_get_proj_frames(e), 338688);
    std::vector<int64_t> starts(4);
    zintra_build_tempo_map_range(map.data(), starts.data(), 10, 4, e);
    EXPECT_EQ(starts[3], 3 * 5292);
}

TEST_F(Engine, TimedValueReadsTheHistory) {
    int s = pattern(64, 1, 0);
    put(s, 0, 0, note(61));
    play();
    uint32_t tps = ttime_ticks_per_second();
    for (int i = 0; i < 3; i++) {
        zintra_render_request r{};
        r.frames = 44100;
        r.time = 1000000u + uint32_t(i) * tps;
        zintra_render(&r, e);
    }
    // One second into the second block: line 1000 * 64 / ... positions.
    int pos = zintra_get_timed_value(2, 1000000u + tps + tps / 2, e);
    int64_t frame = 44100 + 22050;  // frames since the first block
    EXPECT_NEAR(pos / 32, (frame + 1) / 5292, 1);
    // Time 0 is before the first rendered block, so the answer is held at the oldest position
    // kept.
    int oldest = zintra_get_timed_value(2, 0, e);
    const zintra_history& h0 = e->history[0];
    EXPECT_EQ(oldest, h0.pos[h0.fill.load() - 1].load());
    EXPECT_EQ(zintra_get_timed_value(7, 0, e), 0);
}

// -------------------------------------------------------------- output

TEST(Output, ConversionClipAndLevels) {
    // Full scale is 4096 in the net: 16-bit output multiplies by 8 and clamps (5000 gives 40000,
    // written as 32767), float output divides by 4096 and lets values pass 1. Both report the
    // clip.
    struct row {
        int16_t sample;
        int type;
        int16_t want16;
        float wantf;
        bool clip;
    } rows[] = {{1000, 1, 8000, 0, false},   {-4096, 1, -32768, 0, true}, {5000, 1, 32767, 0, true},
                {2048, 2, 0, 0.5f, false},    {-8192, 2, 0, -2.0f, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.sample);
        spy::reset();
        spy::cfg(0).render = spy::CONSTANT;
        spy::cfg(0).value = r.sample;
        spy::cfg(0).flags = TEMBRA_GENERATOR;
        auto* e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO, 44100, nullptr, nullptr, nullptr, nullptr, e);
        e->net->volume = 256;
        int g = tembra_add_module(-1, spy::handler<0>, nullptr, 0, 0, 0, 0, 125, 6, e->net);
        // The link is entered from both ends, once at the output and once at the generator.
        tembra_add_link(1, 0, g, -1, e->net);
        tembra_add_link(0, g, 0, -1, e->net);
        float fbuf[2000 * 2] = {};
        int16_t ibuf[2000 * 2] = {};
        zintra_render_request req{};
        req.frames = 2000;
        req.out_type = r.type;
        req.out = r.type == 1 ? static_cast<void*>(ibuf) : static_cast<void*>(fbuf);
        req.out_type = int32_t(r.type);
        req.out_channels = 2;
        ASSERT_EQ(zintra_render(&req, e), 1);
        EXPECT_EQ(req.silent, 0);
        if (r.type == 1) {
            // The right sample of the last frame shows that both channels were filled up to the
            // end of the buffer.
            EXPECT_EQ(ibuf[1999 * 2 + 1], r.want16);
        } else {
            EXPECT_FLOAT_EQ(fbuf[1999 * 2 + 1], r.wantf);
        }
        EXPECT_EQ(e->clip_hold.load() > 0, r.clip);
        const zintra_history& h = e->history[e->history_index.load()];
        EXPECT_EQ(h.fill.load(), 2);  // 2000 frames fill two 1/64 s slots
        EXPECT_GT(h.level[0][1].load(), 0);
        // The engine's own resources go first. Its memory came from tmem_new here, outside any
        // fixture, and is given back separately.
        zintra_engine_deinit(e);
        tmem_free(e);
    }
}

TEST_F(Engine, NoOutputBufferStillAdvances) {
    int s = pattern(8, 1, 0);
    put(s, 1, 0, note(61));
    play();
    render(5292 + 5);
    EXPECT_EQ(heard_cmd(TEMBRA_CMD_NOTE_ON).size(), 1u);
    const zintra_history& h = e->history[e->history_index.load()];
    EXPECT_EQ(h.level[0][0].load(), 0);
}

TEST_F(Engine, MutedOutputWritesSilenceNotGarbage) {
    tembra_set_module_flags(0, TEMBRA_MUTE, 0, e->net);
    int16_t buf[64 * 2];
    // Any value but zero will do: a buffer that was left untouched would then fail the check
    // below.
    for (int16_t& v : buf) v = 1234;
    zintra_render_request r{};
    r.frames = 64;
    r.out_type = 1;
    r.out = buf;
    r.out_channels = 2;
    // Silence is not a failure: the call still returns 1 and reports it through r.silent.
    ASSERT_EQ(zintra_render(&r, e), 1);
    EXPECT_EQ(r.silent, 1);
    for (int16_t v : buf) ASSERT_EQ(v, 0);
}

TEST_F(Engine, PlayStartsFollowingUnlessThereIsNoInterface) {
    pattern(4, 1, 0);
    zintra_set_follow(e, 0);
    zintra_play(-1, e);
    render(512);
    EXPECT_EQ(zintra_get_follow(e), 1) << "views follow the play line from the start";
    zintra_stop_playing(e);
    render(512);
    e->flags.fetch_or(ZINTRA_NO_UI);
    // Off again, so that a 1 read below could only come from the play.
    zintra_set_follow(e, 0);
    zintra_play(-1, e);
    render(512);
    EXPECT_EQ(zintra_get_follow(e), 0) << "no views to follow without an interface";
}

}  // namespace

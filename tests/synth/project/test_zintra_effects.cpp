// Pattern effects and note commands: one row per behaviour, played from a
// pattern into the recorder module at 44100 Hz, BPM 125, speed 6 (a tick
// is 882 frames).
#include <functional>

#include "engine/runtime/tstring.h"
#include "fixture.h"

namespace {

using proj::Engine;
using proj::heard;
using proj::heard_cmd;
using proj::rec;

// 44100 * 60 / (125 * 24) = 882 frames, with 24 ticks to a beat. At speed 6 a line is 6 * 882 =
// 5292 frames.
constexpr int64_t k_tick = 882;

// Where an event goes in the test pattern; line and track both count from 0.
struct cell {
    int line, track;
    zintra_pattern_event ev;
};

// One row of the table. The cells are built by a function because the module's number is known
// only once the engine exists. setup may be null and runs before the play call; check runs after
// rendering and gets the pattern's slot, not the module's, for rows that look at changed cells.
struct effect_case {
    const char* name;
    std::function<std::vector<cell>(int m)> cells;  // m: the recorder's module field (slot + 1)
    std::function<void(zintra_engine*)> setup;
    std::function<void(zintra_engine*, int slot)> check;
};

// Builds an event from plain ints, cut down to the widths of its fields. The module field is the
// slot plus one. A velocity of 0 means none is given, and the note then plays at the full 256.
zintra_pattern_event ev(int m, int n, int vel = 0, int effect = 0, int value = 0, int ctl = 0) {
    zintra_pattern_event e{};
    e.note = uint8_t(n);
    e.velocity = uint8_t(vel);
    e.module = uint16_t(m);
    e.effect = uint8_t(effect);
    e.value = uint16_t(value);
    e.ctl = uint8_t(ctl);
    return e;
}

std::vector<cell> one(int m, int n, int vel = 0, int effect = 0, int value = 0) {
    return {{0, 0, ev(m, n, vel, effect, value)}};
}

// Note 61, then at speed 3 a slide to the pitch 600 units higher.
std::vector<cell> slide_to_pitch_note(int m) {
    // Note 133 takes its target from the value field, here 15360 - 600 = 14760. The 0x0F cell on
    // track 1 sets speed 3, which makes the step 600 / 3 = 200 units a tick, or 600 / 6 = 100
    // where the project's version asks for the fixed divisor.
    return {{0, 0, ev(m, 61)}, {0, 1, ev(m, 0, 0, 0x0F, 3)}, {1, 0, ev(m, 133, 0, 0x03, 15360 - 600)}};
}

// The seed is passed by value, so pseudo_random advances a local copy and each call gives the same
// first draw.
int first_random(uint32_t seed) { return pseudo_random(&seed); }

// The frames at which a command arrived, in the order heard. Divided by k_tick they tell the tick:
// a last pitch command at 11 * k_tick falls on the final tick of the second line, one at 5 *
// k_tick on the final tick of the first.
std::vector<int64_t> frames_of(uint32_t cmd) {
    std::vector<int64_t> f;
    for (const heard& h : heard_cmd(cmd)) f.push_back(h.frame);
    return f;
}

// Holds the pitch commands alone. The pitch a note starts with travels in its note-on, so index 0
// here is the first pitch sent apart from that.
std::vector<int32_t> pitches() {
    std::vector<int32_t> p;
    for (const heard& h : heard_cmd(TEMBRA_CMD_PITCH)) p.push_back(h.pitch);
    return p;
}

// The result points into a static vector that the next call replaces, so read the field at once
// and don't keep the reference across another call. If the command was not heard, a
// value-initialised entry comes back instead of an index past the end.
const heard& first(uint32_t cmd) {
    static heard none{};
    auto v = heard_cmd(cmd);
    static std::vector<heard> keep;
    keep = v;
    return keep.empty() ? none : keep[0];
}

// A fixed seed makes the engine's first draw equal first_random(777), which the rows for 0x21,
// 0x22 and 0x23 compare with.
void seed(zintra_engine* e) { e->random_seed = 777; }
// Adds the flag to those already set, so the other options stay as they were.
void amiga(zintra_engine* e) { e->flags.fetch_or(ZINTRA_OPT_AMIGA_PERIOD_LIMITS); }

// Built on the first call and kept. The rows hold no engine or module of their own; the test
// passes both in, which lets one table serve a new engine for each row.
const std::vector<effect_case>& cases() {
    static const std::vector<effect_case> c = {
        {"note 61 is pitch 15360, number 60, velocity 256", [](int m) { return one(m, 61); }, nullptr,
         [](zintra_engine*, int) {
             // Pitch numbers fall as notes rise, 256 units to a semitone: (121 - 61) * 256 =
             // 15360. Later rows use the same formula, so a smaller number there is a higher
             // sound. arg1 is the cell's note less one.
             EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).pitch, 15360);
             EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).arg1, 60);
             EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).arg2, 256);
         }},
        {"velocity byte and velocity scale", [](int m) { return one(m, 61, 65); },
         [](zintra_engine* e) { e->velocity_scale = 128; },
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).arg2, 64); }},
        {"pitch offset and module tuning move the note", [](int m) { return one(m, 61); },
         [](zintra_engine* e) {
             // The offset is added to the pitch number and so lowers the note, while relative_note
             // counts semitones upward: 15360 + 100 - 2 * 256 = 14948.
             e->pitch_offset = 100;
             tembra_get_module(1, e->net)->relative_note = 2;
         },
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).pitch, 15360 + 100 - 512); }},
        {"0x01 slide up", [](int m) { return one(m, 61, 0, 0x01, 0x10); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(pitches()[0], 15296); }},
        {"0x02 slide down", [](int m) { return one(m, 61, 0, 0x02, 0x10); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(pitches()[1], 15360 + 128); }},
        {"0x03 portamento glides instead of a new note",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 61)}, {1, 0, ev(m, 63, 0, 0x03, 0x10)}}; }, nullptr,
         [](zintra_engine*, int) {
             // With 0x03 note 63 is just the target, (121 - 63) * 256 = 14848, and starts no
             // second note. The slide covers 4 units for each step of the value, so 0x10 moves the
             // pitch by 16 * 4 = 64 a tick.
             EXPECT_EQ(heard_cmd(TEMBRA_CMD_NOTE_ON).size(), 1u);
             EXPECT_EQ(pitches()[0], 15360 - 64);
         }},
        {"0x03 with value 0 keeps the last speed",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 61)}, {1, 0, ev(m, 63, 0, 0x03, 0)}}; }, nullptr,
         [](zintra_engine*, int) {
             // The target is 512 units away and a full step would overshoot to 15360 - 1024 =
             // 14336, so the glide is held at 14848.
             EXPECT_EQ(heard_cmd(TEMBRA_CMD_NOTE_ON).size(), 1u);
             EXPECT_EQ(pitches()[0], 14848);  // 1024 per tick reaches the target at once
         }},
        {"0x04 vibrato", [](int m) { return one(m, 61, 0, 0x04, 0x0820); }, nullptr,
         [](zintra_engine*, int) {
             // The size is asserted first because index 1 would otherwise be read past the end.
             // The first command repeats the note's own pitch; the swing shows from the second, 32
             // units off.
             ASSERT_GE(pitches().size(), 2u);
             EXPECT_EQ(pitches()[0], 15360);
             EXPECT_EQ(pitches()[1], 15392);
         }},
        {"0x04 value 0 continues the vibrato",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 61, 0, 0x04, 0x0820)}, {1, 0, ev(0, 0, 0, 0x04, 0)}}; },
         nullptr, [](zintra_engine*, int) { EXPECT_EQ(frames_of(TEMBRA_CMD_PITCH).back(), 11 * k_tick); }},
        {"0x04 value 0 stops the vibrato of an old project",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 61, 0, 0x04, 0x0820)}, {1, 0, ev(0, 0, 0, 0x04, 0)}}; },
         [](zintra_engine* e) { e->base_version = 0x01070000; },
         [](zintra_engine*, int) { EXPECT_EQ(frames_of(TEMBRA_CMD_PITCH).back(), 5 * k_tick); }},
        // Projects saved before 1.8 keep the pitch at 0x7800 (note 1) at
        // most: a lower note is held there and slides down stop there.
        {"a note below note 1 starts at 0x7800 in a project before 1.8", [](int m) { return one(m, 1); },
         [](zintra_engine* e) {
             // Note 1 is (121 - 1) * 256 = 0x7800 and the offset would take it to 0x7A00. The
             // version set next is what holds it at 0x7800.
             e->pitch_offset = 512;
             e->base_version = 0x01070000;
         },
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).pitch, 0x7800); }},
        {"0x02 stops at 0x7800 in a project before 1.8", [](int m) { return one(m, 2, 0, 0x02, 0x40); },
         [](zintra_engine* e) { e->base_version = 0x01070000; },
         [](zintra_engine*, int) { EXPECT_EQ(pitches(), std::vector<int32_t>{0x7800}); }},
        {"0x02 goes on past 0x7800 from 1.8", [](int m) { return one(m, 2, 0, 0x02, 0x40); },
         [](zintra_engine* e) { e->base_version = 0x01080000; },
         [](zintra_engine*, int) {
             // Note 2 is 0x7700 and 0x40 slides 0x40 * 4 = 256 units a tick, so index 0 is 0x7800
             // and index 1 is already past it. In the row before, the same slide sends a single
             // pitch command, as a pitch held at the limit is not sent again.
             ASSERT_GE(pitches().size(), 2u);
             EXPECT_EQ(pitches()[1], 0x7800 + 256);
         }},
        // A pitch note with 0x03 reaches its pitch within the line: the
        // step is the distance over the speed (3 here), over 6 before 1.9.6.
        {"0x03 to a pitch note steps by the distance over the speed", slide_to_pitch_note,
         [](zintra_engine* e) { e->base_version = 0x01090600; },
         [](zintra_engine*, int) { EXPECT_EQ(pitches()[0], 15360 - 200); }},
        {"0x03 to a pitch note steps by the distance over 6 before 1.9.6", slide_to_pitch_note,
         [](zintra_engine* e) { e->base_version = 0x01090509; },
         [](zintra_engine*, int) { EXPECT_EQ(pitches()[0], 15360 - 100); }},
        {"0x05 pitch up starts the note higher", [](int m) { return one(m, 61, 0, 0x05, 256); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).pitch, 15104); }},
        {"0x06 pitch down", [](int m) { return one(m, 61, 0, 0x06, 256); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).pitch, 15616); }},
        {"0x07 sample offset fraction", [](int m) { return one(m, 61, 0, 0x07, 0x4000); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_SAMPLE_OFFSET_FRACTION).arg1, 0x4000); }},
        {"0x08 arpeggio", [](int m) { return one(m, 61, 0, 0x08, 0x0304); }, nullptr,
         [](zintra_engine*, int) {
             // The high byte comes first, 3 semitones or 768 units up, then the low byte, 4
             // semitones or 1024 units, then the base pitch again, which makes a cycle of three
             // ticks.
             auto p = pitches();
             ASSERT_GE(p.size(), 4u);
             EXPECT_EQ(p[1], 15360 - 768);
             EXPECT_EQ(p[2], 15360 - 1024);
             EXPECT_EQ(p[3], 15360);
         }},
        {"0x09 sample offset in frames", [](int m) { return one(m, 61, 0, 0x09, 2); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_SAMPLE_OFFSET).arg1, 512); }},
        {"0x0A velocity slide down", [](int m) { return one(m, 61, 0, 0x0A, 0x0010); }, nullptr,
         [](zintra_engine*, int) {
             // The low byte is taken off on each tick, starting from the full velocity: 256 - 16 =
             // 240, then 224.
             auto v = heard_cmd(TEMBRA_CMD_VELOCITY);
             ASSERT_GE(v.size(), 2u);
             EXPECT_EQ(v[0].arg2, 240);
             EXPECT_EQ(v[1].arg2, 224);
         }},
        {"0x0F value 0 sets speed 1", [](int m) { return one(m, 0, 0, 0x0F, 0); }, nullptr,
         [](zintra_engine* e, int) {
             // Speed 0 is raised to 1, so a line lasts at least one tick. The change is counted
             // once in tempo_changes.
             EXPECT_EQ(e->speed, 1);
             EXPECT_EQ(e->tempo_changes.load(), 1);
         }},
        {"0x0F value 0x20 sets BPM 32 and tells the modules", [](int m) { return one(m, 0, 0, 0x0F, 0x20); },
         nullptr,
         [](zintra_engine* e, int) {
             // From 0x20 on the value is a tempo in BPM, below that a speed. Modules get the BPM
             // in the low 16 bits of the command's pitch field, and back() takes the latest such
             // command.
             EXPECT_EQ(e->bpm, 32);
             EXPECT_EQ(heard_cmd(TEMBRA_CMD_TEMPO).back().pitch & 0xFFFF, 32);
         }},
        {"0x0F grids", [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x0F, 0xF103)}, {0, 1, ev(m, 0, 0, 0x0F, 0xF001)}}; },
         nullptr,
         [](zintra_engine* e, int) {
             // 0xF1 in the high byte picks grid2 and 0xF0 picks grid. The 3 is stored as given and
             // the 1 is raised to 2. Neither value is taken for a tempo, though both are far above
             // 0x20, so the BPM stays 125.
             EXPECT_EQ(e->grid2, 3);
             EXPECT_EQ(e->grid, 2);
             EXPECT_EQ(e->grid_changes.load(), 2);
             EXPECT_EQ(e->bpm, 125);
         }},
        {"0x11 fine slide up", [](int m) { return one(m, 61, 0, 0x11, 0x10); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(pitches()[0], 15296); }},
        {"0x12 fine slide down", [](int m) { return one(m, 61, 0, 0x12, 0); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(pitches()[0], 16384); }},
        // ProTracker's periods: slides end at note 37 (period 856) and
        // note 72 (period 113), a semitone a tick here.
        {"0x02 stops at period 856 with the Amiga limits", [](int m) { return one(m, 39, 0, 0x02, 0x40); }, amiga,
         [](zintra_engine*, int) {
             // Note 39 lies two semitones above the limit and each tick moves one, so the first
             // command is note 38. The last one, note 37, shows that the ticks left in the line go
             // no further.
             EXPECT_EQ(pitches().front(), (121 - 38) * 256);
             EXPECT_EQ(pitches().back(), (121 - 37) * 256);
         }},
        {"0x01 stops at period 113", [](int m) { return one(m, 70, 0, 0x01, 0x40); }, amiga,
         [](zintra_engine*, int) {
             // The same in the other direction: from note 70 the slide passes note 71 and ends at
             // note 72, (121 - 72) * 256 = 12544.
             EXPECT_EQ(pitches().front(), (121 - 71) * 256);
             EXPECT_EQ(pitches().back(), (121 - 72) * 256);
         }},
        {"0x12 stops at period 856", [](int m) { return one(m, 37, 0, 0x12, 0); }, amiga,
         [](zintra_engine*, int) { EXPECT_EQ(pitches()[0], (121 - 37) * 256); }},
        {"the limits move with the module's tuning", [](int m) { return one(m, 39, 0, 0x02, 0x40); },
         [](zintra_engine* e) {
             // Two semitones of tuning lower both the note's pitch number and the limit by 512, so
             // the slide still ends two semitones below its start, at 21504 - 512 = 20992.
             amiga(e);
             tembra_get_module(1, e->net)->relative_note = 2;
         },
         [](zintra_engine*, int) { EXPECT_EQ(pitches().back(), (121 - 37) * 256 - 512); }},
        {"0x13 and 0x14 module state", [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x13, 0x0101)}, {0, 1, ev(m, 0, 0, 0x14, 0x0010)}}; },
         nullptr,
         [](zintra_engine*, int) {
             // Each hex digit of the value stands for one bit of the argument, the lowest digit
             // for 1, then 2, then 4: 0x0101 gives 4 + 1 = 5 and 0x0010 gives 2.
             EXPECT_EQ(first(TEMBRA_CMD_SET_MSB).arg1, 5);
             EXPECT_EQ(first(TEMBRA_CMD_CLEAR_MSB).arg1, 2);
         }},
        {"0x15 tuning, relative note left out", [](int m) { return one(m, 0, 0, 0x15, 0x0090); }, nullptr,
         [](zintra_engine*, int) {
             // The low byte is centred on 0x80, so 0x90 gives (0x90 - 0x80) * 2 = 32. A high byte
             // of 0 leaves the relative note out, which arrives as -512; the cast brings back its
             // sign.
             EXPECT_EQ(first(TEMBRA_CMD_TUNE).arg1, 32);
             EXPECT_EQ(int16_t(first(TEMBRA_CMD_TUNE).arg2), -512);
         }},
        {"0x19 retrigger every 2 ticks", [](int m) { return one(m, 61, 0, 0x19, 2); }, nullptr,
         [](zintra_engine*, int) {
             // The second line has no effect, so the repeats end with tick 4 of the first. The
             // parentheses keep the macro from splitting the list at its commas.
             EXPECT_EQ(frames_of(TEMBRA_CMD_NOTE_ON), (std::vector<int64_t>{0, 2 * k_tick, 4 * k_tick}));
         }},
        {"0x1A velocity change", [](int m) { return one(m, 61, 0, 0x1A, 0x2010); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_VELOCITY).arg2, 240); }},
        {"0x1C note cut", [](int m) { return one(m, 61, 0, 0x1C, 2); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(frames_of(TEMBRA_CMD_NOTE_OFF), std::vector<int64_t>{2 * k_tick}); }},
        {"0x1C velocity cut", [](int m) { return one(m, 61, 0, 0x1C, 0x1002); }, nullptr,
         [](zintra_engine*, int) {
             // The 1 in the top digit changes the cut from a note-off to velocity 0, so the note
             // is silenced without being released. The low digits still give the tick.
             EXPECT_TRUE(heard_cmd(TEMBRA_CMD_NOTE_OFF).empty());
             EXPECT_EQ(first(TEMBRA_CMD_VELOCITY).arg2, 0);
             EXPECT_EQ(first(TEMBRA_CMD_VELOCITY).frame, 2 * k_tick);
         }},
        {"0x1D delay plays on the fourth tick", [](int m) { return one(m, 61, 0, 0x1D, 3); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(frames_of(TEMBRA_CMD_NOTE_ON), std::vector<int64_t>{3 * k_tick}); }},
        {"0x1D with empty low bits plays nothing", [](int m) { return one(m, 61, 0, 0x1D, 0x20); }, nullptr,
         [](zintra_engine*, int) { EXPECT_TRUE(heard_cmd(TEMBRA_CMD_NOTE_ON).empty()); }},
        {"0x45 plays at once, 0x4B two ticks later",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 61, 0, 0x45)}, {0, 1, ev(m, 62, 0, 0x4B)}}; }, nullptr,
         [](zintra_engine*, int) {
             // The effect number itself holds the delay, in 32nds of a line from 0x40 up. At speed
             // 6, 0x45 is 5 * 6 / 32 = 0 ticks and 0x4B is 11 * 6 / 32 = 2 ticks, both rounded
             // down.
             auto on = heard_cmd(TEMBRA_CMD_NOTE_ON);
             ASSERT_EQ(on.size(), 2u);
             EXPECT_EQ(on[0].frame, 0);
             EXPECT_EQ(on[1].frame, 2 * k_tick);
         }},
        {"0x1F BPM", [](int m) { return one(m, 0, 0, 0x1F, 20000); }, nullptr,
         [](zintra_engine* e, int) { EXPECT_EQ(e->bpm, 16000); }},
        {"0x20 value 0 never plays", [](int m) { return one(m, 61, 0, 0x20, 0); }, nullptr,
         [](zintra_engine*, int) { EXPECT_TRUE(heard_cmd(TEMBRA_CMD_NOTE_ON).empty()); }},
        {"0x20 value 0xFFFF always plays", [](int m) { return one(m, 61, 0, 0x20, 0xFFFF); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(heard_cmd(TEMBRA_CMD_NOTE_ON).size(), 1u); }},
        {"0x21 random velocity", [](int m) { return one(m, 61, 0, 0x21, 0xFFFF); }, seed,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).arg2, (first_random(777) / 256) * 2); }},
        {"0x22 random controller value", [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x22, 0x9000, 1)}}; },
         seed,
         [](zintra_engine*, int) {
             // Controllers count from 1 in a cell and from 0 in the command, so ctl 1 arrives as
             // 0. The value 0x9000 lets the draw through unscaled.
             EXPECT_EQ(first(TEMBRA_CMD_CTL).arg1, 0);
             EXPECT_EQ(first(TEMBRA_CMD_CTL).arg2, first_random(777));
         }},
        {"0x23 random value in a range", [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x23, 0x00FF, 1)}}; },
         seed, [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_CTL).arg2, first_random(777)); }},
        {"0x24 picks a line and transposes by the note",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 62, 0, 0x24, 2)}, {2, 0, ev(m, 65)}}; }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).pitch, (121 - 65) * 256 - 256); }},
        {"0x26 picks a track", [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x26, 1)}, {0, 1, ev(m, 70)}}; },
         nullptr,
         [](zintra_engine*, int) {
             // Track 0 plays the event it picked from track 1 but on its own voice 0, and track 1
             // still plays that event itself, which makes two note-ons.
             auto on = heard_cmd(TEMBRA_CMD_NOTE_ON);
             ASSERT_EQ(on.size(), 2u);
             EXPECT_EQ(on[0].pitch, (121 - 70) * 256);
             EXPECT_EQ(on[0].voice, 0);
         }},
        {"0x24 outside the pattern drops the note", [](int m) { return one(m, 61, 0, 0x24, 99); }, nullptr,
         [](zintra_engine*, int) { EXPECT_TRUE(heard_cmd(TEMBRA_CMD_NOTE_ON).empty()); }},
        {"0x30 stops", [](int m) { return one(m, 0, 0, 0x30); }, nullptr,
         [](zintra_engine* e, int) { EXPECT_EQ(e->playing.load(), 0); }},
        {"0x32 sets the jump mode", [](int m) { return one(m, 0, 0, 0x32, 3); }, nullptr,
         [](zintra_engine* e, int) { EXPECT_EQ(e->jump_mode, 3); }},
        {"0x31 is ignored with the engine flag", [](int m) { return one(m, 0, 0, 0x31, 5); },
         [](zintra_engine* e) { e->flags.fetch_or(ZINTRA_NO_JUMPS); },
         [](zintra_engine* e, int) { EXPECT_EQ(e->line.load(), 2); }},
        {"0x34 project options", [](int m) { return one(m, 0, 0, 0x34, 0x0900); }, nullptr,
         [](zintra_engine* e, int) {
             // Bits in the high byte switch options on and the same bits in the low byte switch
             // them off. 0x09 is bits 0 and 3, so two options change, changes counts 2, and the
             // note cut, bit 4, stays off.
             EXPECT_TRUE(zintra_flags(e) & ZINTRA_OPT_NO_FIRST_TICK_SLIDE);
             EXPECT_EQ(e->net->project_option, 1);
             EXPECT_EQ(e->net->cut_replaced_notes, 0);
             EXPECT_EQ(e->changes.load(), 2);
         }},
        {"0x34 bit 4 sets the tracker note cut", [](int m) { return one(m, 0, 0, 0x34, 0x1000); }, nullptr,
         [](zintra_engine* e, int) {
             EXPECT_EQ(e->net->cut_replaced_notes, 1);
             EXPECT_EQ(e->changes.load(), 1);
         }},
        {"0x34 bit 4 of the low byte clears it", [](int m) { return one(m, 0, 0, 0x34, 0x0010); },
         [](zintra_engine* e) { e->net->cut_replaced_notes = 1; },
         [](zintra_engine* e, int) { EXPECT_EQ(e->net->cut_replaced_notes, 0); }},
        {"0x34 bit 5 sets the Amiga period limits", [](int m) { return one(m, 0, 0, 0x34, 0x2000); }, nullptr,
         [](zintra_engine* e, int) {
             // This option lands in the engine's flags, the same bit amiga() sets for the slide
             // rows, while the note cut of bit 4 is kept in the net.
             EXPECT_TRUE(zintra_flags(e) & ZINTRA_OPT_AMIGA_PERIOD_LIMITS);
             EXPECT_EQ(e->changes.load(), 1);
         }},
        {"0x34 bit 5 of the low byte clears them", [](int m) { return one(m, 0, 0, 0x34, 0x0020); }, amiga,
         [](zintra_engine* e, int) { EXPECT_FALSE(zintra_flags(e) & ZINTRA_OPT_AMIGA_PERIOD_LIMITS); }},
        {"0x35 byte slot", [](int m) { return one(m, 0, 0, 0x35, 0x0102); }, nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(first(TEMBRA_CMD_BYTE_SLOT).arg1, 0x0201); }},
        {"0x38 clears a cell", [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x38, 0x01FF)}, {0, 1, ev(m, 70)}}; },
         nullptr,
         [](zintra_engine* e, int s) { EXPECT_EQ(zintra_cell(zintra_get_pattern(s, e), 0, 1)->note, 0); }},
        {"0x39 rotates a track", [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x39, 0x0101)}, {3, 1, ev(m, 70)}}; },
         nullptr,
         [](zintra_engine* e, int s) { EXPECT_EQ(zintra_cell(zintra_get_pattern(s, e), 4, 1)->note, 70); }},
        {"0x3A rotates to a loop length",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 0, 0, 0x3A, 0x0103)}, {0, 1, ev(m, 10)}, {2, 1, ev(m, 12)}}; },
         nullptr,
         [](zintra_engine* e, int s) {
             zintra_pattern* p = zintra_get_pattern(s, e);
             EXPECT_EQ(zintra_cell(p, 0, 1)->note, 12);
             EXPECT_EQ(zintra_cell(p, 1, 1)->note, 10);
         }},
        {"0x3B copies a track to a named pattern", [](int m) { return one(m, 0, 0, 0x3B, 0x000A); },
         [](zintra_engine* e) {
             // The target has to exist under its name before the play call, because the effect
             // finds it by the two hex digits of its value: 0x000A looks for "0A".
             int o = zintra_new_pattern(4, 1, 100, 0, 1, e);
             zintra_set_pattern_name(o, "0A", e);
         },
         [](zintra_engine* e, int) {
             zintra_pattern* o = zintra_get_pattern(zintra_find_pattern_by_name("0A", e), e);
             // The copied track holds the 0x3B cell itself, so finding that effect in the other
             // pattern proves the copy.
             EXPECT_EQ(zintra_cell(o, 0, 0)->effect, 0x3B);
         }},
        {"0x3D random field", [](int m) {
             return std::vector<cell>{{4, 0, ev(m, 0, 0, 0, 5)}, {5, 0, ev(m, 0, 0, 0, 5)}, {6, 0, ev(m, 0, 0, 0, 0)},
                                      {1, 0, ev(m, 0, 0, 0x3D, 0x0401)}};
         },
         nullptr, [](zintra_engine* e, int s) { EXPECT_EQ(zintra_cell(zintra_get_pattern(s, e), 1, 1)->note, 5); }},
        {"128 note off with its velocity",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 61)}, {1, 0, ev(m, 128, 0x41)}}; }, nullptr,
         [](zintra_engine*, int) {
             EXPECT_EQ(first(TEMBRA_CMD_NOTE_OFF).arg2, 128);
             EXPECT_EQ(first(TEMBRA_CMD_NOTE_OFF).frame, 6 * k_tick);
         }},
        {"129 and 130 reach every module", [](int m) { return std::vector<cell>{{0, 0, ev(m, 129)}, {0, 1, ev(m, 130)}}; },
         nullptr,
         [](zintra_engine*, int) {
             EXPECT_EQ(heard_cmd(TEMBRA_CMD_ALL_NOTES_OFF).size(), 1u);
             EXPECT_EQ(heard_cmd(TEMBRA_CMD_CLEAN).size(), 2u);  // the play from the start's, then 130's
         }},
        {"134 to the right raises the note",
         [](int m) { return std::vector<cell>{{0, 0, ev(m, 61)}, {0, 1, ev(0, 134, 0, 0x05, 256)}, {0, 2, ev(0, 134, 0, 0x05, 256)}}; },
         nullptr,
         [](zintra_engine*, int) {
             // A cell with note 134 starts no note but adds its effect to the note on its left.
             // Two pitch-ups of 256 give 512 in the note-on.
             EXPECT_EQ(first(TEMBRA_CMD_NOTE_ON).pitch, 15360 - 512);
             EXPECT_EQ(pitches()[0], 15360 - 256);  // the first 134 measures from the base pitch
         }},
        {"137 jumps while playing", [](int m) { return std::vector<cell>{{1, 0, ev(m, 137, 0, 0, 5)}, {5, 0, ev(m, 61)}}; },
         nullptr,
         [](zintra_engine*, int) { EXPECT_EQ(frames_of(TEMBRA_CMD_NOTE_ON), std::vector<int64_t>{6 * k_tick}); }},
        {"140 cleans one module", [](int m) { return one(m, 140); }, nullptr,
         [](zintra_engine*, int) {
             EXPECT_EQ(heard_cmd(TEMBRA_CMD_CLEAN).size(), 2u);  // the play from the start's, then 140's
         }},
    };
    return c;
}

class Effects : public Engine {};

TEST_F(Effects, Table) {
    for (const effect_case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Each row needs a new engine, since tempo, flags, options and pattern cells changed by
        // one row would carry over to the next. The old engine is dropped before make() builds
        // another.
        TearDown();
        make();
        int slot = pattern(8, 4, 0);
        if (c.setup) c.setup(e);
        for (const cell& x : c.cells(module + 1)) put(slot, x.line, x.track, x.ev);
        play();
        render(int(2 * 6 * k_tick + 10));
        c.check(e, slot);
        // Checks expect frames counted from the row's own start, so the running count goes back to
        // 0 before the next row.
        rendered = 0;
    }
}

TEST_F(Effects, SyncStartOutsideTheSilentPass) {
    struct log {
        std::vector<int> ops;
        // Static, so it fits a plain function pointer; the log it writes to comes back through o,
        // which is what ctl_object holds.
        static int cb(int op, void* o, zintra_engine*) {
            static_cast<log*>(o)->ops.push_back(op);
            return 0;
        }
    } l;
    int s = pattern(4, 1, 0);
    put(s, 0, 0, note(0, 0, 0x33));  // taken by the play call's silent pass: no sync
    put(s, 1, 0, note(0, 0, 0x33));
    // Hooked up before play(), so the empty list right after it shows that the silent pass sent no
    // sync, not that no one was listening.
    e->sound_ctl = log::cb;
    e->ctl_object = &l;
    play();
    EXPECT_TRUE(l.ops.empty());
    render(6 * 882 + 10, 512);
    EXPECT_EQ(l.ops, std::vector<int>{ZINTRA_SOUND_SYNC_START});
    EXPECT_EQ(e->sync_position, (6 * 882 - 1) % 512);
    // The log lives on this function's stack and the engine outlasts it, so the callback is
    // removed before the test returns.
    e->sound_ctl = nullptr;
}

}  // namespace

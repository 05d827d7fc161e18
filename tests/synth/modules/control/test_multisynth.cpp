// MultiSynth: notes passed on with pitch, velocity and scale changes, to
// every output or one chosen by a rule, each voice following its output.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "ctlrig.h"
#include "engine/runtime/tbytes.h"
#include "synth/modules/control/tembra_control.h"

namespace {

enum { TRANSPOSE, RND_PITCH, VELOCITY, FINETUNE, RND_PHASE, RND_VELOCITY, PHASE, INFLUENCE };
enum : int {
    OPT_RND3 = 111, OPT_RND2, OPT_RND1, OPT_CYCLIC, OPT_POLY, OPT_NOTE, OPT_RELATIVE,
    OPT_RECORD = 119, OPT_ROUND_PITCH, OPT_ROUND_NOTE, OPT_MISSED_OFF, OPT_TRIGGER, OPT_SHOWN, OPT_ZERO_VEL, OPT_C5,
};

constexpr int32_t pitch_of(int note) { return 30720 - 256 * note; }

struct MultiSynth : ::testing::Test {
    ctl::rig r{tembra_multisynth};

    int32_t id(int32_t in) const {
        const uint32_t m = uint32_t(r.slot);
        return int32_t(((m & 15) << 12) ^ (uint32_t(in) + 32 * m) ^ (m << (26 + (m & 3))));
    }
    void option(int n, int v = 1) { EXPECT_EQ(r.event(TEMBRA_CMD_CTL, 0, 0, v, 0, n), 1) << n; }
    intptr_t on(int32_t voice, int32_t pitch, int vel = 256) { return r.event(TEMBRA_CMD_NOTE_ON, voice, 0, vel, pitch); }
    intptr_t off(int32_t voice) { return r.event(TEMBRA_CMD_NOTE_OFF, voice, 0, 0, 0); }
    // Every event queued since the last call, by target.
    std::map<int, std::vector<tembra_event>> sent() {
        std::map<int, std::vector<tembra_event>> v;
        for (uint32_t s = 0; s < r.net->slot_count; s++)
            if (int(s) != r.slot && tembra_get_module(int(s), r.net))
                if (auto e = r.got(int(s)); !e.empty()) v[int(s)] = e;
        tembra_render_end(r.net);
        return v;
    }
    // The one target a single event went to (-1: none or several).
    int target_of() {
        auto s = sent();
        return s.size() == 1 ? s.begin()->first : -1;
    }
    uint8_t* curve(int c) { return multisynth_get_curve(c, nullptr, r.slot, r.net); }
    int scale(int i) { return int(tbytes_get_le16(curve(2) + 2 * i)); }
};

TEST_F(MultiSynth, PitchAndVelocityByControllersAndCurves) {
    const int t = r.target(12, 10);
    struct {
        int transpose, finetune, velocity, influence, curve1_at_60;
        int32_t pitch;
        int vel;
        int32_t want_pitch;
        int want_vel;
    } cases[] = {
        {128, 256, 256, 256, 255, pitch_of(60), 100, pitch_of(60), 100},  // defaults pass notes unchanged
        {128, 256, 256, 256, 255, pitch_of(60), 255, pitch_of(60), 256},  // ... but 255 comes out as 256
        {128, 256, 256, 256, 255, pitch_of(61), 256, pitch_of(61), 256},
        {128, 256, 256, 256, 255, pitch_of(60), 0, pitch_of(60), 0},
        {128, 256, 256, 256, 255, pitch_of(60), 1000, pitch_of(60), 256},  // beyond the curve: its last entry
        {128, 256, 256, 256, 255, pitch_of(60), 0xFFFB, pitch_of(60), 0},  // -5: its first entry
        {140, 256, 256, 256, 255, pitch_of(60), 100, pitch_of(72), 100},   // a transposition of +12
        {128, 300, 256, 256, 255, pitch_of(60), 100, pitch_of(60) - 44, 100},
        {128, 256, 128, 256, 255, pitch_of(60), 200, pitch_of(60), 100},   // Velocity halves
        {128, 256, 256, 0, 255, pitch_of(60), 255, pitch_of(60), 255},     // curve 2 left out
        {128, 256, 256, 0, 127, pitch_of(60), 200, pitch_of(60), 99},      // curve 1 at the note
        {128, 256, 256, 0, 127, pitch_of(61), 200, pitch_of(61), 200},
    };
    int voice = 0;
    for (auto c : cases) {
        r.set(TRANSPOSE, c.transpose);
        r.set(FINETUNE, c.finetune);
        r.set(VELOCITY, c.velocity);
        r.set(INFLUENCE, c.influence);
        curve(0)[60] = uint8_t(c.curve1_at_60);
        ASSERT_EQ(on(voice, c.pitch, c.vel), 1);
        auto s = sent();
        ASSERT_EQ(s[t].size(), 1u);
        const tembra_event& e = s[t][0];
        EXPECT_EQ(e.command, TEMBRA_CMD_NOTE_ON);
        EXPECT_EQ(e.id, id(voice));
        // The target's relative note and finetune are taken off.
        EXPECT_EQ(e.pitch, c.want_pitch - 256 * 12 - 10) << c.transpose << " " << c.finetune;
        EXPECT_EQ(e.arg2, c.want_vel) << c.vel << " " << c.velocity << " " << c.influence;
        off(voice++);
        sent();
    }
}

TEST_F(MultiSynth, OutputRules) {
    const int a = r.target(), b = r.target(), c = r.target();
    struct {
        int rule;
        std::vector<int> notes;  // held, in order
        std::vector<int> want;
    } cases[] = {
        {OPT_NOTE, {60, 61, 62, 63, 64}, {a, b, c, a, b}},
        {OPT_POLY, {60, 60, 60, 60}, {a, b, c, a}},    // by voice slot
        {OPT_CYCLIC, {60, 61, 62, 63, 64}, {a, b, c, a, b}},  // all busy: on in turn
    };
    for (const auto& k : cases) {
        r.cmd(TEMBRA_CMD_CLEAN);
        option(k.rule);
        std::vector<int> got;
        for (size_t i = 0; i < k.notes.size(); i++) {
            on(int32_t(i), pitch_of(k.notes[i]));
            got.push_back(target_of());
        }
        EXPECT_EQ(got, k.want) << k.rule;
    }
}

TEST_F(MultiSynth, RoundRobinSkipsSoundingOutputs) {
    const int a = r.target(), b = r.target(), c = r.target();
    option(OPT_CYCLIC);
    std::vector<int> got;
    auto note = [&](int voice) {
        on(voice, pitch_of(60));
        got.push_back(target_of());
    };
    note(1);
    note(2);
    note(3);
    off(2);
    sent();
    note(4);  // a still sounds: b
    note(5);  // all sound: on in turn
    EXPECT_EQ(got, (std::vector<int>{a, b, c, b, c}));
}

TEST_F(MultiSynth, NoteOnForASoundingVoiceEndsItFirst) {
    const int a = r.target();
    struct {
        int rule, missed_off;
        bool off_first;
    } cases[] = {
        {OPT_CYCLIC, 0, true}, {OPT_NOTE, 0, true}, {OPT_POLY, 0, false}, {0, 0, false}, {0, 1, true},
    };
    for (auto c : cases) {
        r.cmd(TEMBRA_CMD_CLEAN);
        option(OPT_RND3, 0);  // every output
        if (c.rule) option(c.rule);
        option(OPT_MISSED_OFF, c.missed_off);
        on(1, pitch_of(60));
        sent();
        on(1, pitch_of(62));
        auto s = sent()[a];
        ASSERT_EQ(s.size(), c.off_first ? 2u : 1u) << c.rule;
        EXPECT_EQ(s[0].command, c.off_first ? TEMBRA_CMD_NOTE_OFF : TEMBRA_CMD_NOTE_ON);
        EXPECT_EQ(s.back().command, TEMBRA_CMD_NOTE_ON);
        EXPECT_EQ(s[0].id, id(1));
    }
}

TEST_F(MultiSynth, RandomRules) {
    std::vector<int> t = {r.target(), r.target()};
    auto run = [&](int rule, int n) {
        r.cmd(TEMBRA_CMD_CLEAN);
        option(rule);
        std::vector<int> got;
        for (int i = 0; i < n; i++) {
            on(i, pitch_of(60));
            got.push_back(target_of());
            off(i);
            sent();
        }
        return got;
    };
    auto repeats = [](const std::vector<int>& v) {
        int n = 0;
        for (size_t i = 1; i < v.size(); i++) n += v[i] == v[i - 1];
        return n;
    };
    // Two outputs: random3 may choose the same one twice.
    EXPECT_GT(repeats(run(OPT_RND3, 60)), 0);
    t.push_back(r.target());
    for (int rule : {OPT_RND1, OPT_RND2, OPT_RND3}) {
        const std::vector<int> got = run(rule, 60);
        std::set<int> used(got.begin(), got.end());
        EXPECT_EQ(used, std::set<int>(t.begin(), t.end())) << rule;  // one output each time, all of them
        if (rule == OPT_RND3) {
            EXPECT_EQ(repeats(got), 0);
        }
    }
}

TEST_F(MultiSynth, VoicesFollowTheirOutput) {
    const int a = r.target(), b = r.target();
    option(OPT_NOTE);
    on(7, pitch_of(61));
    EXPECT_EQ(target_of(), b);
    off(7);
    EXPECT_EQ(target_of(), b);
    // Late pitch and velocity events of a released voice reach its output.
    r.event(TEMBRA_CMD_PITCH, 7, 0, 0, pitch_of(62));
    EXPECT_EQ(target_of(), b);
    r.event(TEMBRA_CMD_VELOCITY, 7, 0, 100, 0);
    EXPECT_EQ(target_of(), b);
    r.cmd(TEMBRA_CMD_CLEAN);  // forgets the ring too
    off(7);
    EXPECT_EQ(sent().size(), 2u);  // unknown voice: to every output
    // A full table: the spare slot plays the note, its note off goes everywhere.
    for (int i = 0; i < 64; i++) on(100 + i, pitch_of(60));
    sent();
    on(999, pitch_of(61));
    EXPECT_EQ(target_of(), b);
    off(999);
    EXPECT_EQ(sent().size(), 2u);
    off(100);
    EXPECT_EQ(target_of(), a);
    // All notes off keeps the voices in the ring.
    r.cmd(TEMBRA_CMD_ALL_NOTES_OFF);
    EXPECT_TRUE(sent().empty());
    r.event(TEMBRA_CMD_PITCH, 101, 0, 0, pitch_of(62));
    EXPECT_EQ(target_of(), a);
}

TEST_F(MultiSynth, MutedTriggerAndZeroVelocity) {
    const int a = r.target(), b = r.target();
    on(1, pitch_of(60));
    on(2, pitch_of(62));
    sent();
    r.m()->render_state |= TEMBRA_RS_SILENCED;
    EXPECT_EQ(on(3, pitch_of(64)), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(r.cmd(TEMBRA_CMD_MUTED), 0);  // ends both voices on every output
    auto s = sent();
    ASSERT_EQ(s[a].size(), 2u);
    EXPECT_EQ(s[a][0].command, TEMBRA_CMD_NOTE_OFF);
    EXPECT_EQ(s[a][0].id, id(1));
    EXPECT_EQ(s[a][1].id, id(2));
    EXPECT_EQ(s[b].size(), 2u);
    r.m()->render_state &= uint8_t(~TEMBRA_RS_SILENCED);

    // Trigger: a second note of the same pitch stops the first; note offs are ignored.
    option(OPT_TRIGGER);
    on(10, pitch_of(60));
    EXPECT_EQ(sent().size(), 2u);
    off(10);
    EXPECT_TRUE(sent().empty());
    r.set(PHASE, 100);  // no phase with the stopping note off
    on(11, pitch_of(60));
    s = sent();
    ASSERT_EQ(s[a].size(), 1u);
    EXPECT_EQ(s[a][0].command, TEMBRA_CMD_NOTE_OFF);
    EXPECT_EQ(s[a][0].id, id(10));
    on(12, pitch_of(60));  // starts again
    EXPECT_EQ(sent()[a][0].command, TEMBRA_CMD_NOTE_ON);
    option(OPT_TRIGGER, 0);
    r.set(PHASE, 0);

    option(OPT_ZERO_VEL);
    on(20, pitch_of(60), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(MultiSynth, Phase) {
    const int t = r.target();
    struct {
        uint32_t command, word;
        int phase;
        uint32_t want;
    } cases[] = {
        {TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 30000, 10000, 32768},  // capped
        {TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 1000, 2000, 3000},
        {TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 0xFFFFFFF0u, 100, 84},  // the sum is taken as unsigned
        {TEMBRA_CMD_SAMPLE_OFFSET, 30000, 10000, 30000},            // 19 passes unchanged
    };
    for (auto c : cases) {
        r.set(PHASE, c.phase);
        tembra_event e{};
        e.command = c.command;
        e.id = 3;
        tembra_event_set_word(e, c.word);
        EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 1);
        auto s = sent();
        ASSERT_EQ(s[t].size(), 1u);
        EXPECT_EQ(tembra_event_word(s[t][0]), c.want) << c.word << " + " << c.phase;
        EXPECT_EQ(s[t][0].id, id(3));
    }
    // A note on is followed by its start phase.
    r.set(PHASE, 5000);
    on(4, pitch_of(60));
    auto s = sent();
    ASSERT_EQ(s[t].size(), 2u);
    EXPECT_EQ(s[t][1].command, TEMBRA_CMD_SAMPLE_OFFSET_FRACTION);
    EXPECT_EQ(tembra_event_word(s[t][1]), 5000u);
    // With an output rule, the phase of an unknown voice goes nowhere.
    option(OPT_NOTE);
    r.event(TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 77, 0, 0, 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(MultiSynth, RecordedScale) {
    const int t = r.target();
    option(OPT_RECORD);
    EXPECT_EQ(on(1, pitch_of(64)), 1);  // E
    EXPECT_TRUE(sent().empty());        // not passed on while recording
    for (int j = 0; j < 128; j++) ASSERT_EQ(scale(j), 16384 + 4 * 256 + 3072 * (j / 12)) << j;
    on(2, pitch_of(67) - 10);  // then G, a little sharp
    const int e5 = 16384 + 1024 + 3072 * 5, g5 = 16384 + 1792 + 10 + 3072 * 5;
    for (int j = 60; j < 72; j++) EXPECT_EQ(scale(j), j < 67 ? e5 : g5) << j;
    option(OPT_RECORD, 0);

    struct {
        int opt;
        int32_t pitch, want;
    } cases[] = {
        {0, pitch_of(60), 47104 - e5},  // C plays E
        {0, pitch_of(67), 47104 - g5},
        {0, pitch_of(66) - 128, 47104 - (e5 + g5) / 2},  // between entries 66 and 67
        {OPT_ROUND_PITCH, pitch_of(61), 47104 - e5},
        {OPT_ROUND_PITCH, pitch_of(66) - 200, 47104 - g5},  // nearer to G
        {OPT_ROUND_NOTE, pitch_of(66) - 200, 47104 - g5},   // rounded to entry 67
        {OPT_ROUND_NOTE, pitch_of(66) - 100, 47104 - e5},
    };
    for (auto c : cases) {
        option(OPT_ROUND_PITCH, 0);  // clears both rounding flags
        if (c.opt) option(c.opt);
        on(3, c.pitch);
        auto s = sent();
        ASSERT_EQ(s[t].size(), 1u);
        EXPECT_EQ(s[t][0].pitch, c.want) << c.opt << " " << c.pitch;
        off(3);
        sent();
    }
}

TEST_F(MultiSynth, ScaleSearchAtTheEdgesAndRounding) {
    const int t = r.target();
    auto play = [&](int32_t pitch) {
        on(3, pitch);
        auto s = sent();
        off(3);
        sent();
        return s[t].empty() ? INT32_MIN : s[t][0].pitch;
    };
    // Without a scale the rounding options snap to the nearest semitone.
    option(OPT_ROUND_NOTE);
    EXPECT_EQ(play(pitch_of(60) - 100), pitch_of(60));
    EXPECT_EQ(play(pitch_of(60) - 129), pitch_of(61));
    // The reset scale, marked as edited: every note is itself.
    multisynth_mark_curve(2, r.slot, r.net);
    struct {
        int opt;
        int32_t pitch, want;
    } cases[] = {
        {0, pitch_of(60) - 100, pitch_of(60) - 100},  // interpolated
        {0, pitch_of(-300), pitch_of(0)},             // below the scale: entry 0
        {0, pitch_of(200), pitch_of(127)},            // above: entry 127
        {OPT_ROUND_PITCH, pitch_of(-300), pitch_of(0)},
        {OPT_ROUND_PITCH, pitch_of(200), pitch_of(127)},
        {OPT_ROUND_PITCH, pitch_of(127), pitch_of(127)},
        {OPT_ROUND_PITCH, pitch_of(60) - 100, pitch_of(60)},
        {OPT_ROUND_PITCH, pitch_of(60) - 200, pitch_of(61)},
        {OPT_ROUND_NOTE, pitch_of(60) - 200, pitch_of(61)},
    };
    for (auto c : cases) {
        option(OPT_ROUND_PITCH, 0);
        if (c.opt) option(c.opt);
        EXPECT_EQ(play(c.pitch), c.want) << c.opt << " " << c.pitch;
    }
}

TEST_F(MultiSynth, VersionsStaticC5AndRelativeNotes) {
    const int t = r.target();
    r.m()->finetune = 20;  // the module's own finetune
    struct {
        uint32_t version;
        int opt;
        int32_t pitch, want;
    } cases[] = {
        {0x01070000, 0, pitch_of(60), pitch_of(60) - 20},  // only this version applies it
        {0x01070001, 0, pitch_of(60), pitch_of(60)},
        {0x02010201, 0, pitch_of(60), pitch_of(60)},
        {0x01070001, 0, 40000, 30720},  // old projects clamp below note 0
        {0x01080000, 0, 40000, 40000},
        {0x01080000, OPT_C5, pitch_of(64), pitch_of(60)},  // static C5, old and new forms
        {0x02010201, OPT_C5, pitch_of(64), pitch_of(60)},
        {0x02010201, OPT_RELATIVE, pitch_of(64), pitch_of(60)},  // out - in + C5
    };
    for (auto c : cases) {
        r.net->base_version = c.version;
        option(OPT_C5, 0);
        option(OPT_RELATIVE, 0);
        if (c.opt) option(c.opt);
        on(1, c.pitch);
        auto s = sent();
        ASSERT_EQ(s[t].size(), 1u);
        EXPECT_EQ(s[t][0].pitch, c.want) << std::hex << c.version << " " << std::dec << c.opt;
        off(1);
        sent();
    }
}

TEST_F(MultiSynth, CurvesSaveFlagsTransferAndFileChunks) {
    auto flags = [&](int chunk) {
        uint32_t f = 0;
        tembra_get_chunk_info(r.slot, chunk, r.net, nullptr, &f, nullptr);
        return f & 0x20;
    };
    // Untouched curves are not saved.
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    EXPECT_EQ(flags(0) + flags(2) + flags(3), 0x60u);
    r.cmd(TEMBRA_CMD_AFTER_SAVE);
    EXPECT_EQ(flags(0) + flags(2) + flags(3), 0u);

    float w[3] = {2.0f, NAN, 0.5f};
    tembra_event e{};
    e.command = TEMBRA_CMD_WRITE_CURVE;
    e.id = 2;
    e.offset = 3;
    e.ptr = w;
    EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 3);
    EXPECT_EQ(scale(0), 65535);
    EXPECT_EQ(scale(1), 0);
    EXPECT_EQ(scale(2), 32767);
    EXPECT_EQ(scale(3), 16384 + 3 * 256);
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    EXPECT_EQ(flags(3), 0u);  // written, so saved
    r.cmd(TEMBRA_CMD_AFTER_SAVE);
    std::vector<float> back(300);
    e = {};
    e.command = TEMBRA_CMD_READ_CURVE;
    e.id = 1;
    e.ptr = back.data();
    EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 257);
    EXPECT_FLOAT_EQ(back[51], 51.0f / 255.0f);
    EXPECT_FLOAT_EQ(back[256], 1.0f);
    e.id = 3;
    EXPECT_EQ(r.m()->handler(r.slot, &e, r.net), 0);

    // Writes outside a curve are refused like reads.
    EXPECT_EQ(multisynth_curve_value(0, r.slot, r.net, 127, 9, true), 255);
    EXPECT_EQ(multisynth_curve_value(0, r.slot, r.net, 127, 0, false), 9);
    EXPECT_EQ(multisynth_curve_value(0, r.slot, r.net, 128, 9, true), 0);
    EXPECT_EQ(multisynth_curve_value(1, r.slot, r.net, -1, 9, true), 0);
    multisynth_reset_curve(0, r.slot, r.net);
    EXPECT_EQ(curve(0)[127], 255);

    // Chunks from a file: short curves are completed, the shown curve kept to 0..2.
    tembra_remove_chunk(r.slot, 0, r.net);
    tembra_new_chunk(r.slot, 0, 4, 0, 0, r.net);
    tembra_remove_chunk(r.slot, 2, r.net);
    tembra_new_chunk(r.slot, 2, 10, 0, 0, r.net);
    tembra_remove_chunk(r.slot, 3, r.net);
    tembra_new_chunk(r.slot, 3, 3, 0, 0, r.net);
    tembra_remove_chunk(r.slot, 1, r.net);
    tembra_new_chunk(r.slot, 1, 3, 0, 0, r.net);
    static_cast<uint8_t*>(tembra_get_chunk(r.slot, 1, r.net))[2] = 7;
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    const uint32_t sizes[4] = {128, 8, 257, 256};
    for (int c = 0; c < 4; c++) {
        uint32_t size = 0;
        tembra_get_chunk_info(r.slot, c, r.net, &size, nullptr, nullptr);
        EXPECT_EQ(size, sizes[c]) << c;
    }
    EXPECT_EQ(static_cast<uint8_t*>(tembra_get_chunk(r.slot, 1, r.net))[2], 1);
    EXPECT_EQ(curve(0)[3], 0);  // from the file
    EXPECT_EQ(curve(0)[4], 255);
    EXPECT_EQ(curve(1)[200], 200);
    EXPECT_EQ(scale(0), 0);  // its first entry was whole
    EXPECT_EQ(scale(1), 16384 + 256);
    const int t = r.target();
    sent();
    on(1, pitch_of(100), 256);
    EXPECT_EQ(sent()[t].size(), 1u);
}

}  // namespace

// Both curve modules in a project file: edited data comes back, curves
// still in their reset state are left out and made again on loading.
#include "../../project/files_fixture.h"

namespace {

class CurveModulesInAFile : public files::Project {};

TEST_F(CurveModulesInAFile, SaveAndLoad) {
    const int ms = add("MultiSynth", "MS"), mc = add("MultiCtl", "MC");
    ASSERT_GT(ms, 0);
    ASSERT_GT(mc, 0);
    tembra_send_cmd(ms, TEMBRA_CMD_SETUP_FINISHED, e->net);
    tembra_send_cmd(mc, TEMBRA_CMD_SETUP_FINISHED, e->net);
    multisynth_curve_value(0, ms, e->net, 5, 77, true);
    multisynth_mark_curve(0, ms, e->net);
    tembra_send_ctl(ms, 114, 1, e->net);  // round-robin
    multictl_curve_set(mc, e->net, 3, 3, 999, 0);
    tbytes_put_le32(static_cast<uint8_t*>(tembra_get_chunk(mc, 0, e->net)) + 8, 5);
    const files::bytes f = save();
    uint32_t flags = 1;
    tembra_get_chunk_info(ms, 2, e->net, nullptr, &flags, nullptr);
    EXPECT_EQ(flags & 0x20, 0u);

    zintra_engine* x = make_engine();
    ASSERT_EQ(load(f, 0, x), 0);
    const int ms2 = tembra_find_module("MS", x->net), mc2 = tembra_find_module("MC", x->net);
    ASSERT_GT(ms2, 0);
    ASSERT_GT(mc2, 0);
    EXPECT_EQ(multisynth_curve_value(0, ms2, x->net, 5, 0, false), 77);
    EXPECT_EQ(multisynth_curve_value(0, ms2, x->net, 6, 0, false), 255);
    EXPECT_EQ(multisynth_curve_value(1, ms2, x->net, 100, 0, false), 100);  // made again at load
    EXPECT_EQ(multisynth_curve_value(2, ms2, x->net, 1, 0, false), 16384 + 256);
    EXPECT_EQ(tbytes_get_le32(static_cast<uint8_t*>(tembra_get_chunk(ms2, 1, x->net)) + 4), 0xC0u);
    const auto* curve = static_cast<uint8_t*>(tembra_get_chunk(mc2, 1, x->net));
    EXPECT_EQ(tbytes_get_le16(curve + 6), 999u);
    EXPECT_EQ(tbytes_get_le16(curve + 8), 4u * 128);
    EXPECT_EQ(tbytes_get_le32(static_cast<uint8_t*>(tembra_get_chunk(mc2, 0, x->net)) + 8), 5u);
    // Curves 2 and 3 were not in the file (so they stay unsaved); curve 1 was.
    tembra_send_cmd(ms2, TEMBRA_CMD_BEFORE_SAVE, x->net);
    for (auto [chunk, want] : {std::pair{0, 0u}, {2, 0x20u}, {3, 0x20u}}) {
        tembra_get_chunk_info(ms2, chunk, x->net, nullptr, &flags, nullptr);
        EXPECT_EQ(flags & 0x20, want) << chunk;
    }
    free_engine(x);
}

}  // namespace

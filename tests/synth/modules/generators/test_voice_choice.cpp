// The rotating voice choice that every polyphonic generator shares: a free
// voice from the pointer on, else the busy voice to cut, a fading one
// before one that sounds and a note of the same block last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "genrig.h"
#include "synth/modules/generators/tembra_gen.h"
#include "synth/modules/generators/tembra_generator.h"
#include "synth/modules/generators/tembra_generators.h"

namespace {

// One letter a voice: '.' free, 'f' fading, 's' sounding, 'n' started in
// this block.
tembra_gen_voice_state state_of(char c) {
    switch (c) {
    case 'f': return TEMBRA_GEN_FADING;
    case 's': return TEMBRA_GEN_SOUNDING;
    case 'n': return TEMBRA_GEN_NEW;
    default: return TEMBRA_GEN_FREE;
    }
}

TEST(VoiceChoice, TakesFreeThenFadingThenSoundingThenNew) {
    const struct {
        const char* voices;
        int pointer, taken;
    } cases[] = {
        // A free voice: the pointer's, else the first after it (wrapping).
        {"s.s.", 1, 1},
        {"s.s.", 2, 3},
        {".sss", 2, 0},
        {"....", 0, 0},
        // Every voice busy and alike: the one right after the pointer.
        {"ssss", 1, 2},
        {"ssss", 3, 0},
        {"nnnn", 2, 3},
        {"ffff", 0, 1},
        // A fading voice goes before one that sounds, the first after the
        // pointer of them.
        {"sfsf", 0, 1},
        {"sfsf", 1, 3},
        {"fsss", 1, 0},
        // A note of this block goes last, after any that sounds or fades.
        {"nsnn", 0, 1},
        {"nnns", 3, 3},
        {"nfns", 2, 1},
        // A pointer outside the polyphony (after it shrank) starts from 0.
        {"sfs", 7, 1},
        {"sss", -1, 0},
        {".ss", 5, 0},
        // One voice: always voice 0.
        {"n", 0, 0},
    };
    for (const auto& c : cases) {
        const std::string v = c.voices;
        SCOPED_TRACE(v + " from " + std::to_string(c.pointer));
        int32_t next = c.pointer;
        const int got = tembra_gen_pick_voice(&next, int(v.size()), [&](int i) { return state_of(v[size_t(i)]); });
        EXPECT_EQ(got, c.taken);
        EXPECT_EQ(next, c.taken) << "the voice taken becomes the pointer";
    }
}

// Notes started together, one after another: while fewer than the voices,
// none takes the voice of another; past the voices, the latest keep theirs
// (each cuts the oldest of the block).
TEST(VoiceChoice, NotesStartedTogetherKeepTheirVoices) {
    for (int poly : {1, 4, 32}) {
        SCOPED_TRACE(poly);
        std::string v(size_t(poly), 's');
        v[0] = 'f';
        int32_t next = 0;
        std::vector<int> owner(size_t(poly), -1);
        for (int note = 0; note < poly + 3; note++) {
            const int got = tembra_gen_pick_voice(&next, poly, [&](int i) { return state_of(v[size_t(i)]); });
            if (note < poly) EXPECT_EQ(owner[size_t(got)], -1) << "note " << note << " cut note " << owner[size_t(got)];
            else EXPECT_EQ(owner[size_t(got)], note - poly) << "note " << note << " cut a later note";
            owner[size_t(got)] = note;
            v[size_t(got)] = 'n';
        }
    }
}

// The choice as a module makes it, on the Generator: with two voices
// busy, a note takes the released one and leaves the sounding one; notes
// of one block, fewer than the voices, never take each other's voice.
TEST(VoiceChoice, GeneratorCutsTheReleasedNoteAndNeverOneOfTheSameBlock) {
    enum { POLY = 5, RELEASE = 4, SUSTAIN = 7 };
    fx::rig r(tembra_generator);
    r.set(POLY, 2);
    r.set(SUSTAIN, 1);
    r.set(RELEASE, 100);  // a released note rings on
    auto holds = [&](int id) {
        const auto* d = static_cast<const generator_data*>(r.m()->data);
        return std::any_of(d->voices, d->voices + 2, [id](const generator_voice& v) { return v.active && v.id == id; });
    };
    gen::note_on(r, 1, 60);
    gen::play(r, 100);
    gen::note_on(r, 2, 64);
    gen::play(r, 100);
    gen::note_off(r, 2);
    gen::play(r, 100);
    gen::note_on(r, 3, 67);  // the pointer's neighbour sounds note 1
    EXPECT_TRUE(holds(1)) << "the sounding note was cut, not the released one";
    EXPECT_TRUE(holds(3));

    // Three voices, voice 2 sounding, 0 and 1 free (their notes ended) and
    // the pointer on 1: of three notes of one block, the first takes 1, the
    // second 0, and the third cuts the sounding note 2, not the first.
    fx::rig q(tembra_generator);
    q.set(POLY, 3);
    q.set(SUSTAIN, 1);
    q.set(RELEASE, 0);
    auto holds3 = [&](int id) {
        const auto* d = static_cast<const generator_data*>(q.m()->data);
        return std::any_of(d->voices, d->voices + 3, [id](const generator_voice& v) { return v.active && v.id == id; });
    };
    for (int id : {1, 2, 3}) {
        gen::note_on(q, id, 60);
        gen::play(q, 100);
    }
    for (int id : {1, 2}) gen::note_off(q, id);
    gen::play(q, 4410);
    for (int id : {4, 5}) {
        gen::note_on(q, id, 60);
        gen::play(q, 100);
    }
    for (int id : {4, 5}) gen::note_off(q, id);
    gen::play(q, 4410);
    ASSERT_TRUE(holds3(3));
    ASSERT_FALSE(holds3(4) || holds3(5));
    for (int id : {6, 7, 8}) gen::note_on(q, id, 60);
    for (int id : {6, 7, 8}) EXPECT_TRUE(holds3(id)) << "note " << id << ": a note of the same block was cut";
}

}  // namespace

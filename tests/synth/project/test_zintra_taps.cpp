// Short notes on every generator type that sounds for a held key, played
// through the engine as the sound thread runs it: a key tap whose key-down
// and key-up reach the same block, a key-up one block later, and pattern
// notes that end in the block that starts them.  Each must reach a good
// part of the held key's level, and a tap must sound the same at every
// block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "fixture.h"
#include "support/testsupport.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/modules/generators/tembra_vorbis_player.h"
#include "synth/project/zintra.h"

namespace {

constexpr int k_rate = 44100;
constexpr int k_frames = 8 * 4096;  // long enough for the slowest default release to show

std::vector<int16_t> sine(int frames, double freq) {
    std::vector<int16_t> s(size_t(frames), 0);
    for (int i = 0; i < frames; i++) s[size_t(i)] = int16_t(12000 * std::sin(2 * std::numbers::pi * freq * i / k_rate));
    return s;
}

// The Sampler plays a sine of half a second that it is given.
void give_sample(int slot, tembra_net* net) {
    const std::vector<int16_t> s = sine(k_rate / 2, 440);
    uint8_t* p = sampler_new_sample("sine", slot, uint32_t(s.size() * 2), 16, 1, k_rate,
                                    &sampler_get_data(slot, net)->inst, net, -1);
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < s.size(); i++) tbytes_put_le16(p + 2 * i, uint16_t(s[i]));
}

// The Vorbis player plays a sine of half a second, encoded into a file.
void give_ogg(int slot, tembra_net* net) {
    const std::string path = testsupport::make_temp_dir("taps") + "/sine.ogg";
    const std::vector<int16_t> s = sine(k_rate / 2, 440);
    tfs_sound_encoder enc{};
    ASSERT_EQ(tfs_sound_encoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_OGG, SOUND_SAMPLE_INT16, k_rate, 1,
                                     uint32_t(s.size()), 0, &enc),
              0);
    tfs_sound_encoder_write(&enc, s.data(), uint32_t(s.size()));
    ASSERT_EQ(tfs_sound_encoder_deinit(&enc), 0);
    ASSERT_EQ(vplayer_load_copy(slot, path.c_str(), 0, net), 0);
}

struct gen_type {
    const char* name;
    void (*prepare)(int slot, tembra_net* net);  // what the type needs to sound, or null
};

// Every generator type that sounds for a held key, with its default
// controllers.  Input plays its audio input and takes no notes.
const gen_type k_types[] = {
    {"Analog generator", nullptr}, {"DrumSynth", nullptr}, {"FM", nullptr},
    {"FMX", nullptr},              {"Generator", nullptr}, {"Kicker", nullptr},
    {"SpectraVoice", nullptr},     {"Sampler", give_sample}, {"Vorbis player", give_ogg},
};

// The engine of the project tests, made anew for each case with one module
// of a generator type feeding its Output.
class Taps : public proj::Engine {
protected:
    void start(const gen_type& t) {
        TearDown();
        make();
        slot = tembra_add_module(-1, tembra_find_type(t.name, e->net), nullptr, 0, 0, 0, 0, 125, 6, e->net);
        ASSERT_GE(slot, 1) << t.name;
        tembra_toggle_link(0, slot, e->net);
        if (t.prepare) t.prepare(slot, e->net);
        tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, e->net);
    }
    void key(bool down) {
        zintra_kbd_event k{};
        k.note = 48;
        k.velocity = 100;
        k.module = uint16_t(slot);
        k.flags = down ? uint32_t(ZINTRA_KBD_ON) : 0u;
        zintra_put_kbd_event(&k, e);  // time 0: due in the next block
    }
    // `frames` frames rendered in calls of `block`; both channels, interleaved.
    std::vector<int16_t> sound(int frames, int block) {
        std::vector<int16_t> all(size_t(frames) * 2);
        render(frames, block, all.data());
        return all;
    }
    // A pattern of one track, longer than the render: `a` on line 0, `b`
    // on line 1; plays it from line 0 at `bpm` and `speed`.
    void play_pattern(zintra_pattern_event a, zintra_pattern_event b, int bpm, int speed) {
        const int p = pattern(256, 1, 0);
        a.module = b.module = uint16_t(slot + 1);
        put(p, 0, 0, a);
        put(p, 1, 0, b);
        e->bpm = uint16_t(bpm);
        e->speed = uint8_t(speed);
        play();
    }

    int slot = -1;  // the generator's
};

zintra_pattern_event cell(int note, int effect = 0, int value = 0) {
    zintra_pattern_event c{};
    c.note = uint8_t(note);
    c.effect = uint8_t(effect);
    c.value = uint16_t(value);
    return c;
}

int peak(const std::vector<int16_t>& s) {
    int p = 0;
    for (int16_t x : s) p = std::max(p, std::abs(int(x)));
    return p;
}

// A short note sounds when its peak reaches a good part of the held key's.
void expect_sounds(int peak, int held, const std::string& what) {
    EXPECT_GT(held, 500) << "the held key sounds";
    EXPECT_GE(peak, held / 8) << what << " (held key peak " << held << ")";
}

TEST_F(Taps, EveryGeneratorSoundsForAKeyTap) {
    for (const gen_type& t : k_types) {
        std::vector<int16_t> tap_sound[2];
        for (int b = 0; b < 2; b++) {
            const int block = b ? 4096 : 512;
            SCOPED_TRACE(std::string(t.name) + ", blocks of " + std::to_string(block));
            start(t);
            key(true);
            const int held = peak(sound(k_frames, block));

            start(t);
            key(true);
            key(false);
            tap_sound[b] = sound(k_frames, block);
            expect_sounds(peak(tap_sound[b]), held, "key-down and key-up in one block");

            start(t);
            key(true);
            const int first = peak(sound(block, block));
            key(false);
            expect_sounds(std::max(first, peak(sound(k_frames - block, block))), held, "key-up in the next block");
        }
        EXPECT_TRUE(tap_sound[0] == tap_sound[1]) << t.name << ": a tap sounds the same whatever the block size";
    }
}

// Pattern notes that end in the block that starts them: cut on their first
// tick (the note-off comes at the note-on's frame), and a note of one tick
// at speed 1 and a fast tempo (the note-off a few hundred frames later).
TEST_F(Taps, EveryGeneratorSoundsForAPatternNoteEndingInItsBlock) {
    for (const gen_type& t : k_types) {
        SCOPED_TRACE(t.name);
        start(t);
        play_pattern(cell(49), cell(0), 125, 6);
        const int held = peak(sound(k_frames, 4096));

        start(t);
        play_pattern(cell(49, ZINTRA_FX_CUT, 0), cell(0), 125, 6);
        expect_sounds(peak(sound(k_frames, 4096)), held, "a note cut on its first tick");

        start(t);
        play_pattern(cell(49), cell(ZINTRA_NOTE_OFF), 500, 1);
        expect_sounds(peak(sound(k_frames, 4096)), held, "a note of one tick");
    }
}

}  // namespace

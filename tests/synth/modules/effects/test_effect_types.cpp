// What the network and the user interface see of every effect type: the
// type answers, its place in the type table, controller counts and the
// texts the controller pane shows.
#include <gtest/gtest.h>

#include <string>

#include "fxrig.h"
#include "synth/modules/effects/tembra_effects.h"

namespace {

// What one type must answer. ctls is the number of controllers on a created module, while the
// other values are asked of the handler without one.
struct type_case {
    tembra_handler h;
    const char* name;
    const char* color;
    uint32_t flags, flags2;
    uint32_t ctls;
};

// The expected values are written out by hand, so a change to a type's flags, colour or controller
// count has to be repeated here.
const type_case k_types[] = {
    {tembra_amplifier, "Amplifier", "#E47FFF", 0x10, 0, 9},
    {tembra_dc_blocker, "DC Blocker", "#FFC77F", 0x10, 0, 1},
    {tembra_distortion, "Distortion", "#7FFF88", 0x10, 0, 6},
    {tembra_eq, "EQ", "#7FFDFF", 0x10, 0, 4},
    {tembra_flanger, "Flanger", "#9C7FFF", 0x410, 4, 10},
    {tembra_lfo, "LFO", "#E47FFF", 0x410, 4, 13},
    {tembra_loop, "Loop", "#FF7FC5", 0x410, 4, 8},
    {tembra_modulator, "Modulator", "#FF7FD1", 0x2010, 0, 4},
    {tembra_pitch_shifter, "Pitch shifter", "#FFD800", 0x10, 4, 7},
    {tembra_reverb, "Reverb", "#FFD37F", 0x10, 0, 10},
    {tembra_smooth, "Smooth", "#C07FFF", 0x10, 0, 6},
    {tembra_vocal_filter, "Vocal filter", "#FFC2BB", 0x10, 0, 14},
    {tembra_waveshaper, "WaveShaper", "#006BFF", 0x10, 0, 6},
};

TEST(EffectTypes, AnswersAndTablePlace) {
    for (const type_case& k : k_types) {
        SCOPED_TRACE(k.name);
        // The lookup is checked both ways, name to handler and handler to name, with no network
        // given.
        EXPECT_EQ(tembra_find_type(k.name, nullptr), k.h);
        EXPECT_STREQ(tembra_type_name(k.h, nullptr), k.name);
        auto ask = [&](uint32_t c) { return tembra_ask_type(k.h, c, nullptr); };
        // The answer is an integer that carries a pointer to the colour text, hence the cast
        // before comparing strings.
        EXPECT_STREQ(reinterpret_cast<const char*>(ask(TEMBRA_CMD_COLOR)), k.color);
        EXPECT_EQ(ask(TEMBRA_CMD_FLAGS), intptr_t(k.flags));
        EXPECT_EQ(ask(TEMBRA_CMD_FLAGS2), intptr_t(k.flags2));
        EXPECT_EQ(ask(TEMBRA_CMD_INPUT_CHANNELS), 2);
        EXPECT_EQ(ask(TEMBRA_CMD_OUTPUT_CHANNELS), 2);
        EXPECT_GT(ask(TEMBRA_CMD_DATA_SIZE), 0);
        EXPECT_NE(ask(TEMBRA_CMD_DESCRIPTION), 0);
        EXPECT_EQ(ask(TEMBRA_CMD_NOTE_ON), 0) << "no module: nothing but the questions";
        // Only from here on does a module exist, since the controller count is read from the
        // module itself.
        fx::rig r(k.h);
        EXPECT_EQ(r.m()->ctl_count, k.ctls);
        EXPECT_EQ(r.cmd(TEMBRA_CMD_CLOSE), 1);
    }
}

// A controller index, the value as sent, and the exact text expected for it.
struct text_case {
    tembra_handler h;
    int ctl;
    int value;  // wire value
    const char* text;
};

TEST(EffectTypes, ControllerTexts) {
    // Sent values are not always the shown ones. Some are shifted (0 reads -128) and some scaled:
    // 32768 reads 44100 Hz on the Distortion and 256 Hz on the Vocal filter, and 200 % is 32768 on
    // the LFO but 16384 on Smooth. Choices from a list go in as they are, and the text repeats the
    // number before the name.
    const text_case cases[] = {
        {tembra_amplifier, 1, 0, "-128"},
        {tembra_amplifier, 8, 32768, "16384"},
        {tembra_amplifier, 3, 1, "1 on"},
        {tembra_dc_blocker, 0, 1, "1 mono"},
        {tembra_distortion, 1, 10, "10 saturation5"},
        {tembra_distortion, 4, 32768, "44100 Hz"},
        {tembra_eq, 3, 0, "0 stereo"},
        {tembra_lfo, 4, 7, "7 random interpolated"},
        {tembra_lfo, 7, 1, "1 ms"},
        {tembra_lfo, 10, 32768, "200 %"},
        {tembra_lfo, 12, 3, "3 high"},
        {tembra_modulator, 1, 1, "1 phase"},
        {tembra_modulator, 3, 6, "6 4 sec"},
        {tembra_smooth, 3, 16384, "200 %"},
        {tembra_smooth, 4, 1, "1 LP filter"},
        {tembra_vocal_filter, 1, 32768, "256 Hz"},
        {tembra_vocal_filter, 5, 3, "3 bass"},
        {tembra_vocal_filter, 10, 1, "1 e"},
        {tembra_waveshaper, 4, 3, "3 LQmono"},
        {tembra_waveshaper, 5, 0, "0 off"},
    };
    for (const text_case& k : cases) {
        fx::rig r(k.h);
        // The call takes no length, so the buffer has to be large enough for the longest text.
        char buf[300] = "";
        tembra_ctl_value_to_text(r.slot, k.ctl, k.value, buf, r.net);
        // Wrapped in a string so that the characters are compared; two plain char pointers would
        // be compared by address.
        EXPECT_EQ(std::string(buf), k.text) << tembra_type_name(k.h, nullptr) << " controller " << k.ctl;
    }
}

}  // namespace

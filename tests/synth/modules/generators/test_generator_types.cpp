// What the network and the user interface see of every generator type: the
// type answers, its place in the type table, controller counts, defaults
// and the texts the controller pane shows.
#include <gtest/gtest.h>

#include <string>

#include "genrig.h"
#include "synth/modules/generators/tembra_generators.h"

namespace {

// One row of expected answers for a generator type. The test reads defaults[i] for each i below
// ctls without checking the length, so a row needs at least ctls entries; adding a controller
// means changing both.
struct type_case {
    tembra_handler h;
    int row;  // in the type table
    const char* name;
    const char* color;
    int in;
    uint32_t flags;
    uint32_t ctls;
    std::vector<int32_t> defaults;
};

TEST(GeneratorTypes, AnswersTablePlaceAndControllers) {
    const type_case k_types[] = {
        {tembra_analog_generator, 1, "Analog generator", "#AEFF00", 0, 0x8, 22,
         {80, 0, 128, 0, 0, 1, 1, 512, 1000, 0, 14000, 0, 1, 0, 0, 0, 16, 1, 0, 32768, 0, 0}},
        {tembra_drumsynth, 2, "DrumSynth", "#00CBFF", 0, 0x8, 15,
         {256, 128, 4, 200, 256, 64, 64, 256, 64, 256, 128, 64, 128, 128, 128}},
        {tembra_fm, 3, "FM", "#00E3FF", 0, 0x8, 17, {128, 48, 128, 1, 1, 0, 32, 32, 128, 64, 32, 32, 128, 64, 0, 4, 1}},
        {tembra_generator, 5, "Generator", "#05FF00", 1, 0x18, 10, {128, 0, 128, 0, 0, 8, 1, 1, 0, 511}},
        {tembra_input, 6, "Input", "#009BFF", 0, 0x8, 2, {256, 0}},
        {tembra_kicker, 7, "Kicker", "#009BFF", 0, 0x8, 9, {256, 2, 128, 0, 32, 0, 256, 1, 0}},
    };
    // The questions go to the bare handler first, and a rig with a real module is built only
    // afterwards. Names and colours come back as pointers packed in an intptr_t, so they are cast
    // back and compared as text.
    for (const type_case& k : k_types) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(tembra_module_types()[k.row], k.h);
        EXPECT_EQ(tembra_find_type(k.name, nullptr), k.h);
        auto ask = [&](uint32_t c) { return tembra_ask_type(k.h, c, nullptr); };
        EXPECT_STREQ(reinterpret_cast<const char*>(ask(TEMBRA_CMD_NAME)), k.name);
        EXPECT_STREQ(reinterpret_cast<const char*>(ask(TEMBRA_CMD_COLOR)), k.color);
        EXPECT_EQ(ask(TEMBRA_CMD_FLAGS), intptr_t(k.flags));
        EXPECT_EQ(ask(TEMBRA_CMD_FLAGS2), 0);
        EXPECT_EQ(ask(TEMBRA_CMD_INPUT_CHANNELS), k.in);
        EXPECT_EQ(ask(TEMBRA_CMD_OUTPUT_CHANNELS), 2);
        EXPECT_NE(ask(TEMBRA_CMD_DESCRIPTION), 0);
        EXPECT_EQ(ask(TEMBRA_CMD_NOTE_ON), 0) << "no module: nothing but the questions";
        fx::rig r(k.h);
        // ASSERT rather than EXPECT: with a differing count, the loop below would ask for
        // controllers the module lacks or leave some unchecked.
        ASSERT_EQ(r.m()->ctl_count, k.ctls);
        for (uint32_t i = 0; i < k.ctls; i++) EXPECT_EQ(r.get(int(i)), k.defaults[i]) << "controller " << i;
        EXPECT_EQ(r.render(), 0) << "no note: nothing written";
        EXPECT_EQ(r.cmd(TEMBRA_CMD_CLOSE), 1);
    }
}

// Wire values come in two scales. Choices and small counts are passed as they are, so 16 reads "16
// harmonics", while wide ranges span 0 to 32768, so 32768 on the Generator's controller 3 reads as
// its maximum, 512. The shown number may also be shifted: 0 on the Kicker's controller 2 reads
// "-128".
TEST(GeneratorTypes, ControllerTexts) {
    struct {
        tembra_handler h;
        int ctl;
        int value;  // wire value
        const char* text;
    } cases[] = {
        {tembra_analog_generator, 1, 16, "16 harmonics"},
        {tembra_analog_generator, 8, 32768, "1000 semitone/64"},
        {tembra_analog_generator, 9, 5, "5 LP 24dB"},
        {tembra_analog_generator, 17, 3, "3 LQmono"},
        {tembra_kicker, 1, 1, "1 square"},
        {tembra_kicker, 2, 0, "-128"},
        {tembra_kicker, 8, 1, "1 on"},
        {tembra_fm, 16, 3, "3 LQmono"},
        {tembra_fm, 15, 16, "16 ch."},
        {tembra_input, 1, 1, "1 stereo"},
        {tembra_generator, 1, 8, "8 psin"},
        {tembra_generator, 3, 32768, "512 sec/256"},
        {tembra_generator, 6, 0, "0 stereo"},
        {tembra_drumsynth, 14, 32768, "128"},
    };
    for (const auto& k : cases) {
        fx::rig r(k.h);
        // The call is given no buffer size, so the array must simply be long enough. Starting it
        // empty makes a call that writes nothing fail as a plain text mismatch.
        char buf[300] = "";
        tembra_ctl_value_to_text(r.slot, k.ctl, k.value, buf, r.net);
        EXPECT_EQ(std::string(buf), k.text) << tembra_type_name(k.h, nullptr) << " controller " << k.ctl;
    }
}

}  // namespace

/*
 * Checks how a synth network creates, names, links and removes its modules, and what the built-in
 * module types answer about themselves. Most cases run on the Net fixture, which opens a network
 * in which slot 0 is the Output, adds modules driven by the spy handlers, then reads the slot
 * records directly. The spy handlers record the commands they receive, and a test sets a handler's
 * answers through spy::cfg before adding a module, since adding is when the type is asked. Tests
 * that care about which commands one action sends clear the log just before it. Type tests go
 * through the type table and need no module, some of them not even a network.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/tconfig.h"
#include "spy.h"

namespace {

using spy::commands;

// Gives a test a fresh network and a clean spy. The leak check in TearDown also backs tests that
// assert nothing about memory themselves, such as those on failed allocations and reused slots.
class Net : public ::testing::Test {
protected:
    void SetUp() override {
        spy::reset();
        // Read before the network is created, so that once TearDown has closed it the count must
        // be back at this value. Taking it after new_net would count the network's own blocks as
        // part of the baseline.
        before = tmem_get_allocated_bytes();
        net = spy::new_net();
        ASSERT_NE(net, nullptr);
    }
    void TearDown() override {
        tembra_close(net);
        EXPECT_EQ(tmem_get_allocated_bytes(), before) << "network blocks leaked";
    }
    // Slot -1 asks for a free slot, and a null name lets the type's own name be used and made
    // unique. The 125 and 6 are the tempo and speed passed on to modules that want them.
    int add(tembra_handler h = spy::handler<0>, const char* name = nullptr) {
        return tembra_add_module(-1, h, name, 0, 0, 0, 0, 125, 6, net);
    }
    std::string name(int slot) { return net->modules[slot].name; }
    // Copies the whole list, free entries of -1 included, so tests can check positions and list
    // length as well as the links. A module that never had an input gives an empty vector.
    std::vector<int32_t> in_links(int slot) {
        tembra_module* m = &net->modules[slot];
        return std::vector<int32_t>(m->in_links, m->in_links + m->in_link_count);
    }
    std::vector<int32_t> out_links(int slot) {
        tembra_module* m = &net->modules[slot];
        return std::vector<int32_t>(m->out_links, m->out_links + m->out_link_count);
    }
    uint32_t before = 0;
    tembra_net* net = nullptr;
};

TEST_F(Net, NewNetworkHoldsOnlyTheOutput) {
    EXPECT_EQ(net->slot_count, 4u);
    // 882 frames is 20 ms at 44100 Hz; the 48000 Hz case in the next test gives 960 by the same
    // ratio.
    EXPECT_EQ(net->max_block, 882);
    EXPECT_EQ(net->volume, 80);
    EXPECT_EQ(net->fft_size, 256);
    EXPECT_EQ(net->fft_module, -1);
    tembra_module* out = &net->modules[0];
    EXPECT_EQ(out->flags, 0x43u);
    EXPECT_EQ(name(0), "Output");
    EXPECT_EQ(out->x, 512);
    EXPECT_EQ(out->y, 512);
    EXPECT_EQ(out->in_channels, 2);
    EXPECT_EQ(out->out_channels, 2);
    // The Output only receives: it has input buffers for both channels but no output buffers.
    EXPECT_NE(out->in[0], nullptr);
    EXPECT_NE(out->in[1], nullptr);
    EXPECT_EQ(out->out[0], nullptr);
    EXPECT_EQ(out->out[1], nullptr);
    EXPECT_NE(out->vis[0], nullptr);
    EXPECT_NE(out->vis[1], nullptr);
    // A start position marks the first frame that may hold sound, so a value equal to the block
    // length means the whole buffer is silent.
    EXPECT_EQ(out->in_start[0], 882);
    for (uint32_t i = 1; i < net->slot_count; i++) EXPECT_FALSE(net->modules[i].flags & TEMBRA_USED);
}

TEST(NetInit, RateAndFlagsShapeTheNetwork) {
    auto* rec = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "test"));
    // A rate of zero or below is refused with -1. The record stays with the caller after a
    // failure, which is why it can be tried twice and is freed here.
    EXPECT_EQ(tembra_init(0, 0, 125, 6, nullptr, 0, rec), -1);
    EXPECT_EQ(tembra_init(0, -44100, 125, 6, nullptr, 0, rec), -1);
    tmem_free(rec);

    tembra_net* net = spy::new_net(TEMBRA_NET_NO_VISUALIZER | TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_BUFFERS, 48000);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->max_block, 960);
    // Each of the three flags leaves its part out, and the pointers stay null, so code using them
    // has to allow for that.
    EXPECT_EQ(net->fft_buf, nullptr);
    EXPECT_EQ(net->midi_in, nullptr);
    EXPECT_EQ(net->modules[0].in[0], nullptr);
    EXPECT_EQ(net->modules[0].vis[0], nullptr);
    tembra_close(net);
}

TEST(NetInit, FftSizeIsAPowerOfTwoWithinItsRange) {
    struct Case {
        const char* value;
        int size;
    };
    // Sizes round down to a power of two and are then held between 64 and 32768: 1000 gives 512,
    // 8191 gives 4096 rather than 8192, 2 and -5 are raised to 64, and 100000 is cut to 32768.
    const Case cases[] = {{"256", 256}, {"1000", 512}, {"8191", 4096}, {"2", 64}, {"100000", 32768}, {"-5", 64}};
    tconfig_init(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Has to be set before new_net, because the size is taken while the network is created.
        tconfig_set_str_value("fft", c.value, nullptr);
        tembra_net* net = spy::new_net();
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->fft_size, c.size);
        tembra_close(net);
    }
    // Drops the setting so that networks opened by later tests get the default of 256 again.
    tconfig_clear(nullptr);
}

TEST_F(Net, AddAsksTheTypeInOrder) {
    spy::cfg(0).flags = TEMBRA_WANTS_TEMPO | TEMBRA_OWN_MUTEX;
    spy::cfg(0).flags2 = 4;
    int s = tembra_add_module(-1, spy::handler<0>, nullptr, 0, 10, 20, 3, 120, 6, net);
    ASSERT_EQ(s, 1);
    tembra_module* m = &net->modules[s];
    // Questions 1..8 are answered without being logged; 9 and 30 follow.
    EXPECT_EQ(commands(s), (std::vector<uint32_t>{TEMBRA_CMD_INIT, TEMBRA_CMD_TEMPO}));
    // The type supplies only the last two flags; adding the module puts in TEMBRA_USED and
    // TEMBRA_INITIALISED.
    EXPECT_EQ(m->flags, TEMBRA_USED | TEMBRA_INITIALISED | TEMBRA_WANTS_TEMPO | TEMBRA_OWN_MUTEX);
    EXPECT_EQ(m->flags2, 4u);
    EXPECT_EQ(m->color[0], 0x10);
    EXPECT_EQ(m->color[1], 0x20);
    EXPECT_EQ(m->color[2], 0x30);
    EXPECT_EQ(m->scale, 256);
    EXPECT_EQ(m->visualizer_pars, 786689);
    EXPECT_EQ(m->layer, 3);
    EXPECT_EQ(tmem_get_size(m->data), 16u);
    EXPECT_NE(m->out[1], nullptr);
    EXPECT_EQ(m->midi_out_port, -1);
    EXPECT_EQ(m->midi_out_program, -1);
    EXPECT_NE(tembra_get_module_mutex(s, net), nullptr);
    EXPECT_EQ(tembra_get_module_mutex(0, net), nullptr);  // logged: the Output has none
}

TEST_F(Net, TempoCommandCarriesTickLengthBpmAndSpeed) {
    spy::cfg(0).flags = TEMBRA_WANTS_TEMPO;
    // Static because the handler is a plain function and cannot capture a local. It forwards to
    // the spy after copying the event, so the module still gets its normal answers.
    static tembra_event seen;
    struct capture {
        static intptr_t h(int slot, const tembra_event* e, tembra_net* n) {
            if (e->command == TEMBRA_CMD_TEMPO) seen = *e;
            return spy::handler<0>(slot, e, n);
        }
    };
    ASSERT_GE(tembra_add_module(-1, capture::h, nullptr, 0, 0, 0, 0, 120, 6, net), 0);
    // Tick length in frames with 8 fractional bits, at 24 ticks per beat: 44100 * 60 * 256 / 120 /
    // 24 = 235200, which is 918.75 frames.
    EXPECT_EQ(tembra_event_word(seen), uint32_t(44100LL * 60 * 256 / 120 / 24));
    // One field carries two values: the tempo in the low 16 bits and the speed in the 8 bits above
    // them.
    EXPECT_EQ(seen.pitch & 0xFFFF, 120);
    EXPECT_EQ((seen.pitch >> 16) & 0xFF, 6);
    // A tempo of 0 does not divide by zero.
    ASSERT_GE(tembra_add_module(-1, capture::h, nullptr, 0, 0, 0, 0, 0, 6, net), 0);
    EXPECT_GT(tembra_event_word(seen), 0u);
}

TEST_F(Net, UniqueNamesFollowTheHighestNumber) {
    // With no name given, the type's name is the base. The bare base counts as number 1, and a new
    // module takes the highest number found plus one, so gaps are not filled.
    spy::cfg(0).name = "T";
    int t1 = add(), t2 = add(), t3 = add();
    EXPECT_EQ(name(t1), "T");
    EXPECT_EQ(name(t2), "T2");
    EXPECT_EQ(name(t3), "T3");
    tembra_remove_module(t2, net);
    tembra_remove_module(t3, net);
    // The free slot of T3 keeps its name, so the module in T2's slot is T4.
    int t4 = add();
    EXPECT_EQ(t4, t2);
    EXPECT_EQ(name(t4), "T4");

    // The underscore form counts too: T_7 raises the highest number to 7, so the next automatic
    // name is T8. After it, T and T__ count as 1 and Tx5 does not count, which leads to T9.
    EXPECT_EQ(name(add(spy::handler<0>, "T_7")), "T_7");
    EXPECT_EQ(name(add()), "T8");
    EXPECT_EQ(name(add(spy::handler<0>, "T")), "T");  // a given name is not checked
    EXPECT_EQ(name(add(spy::handler<0>, "T__")), "T__");  // counts as 1
    EXPECT_EQ(name(add(spy::handler<0>, "Tx5")), "Tx5");  // not this base
    EXPECT_EQ(name(add()), "T9");

    spy::cfg(1).name = "FM2";
    // This base already ends in a digit, so the number is set off by an underscore; FM22 would
    // read as another number.
    EXPECT_EQ(name(add(spy::handler<1>)), "FM2");
    EXPECT_EQ(name(add(spy::handler<1>)), "FM2_2");
    spy::cfg(2).name = "";
    // An empty type name falls back to a fixed one.
    EXPECT_EQ(name(add(spy::handler<2>)), "MODULE");
    spy::cfg(3).name = std::string(40, 'L');
    // Names are cut to 32 characters. When the base alone fills them, the number has nowhere to go
    // and two modules share a name.
    EXPECT_EQ(name(add(spy::handler<3>)), std::string(32, 'L'));
    EXPECT_EQ(name(add(spy::handler<3>)), std::string(32, 'L'));  // no room left for the number
}

TEST_F(Net, FindRenameAndFlags) {
    int a = add(spy::handler<0>, "Lead");
    EXPECT_EQ(tembra_find_module("Lead", net), a);
    EXPECT_EQ(tembra_find_module("Output", net), 0);
    EXPECT_EQ(tembra_find_module(nullptr, net), -1);
    EXPECT_EQ(tembra_find_module("None", net), -1);
    tembra_rename_module(a, std::string(50, 'x').c_str(), net);
    EXPECT_EQ(name(a), std::string(32, 'x'));
    // A null name and a slot outside the array are both ignored, so the earlier name stays.
    tembra_rename_module(a, nullptr, net);
    tembra_rename_module(99, "y", net);
    EXPECT_EQ(name(a), std::string(32, 'x'));
    // The first mask is set and the second cleared. TEMBRA_MUTE is in both and ends up set, so
    // clearing comes first; TEMBRA_INITIALISED is only in the second and goes away.
    tembra_set_module_flags(a, TEMBRA_SELECTED | TEMBRA_MUTE, TEMBRA_MUTE | TEMBRA_INITIALISED, net);
    EXPECT_EQ(net->modules[a].flags, TEMBRA_USED | TEMBRA_SELECTED | TEMBRA_MUTE);
    tembra_unselect_modules(net);
    EXPECT_EQ(net->modules[a].flags, TEMBRA_USED | TEMBRA_MUTE);
    EXPECT_EQ(tembra_output_channels(a, net), 2);
    EXPECT_EQ(tembra_output_channels(77, net), 0);
}

TEST_F(Net, ArrayGrowsByFourAndExplicitSlotsBeyondIt) {
    // The Output takes slot 0 of the first four, so three modules fill the array and the fourth
    // makes it grow.
    for (int i = 1; i <= 3; i++) EXPECT_EQ(add(), i);
    EXPECT_EQ(net->slot_count, 4u);
    EXPECT_EQ(add(), 4);
    EXPECT_EQ(net->slot_count, 8u);
    // Undo data and module files name slots beyond the array: it grows.
    EXPECT_EQ(tembra_add_module(13, spy::handler<0>, "Far", 0, 0, 0, 0, 125, 6, net), 13);
    // Slot 13 needs 14 entries, rounded up to the next multiple of four.
    EXPECT_EQ(net->slot_count, 16u);
    EXPECT_EQ(name(13), "Far");
    EXPECT_EQ(tembra_add_module(0x10000, spy::handler<0>, "Too far", 0, 0, 0, 0, 125, 6, net), -1);
    // An explicit slot that is in use is freed first, not leaked.
    EXPECT_EQ(tembra_add_module(13, spy::handler<0>, "Again", 0, 0, 0, 0, 125, 6, net), 13);
    EXPECT_EQ(name(13), "Again");
}

TEST_F(Net, ChannelCountChangesClearTheDroppedBuffers) {
    int a = add();
    tembra_module* m = &net->modules[a];
    // Fills the second channel and marks it as sounding from frame 0, so the checks below can tell
    // a cleared buffer from one that was silent anyway.
    for (int i = 0; i < net->max_block; i++) m->out[1][i] = 7;
    m->out_start[1] = 0;
    tembra_set_output_channels(1, a, net);
    EXPECT_EQ(m->out_channels, 1);
    EXPECT_EQ(m->out_start[1], net->max_block);
    EXPECT_EQ(m->out[1][0], 0);
    EXPECT_EQ(m->out[1][net->max_block - 1], 0);
    tembra_set_output_channels(2, a, net);
    EXPECT_NE(m->out[1], nullptr);  // buffers stay allocated
}

TEST_F(Net, FailedAllocationsUndoTheModule) {
    static uint32_t fail_size;
    // The hook makes an allocation fail by returning false, here for one exact size. A lambda
    // without captures is needed to pass as a plain function, hence the static variable it reads.
    tmem_set_fail_hook([](size_t size) { return size != fail_size; });
    fail_size = 4096 * 2;  // a visualizer ring
    EXPECT_EQ(add(), -1);
    fail_size = 16;        // the data block
    EXPECT_EQ(add(), -1);
    // Must come off before the add that is expected to succeed, and before other tests allocate.
    tmem_set_fail_hook(nullptr);
    EXPECT_FALSE(net->modules[1].flags & TEMBRA_USED);
    // Getting slot 1 shows that the failed attempts left it free; TearDown shows that they also
    // gave back what they had already allocated.
    EXPECT_EQ(add(), 1);
}

TEST_F(Net, RemovalEmptiesNeighbourLinksAndTellsThem) {
    int a = add(spy::handler<0>), b = add(spy::handler<1>), c = add(spy::handler<2>);
    tembra_toggle_link(b, a, net);  // a -> b
    tembra_toggle_link(c, b, net);  // b -> c
    spy::log().clear();
    tembra_remove_module(b, net);
    // Neighbours' entries turn into -1 in place and the lists keep their length, so the positions
    // of other links do not shift.
    EXPECT_EQ(out_links(a), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(in_links(c), (std::vector<int32_t>{-1, -1}));
    // Each neighbour hears only about the list that changed on its side: the source about its
    // outputs, the target about its inputs.
    EXPECT_EQ(commands(a), (std::vector<uint32_t>{TEMBRA_CMD_OUTPUT_LINKS}));
    EXPECT_EQ(commands(c), (std::vector<uint32_t>{TEMBRA_CMD_INPUT_LINKS}));
    EXPECT_EQ(commands(b),
              (std::vector<uint32_t>{TEMBRA_CMD_CLOSE, TEMBRA_CMD_INPUT_LINKS, TEMBRA_CMD_OUTPUT_LINKS}));
    EXPECT_EQ(net->modules[b].flags, 0u);
    EXPECT_EQ(net->modules[b].in_links, nullptr);
    EXPECT_EQ(net->modules[b].out_link_count, 0u);
    spy::log().clear();
    tembra_remove_module(b, net);  // free: ignored
    tembra_remove_module(-1, net);
    tembra_remove_module(100, net);
    EXPECT_TRUE(spy::log().empty());
}

TEST_F(Net, ClearKeepsTheOutput) {
    add();
    add();
    tembra_clear(net);
    // The Output's flags are exactly those of a new network, while the other slots lose even
    // TEMBRA_USED.
    EXPECT_EQ(net->modules[0].flags, 0x43u);
    for (uint32_t i = 1; i < net->slot_count; i++) EXPECT_EQ(net->modules[i].flags, 0u);
}

// --------------------------------------------------------------- types

TEST(ModuleTypes, TableNamesEveryTypeAsFilesDo) {
    // The index is the type number. Entries 0, 11 and 32 are empty and must be null in the table
    // as well, so anything walking it has to skip nulls.
    const char* expected[TEMBRA_TYPE_COUNT] = {
        nullptr,       "Analog generator", "DrumSynth",     "FM",           "FMX",        "Generator",
        "Input",       "Kicker",           "Vorbis player", "Sampler",      "SpectraVoice", nullptr,
        "Amplifier",   "Compressor",       "DC Blocker",    "Delay",        "Distortion", "Echo",
        "EQ",          "FFT",              "Filter",        "Filter Pro",   "Flanger",    "LFO",
        "Loop",        "Modulator",        "Pitch shifter", "Reverb",       "Smooth",     "Vocal filter",
        "Vibrato",     "WaveShaper",       nullptr,         "ADSR",         "Ctl2Note",   "Feedback",
        "Glide",       "GPIO",             "MetaModule",    "MultiCtl",     "MultiSynth", "Pitch2Ctl",
        "Pitch Detector", "Sound2Ctl",     "Velocity2Ctl",
    };
    tembra_net* net = spy::new_net();
    for (int i = 0; i < TEMBRA_TYPE_COUNT; i++) {
        tembra_handler h = tembra_module_types()[i];
        if (!expected[i]) {
            EXPECT_EQ(h, nullptr) << i;
            continue;
        }
        ASSERT_NE(h, nullptr) << i;
        EXPECT_STREQ(tembra_type_name(h, net), expected[i]);
        // Looking up a type's name must lead back to the same handler, so two types cannot share a
        // name.
        EXPECT_EQ(tembra_find_type(expected[i], net), h) << expected[i];
    }
    // An unknown or null name gives the default handler, not null, so a module can still be added
    // for it.
    EXPECT_EQ(tembra_find_type("No such type", net), tembra_default_handler);
    EXPECT_EQ(tembra_find_type(nullptr, net), tembra_default_handler);
    tembra_close(net);
}

TEST(ModuleTypes, TypesAnswerChannelsFlagsAndColour) {
    struct row {
        const char* name;
        int in, out;
        uint32_t flags, flags2;
        const char* color;
    } rows[] = {
        {"ADSR", 2, 2, 0x18, 0, "#FF7F95"},
        {"Glide", 0, 0, 0x60008, 2, "#4EFF00"},
        {"Pitch Detector", 1, 0, 0x860010, 3, "#FFC000"},
    };
    for (const row& r : rows) {
        // The network is null throughout this test: these questions must be answerable before any
        // module or network exists.
        tembra_handler h = tembra_find_type(r.name, nullptr);
        EXPECT_EQ(tembra_ask_type(h, TEMBRA_CMD_INPUT_CHANNELS, nullptr), r.in) << r.name;
        EXPECT_EQ(tembra_ask_type(h, TEMBRA_CMD_OUTPUT_CHANNELS, nullptr), r.out) << r.name;
        EXPECT_EQ(uint32_t(tembra_ask_type(h, TEMBRA_CMD_FLAGS, nullptr)), r.flags) << r.name;
        EXPECT_EQ(uint32_t(tembra_ask_type(h, TEMBRA_CMD_FLAGS2, nullptr)), r.flags2) << r.name;
        // The answer is an integer wide enough for a pointer; for the colour it holds the address
        // of a text.
        EXPECT_STREQ(reinterpret_cast<const char*>(tembra_ask_type(h, TEMBRA_CMD_COLOR, nullptr)), r.color);
        EXPECT_GT(tembra_ask_type(h, TEMBRA_CMD_DATA_SIZE, nullptr), 0) << r.name;
    }
}

TEST(ModuleTypes, EffectListHoldsPlainEffectsInTableOrder) {
    int count = 0;
    // Compared with the effects in the table, this list lacks Compressor and Modulator.
    const tembra_handler* list = tembra_effect_types(&count);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(tembra_type_name(list[i], nullptr));
    // Generators and effects without generator, inputs-apart or no-render
    // flags; the control group is not offered.
    EXPECT_EQ(names, (std::vector<std::string>{"Amplifier", "DC Blocker", "Delay", "Distortion", "Echo", "EQ",
                                               "FFT", "Filter", "Filter Pro", "Flanger", "LFO", "Loop",
                                               "Pitch shifter", "Reverb", "Smooth", "Vocal filter", "Vibrato",
                                               "WaveShaper"}));
}

TEST_F(Net, UnknownTypeKeepsNameAndIsSilent) {
    int s = tembra_add_module(-1, tembra_find_type("Future type", net), "Kept", 0, 0, 0, 0, 125, 6, net);
    ASSERT_GE(s, 0);
    tembra_module* m = &net->modules[s];
    EXPECT_EQ(name(s), "Kept");
    EXPECT_EQ(m->in_channels, 2);
    EXPECT_EQ(m->out_channels, 2);
    EXPECT_EQ(m->color[0], 255);  // no colour text: white
    tembra_toggle_link(0, s, net);
    spy::render(net, 100);
    // After a block of 100 frames the Output's input starts at 100, so nothing audible arrived
    // from the linked module.
    EXPECT_EQ(net->modules[0].in_start[0], 100);
}

// --------------------------------------------------------------- links

TEST_F(Net, LinksToggleAddAndRemove) {
    int a = add(spy::handler<0>), b = add(spy::handler<1>), c = add(spy::handler<2>), d = add(spy::handler<3>);
    // Toggle twice: no link, -1 entries kept; the third toggle reuses them.
    tembra_toggle_link(a, b, net);
    // The first argument of the toggle is the target and the second the source. A first link makes
    // a list of two entries, one still free.
    EXPECT_EQ(in_links(a), (std::vector<int32_t>{b, -1}));
    EXPECT_EQ(out_links(b), (std::vector<int32_t>{a, -1}));
    // The state is seen from the first module: 2 when it feeds the second, 1 when it is fed by it,
    // 0 when they are not linked.
    EXPECT_EQ(tembra_module_link_state(b, a, net), 2);
    EXPECT_EQ(tembra_module_link_state(a, b, net), 1);
    EXPECT_EQ(tembra_module_link_state(c, a, net), 0);
    tembra_toggle_link(a, b, net);
    EXPECT_EQ(in_links(a), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(out_links(b), (std::vector<int32_t>{-1, -1}));
    tembra_toggle_link(a, c, net);
    EXPECT_EQ(in_links(a), (std::vector<int32_t>{c, -1}));

    // Toggling the reverse of an existing link removes it and adds nothing.
    tembra_toggle_link(c, a, net);
    EXPECT_EQ(in_links(a), (std::vector<int32_t>{-1, -1}));
    // Module c has only been a source so far, so its input list was never created and is empty,
    // not filled with -1.
    EXPECT_EQ(in_links(c), std::vector<int32_t>{});

    // A third input grows a two-entry list to four.
    tembra_toggle_link(d, a, net);
    tembra_toggle_link(d, b, net);
    tembra_toggle_link(d, c, net);
    EXPECT_EQ(in_links(d), (std::vector<int32_t>{a, b, c, -1}));

    // Positions: 5 in an empty list gives 6 entries, 9 in six gives 11.
    int e = add(spy::handler<4>);
    // With 0 the link goes into the output list, with 1 into the input list, and only the named
    // module's list changes. The toggle, by contrast, writes both sides.
    tembra_add_link(0, e, a, 5, net);
    EXPECT_EQ(out_links(e), (std::vector<int32_t>{-1, -1, -1, -1, -1, a}));
    tembra_add_link(0, e, b, 9, net);
    EXPECT_EQ(out_links(e), (std::vector<int32_t>{-1, -1, -1, -1, -1, a, -1, -1, -1, b, -1}));
    // An occupied entry is replaced in place.
    tembra_add_link(0, e, d, 5, net);
    EXPECT_EQ(out_links(e)[5], d);
    // Positions come from files: one that would need a giant list is refused.
    tembra_add_link(0, e, 0, 0x7FFFFFFF, net);
    // The refused position leaves the list at its earlier eleven entries.
    EXPECT_EQ(out_links(e).size(), 11u);

    // Adding a link that exists sends nothing; bad slots do nothing.
    spy::log().clear();
    // Position -1 means no particular place. Module d already stands at entry 5, put there in
    // place of a, so this adds nothing.
    tembra_add_link(0, e, d, -1, net);
    tembra_add_link(1, c, 99, -1, net);
    tembra_add_link(1, 99, c, -1, net);
    EXPECT_TRUE(spy::log().empty());
    tembra_add_link(1, c, d, -1, net);
    // Only the module whose list changed is told; d hears nothing.
    EXPECT_EQ(commands(c), (std::vector<uint32_t>{TEMBRA_CMD_INPUT_LINKS}));
}

TEST_F(Net, RemoveLinkTellsBothSidesInOrder) {
    int a = add(spy::handler<0>), b = add(spy::handler<1>);
    tembra_toggle_link(a, b, net);  // b -> a
    // Now b lists a as both input and output, while a lists b only as input, which makes the two
    // sides uneven on purpose.
    tembra_add_link(1, b, a, -1, net);  // and a -> b, one side only
    spy::log().clear();
    // Removes both directions at once. Three lists held a link and three commands follow, b's
    // before a's; a gets no output command because its output list never named b. The result is 1
    // if something was removed and 0 if not, as the second call shows.
    EXPECT_EQ(tembra_remove_link(a, b, net), 1);
    std::vector<std::pair<int, uint32_t>> got;
    for (const spy::call& c : spy::log()) got.push_back({c.slot, c.cmd});
    EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{b, TEMBRA_CMD_INPUT_LINKS},
                                                          {b, TEMBRA_CMD_OUTPUT_LINKS},
                                                          {a, TEMBRA_CMD_INPUT_LINKS}}));
    EXPECT_EQ(tembra_remove_link(a, b, net), 0);
}

}  // namespace

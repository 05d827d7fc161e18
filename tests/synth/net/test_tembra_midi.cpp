/*
 * Checks how MIDI messages are bound to controllers and turned into set-controller events. A
 * binding puts the controller into a list in net->midi_in, stored under a text key made from
 * channel, kind and number. An incoming message finds the list by its key and queues one event for
 * each bound controller. The tests read these events from the queue with sent(), mostly without
 * rendering, so the controller variables keep their values. The last tests cover the direct MIDI
 * list, MIDI output and a network with MIDI switched off.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/tstring.h"
#include "engine/runtime/tsymtab.h"
#include "spy.h"

namespace {

// Gives each test two modules with the same two controllers: number 0 scaled onto 0..1000 and
// number 1 direct on 10..20.
class Midi : public ::testing::Test {
protected:
    void SetUp() override {
        spy::reset();
        net = spy::new_net();
        a = tembra_add_module(-1, spy::handler<0>, "A", 0, 0, 0, 0, 125, 6, net);
        b = tembra_add_module(-1, spy::handler<0>, "B", 0, 0, 0, 0, 125, 6, net);
        for (int s : {a, b}) {
            // The slot number is used as the row of vars, so both slots must be below 4.
            tembra_register_ctl(s, "Scaled", nullptr, 0, 1000, 0, 0, &vars[s][0], -1, 0, net);
            tembra_register_ctl(s, "Direct", nullptr, 10, 20, 10, 1, &vars[s][1], -1, 0, net);
        }
        // Starts the test with an empty queue, since sent() expects every queued event to set a
        // controller.
        tembra_render_end(net);
    }
    void TearDown() override { tembra_close(net); }
    // Returns the entries stored under a key, or nothing if the key is unknown. An entry holds the
    // slot in its low 16 bits and the controller number above them; -1 marks a free place. The
    // length comes from the size of the memory block.
    std::vector<int32_t> list(const char* key) {
        tsymtab_item* item = tsymtab_lookup(key, -1, 0, nullptr, 0, nullptr, net->midi_in);
        if (!item) return {};
        auto* l = static_cast<int32_t*>(item->ptr);
        return std::vector<int32_t>(l, l + tmem_get_size(l) / 4);
    }
    // (slot, controller, value) of the set-controller events queued so far; empties the queue.
    std::vector<std::vector<int>> sent() {
        std::vector<std::vector<int>> out;
        for (int i = 0; i < net->event_count; i++) {
            const tembra_event& e = net->events[i];
            EXPECT_EQ(e.command, TEMBRA_CMD_CTL);
            // An event does not carry its slot. The modules hold lists of indexes into
            // net->events, so the slot is found by searching those lists.
            for (uint32_t s = 0; s < net->slot_count; s++)
                for (uint32_t k = 0; k < net->modules[s].event_count; k++)
                    if (net->modules[s].event_list[k] == i) out.push_back({int(s), e.arg1, e.arg2});
        }
        tembra_render_end(net);
        return out;
    }
    void in(int kind, int channel, int number, int value) {
        tembra_midi_message m{uint8_t(kind), uint16_t(number), uint16_t(value), uint8_t(channel)};
        tembra_midi_in(&m, 7, net);
    }
    tembra_net* net = nullptr;
    int a = -1, b = -1;
    int32_t vars[4][2] = {};
};

// The key is one hex digit for the channel, one for the kind, then the number: channel 9, kind 1,
// number 60 gives 913C. Kinds 7 and 8 leave the number out, so 99 does not appear in 17.
TEST(MidiKey, ChannelKindAndNumberInHex) {
    struct Case {
        int kind, channel, number;
        const char* key;
    } cases[] = {
        {3, 0, 7, "037"}, {1, 9, 60, "913C"}, {4, 15, 0x1234, "F41234"}, {6, 2, 0, "260"},
        {7, 1, 99, "17"}, {8, 15, 5, "F8"},
    };
    for (const Case& c : cases) {
        char key[16];
        tembra_midi_key(key, tembra_midi_word1(c.kind, c.channel, 0), c.number);
        EXPECT_STREQ(key, c.key);
    }
}

TEST_F(Midi, BindingsShareKeysAndMoveBetweenThem) {
    uint32_t cc7 = tembra_midi_word1(TEMBRA_MIDI_CC, 0, 0);
    // Range ends are given in steps of 1/200 of full scale, so 0 to 200 lets a controller reach
    // 0x8000.
    uint32_t range = tembra_midi_word2(7, 0, 200);
    EXPECT_EQ(tembra_set_ctl_midi_in(a, 0, cc7, range, net), 0);
    EXPECT_EQ(tembra_set_ctl_midi_in(b, 0, cc7, range, net), 0);
    EXPECT_EQ(list("037"), (std::vector<int32_t>{a, b}));
    EXPECT_TRUE(tembra_shown_state(&net->modules[a]) & TEMBRA_SHOWN_MIDI_MAPPED);

    in(TEMBRA_MIDI_CC, 0, 7, 127);
    EXPECT_EQ(sent(), (std::vector<std::vector<int>>{{a, 0, 0x8000}, {b, 0, 0x8000}}));
    EXPECT_TRUE(tembra_shown_state(&net->modules[b]) & TEMBRA_SHOWN_MIDI_ACTIVITY);

    // A first word of 0 unbinds. The entry becomes -1 in place, so b keeps its position in the
    // list.
    EXPECT_EQ(tembra_set_ctl_midi_in(a, 0, 0, 0, net), 0);
    EXPECT_EQ(list("037"), (std::vector<int32_t>{-1, b}));
    EXPECT_FALSE(tembra_shown_state(&net->modules[a]) & TEMBRA_SHOWN_MIDI_MAPPED);
    in(TEMBRA_MIDI_CC, 0, 7, 0);
    EXPECT_EQ(sent(), (std::vector<std::vector<int>>{{b, 0, 0}}));

    // Re-binding moves the controller to the new key's list.
    tembra_set_ctl_midi_in(b, 0, tembra_midi_word1(TEMBRA_MIDI_CC, 1, 0), tembra_midi_word2(8, 0, 200), net);
    EXPECT_EQ(list("037"), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(list("138"), (std::vector<int32_t>{b}));
    // A freed entry is reused.
    tembra_set_ctl_midi_in(a, 1, cc7, range, net);
    // The entry is slot a with controller 1 in the upper half. It takes the first free place, and
    // the list does not grow.
    EXPECT_EQ(list("037"), (std::vector<int32_t>{a | (1 << 16), -1}));
    // Removing the module unbinds its controllers.
    tembra_remove_module(b, net);
    EXPECT_EQ(list("138"), (std::vector<int32_t>{-1}));
    // Binding fails with -1 for a controller that is not registered, and below for a slot whose
    // module is gone.
    EXPECT_EQ(tembra_set_ctl_midi_in(a, 5, cc7, range, net), -1);
    EXPECT_EQ(tembra_set_ctl_midi_in(b, 0, cc7, range, net), -1);
}

// Each row is one binding and one message. A 7-bit value is scaled by (value << 15) / 127, so 64
// gives 16513; bit 15 marks a 14-bit value, whose top is 0x3FFF. The range is applied next: with
// end 255, 99 gives 25543 * 255 / 200 = 32567, and 100 gives 32896, which is queued although it
// exceeds 0x8000. Switch mode changes from 0 to full between 63 and 64.
TEST_F(Midi, ValuesShapedByKindModeAndRange) {
    struct Case {
        int kind, mode, start, end, ctl;
        int number, value;
        int expected;
    } cases[] = {
        {TEMBRA_MIDI_PROGRAM, 0, 0, 200, 0, 5, 0, 0x8000},          // program change: always full
        {TEMBRA_MIDI_CC, 0, 0, 200, 0, 7, 0x8000 | 0x3FFF, 0x8000},  // 14-bit top
        {TEMBRA_MIDI_CC, 0, 0, 200, 0, 7, 64, (64 << 15) / 127},
        {TEMBRA_MIDI_CC, 0, 0, 255, 0, 7, 99, (((99 << 15) / 127) * 255) / 200},  // default range: below top
        {TEMBRA_MIDI_CC, 0, 0, 255, 0, 7, 100, (((100 << 15) / 127) * 255) / 200},  // above 0x8000: clamped later
        {TEMBRA_MIDI_CC, 0, 100, 200, 0, 7, 0, 0x4000},                // range start
        {TEMBRA_MIDI_CC, TEMBRA_MIDI_SWITCH, 0, 200, 0, 7, 63, 0},
        {TEMBRA_MIDI_CC, TEMBRA_MIDI_SWITCH, 0, 200, 0, 7, 64, 0x8000},
        {TEMBRA_MIDI_CC, 2, 0, 200, 0, 7, 64, curve_shape((64 << 15) / 127, 2)},
        {TEMBRA_MIDI_PITCH_BEND, 0, 0, 200, 0, 0x8000 | 0x2000, 0, 0x2000 * 32768 / 16383},
        {TEMBRA_MIDI_CC, 0, 0, 200, 1, 7, 127, 20},                  // direct: onto min..max
        {TEMBRA_MIDI_CC, 0, 0, 200, 1, 7, 0, 10},
    };
    for (const Case& c : cases) {
        // A pitch bend message carries its position in the number field, so the binding uses 0 and
        // must still match. The middle position 0x2000 gives 16385.
        int number = c.kind == TEMBRA_MIDI_PITCH_BEND ? 0 : c.number;
        tembra_set_ctl_midi_in(a, c.ctl, tembra_midi_word1(c.kind, 3, c.mode), tembra_midi_word2(number, c.start, c.end),
                               net);
        in(c.kind, 3, c.number, c.value);
        auto got = sent();
        // Exactly one event must come, which also guards the access to got[0] below.
        ASSERT_EQ(got.size(), 1u) << c.kind << " " << c.value;
        EXPECT_EQ(got[0][2], c.expected) << c.kind << " mode " << c.mode << " value " << c.value;
        // Unbinding lets the next row start with no binding left on the controller.
        tembra_set_ctl_midi_in(a, c.ctl, 0, 0, net);
    }
    in(TEMBRA_MIDI_CC, 3, 8, 127);  // unbound message
    EXPECT_TRUE(sent().empty());
}

// The on or off state is kept with the binding, not read from the variable at each press. The
// second press therefore sends 0 although the first event was never rendered and the variable is
// still 0.
TEST_F(Midi, ToggleFlipsOncePerPress) {
    tembra_set_ctl_midi_in(a, 0, tembra_midi_word1(TEMBRA_MIDI_CC, 0, TEMBRA_MIDI_TOGGLE), tembra_midi_word2(64, 0, 200),
                           net);
    in(TEMBRA_MIDI_CC, 0, 64, 127);  // the value sits at the range start: on
    EXPECT_EQ(sent()[0][2], 0x8000);
    in(TEMBRA_MIDI_CC, 0, 64, 0);    // release: nothing
    EXPECT_TRUE(sent().empty());
    in(TEMBRA_MIDI_CC, 0, 64, 127);  // same render: the state flipped to off
    EXPECT_EQ(sent()[0][2], 0);
    vars[a][0] = 1000;               // the value moved: refreshed at the next render
    // The setup reads the variable again. The state was off after the second press, so without
    // this step the next press would send 0x8000; with the value at the top it counts as on and
    // the press sends 0.
    tembra_render_setup(10, 0, nullptr, 0, 0, net);
    in(TEMBRA_MIDI_CC, 0, 64, 127);
    EXPECT_EQ(sent()[0][2], 0);
}

TEST_F(Midi, DirectListAndMidiOut) {
    net->modules[a].midi_in_flags = 1;
    net->modules[b].midi_in_flags = 1;
    // Changing midi_in_flags has no effect on the list until this call brings it up to date.
    tembra_handle_midi_in_flags(a, net);
    tembra_handle_midi_in_flags(b, net);
    EXPECT_EQ(net->direct_midi_count, 2u);
    net->modules[a].midi_in_flags = 0;
    tembra_handle_midi_in_flags(a, net);
    // The count must still reach b at index 1, so a's place is set to 0 and not closed up. Once b
    // leaves too, the array itself is released.
    EXPECT_EQ(net->direct_midi_count, 2u);  // b stays in its place
    EXPECT_EQ(net->direct_midi[0], 0);
    net->modules[b].midi_in_flags = 0;
    tembra_handle_midi_in_flags(b, net);
    EXPECT_EQ(net->direct_midi_count, 0u);
    EXPECT_EQ(net->direct_midi, nullptr);

    // A null name opens no port but still stores the channel and counts as success.
    EXPECT_EQ(tembra_open_midi_out(a, nullptr, 5, net), 0);
    EXPECT_EQ(net->modules[a].midi_out_port, -1);
    EXPECT_EQ(net->modules[a].midi_out_channel, 5);
    EXPECT_EQ(tembra_open_midi_out(a, "Synth port", 2, net), 0);
    // The name is kept even though no port could be opened, and the call still returns 0.
    EXPECT_STREQ(net->modules[a].midi_out_name, "Synth port");
    EXPECT_EQ(net->modules[a].midi_out_port, -1);  // no MIDI devices on this platform
    EXPECT_EQ(tembra_set_module_midi_prog(a, 1, 42, net), 0);
    EXPECT_EQ(net->modules[a].midi_out_program, 42);
    EXPECT_EQ(tembra_open_midi_out(60, "x", 0, net), -1);
}

// With TEMBRA_NET_NO_MIDI the calls return 0, not -1, so callers need no special case. The binding
// has no effect: the message queues no event, and the output name stays null.
TEST(MidiOff, NetworkWithoutMidiIgnoresBindings) {
    tembra_net* net = spy::new_net(TEMBRA_NET_NO_MIDI);
    int32_t v = 0;
    int s = tembra_add_module(-1, spy::handler<0>, "A", 0, 0, 0, 0, 125, 6, net);
    tembra_register_ctl(s, "C", nullptr, 0, 10, 0, 0, &v, -1, 0, net);
    EXPECT_EQ(tembra_set_ctl_midi_in(s, 0, tembra_midi_word1(3, 0, 0), 0, net), 0);
    tembra_midi_message m{3, 0, 127, 0};
    tembra_midi_in(&m, 0, net);
    EXPECT_EQ(net->event_count, 0);
    EXPECT_EQ(tembra_open_midi_out(s, "x", 0, net), 0);
    EXPECT_EQ(net->modules[s].midi_out_name, nullptr);
    tembra_close(net);
}

}  // namespace

/*
 * Runs small networks of spy modules through single render pieces and checks the calls the modules
 * received, their order, and what ended up in the audio buffers. The fixture builds the network
 * and reads the spy log back as text, and the tests differ in links, flags and queued events. Much
 * of the checking rests on the data starts, in_start and out_start: the index from which a channel
 * may hold sound, so a value at the piece length means the whole piece is silent. Two tests also
 * bring in a second thread, one holding a module's mutex and one sending controller values, while
 * the main thread renders.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "spy.h"

namespace {

using spy::event;

// Gives each test a fresh network and short helpers around it. Modules added with the same
// spy::handler<n> share the settings in spy::cfg(n), so modules that have to behave differently
// need different numbers.
class Render : public ::testing::Test {
protected:
    void SetUp() override {
        spy::reset();
        net = spy::new_net();
        ASSERT_NE(net, nullptr);
        // 256 is unity gain for the Output's mix: a volume of 80 scales samples by 80 / 256, so
        // with any other value here the tests that expect plain sample values would fail.
        net->volume = 256;
    }
    void TearDown() override { tembra_close(net); }
    int add(tembra_handler h) { return tembra_add_module(-1, h, nullptr, 0, 0, 0, 0, 125, 6, net); }
    // Records the link at both ends, once for the receiver and once for the source. The source
    // comes first here, while tembra_toggle_link takes the receiver first.
    void link(int from, int to) {
        tembra_add_link(1, to, from, -1, net);
        tembra_add_link(0, from, to, -1, net);
    }
    // Renders a piece with a fresh command log.
    void render(int n, const std::vector<std::pair<int, tembra_event>>& events = {}) {
        // Handlers also log the calls made while modules are added, so without this clear the
        // first log entry would not belong to the render.
        spy::log().clear();
        spy::render(net, n, events);
    }
    tembra_module* mod(int s) { return &net->modules[s]; }
    // Render spans (pos, len) and delivered commands of a slot, in order.
    std::vector<std::string> trace(int slot) {
        // Turns the log into strings a test can compare whole, so a missing, extra or misplaced
        // call fails the comparison. Commands appear by number: 16 and 21 are note on and note
        // off, 26 and 27 set and clear flag bits.
        std::vector<std::string> out;
        for (const spy::call& c : spy::log()) {
            if (c.slot != slot) continue;
            if (c.cmd == TEMBRA_CMD_RENDER)
                out.push_back("span " + std::to_string(c.span_pos) + "+" + std::to_string(c.span_len));
            else
                out.push_back("cmd " + std::to_string(c.cmd) + "@" + std::to_string(c.offset));
        }
        return out;
    }
    tembra_net* net = nullptr;
};

TEST_F(Render, EventsCutThePieceIntoSpans) {
    int a = add(spy::handler<0>);
    tembra_toggle_link(0, a, net);
    // Offsets are in queue order, and the expected trace is in delivery order. No row expects an
    // empty span: an event at 0 comes before the first span, and one at 500 comes after the last
    // sample of the 100.
    struct Case {
        std::vector<int> offsets;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {"span 0+100"}},
        {{0, 99}, {"cmd 16@0", "span 0+99", "cmd 21@99", "span 99+1"}},
        // Equal offsets keep queue order with no span between them.
        {{40, 40}, {"span 0+40", "cmd 16@40", "cmd 21@40", "span 40+60"}},
        // Queued out of order: delivered by offset.
        {{70, 20}, {"span 0+20", "cmd 21@20", "span 20+50", "cmd 16@70", "span 70+30"}},
        // Offsets outside the piece are kept inside it.
        {{-5, 500}, {"cmd 16@-5", "span 0+100", "cmd 21@500"}},
    };
    for (const Case& c : cases) {
        spy::log().clear();
        std::vector<std::pair<int, tembra_event>> events;
        // The first event is a note on and the second a note off, so the command number in the
        // trace tells which was queued first, even after sorting by offset.
        for (size_t i = 0; i < c.offsets.size(); i++)
            events.push_back({a, event(i == 0 ? TEMBRA_CMD_NOTE_ON : TEMBRA_CMD_NOTE_OFF, c.offsets[i])});
        spy::render(net, 100, events);
        EXPECT_EQ(trace(a), c.expected) << c.offsets.size();
    }
    // The queue empties between pieces.
    spy::log().clear();
    // An event left over from the last case would show up here as a command or cut the span.
    spy::render(net, 100);
    EXPECT_EQ(trace(a), (std::vector<std::string>{"span 0+100"}));
}

TEST_F(Render, QueueGrowsPastItsFirstSize) {
    int a = add(spy::handler<0>);
    std::vector<std::pair<int, tembra_event>> events;
    // Offsets run from 0 to 99 six times over, so the queue is neither sorted nor free of
    // duplicates. One module's share of the queue has to hold all 600, since events past that
    // share are dropped.
    for (int i = 0; i < 600; i++) events.push_back({a, event(TEMBRA_CMD_NOTE_ON, i % 100)});
    spy::render(net, 100, events);
    int delivered = 0;
    for (const spy::call& c : spy::log()) delivered += c.cmd == TEMBRA_CMD_NOTE_ON;
    EXPECT_EQ(delivered, 600);
}

TEST_F(Render, HandlersQueueEventsWhileTheirOwnAreDelivered) {
    // Passes a note on 300 times to the modules its slot feeds, then logs the call as handler<0>
    // does. The queue therefore gets new entries while the render is still working through this
    // module's own events.
    struct forward {
        static intptr_t h(int slot, const tembra_event* e, tembra_net* n) {
            if (e->command == TEMBRA_CMD_NOTE_ON)  // grows the queue past its first size
                for (int i = 0; i < 300; i++) tembra_add_events(tembra_get_module(slot, n), e, n);
            return spy::handler<0>(slot, e, n);
        }
    };
    int a = add(forward::h), b = add(spy::handler<1>);
    link(a, b);
    render(50, {{a, event(TEMBRA_CMD_NOTE_ON, 5)}, {a, event(TEMBRA_CMD_NOTE_OFF, 6)}});
    // The note off at 6 was queued before the 300 copies went in, and must still be found after
    // them.
    EXPECT_EQ(trace(a), (std::vector<std::string>{"span 0+5", "cmd 16@5", "span 5+1", "cmd 21@6", "span 6+44"}));
    std::vector<std::string> got = trace(b);
    // b is fed by a, so it renders later in the same piece and gets the copies there, with their
    // offset unchanged.
    EXPECT_EQ(std::count(got.begin(), got.end(), "cmd 16@5"), 300);
}

TEST_F(Render, OutputMixesScalesAndTracksSilence) {
    spy::cfg(0).render = spy::CONSTANT;
    spy::cfg(0).value = 1000;
    spy::cfg(0).out = 1;  // mono source fills both inputs
    spy::cfg(1).render = spy::CONSTANT;
    spy::cfg(1).value = 32000;
    int a = add(spy::handler<0>), b = add(spy::handler<1>), quiet = add(spy::handler<2>);
    tembra_toggle_link(0, quiet, net);
    tembra_toggle_link(0, a, net);
    spy::render(net, 50);
    tembra_module* out = mod(0);
    EXPECT_EQ(out->in_start[0], 0);
    EXPECT_EQ(out->in[0][49], 1000);
    EXPECT_EQ(out->in[1][0], 1000);

    tembra_toggle_link(0, b, net);  // 1000 + 32000 wraps in 16 bits
    spy::render(net, 50);
    // There is no clipping: 33000 - 65536 = -32536.
    EXPECT_EQ(out->in[0][10], int16_t(33000));

    net->volume = 80;
    // The link exists already, so this toggle removes it and leaves a and the silent module.
    tembra_toggle_link(0, b, net);
    spy::render(net, 50);
    // Integer arithmetic: 80000 / 256 gives 312.
    EXPECT_EQ(out->in[0][10], 1000 * 80 / 256);
    EXPECT_EQ(out->in[1][10], 1000 * 80 / 256);

    tembra_toggle_link(0, a, net);  // only the silent source is left
    spy::render(net, 50);
    // A silent source adds no data, so the start moves to the end of the piece, and the samples of
    // the earlier mix must be gone as well.
    EXPECT_EQ(out->in_start[0], 50);
    EXPECT_EQ(out->in[0][10], 0);
}

TEST_F(Render, ResultCodesMoveTheDataStart) {
    int a = add(spy::handler<0>);
    tembra_module* m = mod(a);
    // Written data can only pull the start back: a span at 10 turns 50 into 10 but leaves 5 alone.
    // Silence pushes the start to the end of the span only if it lies within it: for the span 0 to
    // 30, 20 becomes 30 and 60 stays.
    struct Case {
        int code, pos, len, start_before, start_after;
        bool zeroed;
    } cases[] = {
        {TEMBRA_WRITTEN, 10, 20, 50, 10, false},
        {TEMBRA_WRITTEN, 10, 20, 5, 5, false},
        {TEMBRA_NOTHING, 0, 30, 20, 30, true},
        {TEMBRA_NOTHING, 40, 10, 20, 20, true},   // signal before the span stays
        {TEMBRA_SILENCE, 0, 30, 20, 30, false},
        {TEMBRA_SILENCE, 0, 30, 60, 60, false},
        {TEMBRA_CHECK, 0, 30, 60, 60, false},     // all zero: as silence
        {7, 0, 30, 10, 30, false},                // unknown codes count as silence
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 100; i++) m->out[0][i] = 0;
        m->out[0][35] = 5;
        m->out_start[0] = c.start_before;
        if (c.code == TEMBRA_CHECK) m->out[0][35] = 0;
        tembra_fill_outputs(c.pos, c.len, c.code, m);
        EXPECT_EQ(m->out_start[0], c.start_after) << c.code << " " << c.pos;
        if (c.pos <= 35 && 35 < c.pos + c.len && c.code != TEMBRA_CHECK) {
            EXPECT_EQ(m->out[0][35] == 0, c.zeroed) << c.code;
        }
    }
    // With TEMBRA_CHECK one non-zero sample makes the whole span count as data: the start goes
    // from 100 to the beginning of the span, 0, and not to sample 12.
    m->out[0][12] = 3;
    m->out_start[0] = 100;
    tembra_fill_outputs(0, 30, TEMBRA_CHECK, m);
    EXPECT_EQ(m->out_start[0], 0);
}

TEST_F(Render, RingOfTwoRendersEachOnce) {
    spy::cfg(0).render = spy::CONSTANT;
    int a = add(spy::handler<0>), b = add(spy::handler<1>);
    link(a, b);
    link(b, a);
    link(b, 0);
    render(64);
    EXPECT_EQ(trace(a), (std::vector<std::string>{"span 0+64"}));
    EXPECT_EQ(trace(b), (std::vector<std::string>{"span 0+64"}));
    // a renders first (through b's input), the closing link b -> a is skipped.
    EXPECT_EQ(spy::log()[0].slot, a);
    // No value is set for handler<0>, and CONSTANT then writes 100. Finding it in b's input shows
    // that a had rendered before b's inputs were mixed.
    EXPECT_EQ(mod(b)->in[0][0], 100);
}

// A chain of thousands of effects closed into a ring, its last module
// soloed: each renders once, after its source, the ring's closing link is
// skipped, the solo reaches back to the first, and the sound comes through.
// On a thread with a small stack too: the walk does not recurse.
TEST_F(Render, LongChainRendersOnASmallStack) {
    constexpr int k_chain = 4000;
    spy::cfg(0).render = spy::CONSTANT;
    spy::cfg(1).render = spy::PASS;
    spy::cfg(1).flags = TEMBRA_EFFECT;
    // The first module makes the sound and the others only pass it on, so a value of 100 at the
    // Output has come through the whole chain.
    std::vector<int> chain{add(spy::handler<0>)};
    for (int i = 1; i < k_chain; i++) {
        chain.push_back(add(spy::handler<1>));
        link(chain[size_t(i) - 1], chain.back());
    }
    link(chain.back(), chain.front());
    link(chain.back(), 0);
    tembra_set_module_flags(chain.back(), TEMBRA_SOLO, 0, net);
    // Modules were added from source to end, so the render order must equal the chain itself, with
    // no slot missing or repeated. Only the last module has the solo flag; the others escape
    // silencing only if the solo is traced back through their links.
    auto check = [&](const char* where) {
        std::vector<int> order;
        for (const spy::call& c : spy::log())
            if (c.cmd == TEMBRA_CMD_RENDER) order.push_back(c.slot);
        EXPECT_EQ(order, chain) << where;
        int silenced = 0;
        for (int s : chain) silenced += (mod(s)->render_state & TEMBRA_RS_SILENCED) != 0;
        EXPECT_EQ(silenced, 0) << where;
        EXPECT_EQ(mod(0)->in[0][63], 100) << where;
    };
    render(64);
    check("this thread");
    auto run = [](void* n) { spy::render(static_cast<tembra_net*>(n), 64); };
    spy::log().clear();
    // The least stack a thread gets, the sound thread's among them.
    plat_thread* t = plat_thread_start(run, net, 256 << 10, PLAT_PRIORITY_NORMAL);
    ASSERT_NE(t, nullptr);
    // The thread must have ended before check() reads the log and the buffers its render wrote.
    ASSERT_EQ(plat_thread_join(t, -1), 0);
    check("a thread of 256 KiB of stack");
}

TEST_F(Render, FeedbackPairIsNotFollowed) {
    spy::cfg(0).flags = TEMBRA_FEEDBACK;
    spy::cfg(0).render = spy::CONSTANT;
    spy::cfg(1).flags = TEMBRA_FEEDBACK;
    int a = add(spy::handler<0>), b = add(spy::handler<1>);
    link(a, b);
    link(b, 0);
    render(32);
    EXPECT_EQ(spy::log()[0].slot, b);  // a was not pulled in by b
    // b rendered ahead of a in this first piece, so there was no sound to take from the link yet.
    EXPECT_GE(mod(b)->in_start[0], 32);
}

TEST_F(Render, SoloSilencesWhatIsOffItsPaths) {
    // src -> fx(solo) -> dst -> Output; other -> Output; side fed by src.
    spy::cfg(0).flags2 = TEMBRA_F2_GETS_MUTED;
    // All five use handler<0>, so each has the flag set above and would be sent TEMBRA_CMD_MUTED
    // when silenced.
    int src = add(spy::handler<0>), fx = add(spy::handler<0>), dst = add(spy::handler<0>);
    int other = add(spy::handler<0>), side = add(spy::handler<0>);
    tembra_toggle_link(fx, src, net);
    tembra_toggle_link(dst, fx, net);
    tembra_toggle_link(0, dst, net);
    tembra_toggle_link(0, other, net);
    tembra_toggle_link(side, src, net);
    tembra_set_module_flags(fx, TEMBRA_SOLO, 0, net);
    spy::render(net, 16);
    struct Case {
        int slot;
        bool silenced;
    } cases[] = {{src, false}, {fx, false}, {dst, false}, {other, true}, {side, true}};
    // side shares the source src with the soloed module but lies neither before nor after fx, so
    // it is silenced like other.
    for (const Case& c : cases) {
        EXPECT_EQ(bool(mod(c.slot)->render_state & TEMBRA_RS_SILENCED), c.silenced) << c.slot;
        bool got28 = false;
        for (const spy::call& k : spy::log()) got28 |= k.slot == c.slot && k.cmd == TEMBRA_CMD_MUTED;
        EXPECT_EQ(got28, c.silenced) << c.slot;
    }
    // dst has no solo flag of its own; it is shown as soloed because it lies on the path of fx.
    EXPECT_TRUE(tembra_shown_state(mod(dst)) & TEMBRA_SHOWN_SOLO);
    EXPECT_TRUE(tembra_shown_state(mod(other)) & TEMBRA_SHOWN_MUTED);
    // A muted module on the solo path is still silenced.
    tembra_set_module_flags(dst, TEMBRA_MUTE, 0, net);
    spy::render(net, 16);
    EXPECT_TRUE(mod(dst)->render_state & TEMBRA_RS_SILENCED);
}

TEST_F(Render, MuteZeroesOutputsButStillRenders) {
    spy::cfg(0).render = spy::CONSTANT;
    int a = add(spy::handler<0>);
    tembra_toggle_link(0, a, net);
    tembra_set_module_flags(a, TEMBRA_MUTE, 0, net);
    // Read after the mute flag is set, so that the difference below comes from the render alone.
    uint16_t counter = tembra_change_counter(mod(a));
    render(40);
    // The handler is still called over the full piece; only its result is discarded, and the
    // Output sees silence.
    EXPECT_EQ(trace(a), (std::vector<std::string>{"span 0+40"}));
    EXPECT_EQ(mod(a)->out[0][5], 0);
    EXPECT_EQ(mod(0)->in_start[0], 40);
    EXPECT_EQ(tembra_change_counter(mod(a)), counter + 1);  // shown state changed
}

TEST_F(Render, BypassCopiesInputsAndStillTakesEvents) {
    spy::cfg(0).render = spy::CONSTANT;
    spy::cfg(0).value = 700;
    spy::cfg(1).flags = TEMBRA_EFFECT;
    // The generator's 700 and the effect's own -1 are easy to tell apart, so samples 29 and 30
    // show exactly where the bypass ended.
    spy::cfg(1).render = spy::CONSTANT;
    spy::cfg(1).value = -1;
    int gen = add(spy::handler<0>), fx = add(spy::handler<1>);
    tembra_toggle_link(fx, gen, net);
    tembra_toggle_link(0, fx, net);
    tembra_event on = event(TEMBRA_CMD_SET_MSB, 0, 4);
    tembra_event note = event(TEMBRA_CMD_NOTE_ON, 10);
    tembra_event off = event(TEMBRA_CMD_CLEAR_MSB, 30, 4);
    render(50, {{fx, on}, {fx, note}, {fx, off}});
    // Bypassed from 0 to 30: the inputs pass; its own render only after 30.
    EXPECT_EQ(trace(fx), (std::vector<std::string>{"cmd 26@0", "cmd 16@10", "cmd 27@30", "span 30+20"}));
    EXPECT_EQ(mod(fx)->out[0][29], 700);
    EXPECT_EQ(mod(fx)->out[0][30], -1);
    EXPECT_FALSE(mod(fx)->flags & TEMBRA_BYPASS);
    // The two flag commands are counted, the note is not.
    EXPECT_EQ(net->cmd_counter, 2);
}

TEST_F(Render, HeldMutexSilencesTheModuleAndKeepsItsEvents) {
    spy::cfg(0).flags = TEMBRA_OWN_MUTEX;
    spy::cfg(0).render = spy::CONSTANT;
    int a = add(spy::handler<0>);
    tembra_toggle_link(0, a, net);
    spy::render(net, 20);
    EXPECT_EQ(mod(0)->in[0][0], 100);

    tmutex* mx = tembra_get_module_mutex(a, net);
    // Hands the steps over between the threads: 1 means the mutex is held, 2 asks the holder to
    // let go. It has to be held by another thread, because the render gets through when its own
    // thread is the owner, as the end of this test shows.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        tmutex_lock(mx);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        tmutex_unlock(mx);
    });
    while (stage != 1) std::this_thread::yield();
    spy::log().clear();
    spy::render(net, 20, {{a, event(TEMBRA_CMD_NOTE_ON, 5)}});
    EXPECT_TRUE(trace(a).empty());
    EXPECT_EQ(mod(a)->out_start[0], 20);
    EXPECT_EQ(mod(0)->in[0][0], 0);
    // A command sent directly is turned away in the same manner: it returns 0 and the handler is
    // not called.
    EXPECT_EQ(tembra_send_cmd(a, TEMBRA_CMD_RENDER, net), 0);
    EXPECT_TRUE(trace(a).empty());
    stage = 2;
    // After the join the mutex is free, so the lock below cannot wait on the holder.
    holder.join();
    // The render thread itself may hold it (a window on the same thread);
    // the event waited for this piece, at its start.
    tmutex_lock(mx);
    spy::render(net, 20);
    // The note was sent at offset 5 of the piece that was skipped. Its place there has passed, so
    // it arrives at 0 of this one.
    EXPECT_EQ(trace(a), (std::vector<std::string>{"cmd 16@0", "span 0+20"}));
    tmutex_unlock(mx);
}

// Module windows send controller values at any time while the render runs.
TEST_F(Render, ControllerValuesFromAnotherThread) {
    // Keeps no log, unlike the spy handlers: it is called on both threads here, and they would
    // write to one shared log.
    struct quiet {
        static intptr_t h(int, const tembra_event* e, tembra_net*) {
            return e->command == TEMBRA_CMD_OUTPUT_CHANNELS ? 2 : 0;
        }
    };
    int a = add(quiet::h);
    // Static because the controller keeps its address and the network is closed in TearDown, after
    // the locals of the test body are gone.
    static int32_t value;
    tembra_register_ctl(a, "C", nullptr, 0, 1000, 0, 0, &value, -1, 0, net);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        // The remainder runs from 0 to 0x8000, so both ends of the scaled range are sent.
        for (int i = 0; !stop; i++) tembra_send_ctl(a, 0, i % 0x8001, net);
    });
    for (int piece = 0; piece < 200; piece++) spy::render(net, 32, {{a, event(TEMBRA_CMD_CTL, 3, 0, 0x8000)}});
    stop = true;
    ui.join();
    // Either thread may have written last, so only the controller's range can be checked.
    int32_t v = tembra_ctl_get(&mod(a)->ctls[0]);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 1000);
    // One controller event in each of the 200 pieces gives the lower bound; what the other thread
    // sent comes on top.
    EXPECT_GE(net->cmd_counter, 200);
}

TEST_F(Render, EffectWithoutInputSeesSilenceUnlessKept) {
    spy::cfg(0).flags = TEMBRA_EFFECT;
    int fx = add(spy::handler<0>);
    tembra_module* m = mod(fx);
    // Marks the inputs as holding data although nothing is linked, so it can be seen whether the
    // render clears them.
    for (int i = 0; i < 30; i++) m->in[0][i] = 9;
    m->in_start[0] = 0;
    m->render_state |= TEMBRA_RS_INPUTS_KEPT;
    spy::render(net, 30);
    EXPECT_EQ(m->in[0][3], 9);
    // The 9s are still in the buffer, so the next render has something to clear.
    m->render_state &= uint8_t(~TEMBRA_RS_INPUTS_KEPT);
    spy::render(net, 30);
    EXPECT_EQ(m->in[0][3], 0);
    EXPECT_EQ(m->in_start[0], 30);
}

TEST_F(Render, InputsApartOnlyTrackDataStarts) {
    spy::cfg(0).render = spy::CONSTANT;
    spy::cfg(1).flags = TEMBRA_INPUTS_APART;
    int a = add(spy::handler<0>), b = add(spy::handler<1>);
    tembra_toggle_link(b, a, net);
    spy::render(net, 30);
    // The start shows that the source has data from sample 0, while the buffer does not receive
    // a's 100.
    EXPECT_EQ(mod(b)->in_start[0], 0);
    EXPECT_EQ(mod(b)->in[0][0], 0);  // not copied
}

TEST_F(Render, DefaultActions) {
    int a = add(spy::handler<0>);
    tembra_module* m = mod(a);
    static int32_t value;
    ASSERT_EQ(tembra_register_ctl(a, "Volume", nullptr, 0, 256, 80, 0, &value, -1, 0, net), 0);

    // 0x4000 is half of the scaled range 0x8000, so a controller from 0 to 256 becomes 128. The
    // tuning event carries two values that are judged apart: -300 is refused while the note 5 is
    // taken. The slot event packs the slot in the low byte and its value in the high byte.
    spy::render(net, 10, {{a, event(TEMBRA_CMD_CTL, 3, 0, 0x4000)}, {a, event(TEMBRA_CMD_TUNE, 4, uint16_t(-300), 5)},
                          {a, event(TEMBRA_CMD_BYTE_SLOT, 5, 1 | (7 << 8))}});
    EXPECT_EQ(value, 128);
    EXPECT_EQ(m->finetune, 0);  // below -256: unchanged
    EXPECT_EQ(m->relative_note, 5);
    EXPECT_EQ(m->byte_slots[1], 7);
    EXPECT_EQ(m->byte_slot_set, 1);
    EXPECT_EQ(net->cmd_counter, 3);

    // Moving a value to another slot clears the old one.
    tembra_event e = event(TEMBRA_CMD_BYTE_SLOT, 0, 2 | (7 << 8));
    tembra_handle_event(a, &e, net);
    EXPECT_EQ(m->byte_slots[1], 0);
    EXPECT_EQ(m->byte_slots[2], 7);
    e = event(TEMBRA_CMD_BYTE_SLOT, 0, 3 | (9 << 8));
    tembra_handle_event(a, &e, net);
    // Only an equal value is taken away from its old slot: 9 goes to slot 3, and the 7 in slot 2
    // stays.
    EXPECT_EQ(m->byte_slots[2], 7);

    // A handler that answers non-zero keeps the default action away.
    spy::cfg(0).answer = 1;
    // The handler sees the command before the default action, and its answer of 1 leaves the
    // controller at 128 instead of 256.
    tembra_send_ctl(a, 0, 0x8000, net);
    EXPECT_EQ(value, 128);
    spy::cfg(0).answer = 0;
    tembra_send_ctl(a, 0, 0x8000, net);
    EXPECT_EQ(value, 256);

    // Clean: the inputs are dropped when they hold only zeros from the event on.
    for (int i = 0; i < 10; i++) m->in[0][i] = i < 4 ? 5 : 0;
    m->in_start[0] = 0;
    spy::render(net, 10, {{a, event(TEMBRA_CMD_CLEAN, 4)}});
    // From the event at 4 on there are only zeros, so the whole input is dropped, including the
    // four 5s before it.
    EXPECT_EQ(m->in_start[0], 10);
    EXPECT_EQ(m->in[0][0], 0);
}

TEST_F(Render, EventsToLinkedModulesAndPitch) {
    int src = add(spy::handler<0>), a = add(spy::handler<1>), b = add(spy::handler<2>);
    tembra_toggle_link(a, src, net);
    tembra_toggle_link(b, src, net);
    mod(b)->relative_note = 2;
    mod(b)->finetune = 10;
    tembra_render_end(net);
    tembra_event e = event(TEMBRA_CMD_NOTE_ON, 0);
    tembra_add_events_pitch(mod(src), &e, net, 5000);
    // Checked with ASSERT because the next lines read both entries.
    ASSERT_EQ(net->event_count, 2);
    EXPECT_EQ(net->events[0].pitch, 5000);
    // Each target's own tuning is applied to the pitch: two notes of 256 and a finetune of 10 make
    // 4478, while a, which is untuned, gets 5000 as it was sent.
    EXPECT_EQ(net->events[1].pitch, 5000 - 512 - 10);
    // No module has slot 99, so the event is not queued.
    tembra_add_event(99, &e, net);
    EXPECT_EQ(net->event_count, 2);
}

TEST_F(Render, VisualizerRingsAndSpectrumCapture) {
    spy::cfg(0).render = spy::CONSTANT;
    spy::cfg(0).value = 100;
    spy::cfg(0).out = 1;
    int a = add(spy::handler<0>);
    tembra_toggle_link(0, a, net);
    net->fft_module = 0;  // the Output's inputs
    // Five pieces of 60 make 300 samples, enough to fill the spectrum buffer, whose sample 255 is
    // read below.
    for (int i = 0; i < 5; i++) spy::render(net, 60);
    EXPECT_EQ(net->vis_pos, 300);
    EXPECT_EQ(mod(a)->vis[0][299], 100);
    EXPECT_EQ(mod(0)->vis[1][0], 100);
    EXPECT_EQ(tembra_shared(net->fft_full).load(), 1);
    EXPECT_EQ(net->fft_buf[255], 100);
    // Full: not written again until the reader clears it.
    spy::cfg(0).value = 50;
    // The new level tells fresh samples from old ones: the buffer must still hold 100 after this
    // piece, and 50 once the flag is cleared and writing starts again at index 0.
    spy::render(net, 60);
    EXPECT_EQ(net->fft_buf[0], 100);
    net->fft_full = 0;
    spy::render(net, 60);
    EXPECT_EQ(net->fft_buf[0], 50);
}

TEST_F(Render, CpuLoadAndTempBuffers) {
    int a = add(spy::handler<0>);
    net->cpu_measuring = 3;
    tembra_render_begin(net);
    tembra_render_end(net);
    tembra_render_setup(882, 0, nullptr, 0, 0, net);
    tembra_render_net(net);
    tembra_measure_cpu(882, net);
    float peak = tembra_take_cpu_peak(net, TEMBRA_CPU_PEAK_WINDOW);
    EXPECT_GE(peak, 0.0f);
    EXPECT_LE(peak, 100.0f);
    // Taking the peak also resets it, so a second call with no render in between gives 0.
    EXPECT_EQ(tembra_take_cpu_peak(net, TEMBRA_CPU_PEAK_WINDOW), 0.0f);
    EXPECT_LE(tembra_take_cpu_load(mod(a)), 100.0f);

    int16_t* t0 = tembra_get_temp_buf(a, net, 0);
    ASSERT_NE(t0, nullptr);
    // The same index gives the same buffer again, so a second user of it would overwrite the first
    // one's samples.
    EXPECT_EQ(tembra_get_temp_buf(a, net, 0), t0);
    EXPECT_NE(tembra_get_temp_buf(a, net, 1), t0);
    // There are two buffers, 0 and 1; a higher index, or a slot without a module, gives null.
    EXPECT_EQ(tembra_get_temp_buf(a, net, 2), nullptr);
    EXPECT_EQ(tembra_get_temp_buf(50, net, 0), nullptr);
}

}  // namespace

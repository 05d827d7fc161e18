// Project engines nested inside a module of a parent network.
#include <thread>

#include "fixture.h"
#include "tests/synth/net/spy.h"

namespace {

// Runs a project engine inside a module of a parent net and checks how the two act on each other.
// Each test starts with an owner, a constant generator linked to the parent's Output, and with a
// holder built on that owner. The tests reach the inner engine through holder->engines[0], work on
// its net, and render the parent to learn whether the owner still sounds. The holder is removed
// before the parent net is closed, because it was built on a module of that net.
class Nested : public ::testing::Test {
protected:
    tembra_net* parent = nullptr;
    int owner = -1;
    tembra_subengine* holder = nullptr;

    void SetUp() override {
        spy::reset();
        spy::cfg(0).render = spy::CONSTANT;
        spy::cfg(0).flags = TEMBRA_GENERATOR | TEMBRA_OWN_MUTEX;
        parent = spy::new_net();
        ASSERT_NE(parent, nullptr);
        owner = tembra_add_module(-1, spy::handler<0>, nullptr, 0, 0, 0, 0, 125, 6, parent);
        tembra_add_link(1, 0, owner, -1, parent);
        tembra_add_link(0, owner, 0, -1, parent);
        holder = tembra_zintra_new(parent, owner, 1, 0);
        ASSERT_NE(holder, nullptr);
        // Events recorded while the nets were set up are dropped here; the event test counts
        // exactly one CLEAN.
        proj::rec() = proj::recorder{};
    }
    void TearDown() override {
        tembra_zintra_remove(holder);
        tembra_close(parent);
    }
    // Renders one piece of the parent on another thread (as the sound
    // thread would) and tells whether the Output heard the owner.
    bool owner_heard() {
        bool heard = false;
        std::thread t([&] {
            spy::render(parent, 64);
            // 64 frames were rendered, so a start below 64 means that sound begins inside the
            // piece.
            heard = tembra_get_module(0, parent)->in_start[0] < 64;
        });
        // The other thread writes heard, so it may be read only after the join.
        t.join();
        return heard;
    }
};

TEST_F(Nested, EnginesGetTheNestedDefaults) {
    zintra_engine* e = holder->engines[0];
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(holder->flags, TEMBRA_SUBENGINE_FLAGS);
    EXPECT_EQ(e->ready.load(), 1);
    EXPECT_EQ(e->ui_ring, nullptr);
    EXPECT_EQ(e->kbd, nullptr);
    EXPECT_EQ(e->record_ring, nullptr);
    EXPECT_EQ(e->sound_ctl, zintra_nested_sound_control);
    EXPECT_EQ(e->rate, parent->rate);
    EXPECT_EQ(tembra_subengine_module(holder), nullptr);  // only the Output so far
}

TEST_F(Nested, StoppingTheInnerEngineSilencesTheOwner) {
    EXPECT_TRUE(owner_heard());
    zintra_engine* e = holder->engines[0];
    zintra_call_sound_ctl(e, ZINTRA_SOUND_STOP);
    EXPECT_FALSE(owner_heard());
    zintra_call_sound_ctl(e, ZINTRA_SOUND_PLAY);
    EXPECT_TRUE(owner_heard());
    // The stop of a stopped engine cleans between the same two operations.
    EXPECT_EQ(zintra_stop_playing(e), 1);
    EXPECT_TRUE(owner_heard());
}

TEST_F(Nested, SendEventReachesTheModulesUpToTheFirstGap) {
    tembra_net* n = holder->engines[0]->net;
    ASSERT_EQ(tembra_add_module(1, proj::recorder_handler, nullptr, 0, 0, 0, 0, 125, 6, n), 1);
    // Slot 2 stays empty: a send to 0 stops there and reaches slot 1, while slot 3 has to be
    // addressed by its own number.
    ASSERT_EQ(tembra_add_module(3, proj::recorder_handler, nullptr, 0, 0, 0, 0, 125, 6, n), 3);
    tembra_event ev{};
    ev.command = TEMBRA_CMD_CLEAN;
    tembra_send_event(0, &ev, holder);
    ASSERT_EQ(proj::heard_cmd(TEMBRA_CMD_CLEAN).size(), 1u);
    EXPECT_EQ(proj::heard_cmd(TEMBRA_CMD_CLEAN)[0].slot, 1);
    tembra_send_event(3, &ev, holder);
    EXPECT_EQ(proj::heard_cmd(TEMBRA_CMD_CLEAN).back().slot, 3);
    EXPECT_EQ(tembra_send_event(0, &ev, nullptr), 0);
}

TEST_F(Nested, SetModuleReplacesTheInnerModule) {
    tembra_net* n = holder->engines[0]->net;
    tembra_add_module(1, proj::recorder_handler, nullptr, 0, 0, 0, 0, 125, 6, n);
    tembra_add_module(2, proj::recorder_handler, nullptr, 0, 0, 0, 0, 125, 6, n);
    EXPECT_EQ(tembra_subengine_set_module(spy::handler<1>, nullptr, 0, 1, holder), 0);
    tembra_module* m = tembra_subengine_module(holder);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->handler, spy::handler<1>);
    EXPECT_STREQ(m->name, "Spy");
    // The old module in slot 2 must go too, not just the one in slot 1 that is replaced.
    EXPECT_EQ(tembra_get_module(2, n), nullptr);
    EXPECT_EQ(spy::commands(1).back(), uint32_t(TEMBRA_CMD_SETUP_FINISHED));
    EXPECT_EQ(tembra_subengine_set_module(nullptr, nullptr, 0, 1, nullptr), 1);
}

}  // namespace

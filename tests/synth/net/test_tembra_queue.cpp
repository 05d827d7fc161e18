// The module event queues under pressure: a module whose own mutex is held
// keeps its events for the block it renders next, and a full queue never
// drops a note-off.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tthread.h"
#include "spy.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"

namespace {

constexpr int k_block = 441;

struct QueueNet : ::testing::Test {
    tembra_net* net = nullptr;
    void SetUp() override {
        spy::reset();
        net = spy::new_net(TEMBRA_NET_NO_VISUALIZER | TEMBRA_NET_NO_MIDI);
        ASSERT_NE(net, nullptr);
    }
    void TearDown() override { tembra_close(net); }
    int add(uint32_t flags = 0) {
        spy::cfg(0).flags = flags;
        const int s = tembra_add_module(-1, spy::handler<0>, nullptr, 0, 0, 0, 0, 125, 6, net);
        EXPECT_GT(s, 0);
        tembra_set_module_flags(s, TEMBRA_INITIALISED, 0, net);
        return s;
    }
    static tembra_event voice(uint32_t cmd, int id, int offset = 0) {
        tembra_event e = spy::event(cmd, offset);
        e.id = id;
        return e;
    }
    uint32_t lost() const { return tembra_shared(net->events_lost).load(); }
};

// The events a slot received: command and its first argument.
std::vector<std::pair<uint32_t, int>> heard(int slot) {
    std::vector<std::pair<uint32_t, int>> out;
    for (const spy::call& c : spy::log())
        if (c.slot == slot && c.cmd >= TEMBRA_CMD_NOTE_ON) out.emplace_back(c.cmd, int(c.arg1));
    return out;
}

// Of the voices in `ended` (voice number in arg1, as the spy logs no id),
// those that got a note-on and no note-off after it (an all-notes-off
// releases every one).
int sounding(int slot, const std::set<int>& ended) {
    std::set<int> on;
    for (const spy::call& c : spy::log()) {
        if (c.slot != slot) continue;
        if (c.cmd == TEMBRA_CMD_NOTE_ON && ended.count(c.arg1)) on.insert(c.arg1);
        if (c.cmd == TEMBRA_CMD_NOTE_OFF) on.erase(c.arg1);
        if (c.cmd == TEMBRA_CMD_ALL_NOTES_OFF) on.clear();
    }
    return int(on.size());
}

// Holds a mutex on a thread of its own (the module mutexes are recursive:
// the render on the holding thread would get it) until destroyed.
class holder {
public:
    explicit holder(tmutex* mx) : t_([this, mx] {
        tmutex_lock(mx);
        taken_ = true;
        while (!release_) std::this_thread::yield();
        tmutex_unlock(mx);
    }) {
        while (!taken_) std::this_thread::yield();
    }
    ~holder() {
        release_ = true;
        t_.join();
    }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

private:
    std::atomic<bool> taken_{false}, release_{false};
    std::thread t_;
};

// Notes on and off (voice number in arg1, as the spy logs no id) while the
// module's mutex is held across several blocks: nothing is played while it
// is held, every event comes once it is free, in the order sent, at the
// start of that block, and each skipped block is counted.
TEST_F(QueueNet, AModuleWhoseMutexIsHeldKeepsItsEventsForItsNextBlock) {
    const int held = add(TEMBRA_OWN_MUTEX);
    const int other = add();
    tembra_add_link(0, held, 0, -1, net);
    tembra_add_link(0, other, 0, -1, net);
    tmutex* mx = tembra_get_module_mutex(held, net);
    ASSERT_NE(mx, nullptr);

    std::vector<std::pair<uint32_t, int>> sent;
    auto block = [&](int k) {
        std::vector<std::pair<int, tembra_event>> events;
        for (int v = 0; v < 3; v++) {
            const uint16_t voice_no = uint16_t(k * 3 + v);
            const uint32_t cmd = v == 2 ? TEMBRA_CMD_NOTE_OFF : TEMBRA_CMD_NOTE_ON;
            events.emplace_back(held, spy::event(cmd, 100 + v * 50, voice_no));
            events.emplace_back(other, spy::event(cmd, 100 + v * 50, voice_no));
            sent.emplace_back(cmd, voice_no);
        }
        spy::render(net, k_block, events);
    };
    spy::log().clear();
    {
        const holder hold(mx);
        for (int k = 0; k < 5; k++) block(k);
    }
    EXPECT_EQ(heard(held), (std::vector<std::pair<uint32_t, int>>{}));
    EXPECT_EQ(heard(other).size(), 15u) << "the rest of the network plays on";
    EXPECT_EQ(tembra_shared(net->skipped_renders).load(), 5u);

    spy::log().clear();
    block(5);  // the block after the hold: the kept events first, then its own
    EXPECT_EQ(heard(held), sent);
    std::vector<int> offsets;
    for (const spy::call& c : spy::log())
        if (c.slot == held && c.cmd >= TEMBRA_CMD_NOTE_ON) offsets.push_back(c.offset);
    ASSERT_EQ(offsets.size(), 18u);
    for (size_t i = 0; i < 15; i++) EXPECT_EQ(offsets[i], 0) << "kept event " << i;
    EXPECT_EQ(std::vector<int>(offsets.begin() + 15, offsets.end()), (std::vector<int>{100, 150, 200}));
    EXPECT_EQ(tembra_shared(net->skipped_renders).load(), 5u);
    EXPECT_EQ(lost(), 0u);

    spy::log().clear();
    spy::render(net, k_block);
    EXPECT_EQ(heard(held), (std::vector<std::pair<uint32_t, int>>{})) << "given once";
}

// A Sampler whose mutex is held for 300 ms (a sample edit) while notes it
// plays are released and new ones come and go: once it is free, no key is
// left held.
TEST_F(QueueNet, ASamplerHeldForAWhileReleasesEveryNote) {
    const int s = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
    ASSERT_GT(s, 0);
    tembra_toggle_link(0, s, net);
    tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, net);
    sampler_data* d = sampler_get_data(s, net);
    ASSERT_NE(d, nullptr);
    uint8_t* pcm = sampler_new_sample("s", s, 2 * 4000, 16, 1, 44100, &d->inst, net, -1);
    ASSERT_NE(pcm, nullptr);
    for (uint32_t i = 0; i < 4000; i++) tbytes_put_le16(pcm + 2 * i, uint16_t(3000 * ((i / 50) % 2 ? 1 : -1)));
    auto note = [](uint32_t cmd, int id, int offset) {
        tembra_event e = voice(cmd, id, offset);
        e.arg1 = 60;
        e.arg2 = 256;
        e.pitch = 30720 - 256 * 60;
        return e;
    };
    auto keys_held = [&] {
        int n = 0;
        for (const sampler_voice& v : d->voices) n += (v.p.flags & SAMPLER_VOICE_KEY) ? 1 : 0;
        return n;
    };
    constexpr int k_chunk = 882;  // 20 ms
    std::vector<std::pair<int, tembra_event>> events;
    for (int id = 0; id < 8; id++) events.emplace_back(s, note(TEMBRA_CMD_NOTE_ON, id, 10 * id));
    spy::render(net, k_chunk, events);
    ASSERT_EQ(keys_held(), 8);

    {
        const holder hold(tembra_get_module_mutex(s, net));
        for (int k = 0; k < 15; k++) {
            events.clear();
            if (k < 8) events.emplace_back(s, note(TEMBRA_CMD_NOTE_OFF, k, 100));
            events.emplace_back(s, note(TEMBRA_CMD_NOTE_ON, 100 + k, 200));
            events.emplace_back(s, note(TEMBRA_CMD_NOTE_OFF, 100 + k, 700));
            spy::render(net, k_chunk, events);
        }
        EXPECT_EQ(keys_held(), 8) << "nothing played while held";
    }
    EXPECT_EQ(tembra_shared(net->skipped_renders).load(), 15u);
    spy::render(net, k_chunk);
    EXPECT_EQ(keys_held(), 0) << "notes whose note-off came while the Sampler was held";
    EXPECT_EQ(lost(), 0u);
}

// One block of events to one module, more than its queue holds, after a
// block that started notes which the burst ends last.
TEST_F(QueueNet, AFullQueueGivesNoteOffsTheirPlace) {
    struct burst {
        const char* name;
        uint32_t ons;   // note-ons first (voices 0..ons-1)
        uint32_t offs;  // then note-offs of voices 0..offs-1, then of the earlier notes
    };
    const burst cases[] = {
        {"note-offs after a full queue of note-ons", TEMBRA_MAX_MODULE_EVENTS, 300},
        {"more note-offs than the queue holds", 0, TEMBRA_MAX_MODULE_EVENTS + 40},
        {"ons and offs beyond the queue", TEMBRA_MAX_MODULE_EVENTS / 2 + 100, TEMBRA_MAX_MODULE_EVENTS / 2 + 100},
    };
    constexpr uint16_t k_earlier = 2000, k_earlier_count = 20;
    for (const burst& b : cases) {
        SCOPED_TRACE(b.name);
        spy::log().clear();
        const int s = add();
        std::vector<std::pair<int, tembra_event>> events;
        std::set<int> ended;
        for (uint16_t v = 0; v < k_earlier_count; v++)
            events.emplace_back(s, spy::event(TEMBRA_CMD_NOTE_ON, 0, uint16_t(k_earlier + v)));
        spy::render(net, k_block, events);
        events.clear();
        for (uint32_t v = 0; v < b.ons; v++) events.emplace_back(s, spy::event(TEMBRA_CMD_NOTE_ON, 10, uint16_t(v)));
        for (uint32_t v = 0; v < b.offs; v++) {
            events.emplace_back(s, spy::event(TEMBRA_CMD_NOTE_OFF, 20, uint16_t(v)));
            ended.insert(int(v));
        }
        for (uint16_t v = 0; v < k_earlier_count; v++) {
            events.emplace_back(s, spy::event(TEMBRA_CMD_NOTE_OFF, 30, uint16_t(k_earlier + v)));
            ended.insert(k_earlier + v);
        }
        spy::render(net, k_block, events);
        EXPECT_EQ(sounding(s, ended), 0) << "a note sent its note-off still sounds";
        EXPECT_GT(lost(), 0u);
        tembra_remove_module(s, net);
    }
}

// The network's queue full of other modules' events: a note-off still
// finds a place, taken from the module that sent most.
TEST_F(QueueNet, ANoteOffFindsAPlaceInAFullNetworkQueue) {
    std::vector<int> mods;
    for (uint32_t i = 0; i < TEMBRA_MAX_EVENTS / TEMBRA_MAX_MODULE_EVENTS; i++) mods.push_back(add());
    const int late = add();
    std::vector<std::pair<int, tembra_event>> events;
    for (int s : mods)
        for (uint32_t k = 0; k < TEMBRA_MAX_MODULE_EVENTS; k++)
            events.emplace_back(s, spy::event(s == mods[0] ? TEMBRA_CMD_NOTE_OFF : TEMBRA_CMD_CTL, 0, uint16_t(k)));
    events.emplace_back(late, spy::event(TEMBRA_CMD_NOTE_OFF, 5, 7));
    events.emplace_back(late, spy::event(TEMBRA_CMD_CTL, 5, 8));  // no note-off: dropped
    spy::render(net, k_block, events);
    EXPECT_EQ(heard(late), (std::vector<std::pair<uint32_t, int>>{{TEMBRA_CMD_NOTE_OFF, 7}}));
    EXPECT_EQ(heard(mods[0]).size(), size_t(TEMBRA_MAX_MODULE_EVENTS)) << "the note-offs of the first module stay";
    EXPECT_EQ(lost(), 2u);
}

}  // namespace

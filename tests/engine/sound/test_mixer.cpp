// The stream mixer and the slot operations, driven from outside (no device).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "sound_test_util.h"

namespace {

// Snapshot of a slot's fields taken at each callback, so a test can check after the render how the
// mixer cut the block into pieces.
struct call {
    int frames, offset;
    uint32_t time;
    bool direct;  // wrote straight into the output buffer
};

// A scripted producer: writes `value` into every sample and returns `result`.
struct script {
    // Used for 16-bit output; with float output `fvalue` is written instead and this one is
    // ignored.
    int16_t value = 0;
    float fvalue = 0;
    // What the callback hands back to the mixer. The cases below use 0 for nothing written, 1 for
    // sound, 2 for silence, and TOLVAN_SOUND_RESTING.
    int result = 1;
    std::vector<call> calls;
    // Called inside the render before writing (sound-control ops and such).
    std::function<void()> hook;
};

// Must be set before each block whose `direct` flags are checked: Mixer::render does it, and a
// test with its own buffer does it by hand.
void* g_out = nullptr;  // the block's output buffer, to tell direct calls

// Finds its script through the slot's user_data, a raw pointer, so the script must outlive the
// rendering. Samples go to the start of `sl.out` without adding `sl.offset`. They are written even
// when the result is 0, which lets a test see that the mixer disregards them.
int scripted(tolvan_sound* s, int index) {
    tolvan_sound_slot& sl = s->slots[index];
    auto* sc = static_cast<script*>(sl.user_data);
    if (sc->hook) sc->hook();
    sc->calls.push_back({sl.frames, sl.offset, sl.time, sl.out == g_out});
    size_t n = size_t(sl.frames) * size_t(s->out_channels);
    if (s->out_type == TOLVAN_SOUND_FLOAT)
        for (size_t i = 0; i < n; i++) static_cast<float*>(sl.out)[i] = sc->fvalue;
    else
        for (size_t i = 0; i < n; i++) static_cast<int16_t*>(sl.out)[i] = sc->value;
    return sc->result;
}

class Mixer : public ::testing::Test {
protected:
    tolvan_sound_host wm;
    tolvan_sound snd;
    void SetUp() override {
        soundtest::runtime_up();
        soundtest::clear_keys();
    }
    // Also runs after tests that have already called deinit; that second call returns -1, which is
    // ignored here.
    void TearDown() override { tolvan_sound_deinit(&snd); }
    // A failed ASSERT here returns from this helper only, so the calling test goes on.
    void init(int type = TOLVAN_SOUND_INT16, int flags = TOLVAN_SOUND_NO_DEVICE) {
        ASSERT_EQ(tolvan_sound_init(&snd, &wm, type, 44100, 2, flags), 0);
    }
    // With `play` false the slot is open but stopped, which is the state the pending-start tests
    // begin from.
    void add(int slot, script* sc, bool play = true) {
        tolvan_sound_stream_open(&snd, slot, scripted, sc);
        if (play) tolvan_sound_stream_play(&snd, slot);
    }
    // For 16-bit stereo only, at two samples per frame. `g_out` is taken after the resize, since
    // resizing may move the buffer.
    int render(std::vector<int16_t>& out, int frames, uint32_t time = 1000) {
        out.resize(size_t(frames) * 2);
        g_out = out.data();
        return tolvan_sound_render_external(&snd, out.data(), frames, frames, time);
    }
};

struct slot_line {
    int slot;
    int16_t value;
    int result;
    bool play;
};

struct mix_case {
    const char* name;
    std::vector<slot_line> slots;
    int result;
    int16_t sample;    // every output sample
    int direct_slot;   // the slot that wrote straight into the output, -1 none
    bool rests;        // the block adds to the frames at rest
};

// Runs each table row as one block of 4096 frames on a freshly initialised mixer. In the
// saturating rows 30000 + 10000 = 40000 is held at 32767, and the negative pair at -32768. Resting
// is stricter than silent: a slot returning 2 or 0 gives a silent block, yet it ends the rest.
TEST_F(Mixer, SlotScripts) {
    const mix_case cases[] = {
        {"no slot: zeroed", {}, 0, 0, -1, true},
        {"stopped slot is skipped", {{0, 100, 1, false}}, 0, 0, -1, true},
        {"first writes 0: next writes directly", {{0, 500, 0, true}, {1, 700, 1, true}}, 1, 700, 1, false},
        {"int16 sum saturates up", {{0, 30000, 1, true}, {1, 10000, 1, true}}, 1, 32767, 0, false},
        {"int16 sum saturates down", {{0, -30000, 1, true}, {1, -10000, 1, true}}, 1, -32768, 0, false},
        {"silence only: written, result 0", {{0, 100, 2, true}}, 0, 100, 0, false},
        {"silence then sound adds", {{0, 100, 2, true}, {1, 5, 1, true}}, 1, 105, 0, false},
        {"free slots between", {{3, 7, 1, true}, {9, 8, 1, true}}, 1, 15, 3, false},
        {"resting slot alone: silence at rest", {{0, 0, TOLVAN_SOUND_RESTING, true}}, 0, 0, 0, true},
        {"a slot that only writes nothing keeps it awake", {{0, 0, 0, true}}, 0, 0, -1, false},
        {"resting beside silence does not rest",
         {{0, 0, TOLVAN_SOUND_RESTING, true}, {1, 0, 2, true}}, 0, 0, 0, false},
        {"resting beside sound does not rest",
         {{0, 0, TOLVAN_SOUND_RESTING, true}, {1, 5, 1, true}}, 1, 5, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        init();
        // Sized once before any slot is opened, because the slots keep pointers to the elements
        // and growth would move them.
        std::vector<script> scripts(c.slots.size());
        for (size_t i = 0; i < c.slots.size(); i++) {
            scripts[i].value = c.slots[i].value;
            scripts[i].result = c.slots[i].result;
            add(c.slots[i].slot, &scripts[i], c.slots[i].play);
        }
        // Both counters start at 7, so adding to them (7 + 4096 = 4103), resetting them to 0 and
        // overwriting them with the block length all look different.
        wm.silent_frames = 7;
        snd.rest_frames = 7;
        // The fill matches no expected sample, so any frame the mixer fails to write shows up,
        // including in the row where zeros are expected.
        std::vector<int16_t> out(4096 * 2, 0x1234);
        g_out = out.data();
        EXPECT_EQ(tolvan_sound_render_external(&snd, out.data(), 4096, 4096, 0), c.result);
        for (size_t i = 0; i < out.size(); i++)
            if (out[i] != c.sample) {
                // Reports the first wrong sample only; a bad block could otherwise log 8192
                // failures.
                ADD_FAILURE() << "sample " << i << " is " << out[i];
                break;
            }
        EXPECT_EQ(wm.silent_frames.load(), c.result ? 0u : 7u + 4096u);
        EXPECT_EQ(snd.rest_frames.load(), c.rests ? 7u + 4096u : 0u);
        // With `direct_slot` -1 nothing matches, so those rows skip the check.
        for (size_t i = 0; i < c.slots.size(); i++)
            if (c.slots[i].slot == c.direct_slot) {
                ASSERT_EQ(scripts[i].calls.size(), 1u);
                EXPECT_TRUE(scripts[i].calls[0].direct);
            }
        // Needed before the next row: init on a live mixer does nothing, so old slots would stay,
        // pointing at scripts that are about to be destroyed.
        tolvan_sound_deinit(&snd);
    }
}

// Slot 0 fills all 10000 frames in a single call, while slot 1 is called for 8192 frames and then
// for the remaining 1808. Each sample ends as 1000 + 24 = 1024, so the seam between the pieces
// must neither skip nor double a frame.
TEST_F(Mixer, LaterSlotsRenderInPiecesOfTheMixBuffer) {
    init();
    script a, b;
    a.value = 1000;
    b.value = 24;
    add(0, &a);
    add(1, &b);
    std::vector<int16_t> out;
    EXPECT_EQ(render(out, 10000, 500), 1);
    ASSERT_EQ(a.calls.size(), 1u);
    ASSERT_EQ(b.calls.size(), 2u);
    EXPECT_EQ(b.calls[0].frames, 8192);
    EXPECT_EQ(b.calls[1].frames, 10000 - 8192);
    EXPECT_EQ(b.calls[1].offset, 8192);
    // The second piece carries the block time advanced by its offset. The 64-bit product avoids
    // wrapping at high tick rates; at 1000 ticks per second, for example, the advance would be
    // 185.
    EXPECT_EQ(b.calls[1].time, 500u + uint32_t(uint64_t(8192) * ttime_ticks_per_second() / 44100));
    for (int16_t v : out) ASSERT_EQ(v, 1024);
}

// 0.75 + 0.5 must come out as 1.25, above full scale, unlike the saturating 16-bit sum. Slot 1 is
// left free between the two.
TEST_F(Mixer, FloatSlotsAddWithoutClamping) {
    init(TOLVAN_SOUND_FLOAT);
    script a, b;
    a.fvalue = 0.75f;
    b.fvalue = 0.5f;
    add(0, &a);
    add(2, &b);
    std::vector<float> out(256 * 2);
    EXPECT_EQ(tolvan_sound_render_external(&snd, out.data(), 256, 256, 0), 1);
    for (float v : out) ASSERT_FLOAT_EQ(v, 1.25f);
}

// Slot 0 asks, during the block, for a synchronised start `delta` frames
// in; slot 1 waits stopped with its start pending.
struct sync_fixture {
    soundtest::sync_source engine;
    soundtest::ctl_target win0, win1;
    script lead, waiting;
};

// Blocks are 4096 frames long. A delta of 1000 starts slot 1 inside the first block; 5000 lies
// past its end, so the start carries over to frame 5000 - 4096 = 904 of the second.
TEST_F(Mixer, SynchronisedStartInThisBlockAndTheNext) {
    for (int delta : {1000, 5000}) {
        SCOPED_TRACE(delta);
        init();
        sync_fixture f;
        f.engine.sync_frame = delta;
        f.win0 = {&wm, &snd, 0};
        f.win1 = {&wm, &snd, 1};
        f.lead.value = 10;
        f.waiting.value = 3;
        bool asked = false;
        f.lead.hook = [&] {
            // The hook runs in both blocks, so the flag keeps the second one from asking for
            // another start.
            if (!asked) soundtest::sound_ctl(ZINTRA_SOUND_SYNC_START, &f.win0, &f.engine);
            asked = true;
        };
        add(0, &f.lead);
        add(1, &f.waiting, false);
        // Slot 1 has to be pending before the first block, since the start request arrives in the
        // middle of that render.
        soundtest::sound_ctl(ZINTRA_SOUND_SET_PENDING, &f.win1, &f.engine);
        EXPECT_EQ(soundtest::sound_ctl(ZINTRA_SOUND_IS_STOPPED, &f.win1, nullptr), 0);  // waiting counts as running

        std::vector<int16_t> out;
        int start = delta;  // frame in the first block, or in the second
        // Taking off 4096 per block keeps `start` relative to the current one. For delta 1000 it
        // becomes -3096, meaning slot 1 sounds from the first frame of block two.
        for (int block = 0; block < 2; block++, start -= 4096) {
            render(out, 4096, 1000);
            for (int i = 0; i < 4096; i++) {
                // 13 is both slots together, 10 + 3; 10 is the lead alone. Only the left sample of
                // each frame is compared.
                int16_t want = (start < 0 || (start < 4096 && i >= start)) ? 13 : 10;
                if (out[size_t(i) * 2] != want) {
                    ADD_FAILURE() << "block " << block << " frame " << i << ": " << out[size_t(i) * 2];
                    break;
                }
            }
        }
        // An early start is followed by a full second block, giving two calls; a late one is first
        // heard in block two, giving one.
        ASSERT_EQ(f.waiting.calls.size(), delta < 4096 ? 2u : 1u);
        int first = delta < 4096 ? delta : delta - 4096;
        EXPECT_EQ(f.waiting.calls[0].offset, first);
        // The first call covers just the rest of the block: 3096 frames for delta 1000, 3192 for
        // delta 5000.
        EXPECT_EQ(f.waiting.calls[0].frames, 4096 - first);
        // Both blocks are rendered with time 1000, so one formula serves for either delta.
        EXPECT_EQ(f.waiting.calls[0].time, 1000u + uint32_t(uint64_t(first) * ttime_ticks_per_second() / 44100));
        EXPECT_EQ(tolvan_sound_stream_is_stopped(&snd, 1), 0);
        // The request is used up once the start has happened, so it cannot fire again in a later
        // block.
        EXPECT_EQ(snd.sync_start.load(), 0);
        tolvan_sound_deinit(&snd);
    }
}

// `active_slots` is the highest played index plus one, here 7 + 1 = 8, not a count of playing
// slots. Stop and close leave it as it is.
TEST_F(Mixer, ActiveSlotsFollowPlayNotStopOrClose) {
    init();
    script sc;
    add(7, &sc);
    EXPECT_EQ(snd.active_slots.load(), 8);
    tolvan_sound_stream_stop(&snd, 7);
    EXPECT_EQ(snd.active_slots.load(), 8);
    EXPECT_EQ(tolvan_sound_stream_is_stopped(&snd, 7), 1);
    tolvan_sound_stream_close(&snd, 7);
    EXPECT_EQ(snd.active_slots.load(), 8);
    EXPECT_EQ(tolvan_sound_stream_get_callback(&snd, 7), nullptr);
    // Slot 0 was never opened, so the search returns it ahead of the just closed slot 7.
    EXPECT_EQ(tolvan_sound_get_free_slot(&snd), 0);
    // Indexes out of range do nothing.
    EXPECT_EQ(tolvan_sound_stream_open(&snd, 16, scripted, &sc), 0);
    EXPECT_EQ(tolvan_sound_stream_get_callback(&snd, 16), nullptr);
    // For a bad index 0 means no answer, although it is also the value a running slot gives.
    EXPECT_EQ(tolvan_sound_stream_is_stopped(&snd, -1), 0);
}

// Each requested rate ends up as 44100; the rows differ in which warning is logged. The
// "frequency" key counts in the row that passes rate 0. Zero type and channels give 16-bit stereo.
TEST_F(Mixer, InitRateRulesAndRegistration) {
    struct rate_case {
        int rate, frequency_key;
        const char* warning;
    };
    const rate_case cases[] = {
        {48000, 0, "WARNING. Sample rate must be 44100 for this device. Using 44100.\n"},
        {22050, 0, "WARNING. Wrong sample rate 22050 (must be >= 44100). Using 44100.\n"},
        {44100, 0, nullptr},
        {0, 0, nullptr},
        {0, 32000, "WARNING. Wrong sample rate 32000 (must be >= 44100). Using 44100.\n"},
    };
    soundtest::log_catcher log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        soundtest::clear_keys();
        if (c.frequency_key) soundtest::set_key("frequency", c.frequency_key);
        // Without this a warning from an earlier row could satisfy, or break, the check for this
        // one.
        log.clear();
        // Set before init to show that init leaves this field alone.
        snd.pointer_bits = 5;
        ASSERT_EQ(tolvan_sound_init(&snd, &wm, 0, c.rate, 0, TOLVAN_SOUND_NO_DEVICE), 0);
        EXPECT_EQ(snd.rate, 44100);
        EXPECT_EQ(snd.out_type, TOLVAN_SOUND_INT16);
        EXPECT_EQ(snd.out_channels, 2);
        EXPECT_EQ(snd.pointer_bits, 5u);
        // Init registers the mixer and its rate with the host; deinit must take the pointer back
        // out.
        EXPECT_EQ(wm.sound, &snd);
        EXPECT_EQ(wm.sound_rate, 44100);
        if (c.warning)
            EXPECT_TRUE(log.has(c.warning)) << log.all();
        else
            EXPECT_FALSE(log.has("WARNING")) << log.all();
        EXPECT_STREQ(tolvan_sound_get_driver_name(&snd), "Unknown (user-defined)");
        EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "unknown");
        EXPECT_EQ(tolvan_sound_init(&snd, &wm, 0, 0, 0, TOLVAN_SOUND_NO_DEVICE), 0);  // a second init does nothing
        EXPECT_EQ(tolvan_sound_deinit(&snd), 0);
        EXPECT_EQ(wm.sound, nullptr);
        EXPECT_TRUE(log.has("SOUND: tolvan_sound_deinit() end\n"));
    }
    EXPECT_EQ(tolvan_sound_deinit(&snd), -1);
    EXPECT_EQ(tolvan_sound_init(nullptr, &wm, 0, 0, 0, 0), -1);
    EXPECT_STREQ(tolvan_sound_get_driver_name(&snd), "");
}

TEST_F(Mixer, WithoutMixBufferOnlyTheFirstSlotRenders) {
    // Makes just the allocation of 8192 * 4 = 32768 bytes fail. Init must still succeed, leaving
    // `mix_buf` null.
    tmem_set_fail_hook([](size_t size) { return size != 8192u * 4u; });
    init();
    tmem_set_fail_hook(nullptr);
    EXPECT_EQ(snd.mix_buf, nullptr);
    script a, b, c;
    a.value = 11;
    b.value = 22;
    add(0, &a);
    add(1, &b);
    add(2, &c, false);
    tolvan_sound_stream_set_pending(&snd, 2, 1);
    // Slot 2 would be due at frame 10 of this block, but a synchronised start needs the mix buffer
    // too, so its callback must not run.
    tolvan_sound_stream_sync_start(&snd, 0, 10);
    std::vector<int16_t> out;
    EXPECT_EQ(render(out, 1024), 1);
    // The first slot writes straight into the output and so does without the mix buffer.
    EXPECT_EQ(out[0], 11);
    EXPECT_TRUE(b.calls.empty());
    EXPECT_TRUE(c.calls.empty());
}

TEST_F(Mixer, InputRequestsApplyOnUpdate) {
    init();
    soundtest::ctl_target win{&wm, &snd, 0};
    // Requests only count until the frame hook applies them.
    soundtest::sound_ctl(ZINTRA_SOUND_INPUT_ON, &win, nullptr);
    soundtest::sound_ctl(ZINTRA_SOUND_INPUT_ON, &win, nullptr);
    soundtest::sound_ctl(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    EXPECT_EQ(snd.in_users.load(), 0);
    tolvan_sound_input_update(&snd);
    // Two ON and one OFF net to one user. The repeated update that follows must add nothing,
    // because applying the requests uses them up.
    EXPECT_EQ(snd.in_users.load(), 1);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(snd.in_users.load(), 1);
    soundtest::sound_ctl(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(snd.in_users.load(), 0);

    // With input in use a silent block leaves the silent count alone, and
    // the output never rests.
    tolvan_sound_input_enable(&snd, 1);
    wm.silent_frames = 3;
    snd.rest_frames = 3;
    std::vector<int16_t> in(64 * 2, 9), out(64 * 2);
    // No slot is open, so the block is silent; without input in use it would raise both counters
    // by 64.
    EXPECT_EQ(tolvan_sound_render_external2(&snd, out.data(), 64, 64, 0, TOLVAN_SOUND_INT16, 2, in.data()), 0);
    EXPECT_EQ(wm.silent_frames.load(), 3u);
    EXPECT_EQ(snd.rest_frames.load(), 0u);
}

// The sound thread never waits for the interface: a block that finds the
// mixer lock held elsewhere is silence, counted, and the next block plays.
TEST_F(Mixer, ABlockThatFindsTheLockHeldIsSilentAndCounted) {
    init();
    script sc;
    sc.value = 1000;
    add(0, &sc);
    // Starts above zero so that the reset by the skipped block can be seen.
    snd.rest_frames = 5;
    std::atomic<bool> held{false}, release{false};
    std::thread ui([&] {  // another thread: the lock is recursive
        tolvan_sound_stream_lock(&snd);
        held = true;
        while (!release) std::this_thread::yield();
        tolvan_sound_stream_unlock(&snd);
    });
    while (!held) std::this_thread::yield();
    std::vector<int16_t> out(512, int16_t(7));
    // -1 stands for "render has not returned yet"; the waiting loop below polls for it to change.
    std::atomic<int> result{-1};
    std::thread sound([&] { result = render(out, 256); });
    // Generous: a mixer that waits for the lock never returns before release.
    for (int i = 0; i < 2000 && result < 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Checked before `release` is set, which proves the block ended while the lock was still held.
    // It must stay an EXPECT: an early return would destroy threads not yet joined and terminate
    // the program.
    EXPECT_EQ(result.load(), 0);
    release = true;
    ui.join();
    sound.join();
    EXPECT_TRUE(sc.calls.empty());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; }));
    EXPECT_EQ(snd.busy_blocks.load(), 1u);
    EXPECT_EQ(snd.rest_frames.load(), 0u) << "a block not rendered is no block at rest";
    EXPECT_EQ(render(out, 256), 1);
    EXPECT_EQ(sc.calls.size(), 1u);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(snd.busy_blocks.load(), 1u);
}

// Slot operations and sound-control calls from another thread while the
// mixer renders: run under ThreadSanitizer to check the locking.
TEST_F(Mixer, SlotOperationsFromAnotherThread) {
    init();
    std::atomic<int> calls{0};
    std::atomic<bool> stop{false};
    // The plus sign turns the captureless lambda into a plain function pointer. It counts in an
    // atomic instead of using a script, whose vector of calls is not made for use from two
    // threads.
    auto cb = +[](tolvan_sound* s, int slot) {
        auto* n = static_cast<std::atomic<int>*>(s->slots[slot].user_data);
        n->fetch_add(1);
        std::fill_n(static_cast<int16_t*>(s->slots[slot].out), s->slots[slot].frames * 2, int16_t(100));
        return 1;
    };
    std::atomic<int> steady{0};
    // Slot 15 plays throughout, while the loop below touches slots 0 to 3 only, so its counter
    // shows that rendering goes on despite the churn.
    tolvan_sound_stream_open(&snd, 15, cb, &steady);
    tolvan_sound_stream_play(&snd, 15);
    std::thread render_thread([&] {
        std::vector<int16_t> out(512 * 2);
        while (!stop.load()) tolvan_sound_render_external(&snd, out.data(), 512, 512, 0);
    });
    soundtest::sync_source engine;
    engine.sync_frame = 100;
    for (int round = 0; round < 300; round++) {
        int slot = round % 4;
        soundtest::ctl_target win{&wm, &snd, slot};
        tolvan_sound_stream_open(&snd, slot, cb, &calls);
        tolvan_sound_stream_play(&snd, slot);
        // Holding the lock over the next two calls keeps a block from rendering between the
        // pending mark and the start request.
        soundtest::sound_ctl(ZINTRA_SOUND_LOCK, &win, &engine);
        soundtest::sound_ctl(ZINTRA_SOUND_SET_PENDING, &win, &engine);
        soundtest::sound_ctl(ZINTRA_SOUND_SYNC_START, &win, &engine);
        soundtest::sound_ctl(ZINTRA_SOUND_UNLOCK, &win, &engine);
        soundtest::sound_ctl(ZINTRA_SOUND_INPUT_ON, &win, &engine);
        soundtest::sound_ctl(ZINTRA_SOUND_IS_STOPPED, &win, &engine);
        // Applies the ON request before the OFF is made, so the user count really rises and falls;
        // each round ends with no net change.
        tolvan_sound_input_update(&snd);
        soundtest::sound_ctl(ZINTRA_SOUND_STOP, &win, &engine);
        soundtest::sound_ctl(ZINTRA_SOUND_INPUT_OFF, &win, &engine);
        // Closing in every third round only means that open also meets slots still open from an
        // earlier round: slot 0 is left open in round 4 and opened again in round 8.
        if (round % 3 == 0) tolvan_sound_stream_close(&snd, slot);
        tolvan_sound_input_update(&snd);
    }
    // The 300 rounds may finish before the render thread has got going, so wait for more than ten
    // callbacks before stopping it.
    EXPECT_TRUE(soundtest::wait_until([&] { return steady.load() > 10; }));
    stop = true;
    // Must come before the end of the test, since the callbacks still use the counters on this
    // stack.
    render_thread.join();
    EXPECT_EQ(snd.in_users.load(), 0);
}

}  // namespace

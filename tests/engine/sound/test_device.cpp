// The wave back end on the scripted test device: device choice, error
// codes and their log lines, driver fallback, buffers, the float output
// conversion, the input ring and the thread ends.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "engine/runtime/trealtime.h"
#include "engine/sound/tsound_device.h"
#include "sound_test_util.h"
#include "support/audio_test_driver.h"
#include "support/testsupport.h"

namespace {

using soundtest::wait_until;

plat_audio_caps dev(const char* name, bool compatible) {
    plat_audio_caps c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.formats = compatible ? PLAT_AUDIO_FORMAT_44S16 : 0;
    return c;
}

// Frees a tracked list of tracked texts.
void free_list(char** list, int n) {
    for (int i = 0; i < n; i++) tmem_free(list[i]);
    tmem_free(list);
}

const plat_driver test_only[] = {plat_audio_test_driver};
const plat_driver test_then_null[] = {plat_audio_test_driver, plat_audio_null_driver};

// What the producer in slot 0 sees and does.
struct producer {
    std::atomic<int> calls{0};
    std::atomic<int> first_in{-1};  // first input sample of the last call (-1: no input)
    std::vector<float> pattern;     // float output, repeated over each frame's channels
    std::function<void(tolvan_sound*)> hook;
};

int produce(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* p = static_cast<producer*>(sl.user_data);
    if (p->hook) p->hook(s);
    p->first_in = sl.in ? static_cast<const int16_t*>(sl.in)[0] : -1;
    size_t n = size_t(sl.frames) * size_t(s->out_channels);
    if (s->out_type == TOLVAN_SOUND_FLOAT && !p->pattern.empty())
        for (size_t i = 0; i < n; i++) static_cast<float*>(sl.out)[i] = p->pattern[i % p->pattern.size()];
    else
        std::memset(sl.out, 0, n * size_t(tolvan_sound_sample_bytes(s->out_type)));
    p->calls++;
    return 1;
}

class Device : public ::testing::Test {
protected:
    soundtest::log_catcher log;
    window_manager wm;
    tolvan_sound snd;
    producer prod;
    void SetUp() override {
        soundtest::runtime_up();
        soundtest::clear_keys();
        plat_audio_test_reset();
        plat_audio_set_drivers(test_only);
        plat_audio_test_set_devices(0, {dev("Speaker", true)});
        plat_audio_test_set_devices(1, {dev("Mic", true)});
    }
    void TearDown() override {
        tolvan_sound_deinit(&snd);
        plat_audio_set_drivers({});
    }
    int init(int type = TOLVAN_SOUND_INT16) { return tolvan_sound_init(&snd, &wm, type, 44100, 2, 0); }
    void start_producer() {
        tolvan_sound_stream_open(&snd, 0, produce, &prod);
        tolvan_sound_stream_play(&snd, 0);
    }
    // Plays one output buffer and waits until the output thread has
    // rendered and queued its successor.
    void play(std::vector<uint8_t>* played = nullptr) {
        ASSERT_EQ(plat_audio_test_play(played, 5000), 0);
        ASSERT_TRUE(wait_until([] { return plat_audio_test_queued(0) == 2; }));
    }
    std::vector<int16_t> record_frames(int frames, std::function<int16_t(int)> value) {
        std::vector<int16_t> v(size_t(frames) * 2);
        for (int i = 0; i < frames; i++) v[size_t(i) * 2] = v[size_t(i) * 2 + 1] = value(i);
        EXPECT_EQ(plat_audio_test_record(v.data(), uint32_t(v.size() * 2), 5000), 0);
        return v;
    }
};

TEST_F(Device, ChoiceByConfiguredIndexOrFirstCompatible) {
    plat_audio_test_set_devices(0, {dev("Line", false), dev("Phones", false), dev("Speaker", true)});
    struct choice {
        int configured, opened;
    };
    for (choice c : {choice{-1, 2}, choice{1, 1}, choice{3, 2}}) {
        SCOPED_TRACE(c.configured);
        soundtest::set_key("audiodevice", c.configured);
        log.clear();
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(plat_audio_test_opened(0), c.opened);
        EXPECT_TRUE(log.has("MMSOUND: Number of sound devices: 3\n")) << log.all();
        EXPECT_TRUE(log.has("MMSOUND: Dev: " + std::to_string(c.opened) + ". Sound freq: 44100\n")) << log.all();
        EXPECT_TRUE(log.has("MMSOUND: waveout device opened\n"));
        EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "test");
        EXPECT_STREQ(tolvan_sound_get_driver_name(&snd), "Scripted test device");
        EXPECT_EQ(tolvan_sound_deinit(&snd), 0);
        EXPECT_EQ(plat_audio_test_opened(0), -1);
        EXPECT_TRUE(log.has("MMSOUND: waveOutClose ok\n"));
    }

    char** ids = nullptr;
    char** names = nullptr;
    ASSERT_EQ(tolvan_sound_get_devices("Scripted test device", &ids, &names, 0), 3);
    EXPECT_STREQ(ids[2], "2");
    EXPECT_STREQ(names[1], "Phones (1)");
    free_list(ids, 3);
    free_list(names, 3);
    char** untouched = nullptr;
    EXPECT_EQ(tolvan_sound_get_devices("mmsound", &untouched, nullptr, 0), 0);
    EXPECT_EQ(untouched, nullptr);
}

struct open_error {
    const char* name;
    int input;
    std::function<void()> script;
    int code;
    std::vector<const char*> lines;
};

TEST_F(Device, OpenErrorsAndTheirLogLines) {
    const open_error cases[] = {
        {"no devices", 0, [] { plat_audio_test_set_devices(0, {}); }, 1, {"MMSOUND ERROR: No sound devices :(\n"}},
        {"none compatible",
         0,
         [] { plat_audio_test_set_devices(0, {dev("A", false), dev("B", false)}); },
         2,
         {"MMSOUND ERROR: Can't find compatible sound device\n"}},
        {"open refused",
         0,
         [] { plat_audio_test_fail(0, PLAT_AUDIO_TEST_OPEN, PLAT_AUDIO_BADFORMAT); },
         3,
         {"MMSOUND ERROR: Can't open sound device (32)\n", "MMSOUND ERROR: WAVERR_BADFORMAT\n"}},
        {"open refused without a known code",
         0,
         [] { plat_audio_test_fail(0, PLAT_AUDIO_TEST_OPEN, PLAT_AUDIO_ERROR); },
         3,
         {"MMSOUND ERROR: Can't open sound device (1)\n", "MMSOUND ERROR: scripted failure\n"}},
        {"output header",
         0,
         [] { plat_audio_test_fail(0, PLAT_AUDIO_TEST_PREPARE, PLAT_AUDIO_NOMEM, 1); },
         6,
         {"MMSOUND ERROR: Can't prepare 1 waveout header (7)\n"}},
        {"no input devices", 1, [] { plat_audio_test_set_devices(1, {}); }, 1, {"MMSOUND INPUT ERROR: No sound devices :(\n"}},
        {"input open refused",
         1,
         [] { plat_audio_test_fail(1, PLAT_AUDIO_TEST_OPEN, PLAT_AUDIO_BADDEVICEID); },
         3,
         {"MMSOUND INPUT ERROR: Can't open sound device (2)\n", "MMSOUND INPUT ERROR: MMSYSERR_BADDEVICEID\n"}},
        {"input header",
         1,
         [] { plat_audio_test_fail(1, PLAT_AUDIO_TEST_PREPARE, PLAT_AUDIO_NOMEM); },
         4,
         {"MMSOUND INPUT ERROR: Can't prepare 0 header (7)\n"}},
        {"input buffer",
         1,
         [] { plat_audio_test_fail(1, PLAT_AUDIO_TEST_QUEUE, PLAT_AUDIO_INVALHANDLE, 1); },
         5,
         {"MMSOUND INPUT ERROR: Can't add 1 buffer (5)\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.script();
        log.clear();
        char line[128];
        if (!c.input) {
            EXPECT_EQ(init(), 1);
            EXPECT_EQ(snd.initialized.load(), 0);
            EXPECT_EQ(snd.device, nullptr);
            EXPECT_EQ(snd.driver, 1);  // every driver failed
            std::snprintf(line, sizeof line, "Can't open sound stream (driver: test; error: %d)\n", c.code);
        } else {
            ASSERT_EQ(init(), 0);
            tolvan_sound_input_enable(&snd, 1);
            EXPECT_EQ(snd.device->input_active.load(), 0);
            std::snprintf(line, sizeof line, "Can't open sound input (driver: test; error: %d)\n", c.code);
            // A later user tries again once the fault is gone.
            tolvan_sound_input_enable(&snd, 0);
            tolvan_sound_input_enable(&snd, 1);
            EXPECT_EQ(plat_audio_test_opened(1), c.code == 1 ? -1 : 0);
        }
        EXPECT_TRUE(log.has(line)) << log.all();
        for (const char* l : c.lines) EXPECT_TRUE(log.has(l)) << l << "\n" << log.all();
        tolvan_sound_deinit(&snd);
        EXPECT_EQ(plat_audio_test_opened(0), -1);
        EXPECT_EQ(plat_audio_test_opened(1), -1);
    }
}

TEST_F(Device, NextDriverWhenTheConfiguredOneCannotOpen) {
    plat_audio_set_drivers(test_then_null);
    plat_audio_test_set_devices(0, {});
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(log.has("Can't open sound stream (driver: test; error: 1)\nSwitching to null...\n")) << log.all();
    EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "null");
    tolvan_sound_deinit(&snd);

    // The configured driver is tried first.
    soundtest::set_key("audiodriver", "null");
    log.clear();
    ASSERT_EQ(init(), 0);
    EXPECT_FALSE(log.has("Can't open sound stream")) << log.all();
    EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "null");

    char** names = nullptr;
    char** infos = nullptr;
    ASSERT_EQ(tolvan_sound_get_drivers(&names, &infos), 2);
    EXPECT_STREQ(names[1], "null");
    EXPECT_STREQ(infos[0], "Scripted test device");
    free_list(names, 2);
    free_list(infos, 2);
}

TEST_F(Device, BufferSizeIsClampedAndSetsLatencies) {
    struct buffer_case {
        int configured, frames;
        bool warned;
    };
    const buffer_case cases[] = {
        {2048, 2048, false}, {0, 4096, true}, {-5, 4096, true}, {100, 256, true}, {1 << 20, 65536, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        soundtest::set_key("buffer", c.configured);
        log.clear();
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(snd.out_latency, c.frames);
        EXPECT_EQ(snd.in_latency, c.frames);
        EXPECT_EQ(plat_audio_test_format(0).frames, c.frames);
        EXPECT_EQ(log.has("Buffer size"), c.warned) << log.all();
        tolvan_sound_input_enable(&snd, 1);
        EXPECT_EQ(snd.device->ring_frames, c.frames * 8);
        tolvan_sound_deinit(&snd);
    }
}

TEST_F(Device, MonoOutputUsesOneChannelFrames) {
    soundtest::set_key("buffer", 512);
    ASSERT_EQ(tolvan_sound_init(&snd, &wm, TOLVAN_SOUND_INT16, 44100, 1, 0), 0);
    EXPECT_EQ(plat_audio_test_format(0).channels, 1);
    start_producer();
    std::vector<uint8_t> bytes;
    play(&bytes);
    EXPECT_EQ(bytes.size(), 512u * 2);
}

TEST_F(Device, FloatOutputBecomesInt16) {
    const struct {
        float in;
        int16_t out;
    } table[] = {
        {1.5f, 32767},   {-1.5f, -32768}, {0.99999f, 32767}, {-0.5f, -16384}, {0.25f, 8192},
        {-1.0f, -32768}, {1e9f, 32767},   {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& t : table) EXPECT_EQ(device_sound_float_to_int16(t.in), t.out) << t.in;

    // The same through the output thread into the device buffer.
    soundtest::set_key("buffer", 256);
    ASSERT_EQ(init(TOLVAN_SOUND_FLOAT), 0);
    for (const auto& t : table) prod.pattern.push_back(t.in);
    prod.pattern.push_back(0.0f);  // an even count keeps left and right in step
    start_producer();
    play();
    play();  // the two blocks rendered at open held no producer yet
    std::vector<uint8_t> bytes;
    play(&bytes);
    ASSERT_EQ(bytes.size(), 256u * 2 * 2);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    for (size_t i = 0; i < std::size(table); i++) EXPECT_EQ(samples[i], table[i].out) << i;
}

TEST_F(Device, InputRingWrapsAndShortInputRepeats) {
    ASSERT_EQ(init(), 0);
    start_producer();
    tolvan_sound_input_enable(&snd, 1);
    device_sound_record* r = snd.device;
    ASSERT_EQ(r->ring_frames, 32768);
    ASSERT_EQ(plat_audio_test_opened(1), 0);
    // Ring positions in frames of 4 bytes.
    auto wp = [r] { return r->ring->ring.write_pos.load() / 4; };
    auto rp = [r] { return r->ring->ring.read_pos.load() / 4; };

    // The whole block is there: the producer gets it and it leaves the ring.
    record_frames(4096, [](int) { return int16_t(5); });
    ASSERT_TRUE(wait_until([&] { return wp() == 4096; }));
    play();
    EXPECT_EQ(prod.first_in.load(), 5);
    EXPECT_EQ(rp(), 4096u);

    // 1000 frames are not a block: the previous input repeats and the
    // frames stay for the next block.
    record_frames(1000, [](int) { return int16_t(9); });
    ASSERT_TRUE(wait_until([&] { return wp() == 5096; }));
    play();
    EXPECT_EQ(prod.first_in.load(), 5);
    EXPECT_EQ(rp(), 4096u);

    // Up to write position 30720, then a block that wraps: 2048 frames at
    // the end of the ring, 2048 at its start.
    for (int i = 0; i < 6; i++) record_frames(4096, [](int) { return int16_t(1); });
    record_frames(1048, [](int) { return int16_t(1); });
    ASSERT_TRUE(wait_until([&] { return wp() == 30720; }));
    record_frames(4096, [](int i) { return int16_t(i); });
    ASSERT_TRUE(wait_until([&] { return wp() == 2048; }));
    const auto* ring = reinterpret_cast<const int16_t*>(r->ring->ring.data);
    for (int i = 0; i < 4096; i++) {
        int at = (30720 + i) & 32767;
        ASSERT_EQ(ring[at * 2], i) << at;
    }

    // The ring now holds 30720 unread frames: a further buffer would
    // overwrite what the reader has not taken, so it is dropped.
    record_frames(4096, [](int) { return int16_t(-1); });
    ASSERT_TRUE(wait_until([&] { return r->ring_dropped.load() == 4096; }));
    EXPECT_EQ(wp(), 2048u);
    EXPECT_EQ(ring[0], 2048);
    tolvan_sound_input_enable(&snd, 0);
    EXPECT_TRUE(log.has("MMSOUND INPUT: 4096 frames dropped (input not taken in time)\n")) << log.all();
}

TEST_F(Device, InputRequestsFromTheRenderOpenTheInputOnTheFrameHook) {
    ASSERT_EQ(init(), 0);
    zintra_win_data win{&wm, &snd, 0};
    std::atomic<bool> ask{true};
    prod.hook = [&](tolvan_sound*) {
        if (!ask.exchange(false)) return;
        zintra_sound_ctl_callback(ZINTRA_SOUND_INPUT_ON, &win, nullptr);
        zintra_sound_ctl_callback(ZINTRA_SOUND_INPUT_ON, &win, nullptr);
        zintra_sound_ctl_callback(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    };
    start_producer();
    play();
    EXPECT_FALSE(ask.load());
    EXPECT_EQ(plat_audio_test_opened(1), -1);  // requests only count on the sound thread
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(plat_audio_test_opened(1), 0);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(plat_audio_test_opened(1), 0);
    zintra_sound_ctl_callback(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    EXPECT_EQ(plat_audio_test_opened(1), 0);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(plat_audio_test_opened(1), -1);
    EXPECT_TRUE(log.has("MMSOUND INPUT: waveInClose ok\n"));
    EXPECT_TRUE(log.has("MMSOUND INPUT: CloseHandle (soundThread) ok\n"));
}

TEST_F(Device, CloseWaitsForARenderThatOutlastsTheTimeout) {
    ASSERT_EQ(init(), 0);
    std::atomic<bool> block{false}, entered{false}, finished{false};
    prod.hook = [&](tolvan_sound*) {
        if (!block.exchange(false)) return;
        entered = true;
        plat_sleep_ms(700);
        finished = true;
    };
    start_producer();
    block = true;
    ASSERT_EQ(plat_audio_test_play(nullptr, 5000), 0);
    ASSERT_TRUE(wait_until([&] { return entered.load(); }));
    EXPECT_EQ(tolvan_sound_deinit(&snd), 0);
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(log.has("MMSOUND: Timeout\n")) << log.all();
    EXPECT_TRUE(log.has("MMSOUND: CloseHandle (soundThread) ok\n"));
}

// A buffer the driver refuses on a sound thread is not logged there: the
// failure is counted and logged by the next frame hook.
TEST_F(Device, SoundThreadFailuresAreLoggedByTheNextOrdinaryCall) {
    ASSERT_EQ(init(), 0);
    start_producer();
    tolvan_sound_input_enable(&snd, 1);
    play();
    record_frames(4096, [](int) { return int16_t(1); });
    ASSERT_TRUE(wait_until([] { return plat_audio_test_queued(1) == 2; }));
    tolvan_sound_input_update(&snd);
    trealtime_reset_counts();
    log.clear();

    plat_audio_test_fail(0, PLAT_AUDIO_TEST_QUEUE, PLAT_AUDIO_NOMEM);
    plat_audio_test_fail(1, PLAT_AUDIO_TEST_QUEUE, PLAT_AUDIO_INVALHANDLE);
    ASSERT_EQ(plat_audio_test_play(nullptr, 5000), 0);
    record_frames(4096, [](int) { return int16_t(2); });
    ASSERT_TRUE(wait_until([&] { return snd.device->out_queue_errors.load() == 1; }));
    ASSERT_TRUE(wait_until([&] { return snd.device->in_queue_errors.load() == 1; }));
    EXPECT_EQ(trealtime_get_counts().log_calls, 0u);
    EXPECT_EQ(log.all(), "");

    tolvan_sound_input_update(&snd);
    EXPECT_TRUE(log.has("ERROR in waveOutWrite: 7\n")) << log.all();
    EXPECT_TRUE(log.has("MMSOUND INPUT ERROR: Can't add buffer (5)\n")) << log.all();
    EXPECT_EQ(snd.device->out_queue_errors.load(), 0u);
    log.clear();
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(log.all(), "");  // reported once
}

// Every slot of a block writes sound through the mixer.
int steady_slot(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* allocate_once = static_cast<std::atomic<bool>*>(sl.user_data);
    if (allocate_once && allocate_once->exchange(false)) tmem_free(tmem_new(16, "steady_slot"));
    float* out = static_cast<float*>(sl.out);
    for (int i = 0; i < sl.frames * s->out_channels; i++) out[i] = 0.01f * float((i + slot) % 7);
    return 1;
}

// Sixteen playing slots with input and capture running: once the first
// blocks are through, the sound threads allocate nothing, log nothing and
// never wait for a lock.
TEST_F(Device, SteadyStateOfTheSoundThreadsIsClear) {
    ASSERT_EQ(init(TOLVAN_SOUND_FLOAT), 0);
    std::atomic<bool> allocate_once{false};
    for (int i = 0; i < TOLVAN_SOUND_SLOTS; i++) {
        tolvan_sound_stream_open(&snd, i, steady_slot, i == 0 ? &allocate_once : nullptr);
        tolvan_sound_stream_play(&snd, i);
    }
    tolvan_sound_input_enable(&snd, 1);
    const std::string wav = testsupport::make_temp_dir("steady") + "out.wav";
    ASSERT_EQ(tolvan_sound_capture_start(&snd, wav.c_str(), 0), 0);
    auto run_blocks = [&](int n) {
        for (int b = 0; b < n; b++) {
            record_frames(4096, [b](int i) { return int16_t(i + b); });
            ASSERT_TRUE(wait_until([] { return plat_audio_test_queued(1) == 2; }));
            play();
        }
    };
    run_blocks(3);
    trealtime_reset_counts();
    run_blocks(20);
    const trealtime_counts c = trealtime_get_counts();
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.log_calls, 0u);
    EXPECT_EQ(c.blocking_waits, 0u);

    // The output thread is marked: an allocation in a slot is seen.
    allocate_once = true;
    run_blocks(1);
    EXPECT_EQ(trealtime_get_counts().allocations, 1u);
    EXPECT_EQ(tolvan_sound_capture_stop(&snd), 0);
}

}  // namespace

// The wave back end on the scripted test device: device choice, error
// codes and their log lines, driver fallback, buffers, the float output
// conversion, the input ring and the thread ends.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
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
    std::vector<int16_t> in_block;  // left input samples of the last call (sized by the test)
    std::atomic<int> in_latency{-1};  // the sound object's input latency at the last call
    std::atomic<int16_t> value{0};    // int16 output: every sample
    std::atomic<int> result{1};       // what the call returns
};

int produce(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* p = static_cast<producer*>(sl.user_data);
    if (p->hook) p->hook(s);
    p->first_in = sl.in ? static_cast<const int16_t*>(sl.in)[0] : -1;
    p->in_latency = s->in_latency;
    if (sl.in && s->in_type == TOLVAN_SOUND_INT16 && p->in_block.size() >= size_t(sl.frames))
        for (int i = 0; i < sl.frames; i++) p->in_block[size_t(i)] = static_cast<const int16_t*>(sl.in)[2 * i];
    size_t n = size_t(sl.frames) * size_t(s->out_channels);
    if (s->out_type == TOLVAN_SOUND_FLOAT && !p->pattern.empty())
        for (size_t i = 0; i < n; i++) static_cast<float*>(sl.out)[i] = p->pattern[i % p->pattern.size()];
    else if (s->out_type == TOLVAN_SOUND_INT16)
        std::fill_n(static_cast<int16_t*>(sl.out), n, p->value.load());
    else
        std::memset(sl.out, 0, n * size_t(tolvan_sound_sample_bytes(s->out_type)));
    p->calls++;
    return p->result;
}

class Device : public ::testing::Test {
protected:
    soundtest::log_catcher log;
    tolvan_sound_host wm;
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
        EXPECT_TRUE(log.has("sound output: 3 devices (driver test)\n")) << log.all();
        EXPECT_TRUE(log.has("Sound output: driver test (Scripted test device); device " + std::to_string(c.opened)))
            << log.all();
        EXPECT_TRUE(log.has("sound output: the device is open\n"));
        EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "test");
        EXPECT_STREQ(tolvan_sound_get_driver_name(&snd), "Scripted test device");
        EXPECT_EQ(tolvan_sound_deinit(&snd), 0);
        EXPECT_EQ(plat_audio_test_opened(0), -1);
        EXPECT_TRUE(log.has("sound output: the device is closed\n"));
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
        {"no devices", 0, [] { plat_audio_test_set_devices(0, {}); }, 1, {"sound output: no devices (driver test)\n"}},
        {"none compatible",
         0,
         [] { plat_audio_test_set_devices(0, {dev("A", false), dev("B", false)}); },
         2,
         {"sound output: no device takes 44100 Hz 16-bit sound (driver test)\n"}},
        {"open refused",
         0,
         [] { plat_audio_test_fail(0, PLAT_AUDIO_TEST_OPEN, PLAT_AUDIO_BADFORMAT); },
         3,
         {"sound output: can't open the device (error 32: format not supported)\n"}},
        {"open refused without a known code",
         0,
         [] { plat_audio_test_fail(0, PLAT_AUDIO_TEST_OPEN, PLAT_AUDIO_ERROR); },
         3,
         {"sound output: can't open the device (error 1: scripted failure)\n"}},
        {"output header",
         0,
         [] { plat_audio_test_fail(0, PLAT_AUDIO_TEST_PREPARE, PLAT_AUDIO_NOMEM, 1); },
         6,
         {"sound output: can't prepare buffer 1 (error 7)\n"}},
        {"no input devices", 1, [] { plat_audio_test_set_devices(1, {}); }, 1, {"sound input: no devices (driver test)\n"}},
        {"input open refused",
         1,
         [] { plat_audio_test_fail(1, PLAT_AUDIO_TEST_OPEN, PLAT_AUDIO_BADDEVICEID); },
         3,
         {"sound input: can't open the device (error 2: no such device)\n"}},
        {"input header",
         1,
         [] { plat_audio_test_fail(1, PLAT_AUDIO_TEST_PREPARE, PLAT_AUDIO_NOMEM); },
         4,
         {"sound input: can't prepare buffer 0 (error 7)\n"}},
        {"input buffer",
         1,
         [] { plat_audio_test_fail(1, PLAT_AUDIO_TEST_QUEUE, PLAT_AUDIO_INVALHANDLE, 1); },
         5,
         {"sound input: can't queue buffer 1 (error 5)\n"}},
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

// The buffer: the setting clamped, or without one the driver's own
// suggestion.  A block is heard a buffer after the one before it (the test
// device holds nothing of its own), and live events wait for the input only
// while it is open.
TEST_F(Device, BufferSizeIsClampedAndSetsLatencies) {
    struct buffer_case {
        int configured, frames;
        bool warned;
    };
    const buffer_case cases[] = {
        {2048, 2048, false}, {0, 4096, false}, {-5, 4096, true}, {100, 256, true}, {1 << 20, 65536, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        soundtest::set_key("buffer", c.configured);
        log.clear();
        ASSERT_EQ(init(), 0);
        EXPECT_EQ(snd.out_latency, c.frames);
        EXPECT_EQ(plat_audio_test_format(0).frames, c.frames);
        EXPECT_EQ(log.has("Buffer size"), c.warned) << log.all();
        EXPECT_EQ(log.has(" (Auto)\n"), c.configured <= 0) << log.all();
        start_producer();
        play();
        EXPECT_EQ(prod.in_latency.load(), 0);
        tolvan_sound_input_enable(&snd, 1);
        EXPECT_EQ(snd.device->ring_frames, std::max(c.frames * 8, DEVICE_SOUND_MIN_INPUT_RING));
        play();
        EXPECT_EQ(prod.in_latency.load(), c.frames);
        tolvan_sound_deinit(&snd);
    }
}

// Without a setting, three underruns within half a minute double the
// buffer (the device opens again, with its input); those of the device's
// first second do not count, and neither a set size nor the largest
// automatic one grows.
TEST_F(Device, AutomaticBufferGrowsWhenTheDeviceRunsDry) {
    ASSERT_EQ(init(), 0);
    tolvan_sound_input_enable(&snd, 1);
    auto underruns = [&](uint32_t n, bool after_start = true) {
        if (after_start) snd.device->opened_ms -= 2000;
        plat_audio_test_underrun(0, n);
        tolvan_sound_input_update(&snd);
    };
    underruns(5, false);
    EXPECT_EQ(plat_audio_test_format(0).frames, 4096);
    underruns(2);
    EXPECT_EQ(plat_audio_test_format(0).frames, 4096);
    underruns(1);
    EXPECT_EQ(plat_audio_test_format(0).frames, 8192);
    EXPECT_EQ(plat_audio_test_opened(1), 0);
    EXPECT_TRUE(log.has("sound output: the device ran dry at 4096 frames; the buffer is now 8192 frames (Auto)\n"))
        << log.all();
    underruns(3);
    EXPECT_EQ(plat_audio_test_format(0).frames, DEVICE_SOUND_MAX_AUTO_BUFFER);
    tolvan_sound_deinit(&snd);

    soundtest::set_key("buffer", 1024);
    ASSERT_EQ(init(), 0);
    underruns(3);
    EXPECT_EQ(plat_audio_test_format(0).frames, 1024);
}

// A device that went away or stopped answering is closed and the next
// driver plays on; the lost driver is tried again, quietly, until it opens
// (with the input it had), and the news is counted for the status line.
TEST_F(Device, LostDeviceIsReplacedAndTriedAgain) {
    plat_audio_set_drivers(test_then_null);
    for (int state : {int(PLAT_AUDIO_LOST), int(PLAT_AUDIO_STALLED)}) {
        SCOPED_TRACE(state);
        SetUp();
        plat_audio_set_drivers(test_then_null);
        ASSERT_EQ(init(), 0);
        snd.retry_ms = 20;
        tolvan_sound_input_enable(&snd, 1);
        log.clear();
        plat_audio_test_set_state(0, state);
        tolvan_sound_input_update(&snd);
        EXPECT_EQ(plat_audio_test_opened(0), -1);
        EXPECT_EQ(plat_audio_test_opened(1), -1);
        EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "null");
        EXPECT_EQ(snd.device_news, 1u);
        EXPECT_STREQ(snd.lost_driver_name, "test");
        EXPECT_TRUE(log.has(std::string("test audio: the output device ") +
                            (state == PLAT_AUDIO_LOST ? "was lost" : "stopped answering")))
            << log.all();

        // The device cannot be opened yet: the tries say nothing.
        plat_audio_test_set_state(0, PLAT_AUDIO_RUNNING);
        plat_audio_test_fail(0, PLAT_AUDIO_TEST_OPEN, PLAT_AUDIO_ERROR, -1);
        log.clear();
        for (int i = 0; i < 3; i++) {
            plat_sleep_ms(25);
            tolvan_sound_input_update(&snd);
        }
        EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "null");
        EXPECT_EQ(log.all(), "");

        plat_audio_test_fail(0, PLAT_AUDIO_TEST_OPEN, 0);
        plat_sleep_ms(25);
        tolvan_sound_input_update(&snd);
        EXPECT_STREQ(tolvan_sound_get_driver_id(&snd), "test");
        EXPECT_EQ(plat_audio_test_opened(0), 0);
        EXPECT_EQ(plat_audio_test_opened(1), 0);
        EXPECT_EQ(snd.device_news, 2u);
        EXPECT_EQ(snd.lost_driver, -1);
        EXPECT_TRUE(log.has("test audio: the output device is back (buffer 4096 frames)\n")) << log.all();
        tolvan_sound_deinit(&snd);
    }
}

// While the producer rests (and no input is open) for rest_ms, the watch
// closes the output quietly; a wake opens it again with the first buffer
// rendered at once, so what the producer was given before the wake is in
// the first buffer played.  Sound or an open input keep the device open.
TEST_F(Device, OutputRestsWhileNothingSoundsAndWakesWithTheFirstBlock) {
    struct rest_case {
        const char* name;
        int result;
        bool input;
        bool rests;
    };
    for (const rest_case& c : {rest_case{"resting", TOLVAN_SOUND_RESTING, false, true},
                               rest_case{"sounding", 1, false, false},
                               rest_case{"resting with the input open", TOLVAN_SOUND_RESTING, true, false}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        prod.result = c.result;
        prod.value = 0;
        ASSERT_EQ(init(), 0);
        snd.rest_ms = 20;
        start_producer();
        if (c.input) tolvan_sound_input_enable(&snd, 1);
        plat_sleep_ms(25);
        play();
        play();
        log.clear();
        tolvan_sound_input_update(&snd);
        EXPECT_EQ(tolvan_sound_resting(&snd), c.rests);
        EXPECT_EQ(plat_audio_test_opened(0), c.rests ? -1 : 0);
        EXPECT_EQ(log.all(), "") << "a rest is quiet";
        if (c.rests) {
            // Resting, the device renders nothing however long it waits.
            const int calls = prod.calls;
            plat_sleep_ms(25);
            tolvan_sound_input_update(&snd);
            EXPECT_EQ(prod.calls, calls);
            prod.value = 1234;
            tolvan_sound_wake(&snd);
            EXPECT_FALSE(tolvan_sound_resting(&snd));
            EXPECT_EQ(plat_audio_test_opened(0), 0);
            std::vector<uint8_t> first;
            play(&first);
            ASSERT_GE(first.size(), 4u);
            int16_t sample;
            std::memcpy(&sample, first.data(), 2);
            EXPECT_EQ(sample, 1234) << "the first buffer after the wake holds what came before it";
            EXPECT_EQ(log.all(), "") << "a wake is quiet";
            // An input opened at rest opens the output first.
            play();
            plat_sleep_ms(25);
            tolvan_sound_input_update(&snd);
            ASSERT_TRUE(tolvan_sound_resting(&snd));
            tolvan_sound_input_enable(&snd, 1);
            EXPECT_FALSE(tolvan_sound_resting(&snd));
            EXPECT_EQ(plat_audio_test_opened(0), 0);
            EXPECT_EQ(plat_audio_test_opened(1), 0);
        }
        tolvan_sound_deinit(&snd);
    }
}

// A driver's open or close that does not end (a sound server that stopped
// answering) holds up the caller DEVICE_SOUND_CALL_WAIT_MS at most; the
// call finishes alone later, and until it has, opens are not tried.
TEST_F(Device, DriverCallsThatDoNotEndAreLeftBehind) {
    ASSERT_EQ(init(), 0);
    plat_audio_test_hold(PLAT_AUDIO_TEST_CLOSE, true);
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        tolvan_sound_deinit(&snd);
        closed = true;
    });
    const bool in_time = wait_until([&] { return closed.load(); }, 30000);
    if (!in_time) plat_audio_test_hold(PLAT_AUDIO_TEST_CLOSE, false);  // lets the test end
    closer.join();
    ASSERT_TRUE(in_time) << "the close waited for the driver";
    EXPECT_TRUE(log.has("test audio: the output device did not close in 2000 ms; it is left to close on its own\n"))
        << log.all();
    EXPECT_EQ(plat_audio_test_held(PLAT_AUDIO_TEST_CLOSE), 1);
    EXPECT_EQ(device_sound_calls_left(), 1);

    // Meanwhile an open is not tried.
    log.clear();
    EXPECT_EQ(init(), 1);
    EXPECT_TRUE(log.has("an earlier call to the driver has not ended")) << log.all();

    // The close ends; then an open that does not end is left behind too,
    // and closes what it opened when it ends.
    plat_audio_test_hold(PLAT_AUDIO_TEST_CLOSE, false);
    ASSERT_TRUE(wait_until([] { return device_sound_calls_left() == 0; }));
    EXPECT_EQ(plat_audio_test_opened(0), -1);
    plat_audio_test_hold(PLAT_AUDIO_TEST_OPEN, true);
    log.clear();
    EXPECT_EQ(init(), 1);
    EXPECT_TRUE(log.has("sound output: can't open the device (error 1: the driver did not answer in 2000 ms)\n"))
        << log.all();
    plat_audio_test_hold(PLAT_AUDIO_TEST_OPEN, false);
    ASSERT_TRUE(wait_until([] { return device_sound_calls_left() == 0; }));
    EXPECT_EQ(plat_audio_test_opened(0), -1);
    EXPECT_EQ(init(), 0);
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

// The block's input is the next frames of the ring, in step with the
// output: a short block takes what is there after silence (never the block
// before again), a burst of many buffers fits the ring and comes out whole,
// and far too many waiting frames are skipped.  Every case is logged.
TEST_F(Device, InputRingTakesWhatIsThereAndNeverRepeats) {
    soundtest::set_key("buffer", 512);
    ASSERT_EQ(init(), 0);
    start_producer();
    prod.in_block.assign(512, 0);
    tolvan_sound_input_enable(&snd, 1);
    device_sound_record* r = snd.device;
    ASSERT_EQ(r->ring_frames, DEVICE_SOUND_MIN_INPUT_RING);
    auto avail = [r] { return tring_buf_avail(r->ring) / 4; };
    int next = 0;  // the ramp's next value
    auto ramp = [&](int frames) { record_frames(frames, [&next](int) { return int16_t(next++ % 30000); }); };
    // The ramp runs on through each block from its first sample.
    auto ramp_block = [&](int from, int first) {
        for (int i = from; i < 512; i++)
            if (prod.in_block[size_t(i)] != int16_t((first + i - from) % 30000)) return false;
        return true;
    };

    ramp(512);
    ASSERT_TRUE(wait_until([&] { return avail() == 512; }));
    play();
    EXPECT_TRUE(ramp_block(0, 0));
    EXPECT_EQ(avail(), 0u);

    // 100 frames: 412 of silence, then the 100, which follow on.
    ramp(100);
    ASSERT_TRUE(wait_until([&] { return avail() == 100; }));
    play();
    EXPECT_TRUE(std::all_of(prod.in_block.begin(), prod.in_block.begin() + 412, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(ramp_block(412, 512));
    EXPECT_EQ(avail(), 0u);
    tolvan_sound_input_update(&snd);
    EXPECT_TRUE(log.has("sound input: 412 frames of silence in 1 block (the input came late)\n")) << log.all();

    // A burst of 24 buffers (0.28 s) while the output waits: nothing is
    // dropped, and the blocks then play it through without a break, past
    // the ring's end.
    for (int b = 0; b < 24; b++) ramp(512);
    ASSERT_TRUE(wait_until([&] { return avail() == 24 * 512; }));
    EXPECT_EQ(r->ring_dropped.load(), 0u);
    int first = 612;
    for (int b = 0; b < 64; b++, first += 512) {
        SCOPED_TRACE(b);
        if (b >= 24) {
            ramp(512);
            ASSERT_TRUE(wait_until([&] { return avail() == 512; }));
        }
        play();
        ASSERT_TRUE(ramp_block(0, first));
    }
    EXPECT_EQ(avail(), 0u);

    // More than half the ring waiting: skipped down to an eighth of it.
    for (int b = 0; b < 40; b++) ramp(512);
    ASSERT_TRUE(wait_until([&] { return avail() == 40 * 512; }));
    play();
    EXPECT_EQ(avail(), uint32_t(DEVICE_SOUND_MIN_INPUT_RING / 8));
    log.clear();
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(log.all(), "sound input: " + std::to_string(39 * 512 - DEVICE_SOUND_MIN_INPUT_RING / 8) +
                             " frames skipped to keep the input in step with the output\n");
}

// A recorded buffer that finds the ring full is dropped (the reader may be
// copying the frames it would overwrite), counted and logged.
TEST_F(Device, InputThatFindsTheRingFullIsDropped) {
    soundtest::set_key("buffer", 4096);
    ASSERT_EQ(init(), 0);
    tolvan_sound_input_enable(&snd, 1);
    device_sound_record* r = snd.device;
    ASSERT_EQ(r->ring_frames, 32768);
    // The output is not played: the ring fills.
    for (int b = 0; b < 7; b++) record_frames(4096, [](int) { return int16_t(1); });
    record_frames(4096 - 1, [](int) { return int16_t(1); });  // the ring keeps one byte free
    ASSERT_TRUE(wait_until([&] { return tring_buf_avail(r->ring) == (32768u - 1) * 4; }));
    record_frames(4096, [](int) { return int16_t(-1); });
    ASSERT_TRUE(wait_until([&] { return r->ring_dropped.load() == 4096; }));
    tolvan_sound_input_enable(&snd, 0);
    EXPECT_TRUE(log.has("sound input: 4096 frames dropped (input not taken in time)\n")) << log.all();
}

TEST_F(Device, InputRequestsFromTheRenderOpenTheInputOnTheFrameHook) {
    ASSERT_EQ(init(), 0);
    soundtest::ctl_target win{&wm, &snd, 0};
    std::atomic<bool> ask{true};
    prod.hook = [&](tolvan_sound*) {
        if (!ask.exchange(false)) return;
        soundtest::sound_ctl(ZINTRA_SOUND_INPUT_ON, &win, nullptr);
        soundtest::sound_ctl(ZINTRA_SOUND_INPUT_ON, &win, nullptr);
        soundtest::sound_ctl(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    };
    start_producer();
    play();
    EXPECT_FALSE(ask.load());
    EXPECT_EQ(plat_audio_test_opened(1), -1);  // requests only count on the sound thread
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(plat_audio_test_opened(1), 0);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(plat_audio_test_opened(1), 0);
    soundtest::sound_ctl(ZINTRA_SOUND_INPUT_OFF, &win, nullptr);
    EXPECT_EQ(plat_audio_test_opened(1), 0);
    tolvan_sound_input_update(&snd);
    EXPECT_EQ(plat_audio_test_opened(1), -1);
    EXPECT_TRUE(log.has("sound input: the device is closed\n"));
    EXPECT_TRUE(log.has("sound input: the sound thread ended\n"));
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
    EXPECT_TRUE(log.has("sound output: the sound thread did not end in 410 ms; waiting for it\n")) << log.all();
    EXPECT_TRUE(log.has("sound output: the sound thread ended\n"));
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
    EXPECT_TRUE(log.has("sound output: 1 buffer could not be queued (error 7)\n")) << log.all();
    EXPECT_TRUE(log.has("sound input: 1 buffer could not be queued (error 5)\n")) << log.all();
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

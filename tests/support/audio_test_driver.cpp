// The scripted audio device for tests: a device list set by the test,
// failures on request, and buffers that move only when the test plays or
// records them (so every step is deterministic).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "support/audio_test_driver.h"

namespace {

struct fail_rule {
    int code = 0;
    int countdown = 0;  // calls to let through first; -1 fails every call
};

struct test_state {
    std::mutex m;
    std::vector<plat_audio_caps> devices[2];
    int count_override[2] = {};
    fail_rule rules[2][PLAT_AUDIO_TEST_OPS];
    plat_audio_stream* open[2] = {};
    int opened_index[2] = {-1, -1};
    // Rules set: while none is, the buffer path takes no lock (the output
    // thread queues its buffers through it).
    std::atomic<int> armed{0};
    std::atomic<int> stream_state[2] = {};
    // Whether set_latency is taken, and the output latencies it was asked.
    std::atomic<bool> latency_settable{false};
    std::vector<int> latencies;
    // The grow asked for the next underrun (0: none), and the grows made:
    // what the server holds then and what of it the blocks give.
    int grow_to = 0, grow_take = 0;
    int rounds_to = 1;  // the server holds what is asked, rounded up to a multiple of this
    std::vector<std::pair<int, int>> grows;
    // Holds of open (0) and close (1), and the calls waiting in them; their
    // own lock, so that the test can release them.
    std::mutex hold_m;
    std::condition_variable hold_cv;
    bool hold[2] = {};
    int held[2] = {};
};

test_state& state() {
    static test_state s;
    return s;
}

int dir(int input) { return input ? 1 : 0; }

// Waits while open (0) or close (1) is held.
void wait_hold(int which) {
    test_state& st = state();
    std::unique_lock<std::mutex> lk(st.hold_m);
    st.held[which]++;
    st.hold_cv.wait(lk, [&] { return !st.hold[which]; });
    st.held[which]--;
}

// 0 when the call may go on, else the scripted failure code.  Called with
// the state locked.
int scripted_failure(int input, plat_audio_test_op op) {
    fail_rule& r = state().rules[dir(input)][op];
    if (r.code == 0) return 0;
    if (r.countdown < 0) return r.code;
    if (r.countdown > 0) {
        --r.countdown;
        return 0;
    }
    int code = r.code;
    r = {};
    state().armed.fetch_sub(1);
    return code;
}

// The scripted failure of a buffer operation, without a lock when no rule
// is set.
int buffer_failure(int input, plat_audio_test_op op) {
    if (state().armed.load() == 0) return 0;
    std::lock_guard<std::mutex> lk(state().m);
    return scripted_failure(input, op);
}

int test_count(int input) {
    std::lock_guard<std::mutex> lk(state().m);
    int o = state().count_override[dir(input)];
    return o != 0 ? o : int(state().devices[dir(input)].size());
}

int test_caps(int input, int index, plat_audio_caps* out) {
    std::lock_guard<std::mutex> lk(state().m);
    const auto& d = state().devices[dir(input)];
    if (index < 0 || size_t(index) >= d.size()) return PLAT_AUDIO_BADDEVICEID;
    if (out) *out = d[size_t(index)];
    return 0;
}

int test_open(int input, int index, const plat_audio_format* format, plat_audio_stream** out) {
    wait_hold(0);
    std::lock_guard<std::mutex> lk(state().m);
    if (int code = scripted_failure(input, PLAT_AUDIO_TEST_OPEN)) return code;
    if (!format || !out) return PLAT_AUDIO_ERROR;
    if (index < 0 || size_t(index) >= state().devices[dir(input)].size()) return PLAT_AUDIO_BADDEVICEID;
    if (state().open[dir(input)]) return PLAT_AUDIO_ERROR;  // one stream per direction
    auto* s = new (std::nothrow) plat_audio_stream;
    if (!s) return PLAT_AUDIO_NOMEM;
    s->input = input;
    s->format = *format;
    // A sound server's buffer behind the output, which set_latency changes.
    if (!input && state().latency_settable.load()) {
        s->latency_frames = PLAT_AUDIO_TEST_SERVER_FRAMES;
        s->held_frames.store(PLAT_AUDIO_TEST_SERVER_FRAMES);
    }
    state().open[dir(input)] = s;
    state().opened_index[dir(input)] = index;
    *out = s;
    return 0;
}

int test_prepare(plat_audio_stream* s, int buffer, void* data, uint32_t bytes) {
    if (s)
        if (int code = buffer_failure(s->input, PLAT_AUDIO_TEST_PREPARE)) return code;
    return plat_audio_base_prepare(s, buffer, data, bytes);
}

int test_queue(plat_audio_stream* s, int buffer) {
    if (s)
        if (int code = buffer_failure(s->input, PLAT_AUDIO_TEST_QUEUE)) return code;
    return plat_audio_base_queue(s, buffer);
}

int test_start(plat_audio_stream* s) {
    if (!s) return PLAT_AUDIO_INVALHANDLE;
    std::lock_guard<std::mutex> lk(state().m);
    return scripted_failure(s->input, PLAT_AUDIO_TEST_START);
}

int test_reset(plat_audio_stream* s) {
    if (!s) return PLAT_AUDIO_INVALHANDLE;
    std::lock_guard<std::mutex> lk(state().m);
    s->drop_queued();
    return 0;
}

int test_close(plat_audio_stream* s) {
    if (!s) return PLAT_AUDIO_INVALHANDLE;
    wait_hold(1);
    std::lock_guard<std::mutex> lk(state().m);
    for (int d = 0; d < 2; d++)
        if (state().open[d] == s) {
            state().open[d] = nullptr;
            state().opened_index[d] = -1;
        }
    delete s;
    return 0;
}

const char* test_last_error() { return "scripted failure"; }

int test_auto_frames() { return 4096; }

int test_stream_state(plat_audio_stream* s) {
    return s ? state().stream_state[dir(s->input)].load() : int(PLAT_AUDIO_LOST);
}

// Owner's thread, like the engine's device watch.
int test_set_latency(plat_audio_stream* s, int frames) {
    if (!s || !state().latency_settable.load()) return PLAT_AUDIO_ERROR;
    std::lock_guard<std::mutex> lk(state().m);
    state().latencies.push_back(frames);
    s->latency_frames = frames;
    s->held_frames.store(frames);
    return 0;
}

// A grow waits for the next underrun (plat_audio_test_underrun).
int test_grow_at_underrun(plat_audio_stream* s, int frames, int from_output) {
    if (!s || !state().latency_settable.load()) return PLAT_AUDIO_ERROR;
    std::lock_guard<std::mutex> lk(state().m);
    state().grow_to = frames;
    state().grow_take = from_output;
    return 0;
}

const plat_audio_ops test_ops = {
    test_count,  test_caps, test_open, test_prepare, plat_audio_base_unprepare, test_queue, test_start,
    plat_audio_base_get_message, plat_audio_base_post_quit, test_reset, test_close, test_last_error,
    test_auto_frames, test_stream_state, test_set_latency, test_grow_at_underrun,
};

// Waits for a queued buffer of a direction, then runs fn(stream, buffer)
// with the state locked and hands the buffer back with the bytes fn gives.
template <class Fn>
int take_buffer(int input, int timeout_ms, Fn fn) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(state().m);
            plat_audio_stream* s = state().open[dir(input)];
            int b = s ? s->front() : -1;
            if (b >= 0) {
                s->finish_front(fn(s, b));
                return 0;
            }
        }
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

const plat_driver plat_audio_test_driver = {"test", "Scripted test device", &test_ops};

void plat_audio_test_reset() {
    std::lock_guard<std::mutex> lk(state().m);
    test_state& st = state();
    for (int d = 0; d < 2; d++) {
        st.devices[d].clear();
        st.count_override[d] = 0;
        for (auto& r : st.rules[d]) r = {};
    }
    st.armed.store(0);
    for (auto& v : st.stream_state) v.store(PLAT_AUDIO_RUNNING);
    st.latency_settable.store(false);
    st.latencies.clear();
    st.grow_to = st.grow_take = 0;
    st.rounds_to = 1;
    st.grows.clear();
}

void plat_audio_test_latency_settable(bool on) { state().latency_settable.store(on); }

std::vector<int> plat_audio_test_latencies() {
    std::lock_guard<std::mutex> lk(state().m);
    return state().latencies;
}

std::vector<std::pair<int, int>> plat_audio_test_grows() {
    std::lock_guard<std::mutex> lk(state().m);
    return state().grows;
}

void plat_audio_test_set_devices(int input, std::vector<plat_audio_caps> devices, int count_override) {
    std::lock_guard<std::mutex> lk(state().m);
    state().devices[dir(input)] = std::move(devices);
    state().count_override[dir(input)] = count_override;
}

void plat_audio_test_fail(int input, plat_audio_test_op op, int code, int n) {
    if (op < 0 || op >= PLAT_AUDIO_TEST_OPS) return;
    std::lock_guard<std::mutex> lk(state().m);
    fail_rule& r = state().rules[dir(input)][op];
    state().armed.fetch_add((code != 0) - (r.code != 0));
    r = {code, n};
}

int plat_audio_test_opened(int input) {
    std::lock_guard<std::mutex> lk(state().m);
    return state().opened_index[dir(input)];
}

plat_audio_format plat_audio_test_format(int input) {
    std::lock_guard<std::mutex> lk(state().m);
    plat_audio_stream* s = state().open[dir(input)];
    return s ? s->format : plat_audio_format{};
}

int plat_audio_test_play(std::vector<uint8_t>* played, int timeout_ms) {
    return take_buffer(0, timeout_ms, [played](plat_audio_stream* s, int b) {
        const auto& buf = s->buffers[b];
        if (played) played->insert(played->end(), buf.data, buf.data + buf.bytes);
        return buf.bytes;
    });
}

int plat_audio_test_record(const void* data, uint32_t bytes, int timeout_ms) {
    return take_buffer(1, timeout_ms, [data, bytes](plat_audio_stream* s, int b) {
        const auto& buf = s->buffers[b];
        uint32_t n = std::min(bytes, buf.bytes);
        if (n) std::memcpy(buf.data, data, n);
        return n;
    });
}

int plat_audio_test_queued(int input) {
    std::lock_guard<std::mutex> lk(state().m);
    plat_audio_stream* s = state().open[dir(input)];
    if (!s) return 0;
    return s->queued_count();
}

void plat_audio_test_set_state(int input, int st) { state().stream_state[dir(input)].store(st); }

void plat_audio_test_underrun(int input, uint32_t count) {
    std::lock_guard<std::mutex> lk(state().m);
    test_state& st = state();
    plat_audio_stream* s = st.open[dir(input)];
    if (!s) return;
    s->underruns.fetch_add(count);
    const int held = s->held_frames.load();
    if (input || st.grow_to <= held) return;
    const int to = (st.grow_to + st.rounds_to - 1) / st.rounds_to * st.rounds_to;
    st.grows.emplace_back(to, std::clamp(st.grow_take, held - st.grow_to, st.grow_to - held));
    st.latencies.push_back(to);
    st.grow_to = 0;
    s->held_frames.store(to);
    s->grows.fetch_add(1);
}

void plat_audio_test_server_rounds_to(int frames) {
    std::lock_guard<std::mutex> lk(state().m);
    state().rounds_to = std::max(frames, 1);
}

void plat_audio_test_hold(plat_audio_test_op op, bool hold) {
    test_state& st = state();
    {
        std::lock_guard<std::mutex> lk(st.hold_m);
        st.hold[op == PLAT_AUDIO_TEST_OPEN ? 0 : 1] = hold;
    }
    st.hold_cv.notify_all();
}

int plat_audio_test_held(plat_audio_test_op op) {
    test_state& st = state();
    std::lock_guard<std::mutex> lk(st.hold_m);
    return st.held[op == PLAT_AUDIO_TEST_OPEN ? 0 : 1];
}

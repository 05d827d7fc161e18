#include "platform/audio_pulse_out.h"

#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "platform/audio_pulse_in.h"
#include "platform/platform.h"

struct pulse_out {
    plat_audio_stream* stream = nullptr;
    pulse_link link;  // its stream: the playback
    plat_thread* thread = nullptr;
    uint32_t frame_bytes = 0;
    int look_us = 0;  // the longest the writer waits without looking at the queue
    // The writer's place in the front buffer; the lock is held while the
    // writer touches the buffers, so that stop can wait for it.
    std::mutex writing;
    uint32_t pos = 0;
    std::atomic<bool> started{false}, quit{false}, failed{false};
    // What the server is to hold (frames) and what it holds (its buffer
    // and its device's, as it reports them once a request is done).
    std::atomic<int> wanted{0}, held{0};
    // The writer's: what it aims at, its last request for it, and how many
    // requests it has made since the server's figures first came.
    int aim = 0, asked = 0, tries = 0;
    bool settling = false;  // the open waits until the server holds its aim, or was asked enough
    // The grow at the next underrun: what the server is to hold then, and
    // how much of the growth the owner's blocks give (the rest is silence).
    std::atomic<int> grow_to{0}, grow_take{0};
    bool growing = false;  // a grow at an underrun waits for the server's figures (writer's thread)
    // Steady-clock times: the start and the server's last request.
    std::atomic<uint64_t> started_ns{0}, asked_ns{0};
};

namespace {

// The requests made for one aim once the server's figures are off it.
constexpr int MAX_TRIES = 3;

// The server stopped asking for this long (a busy machine can hold it up
// for a second or so): the stream stalled.
constexpr uint64_t STALL_NS = 4000000000;

uint64_t now_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void server_asks(pa_stream*, size_t, void* user) {
    static_cast<pulse_out*>(user)->asked_ns.store(now_ns(), std::memory_order_relaxed);
}

// What the server holds of the stream, as it reports it: its buffer for
// the stream (which an adjusted latency makes smaller than asked) and the
// latency it set its device to for it.  0 when it has not said.
int server_holds(pulse_out* p) {
    const pa_buffer_attr* a = pa_stream_get_buffer_attr(p->link.stream);
    const pa_timing_info* t = pa_stream_get_timing_info(p->link.stream);
    if (!a || !t) return 0;
    const uint64_t device = (uint64_t(t->configured_sink_usec) * uint64_t(p->stream->format.rate) + 500000) / 1000000;
    return int(a->tlength / p->frame_bytes + device);
}

void ask(pulse_out* p, int frames);

// What to ask for the server to hold `frames`, where it held `held` for
// the last request: as much more or less, within half and twice `frames`.
int in_proportion(const pulse_out* p, int frames, int held) {
    if (held <= 0 || p->asked <= 0) return frames;
    return int(std::clamp<int64_t>(int64_t(p->asked) * frames / held, frames / 2, int64_t(frames) * 2));
}

// The server's figures have come: they are what it holds.  Where that is
// off the aim by more than a sixteenth it is asked again, in proportion (a
// few times at most); then a grow at an underrun is told to the owner.
void timing_read(pa_stream*, int, void* user) {
    auto* p = static_cast<pulse_out*>(user);
    const int held = server_holds(p);
    if (held > 0) {
        p->held.store(held, std::memory_order_relaxed);
        p->stream->held_frames.store(held, std::memory_order_relaxed);
        if (std::abs(held - p->aim) > p->aim / 16 && p->tries < MAX_TRIES) {
            p->tries++;
            ask(p, in_proportion(p, p->aim, held));
            return;
        }
    }
    p->settling = false;
    if (p->growing) {
        p->growing = false;
        p->stream->grows.fetch_add(1, std::memory_order_release);
    }
}

// A request is done: the server's figures are asked for (the writer's
// thread).
void read_back(pulse_out* p) {
    if (pa_operation* op = pa_stream_update_timing_info(p->link.stream, timing_read, p))
        pa_operation_unref(op);
    else
        timing_read(p->link.stream, 0, p);  // the figures it has
}

void attr_set(pa_stream*, int, void* user) { read_back(static_cast<pulse_out*>(user)); }

pa_buffer_attr attr_for(const pulse_out* p, int frames) {
    pa_buffer_attr a{};
    a.maxlength = uint32_t(-1);
    a.tlength = uint32_t(frames) * p->frame_bytes;
    a.prebuf = uint32_t(-1);
    a.minreq = uint32_t(-1);
    a.fragsize = uint32_t(-1);
    return a;
}

// Asks the server to hold `frames` in all (the writer's thread).
void ask(pulse_out* p, int frames) {
    p->asked = frames;
    const pa_buffer_attr a = attr_for(p, frames);
    if (pa_operation* op = pa_stream_set_buffer_attr(p->link.stream, &a, attr_set, p))
        pa_operation_unref(op);
    else
        timing_read(p->link.stream, 0, p);  // no request: what it holds stays
}

// A new aim: asked for in proportion to what the server held for the
// last request.
void aim_at(pulse_out* p, int frames) {
    p->aim = frames;
    p->tries = 0;
    ask(p, in_proportion(p, frames, p->held.load(std::memory_order_relaxed)));
}

// Silence of `frames` frames after what was written.
bool write_silence(pulse_out* p, int frames) {
    static constexpr uint8_t zeros[4096] = {};
    size_t left = size_t(std::max(frames, 0)) * p->frame_bytes;
    while (left > 0) {
        const size_t n = std::min(left, sizeof zeros);
        if (pa_stream_write(p->link.stream, zeros, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
        left -= n;
    }
    return true;
}

// Every underrun the server had while the stream plays.  A grow asked for
// the next underrun is made as the server tells of it: it holds more from
// here, and the part the owner's blocks do not give is silence written at
// once, heard shortly after the underrun's own (after what was written
// since it, commonly a block or two).
void ran_dry(pa_stream*, void* user) {
    auto* p = static_cast<pulse_out*>(user);
    if (!p->started.load(std::memory_order_acquire)) return;
    p->stream->underruns.fetch_add(1, std::memory_order_relaxed);
    const int to = p->grow_to.exchange(0, std::memory_order_relaxed);
    const int held = p->held.load(std::memory_order_relaxed);
    if (to <= held || p->growing) return;
    const int take = std::clamp(p->grow_take.load(std::memory_order_relaxed), -(to - held), to - held);
    p->wanted.store(to, std::memory_order_relaxed);
    p->growing = true;
    aim_at(p, to);
    std::lock_guard<std::mutex> hold(p->writing);
    if (!write_silence(p, to - held - take)) p->failed.store(true, std::memory_order_release);
}

// Hands the server what it asks for from the queued buffers.
bool write_queued(pulse_out* p) {
    std::lock_guard<std::mutex> hold(p->writing);
    if (!p->started.load(std::memory_order_acquire)) return true;
    plat_audio_stream* s = p->stream;
    size_t room = pa_stream_writable_size(p->link.stream);
    if (room == size_t(-1)) return false;
    while (room > 0) {
        const int b = s->front();
        if (b < 0) break;
        auto& buf = s->buffers[b];
        const size_t n = std::min<size_t>(room, buf.bytes - p->pos);
        if (pa_stream_write(p->link.stream, buf.data + p->pos, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
        room -= n;
        p->pos += uint32_t(n);
        if (p->pos >= buf.bytes) {
            p->pos = 0;
            s->finish_front(buf.bytes);
        }
    }
    return true;
}

// The writer: waits for the server or the owner, asks for a new latency
// when one is wanted and writes what fits, until told to end or the
// connection fails.  A wake-up that comes while the writer is not waiting
// may be lost (the loop takes it only while it polls), and a server
// waiting for its buffer to fill again asks for nothing more: the writer
// looks at the queue at least every quarter of a block (look_us).
void run_writer(void* arg) {
    auto* p = static_cast<pulse_out*>(arg);
    while (!p->quit.load(std::memory_order_acquire)) {
        if (!pulse_link_wait(&p->link, p->look_us)) {
            p->failed.store(true, std::memory_order_release);
            return;
        }
        const int want = p->wanted.load(std::memory_order_relaxed);
        if (want != p->aim) aim_at(p, want);
        if (!write_queued(p)) {
            p->failed.store(true, std::memory_order_release);
            return;
        }
    }
}

void free_all(pulse_out* p) {
    pulse_link_free(&p->link);
    delete p;
}

}  // namespace

pulse_out* pulse_out_open(const char* description, plat_audio_stream* stream, int server_frames, char* err,
                          size_t err_size) {
    std::string sink;
    if (!pulse_device_for(description, false, &sink, err, err_size)) return nullptr;
    auto* p = new (std::nothrow) pulse_out;
    if (!p) return nullptr;
    p->stream = stream;
    p->frame_bytes = uint32_t(stream->format.channels) * 2u;
    p->look_us = int(std::clamp<int64_t>(int64_t(stream->format.frames) * 250000 / std::max(stream->format.rate, 1),
                                         1000, 50000));
    const char* failure = "out of memory";
    bool ok = pulse_link_open(&p->link, &failure);
    if (ok) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16NE;
        spec.rate = uint32_t(stream->format.rate);
        spec.channels = uint8_t(stream->format.channels);
        p->link.stream = pa_stream_new(p->link.context, "Output", &spec, nullptr);
        ok = p->link.stream != nullptr;
    }
    if (ok) {
        pa_stream_set_write_callback(p->link.stream, server_asks, p);
        pa_stream_set_underflow_callback(p->link.stream, ran_dry, p);
        p->aim = p->asked = server_frames;
        p->wanted.store(server_frames, std::memory_order_relaxed);
        const pa_buffer_attr a = attr_for(p, server_frames);
        // Adjusted latency: what the server holds in all, its own device
        // buffer included, is the latency asked for.
        ok = pa_stream_connect_playback(p->link.stream, sink.empty() ? nullptr : sink.c_str(), &a,
                                        PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
        ok = ok ? pulse_link_stream_ready(&p->link, &failure) : false;
        if (!ok) failure = pa_strerror(pa_context_errno(p->link.context));
    }
    if (ok) {
        // What the server holds, once it has said (and was asked again
        // where that was off the aim).
        p->settling = true;
        pa_operation* op = pa_stream_update_timing_info(p->link.stream, timing_read, p);
        ok = op != nullptr;
        while (ok && p->settling) ok = pulse_link_wait(&p->link, -1);
        if (op) pa_operation_unref(op);
        if (!ok) failure = pa_strerror(pa_context_errno(p->link.context));
        if (p->held.load(std::memory_order_relaxed) <= 0) p->held.store(server_frames, std::memory_order_relaxed);
    }
    if (ok) {
        p->thread = plat_thread_start(run_writer, p, 0, PLAT_PRIORITY_TIME_CRITICAL);
        if (!p->thread) failure = "no thread";
    }
    if (!p->thread) {
        std::snprintf(err, err_size, "PulseAudio playback: %s", failure);
        free_all(p);
        return nullptr;
    }
    return p;
}

int pulse_out_server_frames(const pulse_out* p) { return p->held.load(std::memory_order_relaxed); }

void pulse_out_start(pulse_out* p) {
    p->asked_ns.store(0, std::memory_order_relaxed);
    p->started_ns.store(now_ns(), std::memory_order_relaxed);
    p->started.store(true, std::memory_order_release);
    pulse_out_wake(p);
}

void pulse_out_stop(pulse_out* p) {
    p->started.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> wait_for_write(p->writing);
    p->pos = 0;
}

void pulse_out_wake(pulse_out* p) { pulse_link_wake(&p->link); }

void pulse_out_set_server_frames(pulse_out* p, int frames) {
    p->wanted.store(frames, std::memory_order_relaxed);
    pulse_out_wake(p);
}

void pulse_out_grow_at_underrun(pulse_out* p, int frames, int from_output) {
    p->grow_take.store(from_output, std::memory_order_relaxed);
    p->grow_to.store(frames, std::memory_order_relaxed);
}

int pulse_out_state(const pulse_out* p) {
    if (p->failed.load(std::memory_order_acquire)) return PLAT_AUDIO_LOST;
    if (!p->started.load(std::memory_order_acquire)) return PLAT_AUDIO_RUNNING;
    const uint64_t last =
        std::max(p->started_ns.load(std::memory_order_relaxed), p->asked_ns.load(std::memory_order_relaxed));
    const uint64_t now = now_ns();
    return now > last && now - last > STALL_NS ? PLAT_AUDIO_STALLED : PLAT_AUDIO_RUNNING;
}

void pulse_out_close(pulse_out* p) {
    if (!p) return;
    p->quit.store(true, std::memory_order_release);
    pulse_out_wake(p);
    // The writer returns from its wait at once, or with an error once the
    // connection is gone.
    plat_thread_join(p->thread, -1);
    free_all(p);
}

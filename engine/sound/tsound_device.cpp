// The wave device back end: device choice, opening and closing of both
// directions, the output and input threads, the input ring and the device
// lists.
#include "engine/sound/tsound_device.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/tthread.h"
#include "engine/runtime/ttime.h"
#include "engine/sound/tsound.h"
#include "engine/sound/tsound_input.h"

namespace {

constexpr size_t OUTPUT_STACK = 64 * 1024;
constexpr size_t INPUT_STACK = 16 * 1024;
constexpr int END_WAIT_ROUNDS = 41;  // of 10 ms

// The prefix of a direction's log lines.
const char* dir_name(int input) { return input ? "sound input" : "sound output"; }

// A setting of the calling thread, changed for a scope.
template <class T>
struct scoped_setting {
    T& value;
    T was;
    scoped_setting(T& setting, T now) : value(setting), was(setting) { setting = now; }
    ~scoped_setting() { value = was; }
    scoped_setting(const scoped_setting&) = delete;
    scoped_setting& operator=(const scoped_setting&) = delete;
};

// The device watch tries a lost driver again every few seconds: those
// tries open and close quietly, and only their outcome is logged.
thread_local bool t_quiet = false;

struct quiet_logs : scoped_setting<bool> {
    quiet_logs() : scoped_setting(t_quiet, true) {}
};

template <class... A>
void say(const char* format, A... args) {
    if (!t_quiet) tlog_printf(format, args...);
}

const plat_driver* driver_of(const tolvan_sound* s) {
    auto drivers = plat_audio_drivers();
    if (s->driver < 0 || size_t(s->driver) >= drivers.size()) return nullptr;
    return &drivers[size_t(s->driver)];
}

template <class T>
T* new_tracked(const char* tag) {
    void* p = tmem_new(uint32_t(sizeof(T)), tag);
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(T));
    return new (p) T{};
}

template <class T>
void free_tracked(T* p) {
    if (!p) return;
    p->~T();
    tmem_free(p);
}

void* new_zeroed_block(size_t bytes, const char* tag) {
    if (bytes == 0 || bytes > 0x7FFFFFFF) return nullptr;
    void* p = tmem_new(uint32_t(bytes), tag);
    if (p) std::memset(p, 0, bytes);
    return p;
}

// What an error code of the audio drivers means, or null for an
// unspecified failure (the driver's own text says more).
const char* error_text(int code) {
    switch (code) {
        case PLAT_AUDIO_BADDEVICEID: return "no such device";
        case PLAT_AUDIO_INVALHANDLE: return "invalid stream";
        case PLAT_AUDIO_NODRIVER: return "the driver is not available";
        case PLAT_AUDIO_NOMEM: return "out of memory";
        case PLAT_AUDIO_BADFORMAT: return "format not supported";
        case PLAT_AUDIO_SYNC: return "the device is busy";
        default: return nullptr;
    }
}

// The first reason a driver gave for not opening since it was cleared
// (the interface thread's): what the status line tells of a device that
// did not open at the start.
thread_local char t_why[200];

void note_why(const char* text) {
    if (!t_why[0]) std::snprintf(t_why, sizeof t_why, "%s", text);
}

// What the sound libraries said of themselves since the last look: into
// the log file (a machine without sound makes ALSA say dozens of lines at
// every try, which would drown the terminal), or dropped while the device
// is tried quietly.
void report_library_lines() {
    char text[4096];
    uint32_t dropped = 0;
    if (!plat_audio_library_take(text, sizeof text, &dropped) && !dropped) return;
    if (t_quiet) return;
    for (char* line = text; *line;) {
        char* end = std::strchr(line, '\n');
        *end = 0;
        tlog_file_printf("sound library: %s\n", line);
        line = end + 1;
    }
    if (dropped) tlog_file_printf("sound library: %u more line%s not kept\n", dropped, dropped == 1 ? "" : "s");
}

void log_open_error(int input, int code, const char* driver_text) {
    report_library_lines();
    const char* text = error_text(code);
    if (!text) text = driver_text;
    if (!text || !*text) text = "unknown";
    note_why(text);
    say("%s: can't open the device (error %d: %s)\n", dir_name(input), code, text);
}

// ------------------------------------------------------ bounded driver calls

}  // namespace

// A driver's open, close or device list, run on a thread of its own so
// that the caller can stop waiting: a sound server that was stopped or
// hangs leaves the call waiting inside the driver (SDL's close joins an
// audio thread that waits for the server; SDL's start, which the first
// count of devices makes, waits for a server that takes the connection and
// never answers).  An open finds its device there too: the count and the
// capabilities.  The record belongs to both until one of them lets go; the
// last one frees it.  An open that ends after its caller left closes the
// stream it made, unless the caller kept it (an output's late open, see
// device_sound_watch).
enum device_call_kind { DEVICE_CALL_CLOSE, DEVICE_CALL_OPEN, DEVICE_CALL_LIST };

struct device_sound_call {
    const plat_audio_ops* ops = nullptr;
    device_call_kind kind = DEVICE_CALL_CLOSE;
    // An open or a list: the direction; an open: the device configured
    // (-1: none), the format.
    int input = 0, configured = -1;
    plat_audio_format format{};
    // An open's outcome: the devices counted, the device chosen and its
    // name, and 0 or the error of device_sound_open (with the driver's own
    // code in `result` and its text in `text` for DEVICE_SOUND_OPEN_FAILED).
    // A list's: the devices counted and their names (empty where the
    // driver gave none).
    int count = 0, dev = -1, error = 0;
    char name[256] = {};
    std::vector<std::string> names;
    plat_audio_stream* stream = nullptr;  // an open: the result; a close: the stream
    int result = 0;
    char text[256] = {};
    // An output's late open kept by its owner: the driver (index and name),
    // whether it was a quiet try, and its thread (the owner's to join).
    int driver = -1;
    const char* driver_name = "";
    bool quiet = false;
    plat_thread* thread = nullptr;
    std::atomic<int> holders{2};
};

namespace {

// Calls whose caller stopped waiting and that have not ended yet, by
// driver (the user-interface thread and the calls' own threads).
struct calls_left {
    const plat_audio_ops* ops;
    int count;
};
std::mutex g_left_mutex;
calls_left g_left[8];

int left_of(const plat_audio_ops* ops) {
    std::lock_guard<std::mutex> lk(g_left_mutex);
    int n = 0;
    for (const calls_left& e : g_left)
        if (e.ops && (!ops || e.ops == ops)) n += e.count;
    return n;
}

void add_left(const plat_audio_ops* ops, int delta) {
    std::lock_guard<std::mutex> lk(g_left_mutex);
    calls_left* free_entry = nullptr;
    for (calls_left& e : g_left) {
        if (e.ops == ops) {
            e.count += delta;
            if (e.count == 0) e.ops = nullptr;
            return;
        }
        if (!e.ops && !free_entry) free_entry = &e;
    }
    if (free_entry) *free_entry = {ops, delta};  // more drivers than entries: not counted
}

// The driver's side of an open: the device (the one configured, else the
// first that takes the format) and its stream.
void find_and_open(device_sound_call* c) {
    const plat_audio_ops* ops = c->ops;
    c->count = ops->count(c->input);
    if (c->count < 0) c->count = 1;  // cannot list: the default device alone
    if (c->count == 0) {
        c->error = DEVICE_SOUND_NO_DEVICES;
        return;
    }
    int compatible = -1;
    for (int i = 0; i < c->count && compatible < 0; i++) {
        plat_audio_caps caps{};
        if (ops->caps(c->input, i, &caps) == 0 && (caps.formats & PLAT_AUDIO_FORMAT_44S16)) compatible = i;
    }
    c->dev = c->configured >= 0 && c->configured < c->count ? c->configured : compatible;
    if (c->dev < 0) {
        c->error = DEVICE_SOUND_NO_COMPATIBLE;
        return;
    }
    c->result = ops->open(c->input, c->dev, &c->format, &c->stream);
    if (c->result) {
        c->error = DEVICE_SOUND_OPEN_FAILED;
        c->stream = nullptr;
        if (ops->last_error) std::snprintf(c->text, sizeof c->text, "%s", ops->last_error());
        return;
    }
    plat_audio_caps used{};
    ops->caps(c->input, c->dev, &used);
    std::snprintf(c->name, sizeof c->name, "%s", used.name);
}

// The driver's side of a device list.
void list_devices(device_sound_call* c) {
    c->count = std::max(c->ops->count(c->input), 0);
    c->names.resize(size_t(c->count));
    for (int i = 0; i < c->count; i++) {
        plat_audio_caps caps{};
        if (c->ops->caps(c->input, i, &caps) == 0) c->names[size_t(i)] = caps.name;
    }
}

void do_call(device_sound_call* c) {
    switch (c->kind) {
        case DEVICE_CALL_OPEN: find_and_open(c); break;
        case DEVICE_CALL_LIST: list_devices(c); break;
        case DEVICE_CALL_CLOSE: c->result = c->ops->close(c->stream); break;
    }
}

void call_thread(void* arg) {
    auto* c = static_cast<device_sound_call*>(arg);
    do_call(c);
    if (c->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // The caller went on without the result.
    if (c->kind == DEVICE_CALL_OPEN && c->stream) c->ops->close(c->stream);
    add_left(c->ops, -1);
    delete c;
}

// Runs the call and waits `wait` ms for it; true with its result in *c.
// When the time runs out the call goes on alone and counts among the calls
// left; it frees *c when it ends, unless `keep`: the caller then holds on
// to it (c->thread) and frees it once it has ended.
bool run_call(device_sound_call* c, int wait, bool keep) {
    plat_thread* t = plat_thread_start(call_thread, c, 0, PLAT_PRIORITY_NORMAL);
    if (!t) {
        do_call(c);  // no thread to spare: the call is made here, as long as it takes
        return true;
    }
    if (plat_thread_join(t, wait) == 0) return true;
    add_left(c->ops, 1);
    if (keep) {
        c->thread = t;
        return false;
    }
    if (c->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // It ended between the wait and now: the result is ours after all.
        add_left(c->ops, -1);
        plat_thread_join(t, -1);
        return true;
    }
    plat_thread_detach(t);
    return false;
}

// ops->close within the time limit; PLAT_AUDIO_SYNC when the time ran out
// (*waited ms; the stream is then closed and freed by the call when it
// ends).
int bounded_close(const plat_audio_ops* ops, plat_audio_stream* stream, int* waited) {
    *waited = left_of(ops) ? DEVICE_SOUND_CALL_WAIT_SHORT_MS : DEVICE_SOUND_CALL_WAIT_MS;
    auto* c = new (std::nothrow) device_sound_call;
    if (!c) return ops->close(stream);
    c->ops = ops;
    c->stream = stream;
    if (!run_call(c, *waited, false)) return PLAT_AUDIO_SYNC;
    const int result = c->result;
    delete c;
    return result;
}

// How long an output open is waited for (ms).  The tries of a lost
// driver wait less: the stand-in plays meanwhile, and an answer that comes
// later is taken all the same (device_sound_watch).
thread_local int t_open_wait = DEVICE_SOUND_CALL_WAIT_MS;

struct open_wait : scoped_setting<int> {
    explicit open_wait(int ms) : scoped_setting(t_open_wait, ms) {}
};

// The reason an open failed, as the status line gives it.
const char* why_not_opened(const device_sound_call* c) {
    switch (c->error) {
        case DEVICE_SOUND_NO_DEVICES: return "no devices";
        case DEVICE_SOUND_NO_COMPATIBLE: return "no device takes 44.1 kHz 16-bit sound";
        default: break;
    }
    const char* text = error_text(c->result);
    if (!text) text = c->text;
    return text && *text ? text : "unknown";
}

// Logs why an open failed (what the sound libraries said first).
void log_open_failure(const device_sound_call* c, const char* driver_name, int rate) {
    if (c->error == DEVICE_SOUND_NO_DEVICES) {
        note_why(why_not_opened(c));
        say("%s: no devices (driver %s)\n", dir_name(c->input), driver_name);
    } else if (c->error == DEVICE_SOUND_NO_COMPATIBLE) {
        note_why(why_not_opened(c));
        say("%s: no device takes %d Hz 16-bit sound (driver %s)\n", dir_name(c->input), rate, driver_name);
    } else {
        log_open_error(c->input, c->result, c->text);
    }
}

// A kept call whose thread has let go of it: the thread is joined, and
// the call no longer counts among those left.
void join_kept_call(device_sound_call* c) {
    if (!c->thread) return;
    plat_thread_join(c->thread, -1);
    c->thread = nullptr;
    add_left(c->ops, -1);
}

// The output's late open, when it has ended (its thread joined): taken
// from the sound object.  Null while there is none or it still runs.
device_sound_call* take_ended_late_open(tolvan_sound* s) {
    device_sound_call* c = s->late_open;
    if (!c || (c->thread && c->holders.load(std::memory_order_acquire) != 1)) return nullptr;
    join_kept_call(c);
    s->late_open = nullptr;
    return c;
}

// Lets go of an ended late open: its failure is told (the status line
// gets the reason where it told of the driver's start), a stream it
// opened is closed.
void drop_late_open(tolvan_sound* s, device_sound_call* c) {
    if (c->error) {
        {
            scoped_setting<bool> quiet(t_quiet, t_quiet || c->quiet);
            log_open_failure(c, c->driver_name, s->rate);
        }
        if (s->lost_driver == c->driver && s->lost_at_start && !c->quiet) {
            std::snprintf(s->lost_why, sizeof s->lost_why, "%s", why_not_opened(c));
            s->device_news++;
        }
    } else if (c->stream) {
        int waited = 0;
        if (bounded_close(c->ops, c->stream, &waited) == PLAT_AUDIO_SYNC)
            tlog_printf("%s audio: the output device did not close in %d ms; it is left to close on its own\n",
                        c->driver_name, waited);
    }
    delete c;
}

// Asks a direction's thread to end and waits for it.  After the logged
// time-out the wait goes on: the thread may be inside a render, and what
// it uses is freed only once it has ended.
void end_thread(mmsound_device* mm, int input, bool init_failed) {
    mmsound_direction& d = input ? mm->in : mm->out;
    if (!d.thread) return;
    mm->ops->post_quit(d.stream);
    // The timed join returns the moment the thread ends.
    if (plat_thread_join(d.thread, END_WAIT_ROUNDS * 10) != 0) {
        say("%s: the sound thread did not end in %d ms%s; waiting for it\n", dir_name(input), END_WAIT_ROUNDS * 10,
            init_failed ? " (open failed)" : "");
        plat_thread_join(d.thread, -1);
    }
    d.thread = nullptr;
    if (!init_failed) say("%s: the sound thread ended\n", dir_name(input));
}

// Ends the thread, then resets, unprepares and closes the device of a
// direction and frees its buffers.  The close path (not init_failed) logs
// each step.
void close_direction(mmsound_device* mm, int input, bool init_failed) {
    mmsound_direction& d = input ? mm->in : mm->out;
    end_thread(mm, input, init_failed);
    if (d.stream) {
        const plat_audio_ops* ops = mm->ops;
        int err = ops->reset(d.stream);
        if (err && !init_failed) say("%s: can't stop the device (error %d)\n", dir_name(input), err);
        for (int h = 0; h < PLAT_AUDIO_BUFFERS; h++) {
            if (!d.data[h]) continue;
            err = ops->unprepare(d.stream, h);
            if (err && !init_failed) say("%s: can't release buffer %d (error %d)\n", dir_name(input), h, err);
        }
        // The device stopped calling back (reset): the buffers may go even
        // when the close itself does not end in time.
        int waited = 0;
        err = bounded_close(ops, d.stream, &waited);
        if (err == PLAT_AUDIO_SYNC)
            tlog_printf("%s audio: the %s device did not close in %d ms; it is left to close on its own\n",
                        mm->driver_name, input ? "input" : "output", waited);
        else if (!init_failed && err)
            say("%s: can't close the device (error %d)\n", dir_name(input), err);
        else if (!init_failed)
            say("%s: the device is closed\n", dir_name(input));
        d.stream = nullptr;
    }
    for (auto& data : d.data) {
        std::free(data);
        data = nullptr;
    }
    d.bytes = 0;
    d.ended.store(0, std::memory_order_relaxed);
}

void free_record(tolvan_sound* s) {
    device_sound_record* r = s->device;
    if (!r) return;
    free_tracked(r->mm);
    tmem_free(r->render_buf);
    tring_buf_remove(r->ring);
    // The block input may still point into the freed input buffer.
    tmutex_lock(&s->mixer_mutex);
    s->in_buf = nullptr;
    tmutex_unlock(&s->mixer_mutex);
    tmem_free(r->in_buffer.load());
    free_tracked(r);
    s->device = nullptr;
}

// The block's input (output thread): the next out_frames frames through
// the input queue, which keeps them at a steady latency behind the input.
void take_input(tolvan_sound* s, device_sound_record* r, bool grew) {
    void* in_buffer = r->in_buffer.load(std::memory_order_acquire);
    if (!r->input_active.load(std::memory_order_acquire)) {
        if (in_buffer && !r->input_zeroed) {
            std::memset(in_buffer, 0, tmem_get_size(in_buffer));
            r->input_zeroed = 1;
        }
        r->input_started.store(0, std::memory_order_relaxed);
        s->in_buf = in_buffer;
        s->in_latency = 0;
        return;
    }
    s->in_buf = in_buffer;
    r->input_zeroed = 0;
    const uint32_t fb = uint32_t(tolvan_sound_sample_bytes(s->in_type) * s->in_channels);
    const uint32_t need = uint32_t(s->out_frames);
    if (!in_buffer || !fb || need * fb > tmem_get_size(in_buffer)) return;
    const uint32_t opens = r->input_opens.load(std::memory_order_relaxed);
    if (opens != r->input_opens_seen) {
        device_input_reset(&r->in_queue, uint32_t(s->rate), uint32_t(r->ring_frames));
        r->input_opens_seen = opens;
    }
    if (tring_buf_avail(r->ring)) r->input_started.store(1, std::memory_order_relaxed);
    // Time the output lost to an underrun, or latency it gained, moves the
    // ring's fill: no drift of the clocks.
    const uint32_t losses = r->mm->out.stream->underruns.load(std::memory_order_relaxed);
    if (losses != r->out_losses_seen || grew) {
        r->out_losses_seen = losses;
        device_input_output_lost(&r->in_queue, grew);
    }
    r->in_queue.out_frames = uint32_t(std::max(s->out_latency - r->buffer_frames, 0));
    device_input_take(&r->in_queue, r->ring, in_buffer, need, s->in_type, s->in_channels);
    // Live events wait a device buffer for the input, as before the queue:
    // its own latency (which a pause of the input raises) is not put on
    // every key.
    s->in_latency = r->buffer_frames;
}

// Counts a failure of a sound thread for the next report.
void count_error(std::atomic<uint32_t>& count, std::atomic<int>& code, int err) {
    code.store(err, std::memory_order_relaxed);
    count.fetch_add(1, std::memory_order_release);
}

// Converts recorded int16 samples into a piece of the input ring.
void store_input(uint8_t* dst, uint32_t dst_bytes, const int16_t* src, int type) {
    if (type == TOLVAN_SOUND_FLOAT) {
        float* f = reinterpret_cast<float*>(dst);
        for (uint32_t i = 0; i < dst_bytes / 4; i++) f[i] = float(src[i]) * (1.0f / 32768.0f);
    } else {
        std::memcpy(dst, src, dst_bytes);
    }
}

}  // namespace

int16_t device_sound_float_to_int16(float sample) {
    float v = sample * 32768.0f;
    if (v != v) return 0;  // NaN
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    return int16_t(v);
}

int device_sound_buffer_frames(int configured) {
    const int frames = device_sound_buffer_used(configured);
    if (frames == 0 && configured < 0)
        tlog_printf("SOUND: WARNING. Buffer size %d is not usable. Using Auto.\n", configured);
    else if (frames != configured)
        tlog_printf("SOUND: WARNING. Buffer size %d is not usable. Using %d.\n", configured, frames);
    return frames;
}

int device_sound_check_rate(tolvan_sound* s) {
    if (!s) return -1;
    if (s->out_type == TOLVAN_SOUND_UNSET) s->out_type = TOLVAN_SOUND_INT16;
    if (s->in_type == TOLVAN_SOUND_UNSET) s->in_type = TOLVAN_SOUND_INT16;
    if (s->rate < 1) s->rate = tconfig_get_int_value("frequency", TOLVAN_SOUND_RATE, nullptr);
    if (s->out_channels < 1) s->out_channels = 2;
    if (s->in_channels < 1) s->in_channels = 2;
    if (s->rate < TOLVAN_SOUND_RATE)
        tlog_printf("WARNING. Wrong sample rate %d (must be >= %d). Using %d.\n", s->rate, TOLVAN_SOUND_RATE,
                    TOLVAN_SOUND_RATE);
    else if (s->rate != TOLVAN_SOUND_RATE)
        tlog_printf("WARNING. Sample rate must be 44100 for this device. Using 44100.\n");
    s->rate = TOLVAN_SOUND_RATE;
    return 0;
}

namespace {

// The buffer of a driver: the setting, or the automatic size (the driver's
// suggestion, at least what underruns raised it to).
int buffer_of(const tolvan_sound* s, int configured, const plat_driver& drv) {
    if (configured != 0) return configured;
    const plat_audio_ops* ops = plat_audio_driver_ops(drv);
    const int frames = ops->auto_frames ? ops->auto_frames() : DEVICE_SOUND_DEFAULT_BUFFER;
    return std::clamp(std::max(frames, s->auto_floor), DEVICE_SOUND_MIN_BUFFER, DEVICE_SOUND_MAX_BUFFER);
}

// The record's buffer for a driver (see buffer_of).
void choose_buffer(tolvan_sound* s, device_sound_record* r, int configured, const plat_driver& drv) {
    r->auto_buffer = configured == 0;
    const int frames = buffer_of(s, configured, drv);
    if (frames == r->buffer_frames && r->render_buf) return;
    r->buffer_frames = frames;
    tmem_free(r->render_buf);
    r->render_buf = new_zeroed_block(size_t(frames) * size_t(r->frame_bytes), "device_sound_init");
}

// Opens the output with the first driver that will, starting at s->driver
// and leaving out the drivers in `tried` (bits by index); with `fallback`
// false only s->driver is tried.  0, or 1 with no device record left.
int start_device(tolvan_sound* s, uint64_t tried, bool fallback) {
    device_sound_record* r = new_tracked<device_sound_record>("device_sound_init");
    if (!r) return 1;
    s->device = r;
    device_sound_check_rate(s);
    r->frame_bytes = tolvan_sound_sample_bytes(s->out_type) * s->out_channels;
    const int configured = device_sound_buffer_frames(tconfig_get_int_value("buffer", 0, nullptr));
    // Until a block is rendered with input, the input adds no latency.
    s->in_latency = 0;

    auto drivers = plat_audio_drivers();
    if (s->driver < 0 || size_t(s->driver) >= drivers.size()) s->driver = 0;
    while (!drivers.empty()) {
        choose_buffer(s, r, configured, drivers[size_t(s->driver)]);
        s->out_latency = r->buffer_frames;
        int err = device_sound_open(s, 0);
        if (err == 0) return 0;
        say("Can't open sound stream (driver: %s; error: %d)\n", drivers[size_t(s->driver)].name, err);
        if (!fallback) break;
        tried |= uint64_t(1) << s->driver;
        int next = -1;
        for (size_t i = 0; i < drivers.size() && i < 64 && next < 0; i++)
            if (!(tried & (uint64_t(1) << i))) next = int(i);
        if (next < 0) break;
        s->driver = next;
        tlog_printf("Switching to %s...\n", drivers[size_t(next)].name);
    }
    if (fallback) s->driver = int(drivers.size());
    free_record(s);
    return 1;
}

// The driver wanted did not open and another one took over: it is taken
// as lost from the start and tried again as a lost one is (see the device
// watch), and the status line says why it failed.
void lose_at_start(tolvan_sound* s, int wanted) {
    const plat_driver& drv = plat_audio_drivers()[size_t(wanted)];
    s->lost_driver = wanted;
    s->lost_driver_name = drv.name;
    s->lost_at_start = 1;
    std::snprintf(s->lost_why, sizeof s->lost_why, "%s", t_why[0] ? t_why : "it did not open");
    tlog_printf("%s audio: no output device (%s); the sound goes on without it, and the device is tried again "
                "every %u s\n",
                drv.name, s->lost_why, unsigned(s->retry_ms / 1000 ? s->retry_ms / 1000 : 1));
    s->retry_at = ttime_ms() + s->retry_ms;
    s->device_news++;
}

}  // namespace

int device_sound_init(tolvan_sound* s) {
    if (!s) return 1;
    const size_t count = plat_audio_drivers().size();
    const int wanted = s->driver >= 0 && size_t(s->driver) < count ? s->driver : 0;
    t_why[0] = 0;
    const int r = start_device(s, 0, true);
    if (r == 0 && s->driver != wanted && s->lost_driver < 0) lose_at_start(s, wanted);
    return r;
}

int device_sound_open(tolvan_sound* s, int input) {
    device_sound_record* r = s ? s->device : nullptr;
    const plat_driver* drv = s ? driver_of(s) : nullptr;
    if (!r || !drv) return DEVICE_SOUND_NO_DEVICES;
    if (!r->mm && !(r->mm = new_tracked<mmsound_device>("tmem_znew"))) return DEVICE_SOUND_OPEN_FAILED;
    mmsound_device* mm = r->mm;
    mmsound_direction& d = input ? mm->in : mm->out;
    if (d.stream) return 0;
    if (!mm->out.stream && !mm->in.stream) {
        mm->ops = plat_audio_driver_ops(*drv);
        mm->driver_name = drv->name;
    }
    const plat_audio_ops* ops = mm->ops;

    const int configured = tconfig_get_int_value(input ? "audiodevice_in" : "audiodevice", -1, nullptr);
    d.ended.store(0, std::memory_order_relaxed);
    d.thread = nullptr;
    if (input) tring_buf_clear(r->ring);

    int channels = input ? s->in_channels : s->out_channels;
    plat_audio_format format{s->rate, channels, r->buffer_frames, r->auto_buffer ? DEVICE_SOUND_AUTO_HOLD : 0};
    // An output's late open that has ended with the device this open
    // wants is taken as it stands; any other is let go.
    device_sound_call* c = !input && s->late_open && s->late_open->ops == ops ? take_ended_late_open(s) : nullptr;
    if (c && (c->error || c->configured != configured || c->format.rate != format.rate ||
              c->format.channels != format.channels || c->format.frames != format.frames ||
              c->format.hold != format.hold)) {
        drop_late_open(s, c);
        c = nullptr;
    }
    if (!c) {
        // While an earlier call to the driver has not ended, its server is
        // not answering: the open is not tried.
        if (left_of(ops)) {
            log_open_error(input, PLAT_AUDIO_ERROR, "an earlier call to the driver has not ended");
            return DEVICE_SOUND_OPEN_FAILED;
        }
        c = new (std::nothrow) device_sound_call;
        if (!c) {
            log_open_error(input, PLAT_AUDIO_NOMEM, nullptr);
            return DEVICE_SOUND_OPEN_FAILED;
        }
        c->ops = ops;
        c->kind = DEVICE_CALL_OPEN;
        c->input = input;
        c->configured = configured;
        c->format = format;
        // An output open that does not answer in time goes on: the sound
        // object keeps it, and takes what it opens once it ends.
        const bool keep = !input && !s->late_open;
        const int wait = input ? DEVICE_SOUND_CALL_WAIT_MS : t_open_wait;
        if (!run_call(c, wait, keep)) {
            if (keep) {
                c->driver = s->driver;
                c->driver_name = drv->name;
                c->quiet = t_quiet;
                s->late_open = c;
            }
            char text[64];
            std::snprintf(text, sizeof text, "the driver did not answer in %d ms", wait);
            log_open_error(input, PLAT_AUDIO_ERROR, text);
            return DEVICE_SOUND_OPEN_FAILED;
        }
    }
    const int count = c->count, dev = c->dev;
    if (c->error != DEVICE_SOUND_NO_DEVICES)
        say("%s: %d device%s (driver %s)\n", dir_name(input), count, count == 1 ? "" : "s", drv->name);
    if (c->error) {
        log_open_failure(c, drv->name, s->rate);
        const int error = c->error;
        delete c;
        return error;
    }
    d.stream = c->stream;
    say("Sound %s: driver %s (%s); device %d: %s; %d Hz; buffer %d frames%s\n", input ? "input" : "output", drv->name,
        drv->display_name, dev, c->name, s->rate, r->buffer_frames, r->auto_buffer ? " (Auto)" : "");
    delete c;
    if (!input) {
        if (r->opened_held == 0) r->opened_held = d.stream->latency_frames;
        // A server that ran dry before holds as much again.
        if (r->auto_buffer && s->auto_latency > d.stream->latency_frames && ops->set_latency)
            ops->set_latency(d.stream, s->auto_latency);
        // A block is heard after the one queued before it and what the
        // driver holds.
        s->out_latency = r->buffer_frames + d.stream->latency_frames;
        if (d.stream->latency_frames > 0)
            say("sound output: the server holds %d frames (%.1f ms) beyond the blocks\n", d.stream->latency_frames,
                d.stream->latency_frames * 1000.0 / s->rate);
        r->out_latency_next.store(0, std::memory_order_relaxed);
        r->out_losses_seen = 0;
        r->grows_seen = d.stream->grows.load(std::memory_order_relaxed);
        r->grow_asked = r->take_asked = 0;
        // Asking for no grow tells whether the stream can.
        r->grows_on_stream = ops->grow_at_underrun && d.stream->latency_frames > 0 &&
                             ops->grow_at_underrun(d.stream, 0, 0) == 0;
        r->opened_ms = ttime_ms();
        r->quiet_since = r->opened_ms;
        device_underruns_restart(&r->underruns, d.stream->underruns.load(std::memory_order_relaxed), r->opened_ms);
    }
    d.thread = plat_thread_start(input ? device_sound_input_thread : device_sound_output_thread, s,
                                 input ? INPUT_STACK : OUTPUT_STACK, PLAT_PRIORITY_TIME_CRITICAL);
    if (!d.thread) {
        log_open_error(input, PLAT_AUDIO_NOMEM, nullptr);
        close_direction(mm, input, true);
        return DEVICE_SOUND_OPEN_FAILED;
    }
    say("%s: the device is open\n", dir_name(input));

    d.bytes = uint32_t(r->buffer_frames) * uint32_t(channels) * 2u;
    int err = 0;
    for (int h = 0; h < PLAT_AUDIO_BUFFERS; h++) {
        d.data[h] = static_cast<uint8_t*>(std::calloc(1, d.bytes));
        err = d.data[h] ? ops->prepare(d.stream, h, d.data[h], d.bytes) : int(PLAT_AUDIO_NOMEM);
        if (err) {
            say("%s: can't prepare buffer %d (error %d)\n", dir_name(input), h, err);
            close_direction(mm, input, true);
            return input ? DEVICE_SOUND_IN_PREPARE_FAILED : DEVICE_SOUND_OUT_PREPARE_FAILED;
        }
        if (!input) {
            device_sound_fill_buffer(s, h);
        } else if ((err = ops->queue(d.stream, h)) != 0) {
            say("%s: can't queue buffer %d (error %d)\n", dir_name(input), h, err);
            close_direction(mm, input, true);
            return DEVICE_SOUND_IN_QUEUE_FAILED;
        }
    }
    // The first buffers were filled and queued on this thread.
    device_sound_report_errors(s);
    if ((err = ops->start(d.stream)) != 0) {
        log_open_error(input, err, ops->last_error ? ops->last_error() : nullptr);
        close_direction(mm, input, true);
        return DEVICE_SOUND_OPEN_FAILED;
    }
    return 0;
}

int device_sound_close(tolvan_sound* s) {
    if (!s || !s->device) return 0;
    device_sound_input_open_close(s, 0);
    if (mmsound_device* mm = s->device->mm) {
        if (mm->out.stream) close_direction(mm, 0, false);
        if (mm->in.stream) close_direction(mm, 1, false);
    }
    device_sound_report_errors(s);
    free_record(s);
    return 0;
}

int create_input_buffers(tolvan_sound* s, int buffer_frames) {
    device_sound_record* r = s ? s->device : nullptr;
    if (!r || buffer_frames < 1) return -1;
    if (r->ring) return 0;
    size_t fb = size_t(tolvan_sound_sample_bytes(s->in_type) * s->in_channels);
    int size = 1;
    while (size < buffer_frames * DEVICE_SOUND_INPUT_RING_BUFFERS || size < DEVICE_SOUND_MIN_INPUT_RING) size <<= 1;
    // The frame size is a power of two, so frames never straddle the end.
    tring_buf* ring = tring_buf_new(uint32_t(size_t(size) * fb), TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK);
    void* in_buffer = new_zeroed_block(size_t(buffer_frames) * fb, "create_input_buffers");
    if (!ring || !in_buffer) {
        tring_buf_remove(ring);
        tmem_free(in_buffer);
        return -1;
    }
    r->ring_frames = size;
    r->ring = ring;
    r->input_zeroed = 1;
    r->in_buffer.store(in_buffer, std::memory_order_release);
    return 0;
}

int device_sound_input_open_close(tolvan_sound* s, int open) {
    device_sound_record* r = s ? s->device : nullptr;
    if (!r) return -1;
    if (open) {
        if (r->input_active.load()) return 0;
        {
            // The mixer reads the input format under its lock.
            tmutex_lock(&s->mixer_mutex);
            s->in_type = s->out_type;
            s->in_channels = s->out_channels < 2 ? s->out_channels : 2;
            tmutex_unlock(&s->mixer_mutex);
        }
        if (create_input_buffers(s, r->buffer_frames) != 0) return -1;
        tring_buf_clear(r->ring);
        // The output thread starts the queue afresh with the input's next block.
        r->input_opens.fetch_add(1, std::memory_order_relaxed);
        r->input_started.store(0, std::memory_order_relaxed);
        r->lost_reported = 0;
        const plat_driver* drv = driver_of(s);
        int err = drv ? device_sound_open(s, 1) : DEVICE_SOUND_NO_DEVICES;
        if (err) {
            tlog_printf("Can't open sound input (driver: %s; error: %d)\n", drv ? drv->name : "", err);
            return err;
        }
        r->input_active.store(1, std::memory_order_release);
        return 0;
    }
    if (!r->input_active.load() || !r->mm) return 0;
    if (r->mm->in.stream) close_direction(r->mm, 1, false);
    device_sound_report_errors(s);
    r->input_active.store(0, std::memory_order_release);
    return 0;
}

int device_sound_fill_buffer(tolvan_sound* s, int header) {
    device_sound_record* r = s->device;
    mmsound_direction& d = r->mm->out;
    // The server was asked to hold more: blocks are heard later from now on.
    const int latency = r->out_latency_next.exchange(0, std::memory_order_relaxed);
    if (latency) s->out_latency = latency;
    // Heard after what is queued before it and what the driver holds.
    uint64_t ahead = uint64_t(s->out_latency) * ttime_ticks_per_second() / uint64_t(s->rate);
    s->out_time = ttime_ticks() + uint32_t(ahead);
    s->out_frames = int(d.bytes / (uint32_t(s->out_channels) * 2u));
    take_input(s, r, latency != 0);
    auto* data = reinterpret_cast<int16_t*>(d.data[header]);
    if (s->out_type == TOLVAN_SOUND_INT16) {
        s->out_buf = data;
        tolvan_sound_render(s);
    } else if (s->out_type == TOLVAN_SOUND_FLOAT && r->render_buf) {
        s->out_buf = r->render_buf;
        tolvan_sound_render(s);
        const float* f = static_cast<const float*>(r->render_buf);
        size_t n = size_t(s->out_frames) * size_t(s->out_channels);
        for (size_t i = 0; i < n; i++) data[i] = device_sound_float_to_int16(f[i]);
    }
    int err = r->mm->ops->queue(d.stream, header);
    if (err) count_error(r->out_queue_errors, r->out_queue_code, err);
    return err;
}

namespace {

// A sound thread notes whether it runs in the real-time class (before it
// marks itself: this asks the system).
void note_priority(std::atomic<uint8_t>& priority) {
    priority.store(plat_thread_set_priority(PLAT_PRIORITY_TIME_CRITICAL) == 0 ? 1 : 2, std::memory_order_relaxed);
}

}  // namespace

void device_sound_output_thread(void* arg) {
    auto* s = static_cast<tolvan_sound*>(arg);
    mmsound_device* mm = s->device->mm;
    note_priority(s->device->out_priority);
    trealtime_mark(true);
    if (denormal_numbers_apply(false) != 0) s->device->denormal_failed.store(1, std::memory_order_release);
    for (;;) {
        plat_audio_msg m{};
        if (mm->ops->get_message(mm->out.stream, &m) != 0) continue;
        if (m.type == PLAT_AUDIO_MSG_QUIT) break;
        if (m.type == PLAT_AUDIO_MSG_DONE) device_sound_fill_buffer(s, m.buffer);
    }
    trealtime_mark(false);
    mm->out.ended.store(1, std::memory_order_release);
}

void device_sound_input_thread(void* arg) {
    auto* s = static_cast<tolvan_sound*>(arg);
    mmsound_device* mm = s->device->mm;
    note_priority(s->device->in_priority);
    trealtime_mark(true);
    for (;;) {
        plat_audio_msg m{};
        if (mm->ops->get_message(mm->in.stream, &m) != 0) continue;
        if (m.type == PLAT_AUDIO_MSG_QUIT) break;
        if (m.type == PLAT_AUDIO_MSG_DONE) device_sound_input_data(s, m.buffer, m.bytes);
    }
    trealtime_mark(false);
    mm->in.ended.store(1, std::memory_order_release);
}

int device_sound_input_data(tolvan_sound* s, int header, uint32_t bytes) {
    device_sound_record* r = s->device;
    mmsound_direction& d = r->mm->in;
    const int channels = s->in_channels;
    const uint32_t fb = uint32_t(tolvan_sound_sample_bytes(s->in_type) * channels);
    const int16_t* src = reinterpret_cast<const int16_t*>(d.data[header]);
    const uint32_t frames = bytes / (uint32_t(channels) * 2u);
    // Frames the reader has not taken yet are never overwritten (it may be
    // copying them right now): a buffer that does not fit is dropped.
    plat_ring_span sp;
    if (frames && fb) {
        if (tring_buf_write_span(r->ring, frames * fb, &sp)) {
            store_input(sp.first, sp.first_len, src, s->in_type);
            store_input(sp.second, sp.second_len, src + sp.first_len / fb * uint32_t(channels), s->in_type);
            tring_buf_commit(r->ring, frames * fb);
        } else {
            r->ring_dropped.fetch_add(frames, std::memory_order_relaxed);
        }
    }
    int err = r->mm->ops->queue(d.stream, header);
    if (err) count_error(r->in_queue_errors, r->in_queue_code, err);
    return err;
}

namespace {

// What the input queue and the input driver did since the last report.
void report_input(device_sound_record* r) {
    device_input_queue& q = r->in_queue;
    if (uint32_t n = q.ran_short.exchange(0, std::memory_order_relaxed)) {
        if (n == 1)
            tlog_printf("sound input: the input ran short; silence until it runs again\n");
        else
            tlog_printf("sound input: the input ran short %u times; silence until it runs again\n", n);
    }
    const uint32_t primes = q.primes.load(std::memory_order_acquire);
    if (primes != r->primes_reported) {
        r->primes_reported = primes;
        const uint32_t silence = q.silence.exchange(0, std::memory_order_relaxed);
        const uint32_t paused = q.paused.exchange(0, std::memory_order_relaxed);
        char after[96] = "";
        if (silence && paused)
            std::snprintf(after, sizeof after, ", after %u frames of silence (the input paused for %u)", silence,
                          paused);
        else if (silence)
            std::snprintf(after, sizeof after, ", after %u frames of silence", silence);
        tlog_printf("sound input: %u frames of latency (a jitter of %u frames measured)%s\n",
                    q.latency.load(std::memory_order_relaxed), q.jitter.load(std::memory_order_relaxed), after);
    }
    if (uint32_t skipped = q.skipped.exchange(0, std::memory_order_relaxed))
        tlog_printf("sound input: %u frames skipped (the output stalled): back to the latency kept\n", skipped);
    const uint32_t corrections = q.corrections.load(std::memory_order_relaxed);
    if (corrections != r->corrections_reported) {
        r->corrections_reported = corrections;
        const int32_t ppm = q.drift_ppm.load(std::memory_order_relaxed);
        tlog_printf("sound input: the input %s the output (drifting clocks); "
                    "resampled by %+.3f %% to keep in step\n",
                    ppm > 0 ? "runs ahead of" : "falls behind", ppm / 1e4);
    }
    const plat_audio_stream* in = r->mm ? r->mm->in.stream : nullptr;
    const uint32_t lost = in ? in->lost.load(std::memory_order_relaxed) : r->lost_reported;
    if (lost != r->lost_reported) {
        tlog_printf("sound input: %u frames lost in the driver (input not taken in time)\n", lost - r->lost_reported);
        r->lost_reported = lost;
    }
}

// Where the system refuses the real-time class, a direction's threads
// (the program's and the driver's) run at normal priority and a busy
// machine may break the sound up: said once a process for each direction.
std::atomic<bool> g_priority_told[2];

void report_priority(const std::atomic<uint8_t>& priority, int input) {
    if (priority.load(std::memory_order_relaxed) != 2 || g_priority_told[input].exchange(true)) return;
    tlog_printf("%s: real-time priority refused; the %s threads (the program's and the driver's) run at normal "
                "priority\n",
                dir_name(input), input ? "input" : "output");
}

}  // namespace

void device_sound_report_errors(tolvan_sound* s) {
    device_sound_record* r = s ? s->device : nullptr;
    if (!r || trealtime_is_marked()) return;
    if (uint32_t n = r->out_queue_errors.exchange(0, std::memory_order_acquire)) {
        tlog_printf("sound output: %u buffer%s could not be queued (error %d)\n", n, n == 1 ? "" : "s",
                    r->out_queue_code.load(std::memory_order_relaxed));
    }
    if (uint32_t n = r->in_queue_errors.exchange(0, std::memory_order_acquire)) {
        tlog_printf("sound input: %u buffer%s could not be queued (error %d)\n", n, n == 1 ? "" : "s",
                    r->in_queue_code.load(std::memory_order_relaxed));
    }
    if (uint32_t dropped = r->ring_dropped.exchange(0))
        tlog_printf("sound input: %u frames dropped (input not taken in time)\n", dropped);
    report_input(r);
    report_library_lines();
    report_priority(r->out_priority, 0);
    report_priority(r->in_priority, 1);
    if (r->denormal_failed.exchange(0))
        tlog_printf(denormal_numbers_get() ? "Can't enable denormal numbers.\n" : "Can't disable denormal numbers.\n");
}

namespace {

// The names of a driver's devices, asked on a call of its own and waited
// for DEVICE_SOUND_CALL_WAIT_SHORT_MS: the count may start the driver
// (SDL's audio), and a sound server that takes the connection and never
// answers would hold the window as long.  False when there is no answer
// (the call goes on alone, and it is said once), or a call to the driver
// has not ended yet (it is not asked again meanwhile).
bool list_in_time(const plat_driver& drv, int input, std::vector<std::string>* listed) {
    const plat_audio_ops* ops = plat_audio_driver_ops(drv);
    if (left_of(ops)) return false;
    auto* c = new (std::nothrow) device_sound_call;
    if (!c) return false;
    c->ops = ops;
    c->kind = DEVICE_CALL_LIST;
    c->input = input;
    if (!run_call(c, DEVICE_SOUND_CALL_WAIT_SHORT_MS, false)) {
        tlog_printf("%s audio: the device list did not come in %d ms; only the default device is listed until the "
                    "driver answers\n",
                    drv.name, DEVICE_SOUND_CALL_WAIT_SHORT_MS);
        return false;
    }
    *listed = std::move(c->names);
    delete c;
    return true;
}

}  // namespace

int device_sound_get_devices(const char* driver, char*** ids, char*** names, uint8_t input) {
    if (!driver) return 0;
    const plat_driver* drv = nullptr;
    for (const plat_driver& d : plat_audio_drivers())
        if (std::strcmp(driver, d.name) == 0 || std::strcmp(driver, d.display_name) == 0) drv = &d;
    if (!drv) return 0;
    if (ids) *ids = nullptr;
    if (names) *names = nullptr;
    std::vector<std::string> listed;
    if (!list_in_time(*drv, input, &listed)) listed = {input ? "Default input" : "Default output"};
    const int count = int(listed.size());
    for (int i = 0; i < count; i++) {
        char text[256 + 16];
        std::snprintf(text, sizeof text, "%d", i);
        // Out of memory: report only the entries that were stored.
        if (ids && tmem_array_set_ptr(reinterpret_cast<void***>(ids), text, 1, uint32_t(i)) != 0) return i;
        std::snprintf(text, sizeof text, "%.255s (%d)", listed[size_t(i)].c_str(), i);
        if (names && tmem_array_set_ptr(reinterpret_cast<void***>(names), text, 1, uint32_t(i)) != 0) return i;
    }
    return count;
}

int device_sound_init_wrapper(tolvan_sound* s) {
    if (!s || !s->initialized.load() || !(s->flags & TOLVAN_SOUND_NOT_STARTED)) return -1;
    if (s->device_started) return 0;
    // Init opened the device already under this flag: take it as started.
    int r = s->device ? 0 : device_sound_init(s);
    if (r == 0) s->device_started = 1;
    return r;
}

int device_sound_calls_left() { return left_of(nullptr); }

void device_sound_forget_late_open(tolvan_sound* s) {
    device_sound_call* c = s ? s->late_open : nullptr;
    if (!c) return;
    s->late_open = nullptr;
    // Read first: once this side lets go, the call may free the record.
    plat_thread* thread = c->thread;
    if (thread && c->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        // Still waiting in the driver: it closes what it opens and frees
        // the record when it ends.
        plat_thread_detach(thread);
        return;
    }
    join_kept_call(c);
    drop_late_open(s, c);
}

void device_underruns_restart(device_underrun_watch* w, uint32_t total, uint32_t now) {
    *w = {};
    w->seen = total;
    w->since_ms = now;
}

bool device_underruns_grow(const device_underrun_watch* w, uint32_t now) {
    return now - w->since_ms >= DEVICE_SOUND_AUTO_GRACE_MS;
}

bool device_underruns_due(device_underrun_watch* w, uint32_t total, uint32_t now) {
    const uint32_t fresh = total - w->seen;
    w->seen = total;
    if (!fresh || !device_underruns_grow(w, now)) return false;
    w->counted += fresh;
    return true;
}

int device_auto_grow_to(int held) { return std::min(held * 2, DEVICE_SOUND_MAX_AUTO_BUFFER); }

// ------------------------------------------------------------ device watch

namespace {

// Closes the device and opens it again with driver `driver` (and the
// input, when it has users).  With `fallback`, the drivers after it are
// tried in turn, leaving out those in `tried`.  0 when a device opened.
int reopen(tolvan_sound* s, int driver, uint64_t tried, bool fallback) {
    device_sound_close(s);
    s->driver = driver;
    if (start_device(s, tried, fallback) != 0) return 1;
    if (s->in_users.load(std::memory_order_relaxed) > 0) device_sound_input_open_close(s, 1);
    return 0;
}

// The output device went away or stopped answering: the next driver that
// opens takes over (the render goes on), the lost one is tried again later.
void lose_device(tolvan_sound* s, int state, uint32_t now) {
    const plat_driver* drv = driver_of(s);
    const int lost = s->driver;
    s->lost_driver = lost;
    s->lost_driver_name = drv ? drv->name : "";
    s->lost_at_start = 0;
    tlog_printf("%s audio: the output device %s; the sound goes on without it, and the device is tried again "
                "every %u s\n",
                s->lost_driver_name, state == PLAT_AUDIO_LOST ? "was lost" : "stopped answering",
                unsigned(s->retry_ms / 1000 ? s->retry_ms / 1000 : 1));
    auto drivers = plat_audio_drivers();
    const size_t next = size_t(lost) + 1 < drivers.size() ? size_t(lost) + 1 : 0;
    if (drivers.size() > 1) reopen(s, int(next), uint64_t(1) << lost, true);
    else device_sound_close(s);
    s->retry_at = now + s->retry_ms;
    s->device_news++;
}

// Whether the lost driver is still inside a call that did not answer (a
// try of it among them): it is not asked again before that ends.
bool lost_busy(const tolvan_sound* s) {
    auto drivers = plat_audio_drivers();
    if (s->late_open) return true;
    if (s->lost_driver < 0 || size_t(s->lost_driver) >= drivers.size()) return false;
    return left_of(plat_audio_driver_ops(drivers[size_t(s->lost_driver)])) != 0;
}

// Tries the lost driver again while the stand-in plays on undisturbed:
// its output open runs alone, nothing waits for it, and it is followed up
// once it has ended (follow_late_open): a device it opened takes over, a
// failure leaves everything as it was.  Not while an earlier try or
// another call to the driver runs.
void try_lost(tolvan_sound* s, uint32_t now) {
    s->retry_at = now + s->retry_ms;
    auto drivers = plat_audio_drivers();
    if (lost_busy(s) || size_t(s->lost_driver) >= drivers.size()) return;
    const plat_driver& drv = drivers[size_t(s->lost_driver)];
    auto* c = new (std::nothrow) device_sound_call;
    if (!c) return;
    c->ops = plat_audio_driver_ops(drv);
    c->kind = DEVICE_CALL_OPEN;
    c->configured = tconfig_get_int_value("audiodevice", -1, nullptr);
    // The format the driver's device record would open with (see
    // device_sound_open), so that the open is taken as it stands.
    const int buffer = device_sound_buffer_used(tconfig_get_int_value("buffer", 0, nullptr));
    c->format = {s->rate, s->out_channels, buffer_of(s, buffer, drv), buffer == 0 ? DEVICE_SOUND_AUTO_HOLD : 0};
    c->driver = s->lost_driver;
    c->driver_name = drv.name;
    c->quiet = true;
    run_call(c, 0, true);  // one that has already ended is followed up all the same
    s->late_open = c;
}

// Opens the lost driver in place of the stand-in (quietly), waiting
// `wait_ms` for its open (an ended try of it is taken as it stands); on
// failure the stand-in comes back.
void take_lost(tolvan_sound* s, uint32_t now, int wait_ms) {
    const int stand_in = s->device ? s->driver : -1;
    // The stand-in opened again after a failure keeps its time open: a
    // try must not put its rest off.
    const uint32_t stand_in_since = s->device ? s->device->opened_ms : now;
    {
        quiet_logs q;
        int failed;
        {
            open_wait w(wait_ms);
            failed = reopen(s, s->lost_driver, 0, false);
        }
        if (failed && stand_in >= 0 && reopen(s, stand_in, uint64_t(1) << s->lost_driver, true) == 0 && s->device)
            s->device->opened_ms = stand_in_since;
    }
    if (s->device && s->driver == s->lost_driver) {
        tlog_printf("%s audio: the output device %s (buffer %d frames)\n", s->lost_driver_name,
                    s->lost_at_start ? "opened" : "is back", s->device->buffer_frames);
        s->lost_driver = -1;
        s->device_news++;
        return;
    }
    s->retry_at = now + s->retry_ms;
}

// What the blocks give of a grow from `held` to `to` frames: all of it,
// or while the input passes to the output what the input queue can spare
// (the time underruns left in it, which the output takes at once without
// a gap in the input) beyond half the growth: a server that holds more
// asks for larger pieces at once, and the queue keeps that much more for
// them.  Less than nothing when it cannot spare that: the output then
// waits as long, and the input queue gains it.  The driver puts silence
// for the rest near the underrun's own.
int grow_take(const device_sound_record* r, int held, int to) {
    const int growth = to - held;
    if (!r->input_active.load(std::memory_order_relaxed)) return growth;
    const int spare = std::max(int(r->in_queue.spare.load(std::memory_order_relaxed)), 0);
    return std::min(spare - growth / 2, growth);
}

// Told where it happens, also where the buffer does not grow.
void tell_underruns(const device_sound_record* r, uint32_t before) {
    const uint32_t caused = r->underruns.counted;
    if (caused == before) return;
    tlog_printf("sound output: the output ran dry %u time%s (%u since the device opened or the buffer grew)\n",
                caused - before, caused - before == 1 ? "" : "s", caused);
}

// The automatic buffer follows the output's underruns: each one after the
// first seconds (from the open, or the last grow) makes it grow.  Where
// the driver can, the server holds twice as much from the underrun on, up
// to DEVICE_SOUND_MAX_AUTO_BUFFER: the grow is asked ahead for the next
// underrun (see grow_take), and once it is made the log gives what the
// server then holds as it reports it.  Elsewhere the buffer doubles and the
// device opens again.
void follow_underruns(tolvan_sound* s, device_sound_record* r, plat_audio_stream* out, uint32_t now) {
    const uint32_t total = out->underruns.load(std::memory_order_relaxed);
    const uint32_t before = r->underruns.counted;
    if (total != r->underruns.seen) r->quiet_since = now;
    const bool due = device_underruns_due(&r->underruns, total, now);
    const plat_audio_ops* ops = r->mm->ops;
    if (r->grows_on_stream && r->auto_buffer && ops->set_latency && out->latency_frames > r->opened_held &&
        now - r->quiet_since >= DEVICE_SOUND_AUTO_SHRINK_MS) {
        // Minutes without an underrun: a step down.  The server plays on
        // what it holds and asks for less; the input waits that much
        // longer in its queue, which can give it back at the next grow.
        const int held = out->latency_frames, to = std::max(held / 2, r->opened_held);
        if (ops->set_latency(out, to) == 0) {
            s->auto_latency = out->latency_frames;
            r->out_latency_next.store(r->buffer_frames + out->latency_frames, std::memory_order_relaxed);
            r->quiet_since = now;
            device_underruns_restart(&r->underruns, total, now);
            tlog_printf("sound output: no underrun for %u minutes holding %d frames; the server is asked to hold %d "
                        "frames (Auto)\n",
                        unsigned(DEVICE_SOUND_AUTO_SHRINK_MS / 60000), held, out->latency_frames);
        }
    }
    if (r->grows_on_stream) {
        const uint32_t grows = out->grows.load(std::memory_order_acquire);
        if (grows != r->grows_seen) {
            r->grows_seen = grows;
            const int held = out->latency_frames;
            const int reported = out->held_frames.load(std::memory_order_relaxed);
            out->latency_frames = reported > 0 ? reported : r->grow_asked;
            s->auto_latency = out->latency_frames;
            r->out_latency_next.store(r->buffer_frames + out->latency_frames, std::memory_order_relaxed);
            tlog_printf("sound output: the server ran dry %u time%s holding %d frames; it now holds %d frames "
                        "(%.1f ms), on the running stream (buffer %d frames, Auto)\n",
                        r->underruns.counted, r->underruns.counted == 1 ? "" : "s", held, out->latency_frames,
                        out->latency_frames * 1000.0 / (s->rate > 0 ? s->rate : TOLVAN_SOUND_RATE),
                        r->buffer_frames);
            device_underruns_restart(&r->underruns, total, now);
            r->quiet_since = now;
            r->grow_asked = r->take_asked = 0;  // the driver's ask is spent
        } else {
            tell_underruns(r, before);
        }
        const int held = out->latency_frames;
        int to = 0, take = 0;
        // A server that reports holding a little less than the largest
        // (8191 frames for 8192 asked) is there.
        if (r->auto_buffer && held < DEVICE_SOUND_MAX_AUTO_BUFFER - DEVICE_SOUND_MAX_AUTO_BUFFER / 16 &&
            device_underruns_grow(&r->underruns, now)) {
            to = device_auto_grow_to(held);
            take = grow_take(r, held, to);
        }
        if ((to != r->grow_asked || take != r->take_asked) && ops->grow_at_underrun(out, to, take) == 0) {
            r->grow_asked = to;
            r->take_asked = take;
        }
        return;
    }
    if (!due || !r->auto_buffer || r->buffer_frames >= DEVICE_SOUND_MAX_AUTO_BUFFER) {
        tell_underruns(r, before);
        return;
    }
    const int from = r->buffer_frames;
    s->auto_floor = device_auto_grow_to(from);
    tlog_printf("sound output: the device ran dry %u time%s at %d frames; the buffer is now %d frames (Auto)\n",
                r->underruns.counted, r->underruns.counted == 1 ? "" : "s", from, s->auto_floor);
    reopen(s, s->driver, 0, true);
}

// Whether the output may rest now: it has rendered nothing but resting
// blocks for rest_ms, and no input is open (the input is read in step
// with the output).
bool rest_due(const tolvan_sound* s, const device_sound_record* r, uint32_t now) {
    if (!s->rest_ms || r->input_active.load(std::memory_order_relaxed) || r->mm->in.stream ||
        s->in_users.load(std::memory_order_relaxed) > 0 || now - r->opened_ms < s->rest_ms)
        return false;
    const uint64_t frames = uint64_t(s->rest_frames.load(std::memory_order_relaxed));
    return frames * 1000 >= uint64_t(s->rest_ms) * uint64_t(s->rate > 0 ? s->rate : TOLVAN_SOUND_RATE);
}

// Closes the output quietly: the thread ends and the driver lets the
// device (and the sound server behind it) go.  The record, its buffer size
// and the input ring stay for the wake.
void rest_output(device_sound_record* r) {
    quiet_logs q;
    close_direction(r->mm, 0, false);
    r->resting = 1;
}

// A late open of the output that has ended: a device it opened for the
// driver still lost takes over from the stand-in (the open takes it as it
// stands); else its failure is told and the next try waits its time.
// True when it ended.
bool follow_late_open(tolvan_sound* s, uint32_t now) {
    device_sound_call* c = take_ended_late_open(s);
    if (!c) return false;
    if (!c->error && c->driver == s->lost_driver) {
        s->late_open = c;
        take_lost(s, now, DEVICE_SOUND_CALL_WAIT_SHORT_MS);
        return true;
    }
    drop_late_open(s, c);
    s->retry_at = now + s->retry_ms;
    return true;
}

}  // namespace

void device_sound_watch(tolvan_sound* s) {
    if (!s) return;
    const uint32_t now = ttime_ms();
    if (follow_late_open(s, now)) return;
    device_sound_record* r = s->device;
    if (s->lost_driver >= 0) {
        // The stand-in rests as a device does; the lost driver is tried
        // again when it wakes (device_sound_wake).
        if (r && r->resting) return;
        if (r && r->mm && r->mm->out.stream && rest_due(s, r, now))
            rest_output(r);
        else if (int32_t(now - s->retry_at) >= 0)
            try_lost(s, now);
        return;
    }
    mmsound_device* mm = r ? r->mm : nullptr;
    if (!mm || !mm->out.stream || !mm->ops->state) return;
    const int state = mm->ops->state(mm->out.stream);
    if (state != PLAT_AUDIO_RUNNING)
        lose_device(s, state, now);
    else if (rest_due(s, r, now))
        rest_output(r);
    else
        follow_underruns(s, r, mm->out.stream, now);
}

int device_sound_wake(tolvan_sound* s) {
    device_sound_record* r = s ? s->device : nullptr;
    if (!r || !r->resting) return 0;
    r->resting = 0;
    s->rest_frames.store(0, std::memory_order_relaxed);
    if (s->lost_driver >= 0) {
        // The lost driver first, else the stand-in; either renders the
        // first buffers as it opens.  A driver that answers at once plays
        // the key's first block.  While a try of it still runs, the
        // stand-in opens as it rested.
        if (lost_busy(s)) {
            quiet_logs q;
            if (device_sound_open(s, 0) == 0) return 0;
        }
        take_lost(s, ttime_ms(), DEVICE_SOUND_CALL_WAIT_SHORT_MS);
        return s->device ? 0 : 1;
    }
    int err;
    {
        quiet_logs q;
        err = device_sound_open(s, 0);
    }
    if (err == 0) return 0;
    tlog_printf("sound output: the device did not open again after a rest (error %d)\n", err);
    lose_device(s, PLAT_AUDIO_LOST, ttime_ms());
    return 1;
}

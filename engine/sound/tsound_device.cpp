// The wave device back end: device choice, opening and closing of both
// directions, the output and input threads, the input ring and the device
// lists.
#include "engine/sound/tsound_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/tthread.h"
#include "engine/runtime/ttime.h"
#include "engine/sound/tsound.h"

namespace {

constexpr size_t OUTPUT_STACK = 64 * 1024;
constexpr size_t INPUT_STACK = 16 * 1024;
constexpr int END_WAIT_ROUNDS = 41;  // of 10 ms

const char* suffix(int input) { return input ? " INPUT" : ""; }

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

void log_open_error(int input, int code, const plat_audio_ops* ops) {
    tlog_printf("MMSOUND%s ERROR: Can't open sound device (%d)\n", suffix(input), code);
    const char* name = nullptr;
    switch (code) {
        case PLAT_AUDIO_BADDEVICEID: name = "MMSYSERR_BADDEVICEID"; break;
        case PLAT_AUDIO_INVALHANDLE: name = "MMSYSERR_INVALHANDLE"; break;
        case PLAT_AUDIO_NODRIVER: name = "MMSYSERR_NODRIVER"; break;
        case PLAT_AUDIO_NOMEM: name = "MMSYSERR_NOMEM"; break;
        case PLAT_AUDIO_BADFORMAT: name = "WAVERR_BADFORMAT"; break;
        case PLAT_AUDIO_SYNC: name = "WAVERR_SYNC"; break;
        default: break;
    }
    if (name) {
        tlog_printf("MMSOUND%s ERROR: %s\n", suffix(input), name);
    } else if (ops && ops->last_error) {
        const char* text = ops->last_error();
        if (text && *text) tlog_printf("MMSOUND%s ERROR: %s\n", suffix(input), text);
    }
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
        tlog_printf("MMSOUND%s: Timeout%s\n", suffix(input), init_failed ? " (init failed)" : "");
        plat_thread_join(d.thread, -1);
    }
    d.thread = nullptr;
    if (!init_failed) tlog_printf("MMSOUND%s: CloseHandle (soundThread) ok\n", suffix(input));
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
        if (err && !init_failed)
            tlog_printf(input ? "MMSOUND INPUT ERROR in waveInReset (%d)\n" : "MMSOUND ERROR in waveOutReset (%d)\n", err);
        for (int h = 0; h < PLAT_AUDIO_BUFFERS; h++) {
            if (!d.data[h]) continue;
            err = ops->unprepare(d.stream, h);
            if (err && !init_failed)
                tlog_printf(input ? "MMSOUND INPUT ERROR: Can't unprepare header %d (%d)\n"
                                  : "MMSOUND ERROR: Can't unprepare waveout header %d (%d)\n",
                            h, err);
        }
        err = ops->close(d.stream);
        if (!init_failed) {
            if (err)
                tlog_printf(input ? "MMSOUND INPUT ERROR in waveInClose: %d\n" : "MMSOUND ERROR in waveOutClose: %d\n", err);
            else
                tlog_printf(input ? "MMSOUND INPUT: waveInClose ok\n" : "MMSOUND: waveOutClose ok\n");
        }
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

// The block's input: the next out_frames frames of the ring when they are
// all there; otherwise the input buffer keeps what it held.
void take_input(tolvan_sound* s, device_sound_record* r) {
    void* in_buffer = r->in_buffer.load(std::memory_order_acquire);
    if (!r->input_active.load(std::memory_order_acquire)) {
        if (in_buffer && !r->input_zeroed) {
            std::memset(in_buffer, 0, tmem_get_size(in_buffer));
            r->input_zeroed = 1;
        }
        s->in_buf = in_buffer;
        return;
    }
    s->in_buf = in_buffer;
    r->input_zeroed = 0;
    const uint32_t need = uint32_t(s->out_frames) * uint32_t(tolvan_sound_sample_bytes(s->in_type) * s->in_channels);
    plat_ring_span sp;
    if (!in_buffer || need > tmem_get_size(in_buffer) || !tring_buf_read_span(r->ring, need, &sp)) return;
    auto* dst = static_cast<uint8_t*>(in_buffer);
    std::memcpy(dst, sp.first, sp.first_len);
    std::memcpy(dst + sp.first_len, sp.second, sp.second_len);
    tring_buf_next(r->ring, need);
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
    int frames = configured;
    if (configured < 1)
        frames = DEVICE_SOUND_DEFAULT_BUFFER;
    else if (configured < DEVICE_SOUND_MIN_BUFFER)
        frames = DEVICE_SOUND_MIN_BUFFER;
    else if (configured > DEVICE_SOUND_MAX_BUFFER)
        frames = DEVICE_SOUND_MAX_BUFFER;
    if (frames != configured) tlog_printf("SOUND: WARNING. Buffer size %d is not usable. Using %d.\n", configured, frames);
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

int device_sound_init(tolvan_sound* s) {
    if (!s) return 1;
    device_sound_record* r = new_tracked<device_sound_record>("device_sound_init");
    if (!r) return 1;
    s->device = r;
    device_sound_check_rate(s);
    r->frame_bytes = tolvan_sound_sample_bytes(s->out_type) * s->out_channels;
    r->buffer_frames =
        device_sound_buffer_frames(tconfig_get_int_value("buffer", DEVICE_SOUND_DEFAULT_BUFFER, nullptr));
    s->out_latency = s->in_latency = r->buffer_frames;
    r->render_buf = new_zeroed_block(size_t(r->buffer_frames) * size_t(r->frame_bytes), "device_sound_init");

    auto drivers = plat_audio_drivers();
    if (s->driver < 0 || size_t(s->driver) >= drivers.size()) s->driver = 0;
    uint64_t tried = 0;
    while (!drivers.empty()) {
        int err = device_sound_open(s, 0);
        if (err == 0) return 0;
        tlog_printf("Can't open sound stream (driver: %s; error: %d)\n", drivers[size_t(s->driver)].name, err);
        tried |= uint64_t(1) << s->driver;
        int next = -1;
        for (size_t i = 0; i < drivers.size() && i < 64 && next < 0; i++)
            if (!(tried & (uint64_t(1) << i))) next = int(i);
        if (next < 0) break;
        s->driver = next;
        tlog_printf("Switching to %s...\n", drivers[size_t(next)].name);
    }
    s->driver = int(drivers.size());
    free_record(s);
    return 1;
}

int device_sound_open(tolvan_sound* s, int input) {
    device_sound_record* r = s ? s->device : nullptr;
    const plat_driver* drv = s ? driver_of(s) : nullptr;
    if (!r || !drv) return DEVICE_SOUND_NO_DEVICES;
    if (!r->mm && !(r->mm = new_tracked<mmsound_device>("tmem_znew"))) return DEVICE_SOUND_OPEN_FAILED;
    mmsound_device* mm = r->mm;
    mmsound_direction& d = input ? mm->in : mm->out;
    if (d.stream) return 0;
    if (!mm->out.stream && !mm->in.stream) mm->ops = plat_audio_driver_ops(*drv);
    const plat_audio_ops* ops = mm->ops;

    int configured = tconfig_get_int_value(input ? "audiodevice_in" : "audiodevice", -1, nullptr);
    d.ended.store(0, std::memory_order_relaxed);
    d.thread = nullptr;
    if (input) tring_buf_clear(r->ring);

    int count = ops->count(input);
    if (count < 0) count = 1;  // cannot list: the default device alone
    if (count == 0) {
        tlog_printf("MMSOUND%s ERROR: No sound devices :(\n", suffix(input));
        return DEVICE_SOUND_NO_DEVICES;
    }
    tlog_printf("MMSOUND%s: Number of sound devices: %d\n", suffix(input), count);
    int compatible = -1;
    for (int i = 0; i < count && compatible < 0; i++) {
        plat_audio_caps caps{};
        if (ops->caps(input, i, &caps) == 0 && (caps.formats & PLAT_AUDIO_FORMAT_44S16)) compatible = i;
    }
    int dev = configured >= 0 && configured < count ? configured : compatible;
    if (dev < 0) {
        tlog_printf("MMSOUND%s ERROR: Can't find compatible sound device\n", suffix(input));
        return DEVICE_SOUND_NO_COMPATIBLE;
    }
    tlog_printf("MMSOUND%s: Dev: %d. Sound freq: %d\n", suffix(input), dev, s->rate);
    plat_audio_caps used{};
    ops->caps(input, dev, &used);
    tlog_printf("Sound %s: driver %s (%s); device %d: %s\n", input ? "input" : "output", drv->name,
                drv->display_name, dev, used.name);

    int channels = input ? s->in_channels : s->out_channels;
    plat_audio_format format{s->rate, channels, r->buffer_frames};
    int err = ops->open(input, dev, &format, &d.stream);
    if (err) {
        d.stream = nullptr;
        log_open_error(input, err, ops);
        return DEVICE_SOUND_OPEN_FAILED;
    }
    d.thread = plat_thread_start(input ? device_sound_input_thread : device_sound_output_thread, s,
                                 input ? INPUT_STACK : OUTPUT_STACK, PLAT_PRIORITY_TIME_CRITICAL);
    if (!d.thread) {
        log_open_error(input, PLAT_AUDIO_NOMEM, ops);
        close_direction(mm, input, true);
        return DEVICE_SOUND_OPEN_FAILED;
    }
    // The sound thread asked for the real-time class; where the system
    // refuses it, the sound runs at normal priority and may break up under
    // load: say so once.
    if (plat_thread_priority_refused())
        tlog_printf("MMSOUND: real-time priority refused; the sound thread runs at normal priority\n");
    tlog_printf("MMSOUND%s: waveout device opened\n", suffix(input));

    d.bytes = uint32_t(r->buffer_frames) * uint32_t(channels) * 2u;
    for (int h = 0; h < PLAT_AUDIO_BUFFERS; h++) {
        d.data[h] = static_cast<uint8_t*>(std::calloc(1, d.bytes));
        err = d.data[h] ? ops->prepare(d.stream, h, d.data[h], d.bytes) : int(PLAT_AUDIO_NOMEM);
        if (err) {
            if (input)
                tlog_printf("MMSOUND INPUT ERROR: Can't prepare %d header (%d)\n", h, err);
            else
                tlog_printf("MMSOUND ERROR: Can't prepare %d waveout header (%d)\n", h, err);
            close_direction(mm, input, true);
            return input ? DEVICE_SOUND_IN_PREPARE_FAILED : DEVICE_SOUND_OUT_PREPARE_FAILED;
        }
        if (!input) {
            device_sound_fill_buffer(s, h);
        } else if ((err = ops->queue(d.stream, h)) != 0) {
            tlog_printf("MMSOUND INPUT ERROR: Can't add %d buffer (%d)\n", h, err);
            close_direction(mm, input, true);
            return DEVICE_SOUND_IN_QUEUE_FAILED;
        }
    }
    // The first buffers were filled and queued on this thread.
    device_sound_report_errors(s);
    if ((err = ops->start(d.stream)) != 0) {
        log_open_error(input, err, ops);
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
    while (size < buffer_frames * 8) size <<= 1;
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
    uint64_t ahead = uint64_t(r->buffer_frames) * ttime_ticks_per_second() / uint64_t(s->rate);
    s->out_time = ttime_ticks() + uint32_t(ahead);
    s->out_frames = int(d.bytes / (uint32_t(s->out_channels) * 2u));
    take_input(s, r);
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

void device_sound_output_thread(void* arg) {
    auto* s = static_cast<tolvan_sound*>(arg);
    mmsound_device* mm = s->device->mm;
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

void device_sound_report_errors(tolvan_sound* s) {
    device_sound_record* r = s ? s->device : nullptr;
    if (!r || trealtime_is_marked()) return;
    if (uint32_t n = r->out_queue_errors.exchange(0, std::memory_order_acquire)) {
        tlog_printf("ERROR in waveOutWrite: %d\n", r->out_queue_code.load(std::memory_order_relaxed));
        if (n > 1) tlog_printf("MMSOUND: %u output buffers could not be queued\n", n);
    }
    if (uint32_t n = r->in_queue_errors.exchange(0, std::memory_order_acquire)) {
        tlog_printf("MMSOUND INPUT ERROR: Can't add buffer (%d)\n", r->in_queue_code.load(std::memory_order_relaxed));
        if (n > 1) tlog_printf("MMSOUND INPUT: %u input buffers could not be queued\n", n);
    }
    if (uint32_t dropped = r->ring_dropped.exchange(0))
        tlog_printf("MMSOUND INPUT: %u frames dropped (input not taken in time)\n", dropped);
    if (r->denormal_failed.exchange(0))
        tlog_printf(denormal_numbers_get() ? "Can't enable denormal numbers.\n" : "Can't disable denormal numbers.\n");
}

int device_sound_get_devices(const char* driver, char*** ids, char*** names, uint8_t input) {
    if (!driver) return 0;
    const plat_audio_ops* ops = nullptr;
    for (const plat_driver& d : plat_audio_drivers())
        if (std::strcmp(driver, d.name) == 0 || std::strcmp(driver, d.display_name) == 0) ops = plat_audio_driver_ops(d);
    if (!ops) return 0;
    if (ids) *ids = nullptr;
    if (names) *names = nullptr;
    int count = ops->count(input);
    if (count < 0) count = 0;
    for (int i = 0; i < count; i++) {
        plat_audio_caps caps{};
        if (ops->caps(input, i, &caps) != 0) caps.name[0] = 0;
        char text[256 + 16];
        std::snprintf(text, sizeof text, "%d", i);
        // Out of memory: report only the entries that were stored.
        if (ids && tmem_array_set_ptr(reinterpret_cast<void***>(ids), text, 1, uint32_t(i)) != 0) return i;
        std::snprintf(text, sizeof text, "%s (%d)", caps.name, i);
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

// Sampler recording: the render copies the module's inputs into a ring; a
// worker thread drains the ring into a temporary file and, when recording
// stops, turns the file into a 16-bit sample.
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/controls/dialog.h"
#include "engine/wm/wm_event.h"
#include "synth/modules/common/tembra_app_services.h"
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra_text.h"

namespace {

enum : int { ST_NOTHING_TO_RECORD = 382, ST_CONTINUE_CANCEL = 383 };
enum : int32_t { CMD_RUN = 0, CMD_KEEP = 1, CMD_DISCARD = 2, CMD_EXIT = 3 };
constexpr uint32_t k_ring_mask = SAMPLER_REC_RING_FRAMES - 1;

template <class T>
T load(T& v) {
    return tembra_shared(v).load(std::memory_order_acquire);
}
template <class T>
void store(T& v, T x) {
    tembra_shared(v).store(x, std::memory_order_release);
}

int rec_channels(const sampler_rec_state& r) { return std::clamp(load(r.format) & SAMPLER_REC_CHANNELS, 1, 2); }

void file_name(char* buf, size_t size, int slot) { std::snprintf(buf, size, "3:/sampler_%d_recording", slot); }

// The sample selected in the window's sample editor; without one a
// recording becomes a new instrument.
int editor_slot(const sampler_data* d) {
    void* ed = tembra_shared(const_cast<void*&>(d->rec.editor)).load(std::memory_order_acquire);
    if (!ed || !tembra_app.sample_editor_slot) return -1;
    return tembra_app.sample_editor_slot(static_cast<window*>(ed));
}

// With a user interface the window is told that the thread started or
// ended (EV_UPDATE_REQUEST x 1, y the module, to the main window).
void request_update(const sampler_data* d, int slot) {
    auto* wm = static_cast<window_manager*>(d->rec.wm);
    auto* main_win = static_cast<window*>(d->rec.main_win);
    if (wm && main_win) send_event_full(main_win, EV_UPDATE_REQUEST, 0, 1, slot, 0, 0, 0, wm);
}

std::atomic<bool> g_write_error_told{false};

// The recorded file into a new 16-bit sample: 4.12 values x 8, saturating.
void convert(const char* name, sampler_data* d, int slot, tembra_net* net) {
    const int64_t size = tfs_get_file_size(name);
    const int ch = rec_channels(d->rec);
    if (size <= 0 || size > 0x7FFFFFF0) return;
    int rate = net->rate;
    if (load(d->rec.format) & SAMPLER_REC_HALF_RATE) rate /= 2;
    const uint32_t bytes = uint32_t(size) / uint32_t(2 * ch) * uint32_t(2 * ch);
    uint8_t* data = sampler_new_sample(name, slot, bytes, 16, ch, rate, &d->inst, net, editor_slot(d));
    const int fd = data ? tfs_open(nullptr, name, "rb") : 0;
    if (!fd) {
        tlog_printf("REC THREAD: can't create a new sample\nNot enough memory or file IO error\n");
        return;
    }
    const size_t got = tfs_read(data, 1, bytes, fd);
    tfs_close(fd);
    for (size_t i = 0; i + 1 < got; i += 2) {
        const int32_t s = int16_t(tbytes_get_le16(data + i));
        tbytes_put_le16(data + i, uint32_t(uint16_t(s >= 4096 ? 32767 : std::max(s * 8, -32768))));
    }
    sampler_changed(slot, net);
}

// The recording failed: it ends and the window can say why.  The worker
// stays for the next one.
void record_failed(sampler_data* d, int code) {
    store(d->rec.error, code);
    store(d->rec.on, uint8_t(0));
    store(d->rec.running, 0);
}

void wake_worker(sampler_rec_state& r) {
    tembra_shared(r.wake).fetch_add(1, std::memory_order_release);
    tembra_shared(r.wake).notify_all();
}

bool apply(sampler_data* d, tembra_net* net, int slot, int flags, int state);

// Applies what the render asked for.  The worker never waits for a lock:
// while a window or the render holds one, the request stays for the next
// round (false; true when nothing is left to do).
bool take_request(sampler_data* d) {
    sampler_rec_state& r = d->rec;
    const int32_t req = load(r.request);
    if (req == 0) return true;
    if (!apply(d, r.net, r.module, SAMPLER_REC_TRY, req - 1)) return false;
    // A newer request that came in meanwhile stays for the next round.
    int32_t seen = req;
    tembra_shared(r.request).compare_exchange_strong(seen, 0);
    return load(r.request) == 0;
}

// One recording, from the file's opening to the new sample.
void record(sampler_data* d) {
    tembra_net* net = d->rec.net;
    const int slot = d->rec.module;
    char name[64];
    file_name(name, sizeof name, slot);
    request_update(d, slot);
    const int fd = tfs_open(nullptr, name, "wb");
    if (!fd) {
        tlog_printf("REC THREAD: can't open file %s for writing\n", name);
        record_failed(d, 1);
        request_update(d, slot);
        return;
    }
    int32_t read_pos = 0;
    int32_t cmd = CMD_RUN;
    for (;;) {
        take_request(d);
        cmd = load(d->rec.command);
        const int wrote = sampler_rec_write_ring(d, d->rec.ring, fd, &read_pos);
        if (cmd != CMD_RUN) break;
        if (!wrote) ttime_sleep(10);
    }
    tfs_close(fd);
    if (cmd == CMD_KEEP && tfs_get_file_size(name) > 0) {
        tmutex* mm = tembra_get_module_mutex(slot, net);
        if (tmutex_lock(mm) != 0) {
            tfs_remove_file(name);
            record_failed(d, 2);
            request_update(d, slot);
            return;
        }
        convert(name, d, slot, net);
        tmutex_unlock(mm);
    }
    tfs_remove_file(name);
    store(d->rec.running, 0);
    request_update(d, slot);
}

// The worker: applies the render's requests, records while asked to, and
// otherwise sleeps until it is woken.
int rec_thread(void* user) {
    auto* d = static_cast<sampler_data*>(user);
    sampler_rec_state& r = d->rec;
    for (;;) {
        const uint32_t seen = tembra_shared(r.wake).load(std::memory_order_acquire);
        const bool settled = take_request(d);
        if (load(r.command) == CMD_EXIT) return 0;
        if (load(r.running)) {
            record(d);
            continue;
        }
        if (settled)
            tembra_shared(r.wake).wait(seen, std::memory_order_acquire);
        else
            ttime_sleep(10);  // a lock was busy: try the request again soon
    }
}

// Starts the worker; false when no thread could be had.
bool start_worker(sampler_data* d) {
    sampler_rec_state& r = d->rec;
    if (!tthread_is_unused(&r.thread)) return true;
    store(r.command, int32_t(CMD_KEEP));
    return tthread_create(&r.thread, nullptr, rec_thread, d, 0) == 0;
}

// Sets the worker recording; false when there is no worker.
bool start_thread(sampler_data* d) {
    sampler_rec_state& r = d->rec;
    if (!start_worker(d)) return false;
    store(r.command, int32_t(CMD_RUN));
    store(r.running, 1);
    store(r.error, 0);
    wake_worker(r);
    return true;
}

// Before recording from the window with no input linked to an existing
// module: the user may go on or cancel (false).
bool ask_nothing_connected(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    auto* wm = m && m->own_window ? static_cast<window*>(m->own_window)->wm : nullptr;
    if (!wm) return true;
    for (uint32_t i = 0; i < m->in_link_count; i++)
        if (m->in_links[i] >= 0 && tembra_get_module(m->in_links[i], net)) return true;
    const char* text = tembra_text(ST_NOTHING_TO_RECORD);
    const char* buttons = tembra_text(ST_CONTINUE_CANCEL);
    return dialog_run(nullptr, text ? text : "", buttons ? buttons : "", wm) == 0;
}

// One change of state, under the recording mutex and then the module mutex
// (in that order on every thread).  With SAMPLER_REC_TRY neither lock is
// waited for: false when one was busy and nothing was done.
bool apply(sampler_data* d, tembra_net* net, int slot, int flags, int state) {
    sampler_rec_state& r = d->rec;
    if (!r.mutex_ready) return true;
    const bool try_only = flags & SAMPLER_REC_TRY;
    if ((flags & SAMPLER_REC_ASK) && state == 2 && !load(r.on)) {
        if (!ask_nothing_connected(slot, net)) return true;
        // The question ran the event loop: the module may be gone.
        if (sampler_get_data(slot, net) != d) return true;
    }
    if (try_only ? tmutex_trylock(&r.mutex) != 0 : tmutex_lock(&r.mutex) != 0) return false;
    // A window's change overrides what the render asked for before it.
    if (!try_only) store(r.request, 0);
    tmutex* mm = tembra_get_module_mutex(slot, net);
    auto lock_module = [&] {
        if (flags & SAMPLER_REC_LOCKED) return true;
        return try_only ? tmutex_trylock(mm) == 0 : tmutex_lock(mm) == 0;
    };
    auto unlock_module = [&] {
        if (!(flags & SAMPLER_REC_LOCKED)) tmutex_unlock(mm);
    };
    bool done = true;
    bool wait_for_worker = false;
    const bool running = load(r.running) != 0;
    const bool sync = flags & SAMPLER_REC_SYNC;
    if (state == 1) {
        store(r.paused, uint8_t(1));
    } else if (state == 2) {
        store(r.paused, uint8_t(0));
        if (!running || sync) {
            if (lock_module()) {
                const bool mono = sampler_option(slot, net, SAMPLER_OPT_REC_MONO) != 0;
                const uint32_t want = uint32_t(SAMPLER_REC_RING_FRAMES) * 2 * (mono ? 1 : 2);
                // The ring is made for stereo with the module; this only
                // mends a ring that could not be had then.  A running
                // worker may be reading it: it is not moved then.
                if (!running && (!r.ring || tmem_get_size(r.ring) < want))
                    if (void* ring = tmem_resize(r.ring, want)) r.ring = static_cast<int16_t*>(ring);
                uint32_t set = 0;
                if (sampler_option(slot, net, SAMPLER_OPT_REC_ON_PLAY)) set |= TEMBRA_GETS_PLAY;
                if (sampler_option(slot, net, SAMPLER_OPT_REC_STOP_ON_STOP)) set |= TEMBRA_GETS_STOP;
                tembra_set_module_flags(slot, set, 0, net);
                uint8_t f = uint8_t(load(r.format) & ~(SAMPLER_REC_ARMED | SAMPLER_REC_CHANNELS |
                                                       SAMPLER_REC_HALF_RATE | SAMPLER_REC_16BIT));
                f |= mono ? 1 : 2;
                if (sampler_option(slot, net, SAMPLER_OPT_REC_HALF_RATE)) f |= SAMPLER_REC_HALF_RATE;
                if (sampler_option(slot, net, SAMPLER_OPT_REC_16BIT)) f |= SAMPLER_REC_16BIT;
                const bool ring_ok = r.ring && tmem_get_size(r.ring) >= want;
                store(r.format, f);
                store(r.frames, 0);
                store(r.write_pos, 0);
                r.half_phase = 0;
                store(r.on, uint8_t(ring_ok));
                unlock_module();
                if (ring_ok && !start_thread(d)) {
                    store(r.on, uint8_t(0));
                    store(r.error, 3);
                }
            } else {
                done = false;
            }
        } else if (load(r.command) == CMD_RUN) {
            // Still recording: a stop the render asked for (which ended the
            // capture at once) was overtaken by this start.
            store(r.on, uint8_t(r.ring != nullptr));
        } else if (try_only) {
            done = false;  // the last recording is still being finished: start after it
        }
    } else {
        store(r.paused, uint8_t(0));
        if (running || sync) {
            if (lock_module()) {
                tembra_set_module_flags(slot, 0, TEMBRA_GETS_PLAY | TEMBRA_GETS_STOP, net);
                store(r.on, uint8_t(0));
                tembra_shared(r.format).fetch_and(uint8_t(~SAMPLER_REC_ARMED), std::memory_order_relaxed);
                unlock_module();
                store(r.command, int32_t((flags & SAMPLER_REC_DISCARD) ? CMD_DISCARD : CMD_KEEP));
                wake_worker(r);
                wait_for_worker = sync && !tthread_is_unused(&r.thread);
            } else {
                done = false;
            }
        }
    }
    tmutex_unlock(&r.mutex);
    // The worker finishes the recording (it may need the recording mutex
    // for a request of the render meanwhile): waited for outside the lock.
    // A recording started again meanwhile is not waited for.
    if (wait_for_worker)
        while (load(r.running) && load(r.command) != CMD_RUN) ttime_sleep(1);
    return done;
}

}  // namespace

int sampler_rec(tembra_net* net, int slot, int flags, int state) {
    if (sampler_data* d = sampler_get_data(slot, net)) apply(d, net, slot, flags & ~SAMPLER_REC_TRY, state);
    return 0;
}

void sampler_rec_request(sampler_data* d, int state) {
    state = std::clamp(state, 0, 2);
    // Capture stops (or pauses) with this block; the rest is the worker's.
    if (state == 0) store(d->rec.on, uint8_t(0));
    if (state == 1) store(d->rec.paused, uint8_t(1));
    store(d->rec.request, int32_t(state + 1));
    wake_worker(d->rec);
}

bool sampler_rec_init(sampler_data* d) {
    sampler_rec_state& r = d->rec;
    r.ring = static_cast<int16_t*>(tmem_new(uint32_t(SAMPLER_REC_RING_FRAMES) * 2 * 2, "sampler recording"));
    r.request = 0;
    r.wake = 0;
    const bool worker = r.mutex_ready && start_worker(d);
    if (!r.ring || !worker) tlog_printf("Sampler %d: no recording (not enough memory or no thread)\n", r.module);
    return r.ring && worker;
}

void sampler_rec_capture(int slot, sampler_data* d, tembra_net* net) {
    sampler_rec_state& r = d->rec;
    if (!load(r.on) || load(r.paused) == 1 || !r.ring) return;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m->in[0] || !m->in[1]) return;
    const int O = m->span_pos, F = m->span_len;
    const uint8_t format = load(r.format);
    const int ch = std::clamp(format & SAMPLER_REC_CHANNELS, 1, 2);
    const int32_t threshold = std::clamp(d->ctl[SAMPLER_CTL_REC_THRESHOLD], 0, 10000);
    int start = 0;
    if (load(r.frames) == 0) {
        if (sampler_option(slot, net, SAMPLER_OPT_REC_ON_PLAY)) {
            if (!(format & SAMPLER_REC_ARMED)) return;
        } else {
            if (threshold != 0 && tembra_fx_input_silent(m, 2)) return;
            const int32_t t = threshold ? std::max(threshold * 4096 / 10000, 1) : 0;
            while (start < F) {
                bool loud = false;
                for (int c = 0; c < ch; c++) loud = loud || std::abs(int32_t(m->in[c][O + start])) >= t;
                if (loud) break;
                start++;
            }
            if (start >= F) return;
        }
    }
    const bool half = format & SAMPLER_REC_HALF_RATE;
    uint32_t pos = uint32_t(load(r.write_pos)) & k_ring_mask;
    int32_t taken = 0;
    for (int k = start; k < F; k++) {
        if (half) {
            r.half_phase ^= 1;
            if (!r.half_phase) continue;
        }
        for (int c = 0; c < ch; c++) r.ring[size_t(ch) * pos + size_t(c)] = m->in[c][O + k];
        pos = (pos + 1) & k_ring_mask;
        taken++;
    }
    store(r.write_pos, int32_t(pos));
    tembra_shared(r.frames).fetch_add(taken, std::memory_order_relaxed);
}

int sampler_rec_write_ring(sampler_data* d, const int16_t* ring, int fd, int32_t* read_pos) {
    if (!ring || !fd || !d) return 0;
    const uint32_t w = uint32_t(load(d->rec.write_pos)) & k_ring_mask;
    const uint32_t r = uint32_t(*read_pos) & k_ring_mask;
    if (w == r) return 0;
    const uint32_t end = w > r ? w : SAMPLER_REC_RING_FRAMES;
    const int ch = rec_channels(d->rec);
    uint8_t buf[4096];
    const size_t values = size_t(end - r) * size_t(ch);
    for (size_t i = 0; i < values;) {
        const size_t n = std::min(values - i, sizeof buf / 2);
        for (size_t k = 0; k < n; k++) tbytes_put_le16(buf + 2 * k, uint16_t(ring[size_t(r) * size_t(ch) + i + k]));
        if (tfs_write(buf, 1, n * 2, fd) != n * 2) {
            if (!g_write_error_told.exchange(true)) tlog_printf("Sample recording error: can't write to file\n");
            return 0;
        }
        i += n;
    }
    *read_pos = int32_t(end & k_ring_mask);
    return 1;
}

void sampler_rec_close(int slot, sampler_data* d, tembra_net* net) {
    sampler_rec_state& r = d->rec;
    if (!tthread_is_unused(&r.thread)) {
        if (load(r.running)) apply(d, net, slot, SAMPLER_REC_DISCARD | SAMPLER_REC_SYNC | SAMPLER_REC_LOCKED, 0);
        store(r.command, int32_t(CMD_EXIT));
        wake_worker(r);
        tthread_destroy(&r.thread, TTHREAD_INFINITE);
    }
    if (r.mutex_ready) tmutex_destroy(&r.mutex);
    r.mutex_ready = 0;
    tmem_free(r.ring);
    r.ring = nullptr;
}

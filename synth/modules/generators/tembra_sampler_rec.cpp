// Sampler recording: the render copies the module's inputs into a ring; a
// worker thread drains the ring into a temporary file and, when recording
// stops, turns the file into a 16-bit sample.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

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
enum : int32_t { CMD_RUN = 0, CMD_KEEP = 1, CMD_DISCARD = 2 };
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

// The recorded file made into a 16-bit sample (4.12 values x 8,
// saturating) on a stage of its own, for the sample editor's selected
// sample or a new instrument.  No lock: the file and the stage are the
// worker's.  Null when nothing could be made (logged).
sampler_stage* make_take(const char* name, sampler_data* d, tembra_net* net) {
    const int64_t size = tfs_get_file_size(name);
    const int ch = rec_channels(d->rec);
    if (size <= 0 || size > 0x7FFFFFF0) return nullptr;
    int rate = net->rate;
    if (load(d->rec.format) & SAMPLER_REC_HALF_RATE) rate /= 2;
    uint32_t bytes = uint32_t(size) / uint32_t(2 * ch) * uint32_t(2 * ch);
    auto* data = static_cast<uint8_t*>(bytes ? tmem_new(bytes, "sampler_rec") : nullptr);
    const int fd = data ? tfs_open(nullptr, name, "rb") : 0;
    const size_t got = fd ? tfs_read(data, 1, bytes, fd) : 0;
    if (fd) tfs_close(fd);
    // The file ends with its last whole frame.
    bytes = uint32_t(got) / uint32_t(2 * ch) * uint32_t(2 * ch);
    if (bytes && bytes < tmem_get_size(data))
        if (void* cut = tmem_resize(data, bytes)) data = static_cast<uint8_t*>(cut);
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const int32_t v = int16_t(tbytes_get_le16(data + i));
        tbytes_put_le16(data + i, uint32_t(uint16_t(v >= 4096 ? 32767 : std::max(v * 8, -32768))));
    }
    const int n = editor_slot(d);
    sampler_stage* s = bytes ? sampler_stage_new(n) : nullptr;
    if (!s || !sampler_put_sample(name, 0, data, 16, ch, rate, sampler_stage_state(s), sampler_stage_net(s), n)) {
        if (!s) tmem_free(data);
        sampler_stage_free(s);
        tlog_printf("REC THREAD: can't create a new sample\nNot enough memory or file IO error\n");
        return nullptr;
    }
    return s;
}

// The recording failed: it ends and the window can say why.  The worker
// stays for the next one.
void record_failed(sampler_data* d, int code) {
    store(d->rec.error, code);
    store(d->rec.on, uint8_t(0));
    store(d->rec.running, 0);
}

// The one worker of the process: it serves every Sampler joined to it,
// in rounds, and sleeps on the wake word when none has anything to do.
struct rec_worker {
    std::mutex life;             // start and end of the thread (never taken by the thread)
    std::mutex lock;             // the list and `stepping`
    std::condition_variable left;  // a step ended
    std::vector<sampler_data*> list;
    sampler_data* stepping = nullptr;  // the module the thread works on, outside the lock
    uint32_t generation = 0;     // bumped when the list changes
    bool exit = false;
    tthread thread{};
    std::atomic<bool> up{false};
};

// Never destroyed: a process may end, its static objects destroyed, with
// Samplers still joined and the thread still running, and the thread reads
// the worker to its end.
rec_worker& g_worker = *new rec_worker;
std::atomic<uint32_t> g_wake{0};

void wake_worker() {
    g_wake.fetch_add(1, std::memory_order_release);
    g_wake.notify_all();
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

// A recording's end: the file made into a sample (when kept) and removed.
// The sample is made first, with no lock; putting it in takes the sample
// data writers' lock and the module mutex, both tried: false while one is
// busy (the made sample waits for the next round).
bool finish(sampler_data* d) {
    sampler_rec_state& r = d->rec;
    char name[64];
    sampler_rec_file_name(d, name, sizeof name);
    // A discard asked for meanwhile (the module closing) wins.
    if (load(r.command) == CMD_KEEP && (r.take || tfs_get_file_size(name) > 0)) {
        tmutex* mm = tembra_get_module_mutex(r.module, r.net);
        if (!mm) {
            record_failed(d, 2);
        } else {
            if (!r.take) r.take = make_take(name, d, r.net);
            if (r.take) {
                if (sampler_edit_trylock(d) > 0) return false;
                if (tmutex_trylock(mm) != 0) {
                    sampler_edit_unlock(d);
                    return false;
                }
                sampler_stage_commit(r.take, r.module, &d->inst, r.net);
                tmutex_unlock(mm);
                sampler_edit_unlock(d);
            }
        }
    }
    // What the take replaced (or a take discarded) goes with the stage.
    sampler_stage_free(r.take);
    r.take = nullptr;
    tfs_remove_file(name);
    r.stage = 0;
    store(r.running, 0);
    request_update(d, r.module);
    return true;
}

// One step of one module: its request, then its recording (the file
// opened, the ring drained, the end made).  Returns 0 idle, 1 to be
// visited again soon, 2 at once (it wrote, more may wait).
int step(sampler_data* d) {
    sampler_rec_state& r = d->rec;
    int again = take_request(d) ? 0 : 1;
    if (r.stage == 0) {
        if (!load(r.running)) return again;
        char name[64];
        sampler_rec_file_name(d, name, sizeof name);
        request_update(d, r.module);
        r.fd = tfs_open(nullptr, name, "wb");
        if (!r.fd) {
            tlog_printf("REC THREAD: can't open file %s for writing\n", name);
            record_failed(d, 1);
            request_update(d, r.module);
            return again;
        }
        r.read_pos = 0;
        r.stage = 1;
    }
    if (r.stage == 1) {
        const int32_t cmd = load(r.command);
        const int wrote = sampler_rec_write_ring(d, r.ring, r.fd, &r.read_pos);
        if (cmd == CMD_RUN) return wrote ? 2 : 1;
        tfs_close(r.fd);
        r.fd = 0;
        r.stage = 2;
    }
    return finish(d) ? again : 1;
}

int rec_thread(void*) {
    rec_worker& w = g_worker;
    std::unique_lock<std::mutex> lk(w.lock);
    for (;;) {
        const uint32_t seen = g_wake.load(std::memory_order_acquire);
        if (w.exit) return 0;
        const uint32_t generation = w.generation;
        int again = 0;
        for (size_t i = 0; i < w.list.size(); i++) {
            sampler_data* d = w.list[i];
            w.stepping = d;
            lk.unlock();
            again = std::max(again, step(d));
            lk.lock();
            w.stepping = nullptr;
            w.left.notify_all();
        }
        if (w.exit) return 0;
        if (generation != w.generation || again == 2) continue;  // a module may have been passed over
        lk.unlock();
        if (again)
            ttime_sleep(10);  // recording, or a lock was busy: back soon
        else
            g_wake.wait(seen, std::memory_order_acquire);
        lk.lock();
    }
}

// Starts the worker when it does not run; the caller holds `life`.
bool start_worker_locked() {
    rec_worker& w = g_worker;
    if (!tthread_is_unused(&w.thread)) return true;
    {
        std::lock_guard<std::mutex> lk(w.lock);
        w.exit = false;
    }
    if (tthread_create(&w.thread, nullptr, rec_thread, nullptr, 0) != 0) return false;
    w.up.store(true, std::memory_order_release);
    return true;
}

// Starts the worker when it does not run (never on the sound thread: from
// the window's record path or the worker's own).  False when no thread
// could be had.
bool start_worker() {
    rec_worker& w = g_worker;
    if (w.up.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> life(w.life);
    return start_worker_locked();
}

// Puts the module on the worker's list, starting the worker with the
// first (at the module's set-up).
bool join_worker(sampler_data* d) {
    rec_worker& w = g_worker;
    std::lock_guard<std::mutex> life(w.life);
    {
        std::lock_guard<std::mutex> lk(w.lock);
        w.list.push_back(d);
        w.generation++;
    }
    return start_worker_locked();
}

// Takes the module off the worker's list, once the worker is not working
// on it; the last one stops the thread.
void leave_worker(sampler_data* d) {
    rec_worker& w = g_worker;
    std::lock_guard<std::mutex> life(w.life);
    bool last = false;
    {
        std::unique_lock<std::mutex> lk(w.lock);
        w.list.erase(std::remove(w.list.begin(), w.list.end(), d), w.list.end());
        w.generation++;
        w.left.wait(lk, [&] { return w.stepping != d; });
        last = w.list.empty() && !tthread_is_unused(&w.thread);
        if (last) w.exit = true;
    }
    if (!last) return;
    wake_worker();
    w.up.store(false, std::memory_order_release);
    tthread_destroy(&w.thread, TTHREAD_INFINITE);
}

// Sets the worker recording; false when there is no worker.
bool start_thread(sampler_data* d) {
    sampler_rec_state& r = d->rec;
    if (!start_worker()) return false;
    store(r.command, int32_t(CMD_RUN));
    store(r.running, 1);
    store(r.error, 0);
    wake_worker();
    return true;
}

// Before recording from the window with no input linked to an existing
// module: the user may go on or cancel (false).
bool ask_nothing_connected(int slot, tembra_net* net) {
    // Asked only from the module's window, made on the application's window manager.
    tembra_module* m = tembra_get_module(slot, net);
    window_manager* wm = m ? tembra_gui_wm(net) : nullptr;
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
                // The ring is made by the first recording (here, off the
                // sound thread, under the module mutex the render takes)
                // and grows for a stereo one.  A running worker may be
                // reading it: it is not moved then.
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
                wake_worker();
                wait_for_worker = sync;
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
    wake_worker();
}

void sampler_rec_file_name(const sampler_data* d, char* buf, size_t size) {
    std::snprintf(buf, size, "3:/sampler_%d_%u_recording", int(d->rec.module), unsigned(d->rec.file_id));
}

bool sampler_rec_init(sampler_data* d) {
    static std::atomic<uint32_t> files{0};
    sampler_rec_state& r = d->rec;
    r.file_id = files.fetch_add(1, std::memory_order_relaxed);
    r.request = 0;
    r.command = CMD_KEEP;
    const bool worker = r.mutex_ready && join_worker(d);
    if (!worker) tlog_printf("Sampler %d: no recording (no thread)\n", r.module);
    return worker;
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
    // A module with its recording mutex joined the worker at set-up.
    if (r.mutex_ready) {
        if (load(r.running)) apply(d, net, slot, SAMPLER_REC_DISCARD | SAMPLER_REC_SYNC | SAMPLER_REC_LOCKED, 0);
        leave_worker(d);
    }
    sampler_stage_free(r.take);
    r.take = nullptr;
    // A recording the render restarted meanwhile ends with the module.
    if (r.stage != 0) {
        if (r.fd) tfs_close(r.fd);
        char name[64];
        sampler_rec_file_name(d, name, sizeof name);
        tfs_remove_file(name);
        r.fd = 0;
        r.stage = 0;
        store(r.running, 0);
    }
    if (r.mutex_ready) tmutex_destroy(&r.mutex);
    r.mutex_ready = 0;
    tmem_free(r.ring);
    r.ring = nullptr;
}

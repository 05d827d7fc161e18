// The sound object: init and deinit, the stream slots, the stream mixer,
// audio-input users and the project engine's sound-control callback.
#include "engine/sound/tsound.h"

#include <algorithm>
#include <cstring>

#include "engine/runtime/tconfig.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/sound/tsound_device.h"
#include "platform/audio.h"

namespace {

// Mixes up to sixteen callback slots into one output block and manages the object around that
// mixer. Init clears the record, allocates the scratch buffer and marks the object ready before it
// opens the device; deinit closes the device before it frees what the mixer uses. Slots are opened
// stopped, then played, and a block walks them in index order: the first writer goes straight to
// the output, later ones are added through the scratch buffer. The global mutex orders lifetime
// and device changes, the mixer mutex guards the slots, and atomics carry counts between the
// output thread and the frame hook.
tmutex g_sound_mutex{};
std::atomic<int> g_sound_mutex_ready{0};

// Holds the global mutex for a scope. It goes through the accessor, which sets the mutex up on
// first use.
struct global_lock {
    global_lock() { tmutex_lock(tolvan_sound_global_mutex()); }
    ~global_lock() { tmutex_unlock(tolvan_sound_global_mutex()); }
    global_lock(const global_lock&) = delete;
    global_lock& operator=(const global_lock&) = delete;
};

// The acquire load pairs with the release store in init, so a thread that sees the flag also sees
// the record filled in before it.
bool ready(const tolvan_sound* s) { return s && s->initialized.load(std::memory_order_acquire); }

// Null for an object that is not ready or an index outside 0..15; the slot operations turn that
// into a quiet no-op.
tolvan_sound_slot* slot_of(tolvan_sound* s, int slot) {
    if (!ready(s) || slot < 0 || slot >= TOLVAN_SOUND_SLOTS) return nullptr;
    return &s->slots[slot];
}

// The mixer lock of the slot operations, unless the host serialises them.
struct slot_lock {
    tolvan_sound* s;
    // A null s means that no lock was taken, and the destructor tests the same pointer, so lock
    // and unlock stay paired even if the flags change in between.
    explicit slot_lock(tolvan_sound* sound) : s(sound->flags & TOLVAN_SOUND_NO_LOCK ? nullptr : sound) {
        if (s) tmutex_lock(&s->mixer_mutex);
    }
    ~slot_lock() {
        if (s) tmutex_unlock(&s->mixer_mutex);
    }
    slot_lock(const slot_lock&) = delete;
    slot_lock& operator=(const slot_lock&) = delete;
};

// The result is the highest used index plus one, not a count: callbacks in slots 0 and 5 give 6.
// The mixer uses it as its loop bound and still skips the holes.
void recompute_active_slots(tolvan_sound* s) {
    int n = 0;
    for (int i = 0; i < TOLVAN_SOUND_SLOTS; i++)
        if (s->slots[i].callback) n = i + 1;
    s->active_slots.store(n, std::memory_order_relaxed);
}

// Back to a cleared record, keeping what the application owns.
void clear_record(tolvan_sound* s) {
    s->host = nullptr;
    s->device_started = 0;
    s->flags = s->rate = s->driver = 0;
    s->device = nullptr;
    for (auto& sl : s->slots) {
        sl.callback = nullptr;
        sl.user_data = nullptr;
        sl.in = nullptr;
        sl.out = nullptr;
        sl.frames = sl.offset = 0;
        sl.time = 0;
        // A cleared slot counts as stopped, so a callback placed in it later stays unheard until
        // it is played.
        sl.stopped.store(1);
        sl.start_pending.store(0);
    }
    s->active_slots.store(0);
    s->mix_buf = nullptr;
    s->mix_buf_frames = 0;
    s->sync_start.store(0);
    s->in_type = s->in_channels = 0;
    s->in_buf = nullptr;
    s->in_users.store(0);
    s->in_requests.store(0);
    s->in_requests_applied = 0;
    s->out_type = s->out_channels = s->out_latency = s->in_latency = 0;
    s->out_buf = nullptr;
    s->out_frames = 0;
    s->out_time = 0;
    s->capture_fd = s->capture_flags = 0;
    s->capture_bytes = 0;
    s->capture_limit.store(0);
    s->capture_full.store(0);
    s->capture_ring = nullptr;
    s->capture_dropped.store(0);
    tthread_clear(&s->capture_thread);
    s->capture_stop.store(0);
    s->mixer_mutex = tmutex{};
    s->busy_blocks.store(0);
    s->busy_reported = 0;
    // -1 because 0 is a valid driver index.
    s->lost_driver = -1;
    s->lost_driver_name = nullptr;
    s->lost_at_start = 0;
    s->lost_why[0] = 0;
    s->retry_ms = 3000;
    s->retry_at = 0;
    s->device_news = 0;
    s->late_open = nullptr;
    s->auto_floor = 0;
    s->auto_latency = 0;
    s->rest_frames.store(0);
    s->rest_ms = 3000;
    s->blocks_begun.store(0);
    s->wake_block.store(0);
    s->wakes.store(0);
    s->wakes_resolved = 0;
    s->sound_after_wake.store(0);
    s->sounded_wake.store(0);
    s->sounded_reported = 0;
    s->trace_keys = false;
}

// Returns the index of the configured driver, or 0, the first in the table, when no name matches.
// The index may lie outside an empty table, so users of it check the range.
int driver_from_config() {
    const char* name = tconfig_get_str_value("audiodriver", "", nullptr);
    auto drivers = plat_audio_drivers();
    for (size_t i = 0; name && i < drivers.size(); i++)
        if (std::strcmp(name, drivers[i].name) == 0) return int(i);
    return 0;
}

void wm_silent(tolvan_sound* s, bool sound, int frames) {
    tolvan_sound_host* wm = s->host;
    // Only the object registered with the host keeps its count; a second object given the same
    // host leaves it alone.
    if (!wm || wm->sound != s) return;
    if (sound)
        wm->silent_frames.store(0, std::memory_order_relaxed);
    else
        wm->silent_frames.fetch_add(uint32_t(frames), std::memory_order_relaxed);
}

// Converts a frame offset to ticks after the block's start: 22050 frames at a rate of 44100 add
// half of ttime_ticks_per_second(). The product is taken in 64 bits before the division, and a
// rate of 0 divides by 1 instead.
uint32_t ticks_at(const tolvan_sound* s, int offset) {
    uint64_t t = uint64_t(uint32_t(offset)) * ttime_ticks_per_second() / uint64_t(s->rate > 0 ? s->rate : 1);
    return s->out_time + uint32_t(t);
}

// Adds n frames of mix_buf to the output at frame o.
void add_mix(tolvan_sound* s, int o, int n) {
    size_t count = size_t(n) * size_t(s->out_channels);
    size_t first = size_t(o) * size_t(s->out_channels);
    if (s->out_type == TOLVAN_SOUND_INT16) {
        int16_t* d = static_cast<int16_t*>(s->out_buf) + first;
        const int16_t* m = static_cast<const int16_t*>(s->mix_buf);
        for (size_t i = 0; i < count; i++) {
            // The sum is formed in int, where two 16-bit samples cannot overflow, then clamped:
            // 30000 + 10000 = 40000 is stored as 32767.
            int v = int(d[i]) + int(m[i]);
            d[i] = int16_t(std::min(std::max(v, -32768), 32767));
        }
    } else if (s->out_type == TOLVAN_SOUND_FLOAT) {
        float* d = static_cast<float*>(s->out_buf) + first;
        const float* m = static_cast<const float*>(s->mix_buf);
        // Float sums are left unclamped, so they may pass full scale.
        for (size_t i = 0; i < count; i++) d[i] += m[i];
    }
}

// What the passes over one block share. The done bits keep a slot from rendering twice, and
// written tells whether the output buffer holds valid samples to add to.
struct block_state {
    const uint8_t* in;  // the block's input, null when input is not in use
    int in_frame_bytes;
    bool silent = true;
    bool written = false;
    bool busy = false;  // a slot did not rest (TOLVAN_SOUND_RESTING)
    uint32_t done = 0;  // bit per slot
};

// Renders one slot through mix_buf from frame o to the end of the block.
void render_through_mix(tolvan_sound* s, int index, int o, block_state& b) {
    tolvan_sound_slot& sl = s->slots[index];
    while (o < s->out_frames) {
        int n = s->out_frames - o;
        if (n > s->mix_buf_frames) n = s->mix_buf_frames;
        sl.in = b.in ? b.in + size_t(o) * size_t(b.in_frame_bytes) : nullptr;
        sl.out = s->mix_buf;
        sl.frames = n;
        sl.offset = o;
        sl.time = ticks_at(s, o);
        int r = sl.callback(s, index);
        if (r == 1) b.silent = false;
        if (r != TOLVAN_SOUND_RESTING) b.busy = true;
        // A return of 0 means the callback left the scratch buffer alone, so it still holds older
        // samples that must not be added.
        if (r != 0) add_mix(s, o, n);
        o += n;
    }
    b.written = true;
    b.done |= 1u << index;
}

// One walk over the playing slots that are not done yet. The mixer runs it a second time when a
// synchronised start falls in the block, and then only the slots left over render.
void mixer_pass(tolvan_sound* s, block_state& b, size_t out_bytes) {
    int active = s->active_slots.load(std::memory_order_relaxed);
    for (int i = 0; i < active && i < TOLVAN_SOUND_SLOTS; i++) {
        tolvan_sound_slot& sl = s->slots[i];
        if (!sl.callback || sl.stopped.load(std::memory_order_relaxed) || (b.done & (1u << i))) continue;
        // A synchronised start requested from the callback is computed from this offset, so a
        // value left from an earlier block must not remain.
        sl.offset = 0;
        if (sl.start_pending.load(std::memory_order_relaxed)) {
            int sync = s->sync_start.load(std::memory_order_relaxed);
            // Without a start frame the slot keeps waiting, and its done bit stays clear so that a
            // later pass can still take it.
            if (sync == 0) continue;
            int offset = sync - 1;
            if (offset < 0 || offset >= s->out_frames) continue;
            if (!s->mix_buf) continue;  // no scratch block: a synchronised start cannot render
            sl.start_pending.store(0, std::memory_order_relaxed);
            // Nothing has been written yet, and this slot only fills frames from offset on. The
            // whole block is zeroed so that the frames before it are silent and the additions have
            // a defined base.
            if (!b.written) std::memset(s->out_buf, 0, out_bytes);
            render_through_mix(s, i, offset, b);
        } else if (!b.written) {
            // No slot has written so far, so this one gets the output buffer itself and the full
            // block in one call, without the scratch buffer.
            sl.in = b.in;
            sl.out = s->out_buf;
            sl.frames = s->out_frames;
            sl.time = s->out_time;
            int r = sl.callback(s, i);
            // Done whatever it gave: the second pass must not render it again.
            b.done |= 1u << i;
            if (r != TOLVAN_SOUND_RESTING) b.busy = true;
            // Nothing was written, so the output buffer is still free for the next slot to render
            // into directly.
            if (r == 0) continue;
            // Set for silence as well: the buffer now holds valid zeros, and later slots have to
            // be added to it.
            b.written = true;
            if (r == 1) b.silent = false;
        } else if (s->mix_buf) {
            render_through_mix(s, i, 0, b);
        }
    }
}

// Copies the block into the capture ring; a block that does not fit whole
// is dropped (and counted) so unwritten audio is never overwritten.
void capture_block(tolvan_sound* s, const block_state& b, size_t out_bytes) {
    if (s->capture_full.load(std::memory_order_relaxed)) return;
    const uint8_t* src = static_cast<const uint8_t*>(s->out_buf);
    size_t bytes = out_bytes;
    // A silent block goes into the ring as zeros instead of a copy, because when no slot wrote,
    // the output buffer is not cleared until after the capture.
    bool zeros = b.silent;
    if ((s->capture_flags & TOLVAN_CAPTURE_INPUT) && b.in) {
        src = b.in;
        bytes = size_t(s->out_frames) * size_t(b.in_frame_bytes);
        zeros = false;
    }
    plat_ring_span sp;
    // The ring takes a 32-bit length, so larger blocks are refused before the cast. The reserved
    // room may come in two parts where the ring wraps round.
    if (bytes > UINT32_MAX || !tring_buf_write_span(s->capture_ring, uint32_t(bytes), &sp)) {
        s->capture_dropped.fetch_add(uint32_t(bytes), std::memory_order_relaxed);
        return;
    }
    if (zeros) {
        std::memset(sp.first, 0, sp.first_len);
        std::memset(sp.second, 0, sp.second_len);
    } else {
        std::memcpy(sp.first, src, sp.first_len);
        std::memcpy(sp.second, src + sp.first_len, sp.second_len);
    }
    // Committed after both parts are filled, so that the capture thread does not read bytes still
    // being written.
    tring_buf_commit(s->capture_ring, uint32_t(bytes));
}

// The first block with sound after the last wake: how many blocks after
// it began, for the log.
void note_first_sound(tolvan_sound* s, uint32_t block) {
    const uint32_t wake = s->wakes.load();
    // This wake has already been answered by an earlier block with sound.
    if (wake == s->wakes_resolved) return;
    const uint32_t at = s->wake_block.load();
    // The signed difference stays right when the counter wraps. With a wake marked at 10 blocks
    // begun, block 10 gives 0 and is passed over, while block 11 gives 1 and is recorded.
    if (int32_t(block - at) <= 0) return;  // begun before the wake
    s->wakes_resolved = wake;
    s->sound_after_wake.store(block - at, std::memory_order_relaxed);
    // The release store comes after the distance, so a frame hook that sees the new wake number
    // also reads the distance belonging to it.
    s->sounded_wake.store(wake, std::memory_order_release);
}

// Renders one block into out_buf and returns 1 when a slot reported sound. With locked set the
// caller already holds the mixer mutex, and it is neither taken nor released here.
int mixer(tolvan_sound* s, bool locked) {
    size_t frame_bytes = size_t(tolvan_sound_sample_bytes(s->out_type)) * size_t(s->out_channels);
    size_t out_bytes = s->out_buf && s->out_frames > 0 ? frame_bytes * size_t(s->out_frames) : 0;
    if (!locked) {
        const int rc = tmutex_trylock(&s->mixer_mutex);
        if (rc != 0) {
            // The sound thread never waits for the interface: the block is
            // silence and counted.
            if (rc == 1) s->busy_blocks.fetch_add(1, std::memory_order_relaxed);
            if (out_bytes) std::memset(s->out_buf, 0, out_bytes);
            // What the slots would have done is unknown, so a skipped block breaks the run of
            // resting blocks and cannot lead to the device being closed.
            s->rest_frames.store(0, std::memory_order_relaxed);
            wm_silent(s, false, s->out_frames);
            return 0;
        }
    }
    // seq_cst with the wake's reads: a block numbered after the wake sees
    // what the interface handed over before it.
    const uint32_t block = s->blocks_begun.fetch_add(1) + 1;
    block_state b;
    // Needs both a registered user and a buffer; the slots see a null input otherwise.
    bool input = s->in_users.load(std::memory_order_relaxed) > 0 && s->in_buf;
    b.in = input ? static_cast<const uint8_t*>(s->in_buf) : nullptr;
    b.in_frame_bytes = tolvan_sound_sample_bytes(s->in_type) * s->in_channels;

    if (out_bytes) {
        for (int pass = 0; pass < 2; pass++) {
            mixer_pass(s, b, out_bytes);
            int sync = s->sync_start.load(std::memory_order_relaxed);
            // sync is the start frame plus one, so sync equal to out_frames still means the last
            // frame of this block. In a block of 256 frames, 101 starts at frame 100 now, while
            // 301 is left for the next block.
            if (pass == 1 || sync == 0 || sync > s->out_frames) break;
            // The synchronised start falls in this block: start the waiting
            // slots and give them a second pass from that frame.
            bool started = false;
            for (auto& sl : s->slots)
                if (sl.callback && sl.stopped.load(std::memory_order_relaxed) &&
                    sl.start_pending.load(std::memory_order_relaxed)) {
                    sl.stopped.store(0, std::memory_order_relaxed);
                    started = true;
                }
            // A waiting slot may lie above the old bound, because opening a slot does not raise
            // it; the second pass would then miss it.
            if (started) recompute_active_slots(s);
        }
        // Carries a later start over to the next block: 301 - 256 = 45, which is frame 44 there. A
        // start used in this block falls to zero or below and is cleared.
        int sync = s->sync_start.load(std::memory_order_relaxed) - s->out_frames;
        s->sync_start.store(sync > 0 ? sync : 0, std::memory_order_relaxed);
        if (s->capture_fd && s->capture_ring) capture_block(s, b, out_bytes);
    }
    if (!locked) tmutex_unlock(&s->mixer_mutex);
    // No slot touched the buffer, so it still holds whatever was there before and has to be zeroed
    // before it is played.
    if (!b.written && out_bytes) std::memset(s->out_buf, 0, out_bytes);
    // A slot waiting for its synchronised start has not begun to rest.
    if (b.busy || input || s->sync_start.load(std::memory_order_relaxed))
        s->rest_frames.store(0, std::memory_order_relaxed);
    else
        s->rest_frames.fetch_add(uint32_t(s->out_frames > 0 ? s->out_frames : 0), std::memory_order_relaxed);
    if (!b.silent) {
        note_first_sound(s, block);
        wm_silent(s, true, 0);
        return 1;
    }
    // While input is in use, a silent block neither raises nor resets the host's count of silent
    // frames.
    if (!input) wm_silent(s, false, s->out_frames);
    return 0;
}

}  // namespace

int tolvan_sound_sample_bytes(int type) {
    static constexpr int bytes[] = {0, 2, 4};
    return type >= 0 && type <= 2 ? bytes[type] : 0;
}

tmutex* tolvan_sound_global_mutex() {
    if (!g_sound_mutex_ready.load(std::memory_order_acquire)) tolvan_sound_global_init();
    return &g_sound_mutex;
}

// The local standard mutex lets one thread set up the global one while others wait; the flag is
// tested again under it. Repeated calls do nothing.
int tolvan_sound_global_init() {
    static std::mutex once;
    std::lock_guard<std::mutex> lk(once);
    if (!g_sound_mutex_ready.load(std::memory_order_relaxed)) {
        tmutex_init(&g_sound_mutex, 0);
        g_sound_mutex_ready.store(1, std::memory_order_release);
    }
    return 0;
}

int tolvan_sound_global_deinit() {
    // The exchange lets one caller at most destroy the mutex. Nobody may hold it at that time; a
    // later use sets it up anew.
    if (g_sound_mutex_ready.exchange(0, std::memory_order_acq_rel)) tmutex_destroy(&g_sound_mutex);
    return 0;
}

// Returns 0 at once for an object that is ready, keeping its present settings. Otherwise it holds
// the global mutex throughout, so two threads cannot set up the same record; a failed device open
// is undone step by step and its code returned.
int tolvan_sound_init(tolvan_sound* s, tolvan_sound_host* wm, int type, int rate, int channels, int flags) {
    if (!s) return -1;
    if (ready(s)) return 0;
    global_lock g;
    if (ready(s)) return 0;  // another thread finished the same object first
    uint32_t pointer_bits = s->pointer_bits;
    clear_record(s);
    s->pointer_bits = pointer_bits;
    s->in_type = s->out_type = type;
    s->in_channels = s->out_channels = channels;
    s->rate = rate;
    s->flags = flags;
    s->host = wm;
    s->driver = driver_from_config();
    s->trace_keys = tconfig_get_int_value("soundtrace", 0, nullptr) > 0;
    tmutex_init(&s->mixer_mutex, 0);
    device_sound_check_rate(s);

    // The scratch block and the registration come before the device, whose
    // output thread starts rendering as soon as it is open.
    uint32_t mix_bytes = uint32_t(tolvan_sound_sample_bytes(s->out_type) * s->out_channels) * TOLVAN_SOUND_MIX_FRAMES;
    s->mix_buf = tmem_new(mix_bytes, "tolvan_sound_init");
    s->mix_buf_frames = s->mix_buf ? TOLVAN_SOUND_MIX_FRAMES : 0;
    if (!s->mix_buf) tlog_printf("SOUND: no mix buffer; only the first slot of a block is rendered\n");
    // The first object to arrive claims the host. Remembering this lets the failure path withdraw
    // its own registration and leave that of another object in place.
    bool registered = wm && !wm->sound;
    if (registered) {
        wm->sound = s;
        wm->sound_rate = s->rate;
    }
    // Must precede the device open: until the flag is set, render calls give out silence.
    s->initialized.store(1, std::memory_order_release);

    if (!(flags & TOLVAN_SOUND_NO_DEVICE)) {
        int r = device_sound_init(s);
        if (r != 0) {
            device_sound_forget_late_open(s);
            s->initialized.store(0, std::memory_order_release);
            if (registered) {
                wm->sound = nullptr;
                wm->sound_rate = 0;
            }
            tmem_free(s->mix_buf);
            s->mix_buf = nullptr;
            s->mix_buf_frames = 0;
            tmutex_destroy(&s->mixer_mutex);
            return r;
        }
        // Stopping and restarting the device act only when this byte is set.
        if (!(flags & TOLVAN_SOUND_NOT_STARTED)) s->device_started = 1;
    }
    return 0;
}

int tolvan_sound_deinit(tolvan_sound* s) {
    if (!ready(s)) return -1;
    tlog_printf("SOUND: tolvan_sound_deinit() begin\n");
    global_lock g;
    // The capture ends first, while the object is still ready and its mixer mutex exists.
    tolvan_sound_capture_stop(s);
    int r = 0;
    // A device opened without the started byte (flag 4) is closed as well:
    // its output thread must not outlive the object.
    if (!(s->flags & TOLVAN_SOUND_NO_DEVICE) && s->device) r = device_sound_close(s);
    device_sound_forget_late_open(s);
    s->device_started = 0;
    s->initialized.store(0, std::memory_order_release);
    // The device is closed by now, so its output thread no longer renders through this buffer or
    // tries the mutex destroyed below.
    tmem_free(s->mix_buf);
    s->mix_buf = nullptr;
    s->mix_buf_frames = 0;
    tmutex_destroy(&s->mixer_mutex);
    if (s->host && s->host->sound == s) {
        s->host->sound = nullptr;
        s->host->sound_rate = 0;
    }
    tlog_printf("SOUND: tolvan_sound_deinit() end\n");
    return r;
}

// Closes the device but leaves the object ready, with its slots and device_started intact, so that
// the restart can open it again.
int tolvan_sound_device_stop(tolvan_sound* s) {
    if (!ready(s)) return -1;
    global_lock g;
    if (s->device_started && !(s->flags & TOLVAN_SOUND_NO_DEVICE) && s->device) return device_sound_close(s);
    return 0;
}

int tolvan_sound_device_restart(tolvan_sound* s) {
    if (!ready(s)) return -1;
    global_lock g;
    if (s->device_started && !(s->flags & TOLVAN_SOUND_NO_DEVICE) && !s->device) return device_sound_init(s);
    return 0;
}

// ----------------------------------------------------------------- slots

int tolvan_sound_stream_open(tolvan_sound* s, int slot, tolvan_sound_callback callback, void* user_data) {
    tolvan_sound_slot* sl = slot_of(s, slot);
    if (!sl) return 0;
    slot_lock lk(s);
    sl->stopped.store(1, std::memory_order_relaxed);
    sl->user_data = user_data;
    sl->callback = callback;
    return 0;
}

// Under the lock no block is being rendered by another thread, so once this returns the callback
// is not called again. The loop bound may stay too high until the next play, which is harmless
// because empty slots are skipped.
int tolvan_sound_stream_close(tolvan_sound* s, int slot) {
    tolvan_sound_slot* sl = slot_of(s, slot);
    if (!sl) return 0;
    slot_lock lk(s);
    sl->stopped.store(1, std::memory_order_relaxed);
    sl->callback = nullptr;
    return 0;
}

int tolvan_sound_stream_play(tolvan_sound* s, int slot) {
    tolvan_sound_slot* sl = slot_of(s, slot);
    if (!sl || !sl->callback || !sl->stopped.load()) return 0;
    slot_lock lk(s);
    // Opening did not raise the mixer's loop bound, so it is renewed before the slot is let loose.
    recompute_active_slots(s);
    sl->stopped.store(0, std::memory_order_relaxed);
    return 0;
}

int tolvan_sound_stream_stop(tolvan_sound* s, int slot) {
    tolvan_sound_slot* sl = slot_of(s, slot);
    if (!sl || !sl->callback || sl->stopped.load()) return 0;
    slot_lock lk(s);
    sl->stopped.store(1, std::memory_order_relaxed);
    return 0;
}

// Takes the mutex even when the object has the no-lock flag. Blocks that fall due while another
// thread holds it come out silent, so keep the time short and pair it with the unlock.
int tolvan_sound_stream_lock(tolvan_sound* s) {
    if (!ready(s)) return 0;
    return tmutex_lock(&s->mixer_mutex);
}

int tolvan_sound_stream_unlock(tolvan_sound* s) {
    if (!ready(s)) return 0;
    return tmutex_unlock(&s->mixer_mutex);
}

// Marks a slot to wait for the next synchronised start. The slot may stay stopped: the mixer
// clears that state itself when the start frame arrives.
int tolvan_sound_stream_set_pending(tolvan_sound* s, int slot, uint8_t pending) {
    if (tolvan_sound_slot* sl = slot_of(s, slot)) sl->start_pending.store(pending, std::memory_order_relaxed);
    return 0;
}

int tolvan_sound_stream_sync_start(tolvan_sound* s, int slot, int frame_delta) {
    if (tolvan_sound_slot* sl = slot_of(s, slot))
        s->sync_start.store(sl->offset + 1 + frame_delta, std::memory_order_relaxed);
    return 0;
}

int tolvan_sound_stream_is_stopped(tolvan_sound* s, int slot) {
    tolvan_sound_slot* sl = slot_of(s, slot);
    // A slot waiting for its start counts as not stopped, and so does an invalid one.
    if (!sl || sl->start_pending.load(std::memory_order_relaxed)) return 0;
    return sl->stopped.load(std::memory_order_relaxed);
}

tolvan_sound_callback tolvan_sound_stream_get_callback(tolvan_sound* s, int slot) {
    tolvan_sound_slot* sl = slot_of(s, slot);
    return sl ? sl->callback : nullptr;
}

// Reserves nothing: the slot remains free until a callback is stored in it, so two threads asking
// at once can get the same index.
int tolvan_sound_get_free_slot(tolvan_sound* s) {
    if (!ready(s)) return -1;
    for (int i = 0; i < TOLVAN_SOUND_SLOTS; i++)
        if (!s->slots[i].callback) return i;
    return -1;
}

// ----------------------------------------------------------------- input

int tolvan_sound_input_request(tolvan_sound* s, uint8_t on) {
    if (ready(s)) s->in_requests.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
    return 0;
}

int tolvan_sound_input_update(tolvan_sound* s) {
    if (!ready(s)) return 0;
    tolvan_sound_device_watch(s);
    // The frame hook also logs what went wrong on the sound threads since
    // the last frame (they log nothing themselves).
    device_sound_report_errors(s);
    const uint32_t busy = s->busy_blocks.load(std::memory_order_relaxed);
    if (busy != s->busy_reported) {
        tlog_printf("SOUND: %u blocks silent: the sound lock was held elsewhere\n", busy - s->busy_reported);
        s->busy_reported = busy;
    }
    const uint32_t sounded = s->sounded_wake.load(std::memory_order_acquire);
    if (sounded != s->sounded_reported) {
        s->sounded_reported = sounded;
        if (s->trace_keys)
            tlog_printf("sound output: sound %u blocks after key or click %u\n",
                        s->sound_after_wake.load(std::memory_order_relaxed), sounded);
    }
    int r = s->in_requests.load(std::memory_order_relaxed);
    int a = s->in_requests_applied;
    // All requests together make one input user. Going from 0 to 2 enables once, 2 to 1 changes
    // nothing, and 1 to 0 disables.
    if (a < r && a == 0)
        tolvan_sound_input_enable(s, 1);
    else if (a > r && a > 0 && r <= 0)
        tolvan_sound_input_enable(s, 0);
    s->in_requests_applied = r;
    return 0;
}

void tolvan_sound_device_watch(tolvan_sound* s) {
    if (!ready(s) || (s->flags & TOLVAN_SOUND_NO_DEVICE)) return;
    global_lock g;
    device_sound_watch(s);
}

int tolvan_sound_input_enable(tolvan_sound* s, uint8_t on) {
    if (!ready(s)) return 0;
    global_lock g;
    int users = s->in_users.load(std::memory_order_relaxed);
    if (!on && users <= 0) return 0;
    users += on ? 1 : -1;
    s->in_users.store(users, std::memory_order_relaxed);
    // The user count is kept even without a device, because the mixer reads it to decide whether
    // externally supplied input reaches the slots.
    if (s->flags & TOLVAN_SOUND_NO_DEVICE) return 0;
    if (users == 0) device_sound_input_open_close(s, 0);
    // The input is read in step with the output: a resting output opens first.
    if (users == 1 && on) {
        device_sound_wake(s);
        device_sound_input_open_close(s, 1);
    }
    return 0;
}

void tolvan_sound_wake(tolvan_sound* s) {
    if (!ready(s)) return;
    // The mark before a resting output renders its first blocks.
    s->wake_block.store(s->blocks_begun.load());
    // Raised after the mark is stored, so an output thread that sees the new wake number does not
    // pair it with the mark of an earlier wake.
    s->wakes.fetch_add(1);
    if (s->flags & TOLVAN_SOUND_NO_DEVICE) return;
    s->rest_frames.store(0, std::memory_order_relaxed);
    // The global mutex is taken only for a resting device, so the usual key or click passes
    // without waiting for it.
    if (!tolvan_sound_resting(s)) return;
    global_lock g;
    device_sound_wake(s);
}

bool tolvan_sound_resting(const tolvan_sound* s) { return ready(s) && s->device && s->device->resting; }

// ----------------------------------------------------------------- mixer

int tolvan_sound_render(tolvan_sound* s) { return tolvan_sound_render_copy(s, 0); }

int tolvan_sound_render_copy(tolvan_sound* s, int flags) {
    if (!s) return 0;
    if (!ready(s)) {
        // Blocks rendered while the object is being set up are silent.
        size_t bytes = size_t(tolvan_sound_sample_bytes(s->out_type)) * size_t(s->out_channels) *
                       size_t(s->out_frames > 0 ? s->out_frames : 0);
        if (s->out_buf && bytes) std::memset(s->out_buf, 0, bytes);
        return 0;
    }
    return mixer(s, flags & 1);
}

// Renders into the caller's buffer instead of a device's. The record keeps the pointer afterwards,
// and any input set by an earlier call remains in effect.
int tolvan_sound_render_external(tolvan_sound* s, void* out, int frames, int latency, uint32_t time) {
    if (!ready(s)) return 0;
    s->out_buf = out;
    s->out_frames = frames;
    s->out_latency = s->in_latency = latency;
    s->out_time = time;
    return mixer(s, false);
}

// The input must hold as many frames as the output block. Slots see it only while an input user is
// enabled.
int tolvan_sound_render_external2(tolvan_sound* s, void* out, int frames, int latency, uint32_t time, int in_type,
                                  int in_channels, const void* in) {
    if (!ready(s)) return 0;
    s->in_type = in_type;
    s->in_channels = in_channels;
    s->in_buf = in;
    return tolvan_sound_render_external(s, out, frames, latency, time);
}

// --------------------------------------------------------------- queries

int tolvan_sound_get_drivers(char*** names, char*** infos) {
    auto drivers = plat_audio_drivers();
    for (size_t i = 0; i < drivers.size(); i++) {
        // Out of memory: report only the entries that were stored.
        if (names &&
            tmem_array_set_ptr(reinterpret_cast<void***>(names), const_cast<char*>(drivers[i].name), 1, uint32_t(i)))
            return int(i);
        if (infos && tmem_array_set_ptr(reinterpret_cast<void***>(infos), const_cast<char*>(drivers[i].display_name),
                                        1, uint32_t(i)))
            return int(i);
    }
    return int(drivers.size());
}

const char* tolvan_sound_get_default_driver() {
    auto drivers = plat_audio_drivers();
    return drivers.empty() ? "" : drivers[0].name;
}

const char* tolvan_sound_get_driver_id(tolvan_sound* s) {
    if (!ready(s)) return "";
    auto drivers = plat_audio_drivers();
    // The index can equal the table size when no driver opened, so it is checked before use.
    if (s->flags & TOLVAN_SOUND_NO_DEVICE || s->driver < 0 || size_t(s->driver) >= drivers.size()) return "unknown";
    return drivers[size_t(s->driver)].name;
}

const char* tolvan_sound_get_driver_name(tolvan_sound* s) {
    if (!ready(s)) return "";
    if (s->flags & TOLVAN_SOUND_NO_DEVICE) return "Unknown (user-defined)";
    auto drivers = plat_audio_drivers();
    if (s->driver < 0 || size_t(s->driver) >= drivers.size()) return "Unknown (wrong driver number)";
    return drivers[size_t(s->driver)].display_name;
}

int tolvan_sound_get_devices(const char* driver, char*** ids, char*** names, uint8_t input) {
    return device_sound_get_devices(driver, ids, names, input);
}

// ------------------------------------------------------ sound control

int tolvan_sound_control(int op, tolvan_sound* s, int slot, int sync_frame) {
    if (!s) return 0;
    switch (op) {
        case ZINTRA_SOUND_LOCK: tolvan_sound_stream_lock(s); break;
        case ZINTRA_SOUND_UNLOCK: tolvan_sound_stream_unlock(s); break;
        case ZINTRA_SOUND_STOP: tolvan_sound_stream_stop(s, slot); break;
        case ZINTRA_SOUND_PLAY: tolvan_sound_stream_play(s, slot); break;
        case ZINTRA_SOUND_SET_PENDING: tolvan_sound_stream_set_pending(s, slot, 1); break;
        case ZINTRA_SOUND_SYNC_START: tolvan_sound_stream_sync_start(s, slot, sync_frame); break;
        case ZINTRA_SOUND_INPUT_ON: tolvan_sound_input_request(s, 1); break;
        case ZINTRA_SOUND_INPUT_OFF: tolvan_sound_input_request(s, 0); break;
        case ZINTRA_SOUND_IS_STOPPED: return tolvan_sound_stream_is_stopped(s, slot);
        default: break;
    }
    return 0;
}

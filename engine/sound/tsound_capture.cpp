// Capture of the mixed output (or the input) into a WAV file: the mixer
// copies every block into a ring of two seconds, a writer thread moves the
// ring into the file, and the stop drains what is left and completes the
// header.
#include <cstdio>
#include <cstring>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tthread.h"
#include "engine/runtime/ttime.h"
#include "engine/runtime/twav.h"
#include "engine/sound/tsound.h"

namespace {

constexpr uint32_t WRITER_SLEEP_MS = 50;

twav_layout make_header(uint8_t* h, int type, int channels, int rate) {
    twav_format f{};
    f.channels = channels;
    f.rate = rate;
    f.bytes_per_sample = type == TOLVAN_SOUND_FLOAT ? 4 : 2;
    f.is_float = type == TOLVAN_SOUND_FLOAT;
    return twav_make_header(h, f, 0);
}

// Writes the ring from the read position up to the write position.
void write_ring(tolvan_sound* s, int fd) {
    const uint32_t size = s->capture_ring_size;
    uint32_t wp = s->capture_wp.load(std::memory_order_acquire);
    uint32_t rp = s->capture_rp.load(std::memory_order_relaxed);
    while (rp != wp) {
        uint32_t piece = wp > rp ? wp - rp : size - rp;
        size_t n = tfs_write(s->capture_ring + rp, 1, piece, fd);
        s->capture_bytes += uint32_t(n);
        if (n != piece) s->capture_write_failed = true;
        rp = (rp + piece) & (size - 1);
        s->capture_rp.store(rp, std::memory_order_release);
    }
}

}  // namespace

int tolvan_sound_capture_thread(void* arg) {
    auto* s = static_cast<tolvan_sound*>(arg);
    while (!s->capture_stop.load(std::memory_order_acquire)) {
        if (s->capture_rp.load(std::memory_order_relaxed) == s->capture_wp.load(std::memory_order_acquire))
            ttime_sleep(WRITER_SLEEP_MS);
        else
            write_ring(s, s->capture_fd);
    }
    s->capture_stop.store(0, std::memory_order_relaxed);
    return 0;
}

int tolvan_sound_capture_start(tolvan_sound* s, const char* file_name, int flags) {
    if (!s || !s->initialized.load() || s->capture_fd || !file_name) return -1;
    const bool input = flags & 1;
    const int type = input ? s->in_type : s->out_type;
    const int channels = input ? s->in_channels : s->out_channels;
    int fd = tfs_open(nullptr, file_name, "wb");
    if (!fd) {
        tlog_printf("Can't open %s for writing\n", file_name);
        return -1;
    }
    uint8_t header[TWAV_HEADER_MAX];
    const twav_layout layout = make_header(header, type, channels, s->rate);
    uint32_t ring_size = 1;
    const uint32_t two_seconds = uint32_t(s->rate) * 2u * uint32_t(channels * tolvan_sound_sample_bytes(type));
    while (ring_size < two_seconds) ring_size <<= 1;
    auto* ring = static_cast<uint8_t*>(tmem_new(ring_size, "tolvan_sound_capture_start"));
    if (tfs_write(header, 1, layout.header_bytes, fd) != layout.header_bytes || !ring) {
        tlog_printf("Can't open %s for writing\n", file_name);
        tmem_free(ring);
        tfs_close(fd);
        return -1;
    }
    tmutex_lock(&s->mixer_mutex);
    s->capture_ring = ring;
    s->capture_ring_size = ring_size;
    s->capture_wp.store(0, std::memory_order_relaxed);
    s->capture_rp.store(0, std::memory_order_relaxed);
    s->capture_dropped.store(0, std::memory_order_relaxed);
    s->capture_bytes = 0;
    s->capture_layout = layout;
    s->capture_write_failed = false;
    s->capture_flags = flags;
    s->capture_stop.store(0, std::memory_order_relaxed);
    s->capture_fd = fd;
    tmutex_unlock(&s->mixer_mutex);
    if (tthread_create(&s->capture_thread, nullptr, tolvan_sound_capture_thread, s, 0) != 0) {
        tmutex_lock(&s->mixer_mutex);
        s->capture_fd = 0;
        s->capture_ring = nullptr;
        tmutex_unlock(&s->mixer_mutex);
        tmem_free(ring);
        tfs_close(fd);
        return -1;
    }
    tlog_printf("Audio capturer started.\n");
    return 0;
}

int tolvan_sound_capture_stop(tolvan_sound* s) {
    if (!s || !s->capture_fd) return 0;
    // The writer may be in the middle of a slow write: wait for it however
    // long it takes, since the file and the ring are released below.
    s->capture_stop.store(1, std::memory_order_release);
    tthread_destroy(&s->capture_thread, TTHREAD_INFINITE);
    tmutex_lock(&s->mixer_mutex);
    int fd = s->capture_fd;
    s->capture_fd = 0;
    tmutex_unlock(&s->mixer_mutex);
    // The mixer no longer copies: write what is still in the ring.
    write_ring(s, fd);
    tmutex_lock(&s->mixer_mutex);
    tmem_free(s->capture_ring);
    s->capture_ring = nullptr;
    s->capture_ring_size = 0;
    tmutex_unlock(&s->mixer_mutex);
    bool ok = !s->capture_write_failed;
    ok = twav_patch_sizes(fd, 0, s->capture_layout, s->capture_bytes) == 0 && ok;
    ok = tfs_close(fd) == 0 && ok;
    tlog_printf("Audio capturer stopped. Received %d bytes\n", int(s->capture_bytes));
    if (uint32_t dropped = s->capture_dropped.load())
        tlog_printf("Audio capturer: %u bytes dropped (the file could not be written fast enough)\n", dropped);
    if (!ok) tlog_printf("Audio capturer: writing the file failed; it is incomplete\n");
    return ok ? 0 : -1;
}

// Capture of the mixed output (or the input) into a WAV file: the mixer
// copies every block into a ring of two seconds, a writer thread moves the
// ring into the file, and the stop drains what is left and completes the
// header.
#include <cstdio>
#include <cstring>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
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

uint32_t frame_bytes(int type, int channels) { return uint32_t(tolvan_sound_sample_bytes(type) * channels); }

// Writes one piece of the ring, up to the size limit of the file.  At the
// limit the capture stops taking blocks; the rest is dropped.
void write_piece(tolvan_sound* s, int fd, const uint8_t* data, uint32_t len) {
    const uint64_t limit = s->capture_limit.load(std::memory_order_relaxed);
    const uint64_t left = limit > s->capture_bytes ? limit - s->capture_bytes : 0;
    uint32_t take = left < len ? uint32_t(left) : len;
    if (take) {
        size_t n = tfs_write(data, 1, take, fd);
        s->capture_bytes += n;
        if (n != take) s->capture_write_failed = true;
    }
    if (take < len && !s->capture_full.exchange(1, std::memory_order_relaxed))
        tlog_printf("Audio capturer: the file reached the largest size a WAV file can hold (%llu bytes of sound); "
                    "capture stopped\n",
                    (unsigned long long)s->capture_bytes);
}

// Writes what the ring holds.
void write_ring(tolvan_sound* s, int fd) {
    const uint32_t held = tring_buf_avail(s->capture_ring);
    plat_ring_span sp;
    if (!held || !tring_buf_read_span(s->capture_ring, held, &sp)) return;
    write_piece(s, fd, sp.first, sp.first_len);
    write_piece(s, fd, sp.second, sp.second_len);
    tring_buf_next(s->capture_ring, held);
}

}  // namespace

int tolvan_sound_capture_thread(void* arg) {
    auto* s = static_cast<tolvan_sound*>(arg);
    while (!s->capture_stop.load(std::memory_order_acquire)) {
        if (tring_buf_avail(s->capture_ring) == 0)
            ttime_sleep(WRITER_SLEEP_MS);
        else
            write_ring(s, s->capture_fd);
    }
    s->capture_stop.store(0, std::memory_order_relaxed);
    return 0;
}

int tolvan_sound_capture_start(tolvan_sound* s, const char* file_name, int flags) {
    if (!s || !s->initialized.load() || s->capture_fd || !file_name) return -1;
    const bool input = flags & TOLVAN_CAPTURE_INPUT;
    const int type = input ? s->in_type : s->out_type;
    const int channels = input ? s->in_channels : s->out_channels;
    int fd = tfs_open(nullptr, file_name, "wb");
    if (!fd) {
        tlog_printf("Can't open %s for writing\n", file_name);
        return -1;
    }
    uint8_t header[TWAV_HEADER_MAX];
    const twav_layout layout = make_header(header, type, channels, s->rate);
    const uint32_t frame = frame_bytes(type, channels);
    tring_buf* ring = frame ? tring_buf_new(uint32_t(s->rate) * 2u * frame, TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK)
                            : nullptr;
    if (tfs_write(header, 1, layout.header_bytes, fd) != layout.header_bytes || !ring) {
        tlog_printf("Can't open %s for writing\n", file_name);
        tring_buf_remove(ring);
        tfs_close(fd);
        return -1;
    }
    tmutex_lock(&s->mixer_mutex);
    s->capture_ring = ring;
    s->capture_dropped.store(0, std::memory_order_relaxed);
    s->capture_full.store(0, std::memory_order_relaxed);
    s->capture_bytes = 0;
    s->capture_limit.store(twav_max_data(layout) / frame * frame, std::memory_order_relaxed);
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
        tring_buf_remove(ring);
        tfs_close(fd);
        return -1;
    }
    tlog_printf("Audio capturer started.\n");
    return 0;
}

void tolvan_sound_capture_set_limit(tolvan_sound* s, uint64_t bytes) {
    if (!s || !s->capture_fd) return;
    const int input = s->capture_flags & TOLVAN_CAPTURE_INPUT;
    const uint32_t frame = frame_bytes(input ? s->in_type : s->out_type, input ? s->in_channels : s->out_channels);
    bytes = frame ? bytes / frame * frame : 0;
    if (bytes < s->capture_limit.load()) s->capture_limit.store(bytes);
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
    tring_buf_remove(s->capture_ring);
    s->capture_ring = nullptr;
    tmutex_unlock(&s->mixer_mutex);
    bool ok = !s->capture_write_failed;
    // The limit keeps the count within what the header can declare.
    ok = twav_patch_sizes(fd, 0, s->capture_layout, uint32_t(s->capture_bytes)) == 0 && ok;
    ok = tfs_close(fd) == 0 && ok;
    tlog_printf("Audio capturer stopped. Received %llu bytes\n", (unsigned long long)s->capture_bytes);
    if (uint32_t dropped = s->capture_dropped.load())
        tlog_printf("Audio capturer: %u bytes dropped (the file could not be written fast enough)\n", dropped);
    if (!ok) tlog_printf("Audio capturer: writing the file failed; it is incomplete\n");
    return ok ? 0 : -1;
}

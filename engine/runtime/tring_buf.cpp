// Byte ring buffers.
//
// Each side moves only its own position: the writer publishes its position
// with a release store after copying the data in, the reader loads it with
// acquire before copying out (and the same the other way round), so a ring
// without locks is safe for one producer and one consumer.
#include "engine/runtime/tring_buf.h"

#include <cstring>
#include <new>

#include "engine/runtime/tmem.h"

namespace {

constexpr uint32_t k_both_sides = TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK;

bool has_mutex(const tring_buf* ring) { return (ring->flags & k_both_sides) != k_both_sides; }

uint32_t used_bytes(uint32_t write_pos, uint32_t read_pos, uint32_t size) {
    return (write_pos - read_pos) & (size - 1);
}

int side_lock(tring_buf* ring, uint32_t exempt_flag, bool lock) {
    if (!ring) return -1;
    if (ring->flags & exempt_flag) return 0;
    return lock ? tmutex_lock(&ring->mutex) : tmutex_unlock(&ring->mutex);
}

}  // namespace

tring_buf* tring_buf_new(uint32_t size, uint32_t flags) {
    if (size > 0x80000000u) return nullptr;  // no power of two of 32 bits holds it
    void* mem = tmem_new(sizeof(tring_buf), "tring_buf_new");
    if (!mem) return nullptr;
    auto* ring = new (mem) tring_buf{};
    ring->flags = flags;
    uint32_t ring_size = 1;
    while (ring_size < size) ring_size <<= 1;
    ring->size = ring_size;
    ring->data = static_cast<uint8_t*>(tmem_new(ring_size, "tring_buf_new"));
    if (!ring->data) {
        ring->~tring_buf();
        tmem_free(ring);
        return nullptr;
    }
    if (has_mutex(ring)) tmutex_init(&ring->mutex, 0);
    return ring;
}

uint32_t tring_buf_write(tring_buf* ring, const void* src, uint32_t length) {
    if (!ring || !src || !ring->data) return 0;
    const uint32_t wp = ring->write_pos.load(std::memory_order_relaxed);
    const uint32_t rp = ring->read_pos.load(std::memory_order_acquire);
    if (length >= ring->size - used_bytes(wp, rp, ring->size)) return 0;
    const uint32_t first = ring->size - wp < length ? ring->size - wp : length;
    memcpy(ring->data + wp, src, first);
    memcpy(ring->data, static_cast<const uint8_t*>(src) + first, length - first);
    ring->write_pos.store((wp + length) & (ring->size - 1), std::memory_order_release);
    return length;
}

uint32_t tring_buf_read(tring_buf* ring, void* dest, uint32_t length) {
    if (!ring || !dest || !ring->data) return 0;
    const uint32_t rp = ring->read_pos.load(std::memory_order_relaxed);
    const uint32_t wp = ring->write_pos.load(std::memory_order_acquire);
    const uint32_t used = used_bytes(wp, rp, ring->size);
    if (used == 0 || used < length) return 0;
    const uint32_t first = ring->size - rp < length ? ring->size - rp : length;
    memcpy(dest, ring->data + rp, first);
    memcpy(static_cast<uint8_t*>(dest) + first, ring->data, length - first);
    return length;
}

// A consume longer than the bytes held would pass the write position and
// make the ring report garbage; it is cut to what is there.
uint32_t tring_buf_next(tring_buf* ring, uint32_t length) {
    if (!ring) return 0;
    const uint32_t rp = ring->read_pos.load(std::memory_order_relaxed);
    const uint32_t used = used_bytes(ring->write_pos.load(std::memory_order_acquire), rp, ring->size);
    if (length > used) length = used;
    ring->read_pos.store((rp + length) & (ring->size - 1), std::memory_order_release);
    return length;
}

uint32_t tring_buf_avail(const tring_buf* ring) {
    if (!ring) return 0;
    return used_bytes(ring->write_pos.load(std::memory_order_acquire), ring->read_pos.load(std::memory_order_acquire),
                      ring->size);
}

int tring_buf_read_lock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_READ_LOCK, true); }
int tring_buf_read_unlock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_READ_LOCK, false); }
int tring_buf_write_lock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_WRITE_LOCK, true); }
int tring_buf_write_unlock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_WRITE_LOCK, false); }

void tring_buf_remove(tring_buf* ring) {
    if (!ring) return;
    tmem_free(ring->data);
    if (has_mutex(ring)) tmutex_destroy(&ring->mutex);
    ring->~tring_buf();
    tmem_free(ring);
}

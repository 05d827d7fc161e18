// Byte ring buffers: the platform ring in a tracked block, with an optional
// mutex for each side.
#include "engine/runtime/tring_buf.h"

#include <new>

#include "engine/runtime/tmem.h"

namespace {

constexpr uint32_t k_both_sides = TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK;

bool has_mutex(const tring_buf* ring) { return (ring->flags & k_both_sides) != k_both_sides; }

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
    void* data = tmem_new(ring_size, "tring_buf_new");
    if (!data) {
        ring->~tring_buf();
        tmem_free(ring);
        return nullptr;
    }
    plat_ring_init(&ring->ring, data, ring_size);
    if (has_mutex(ring)) tmutex_init(&ring->mutex, 0);
    return ring;
}

uint32_t tring_buf_write(tring_buf* ring, const void* src, uint32_t length) {
    if (!ring || !src) return 0;
    return plat_ring_write(&ring->ring, src, length);
}

uint32_t tring_buf_read(tring_buf* ring, void* dest, uint32_t length) {
    if (!ring || !dest || plat_ring_used(&ring->ring) == 0) return 0;
    return plat_ring_peek(&ring->ring, dest, length);
}

uint32_t tring_buf_next(tring_buf* ring, uint32_t length) { return ring ? plat_ring_release(&ring->ring, length) : 0; }

uint32_t tring_buf_avail(const tring_buf* ring) { return ring ? plat_ring_used(&ring->ring) : 0; }

uint32_t tring_buf_room(const tring_buf* ring) { return ring ? plat_ring_room(&ring->ring) : 0; }

bool tring_buf_write_span(tring_buf* ring, uint32_t length, plat_ring_span* out) {
    return ring && out && plat_ring_write_span(&ring->ring, length, out);
}

void tring_buf_commit(tring_buf* ring, uint32_t length) {
    if (ring) plat_ring_commit(&ring->ring, length);
}

bool tring_buf_read_span(tring_buf* ring, uint32_t length, plat_ring_span* out) {
    return ring && out && plat_ring_read_span(&ring->ring, length, out);
}

void tring_buf_clear(tring_buf* ring) {
    if (ring) plat_ring_clear(&ring->ring);
}

int tring_buf_read_lock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_READ_LOCK, true); }
int tring_buf_read_unlock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_READ_LOCK, false); }
int tring_buf_write_lock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_WRITE_LOCK, true); }
int tring_buf_write_unlock(tring_buf* ring) { return side_lock(ring, TRING_BUF_NO_WRITE_LOCK, false); }

void tring_buf_remove(tring_buf* ring) {
    if (!ring) return;
    tmem_free(ring->ring.data);
    if (has_mutex(ring)) tmutex_destroy(&ring->mutex);
    ring->~tring_buf();
    tmem_free(ring);
}

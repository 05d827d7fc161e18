// The single-producer, single-consumer byte ring.
#include "platform/ring.h"

#include <cstring>

namespace {

uint32_t used_between(uint32_t write_pos, uint32_t read_pos, uint32_t size) {
    return (write_pos - read_pos) & (size - 1);
}

// The len bytes from position `at` as one or two pieces.
void span_at(const plat_ring* ring, uint32_t at, uint32_t len, plat_ring_span* out) {
    const uint32_t first = ring->size - at < len ? ring->size - at : len;
    out->first = ring->data + at;
    out->first_len = first;
    out->second = ring->data;
    out->second_len = len - first;
}

}  // namespace

void plat_ring_init(plat_ring* ring, void* data, uint32_t size) {
    ring->data = static_cast<uint8_t*>(data);
    ring->size = size;
    plat_ring_clear(ring);
}

void plat_ring_clear(plat_ring* ring) {
    ring->write_pos.store(0, std::memory_order_relaxed);
    ring->read_pos.store(0, std::memory_order_release);
}

uint32_t plat_ring_used(const plat_ring* ring) {
    if (!ring->size) return 0;
    return used_between(ring->write_pos.load(std::memory_order_acquire), ring->read_pos.load(std::memory_order_acquire),
                        ring->size);
}

uint32_t plat_ring_room(const plat_ring* ring) { return ring->size ? ring->size - 1 - plat_ring_used(ring) : 0; }

bool plat_ring_write_span(plat_ring* ring, uint32_t len, plat_ring_span* out) {
    if (!ring->size) return false;
    const uint32_t wp = ring->write_pos.load(std::memory_order_relaxed);
    const uint32_t rp = ring->read_pos.load(std::memory_order_acquire);
    if (len >= ring->size - used_between(wp, rp, ring->size)) return false;
    span_at(ring, wp, len, out);
    return true;
}

void plat_ring_commit(plat_ring* ring, uint32_t len) {
    const uint32_t wp = ring->write_pos.load(std::memory_order_relaxed);
    ring->write_pos.store((wp + len) & (ring->size - 1), std::memory_order_release);
}

uint32_t plat_ring_write(plat_ring* ring, const void* src, uint32_t len) {
    plat_ring_span sp;
    if (len == 0 || !plat_ring_write_span(ring, len, &sp)) return 0;
    std::memcpy(sp.first, src, sp.first_len);
    std::memcpy(sp.second, static_cast<const uint8_t*>(src) + sp.first_len, sp.second_len);
    plat_ring_commit(ring, len);
    return len;
}

bool plat_ring_read_span(const plat_ring* ring, uint32_t len, plat_ring_span* out) {
    if (!ring->size) return false;
    const uint32_t rp = ring->read_pos.load(std::memory_order_relaxed);
    const uint32_t wp = ring->write_pos.load(std::memory_order_acquire);
    if (used_between(wp, rp, ring->size) < len) return false;
    span_at(ring, rp, len, out);
    return true;
}

// Dropping more than is held would pass the write position and make the
// ring report garbage; it is cut to what is there.
uint32_t plat_ring_release(plat_ring* ring, uint32_t len) {
    if (!ring->size) return 0;
    const uint32_t rp = ring->read_pos.load(std::memory_order_relaxed);
    const uint32_t used = used_between(ring->write_pos.load(std::memory_order_acquire), rp, ring->size);
    if (len > used) len = used;
    ring->read_pos.store((rp + len) & (ring->size - 1), std::memory_order_release);
    return len;
}

uint32_t plat_ring_peek(const plat_ring* ring, void* dest, uint32_t len) {
    plat_ring_span sp;
    if (len == 0 || !plat_ring_read_span(ring, len, &sp)) return 0;
    std::memcpy(dest, sp.first, sp.first_len);
    std::memcpy(static_cast<uint8_t*>(dest) + sp.first_len, sp.second, sp.second_len);
    return len;
}

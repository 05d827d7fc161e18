// The byte ring every single-producer, single-consumer queue of the system
// is built on: the runtime's tring_buf, the capture and device-input rings
// of the sound layer and the buffer queues of the audio drivers.
//
// The ring lives in a caller's block whose size is a power of two and holds
// at most size - 1 bytes.  Each side moves only its own position: the
// producer publishes its position with a release store after filling the
// bytes, the consumer loads it with acquire before taking them (and the same
// the other way round), so no lock is needed for one producer and one
// consumer.  Besides copying in and out, either side may work on the bytes
// in place: a span hands out the one or two pieces of the ring that hold the
// next `len` bytes, and commit (producer) or release (consumer) moves the
// position on once they are filled or used.  Nothing here allocates, locks
// or waits.
#pragma once

#include <atomic>
#include <cstdint>

struct plat_ring {
    uint8_t* data = nullptr;
    uint32_t size = 0;  // a power of two, 0 before init
    std::atomic<uint32_t> write_pos{0};
    std::atomic<uint32_t> read_pos{0};
};

// The bytes of a span: `first` then `second` (second_len 0 when the span
// does not cross the end of the block).
struct plat_ring_span {
    uint8_t* first = nullptr;
    uint32_t first_len = 0;
    uint8_t* second = nullptr;
    uint32_t second_len = 0;
};

// Sets the ring up over `data` (size a power of two, at least 1), empty.
void plat_ring_init(plat_ring* ring, void* data, uint32_t size);
// Empties the ring.  Only while neither side is working on it.
void plat_ring_clear(plat_ring* ring);

// Bytes held, and bytes the producer may still add.
uint32_t plat_ring_used(const plat_ring* ring);
uint32_t plat_ring_room(const plat_ring* ring);

// Producer: the room for the next len bytes; false (and nothing handed out)
// when they do not fit whole.  plat_ring_commit publishes len bytes.
bool plat_ring_write_span(plat_ring* ring, uint32_t len, plat_ring_span* out);
void plat_ring_commit(plat_ring* ring, uint32_t len);
// Producer: copies len bytes in; len, or 0 when they do not fit whole.
uint32_t plat_ring_write(plat_ring* ring, const void* src, uint32_t len);

// Consumer: the next len bytes; false when fewer are held.
bool plat_ring_read_span(const plat_ring* ring, uint32_t len, plat_ring_span* out);
// Consumer: drops up to len bytes; the bytes dropped.
uint32_t plat_ring_release(plat_ring* ring, uint32_t len);
// Consumer: copies the next len bytes out without dropping them; len, or 0
// when fewer are held.
uint32_t plat_ring_peek(const plat_ring* ring, void* dest, uint32_t len);

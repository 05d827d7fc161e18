// Byte ring buffers between two threads (the user interface and the sound
// thread, keyboard, input and capture rings): a tracked block around the
// platform's single-producer, single-consumer ring.
//
// The ring size is a power of two and the ring holds at most size - 1
// bytes.  Writes and reads are all or nothing; tring_buf_read only looks
// and tring_buf_next consumes.  Neither locks: the caller brackets them with
// the lock operations, which take the ring's mutex unless the ring's flags
// exempt that side.  A ring with both flags has no mutex: one producer and
// one consumer, each moving only its own position.  The span calls work on
// the bytes in place (see platform/ring.h).
#pragma once

#include <cstdint>

#include "engine/runtime/tthread.h"
#include "platform/ring.h"

constexpr uint32_t TRING_BUF_NO_READ_LOCK = 1;   // readers do not lock
constexpr uint32_t TRING_BUF_NO_WRITE_LOCK = 2;  // writers do not lock

struct tring_buf {
    tmutex mutex;  // made unless both lock flags are set
    uint32_t flags;
    plat_ring ring;  // over a tmem block of ring.size bytes
};

// A new ring of at least `size` bytes (rounded up to a power of two), or null.
tring_buf* tring_buf_new(uint32_t size, uint32_t flags);
// length when written, 0 when it does not fit entirely or an argument is bad.
uint32_t tring_buf_write(tring_buf* ring, const void* src, uint32_t length);
// length when copied out without consuming, 0 when fewer bytes are there.
uint32_t tring_buf_read(tring_buf* ring, void* dest, uint32_t length);
// Consumes length bytes (at most the bytes there); returns the bytes consumed.
uint32_t tring_buf_next(tring_buf* ring, uint32_t length);
// Bytes held; 0 for null.
uint32_t tring_buf_avail(const tring_buf* ring);
// Bytes a writer may still add; 0 for null.
uint32_t tring_buf_room(const tring_buf* ring);
// In place: the room for the next length bytes (writer) or the next length
// bytes held (reader); false when they are not all there.  commit publishes
// written bytes; tring_buf_next consumes read ones.
bool tring_buf_write_span(tring_buf* ring, uint32_t length, plat_ring_span* out);
void tring_buf_commit(tring_buf* ring, uint32_t length);
bool tring_buf_read_span(tring_buf* ring, uint32_t length, plat_ring_span* out);
// Empties the ring; only while neither side is working on it.
void tring_buf_clear(tring_buf* ring);
int tring_buf_read_lock(tring_buf* ring);
int tring_buf_read_unlock(tring_buf* ring);
int tring_buf_write_lock(tring_buf* ring);
int tring_buf_write_unlock(tring_buf* ring);
// Frees data, mutex and record; null is accepted.
void tring_buf_remove(tring_buf* ring);

// Byte ring buffers between two threads (the user interface and the sound
// thread, keyboard and input rings).
//
// The ring size is a power of two and the ring holds at most size - 1
// bytes.  Writes and reads are all or nothing; tring_buf_read only looks
// and tring_buf_next consumes.  Neither locks: the caller brackets them with
// the lock operations, which take the ring's mutex unless the ring's flags
// exempt that side.  A ring with both flags has no mutex: one producer and
// one consumer, each moving only its own position.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/runtime/tthread.h"

constexpr uint32_t TRING_BUF_NO_READ_LOCK = 1;   // readers do not lock
constexpr uint32_t TRING_BUF_NO_WRITE_LOCK = 2;  // writers do not lock

struct tring_buf {
    tmutex mutex;  // made unless both lock flags are set
    uint32_t flags;
    uint8_t* data;  // tmem block of `size` bytes
    uint32_t size;  // power of two
    std::atomic<uint32_t> write_pos;
    std::atomic<uint32_t> read_pos;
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
int tring_buf_read_lock(tring_buf* ring);
int tring_buf_read_unlock(tring_buf* ring);
int tring_buf_write_lock(tring_buf* ring);
int tring_buf_write_unlock(tring_buf* ring);
// Frees data, mutex and record; null is accepted.
void tring_buf_remove(tring_buf* ring);

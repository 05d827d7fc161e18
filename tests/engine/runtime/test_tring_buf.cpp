/*
 * Exercises the byte ring buffer: its rounded size, writes and reads that move the full length or
 * nothing, and the split between reading, which leaves the bytes in place, and tring_buf_next,
 * which consumes them. The read and write calls are separate from the lock calls, so a caller
 * brackets its own work with lock and unlock, and flags can exempt either side from the mutex. The
 * last test runs a producer against a consumer in both modes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/runtime/tmem.h"
#include "engine/runtime/tring_buf.h"

namespace {

// Owns one ring for a scope, so that a failed ASSERT, which returns from the test early, still
// removes it. r is null when creation failed, which tring_buf_remove accepts.
struct ring_ptr {
    tring_buf* r;
    explicit ring_ptr(uint32_t size, uint32_t flags = 0) : r(tring_buf_new(size, flags)) {}
    ~ring_ptr() { tring_buf_remove(r); }
};

// Neighbouring bytes differ by 7, and as 7 is odd the values repeat only after 256 bytes, so
// shifted or swapped data shows up in a compare. Seed 3 gives 3, 10, 17 and so on.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 7);
    return v;
}

TEST(TRingBuf, SizeIsRoundedUpToAPowerOfTwo) {
    const struct {
        uint32_t asked, size;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {4096, 4096}, {4097, 8192}};
    for (auto c : cases) {
        ring_ptr p(c.asked);
        ASSERT_NE(p.r, nullptr);
        EXPECT_EQ(p.r->ring.size, c.size) << c.asked;
    }
    // The next power of two is 4 GiB, which a 32-bit size cannot hold.
    EXPECT_EQ(tring_buf_new(0x80000001u, 0), nullptr);
}

// Creating and removing a ring gives every block back, also when the data
// block cannot be had.
TEST(TRingBuf, RemoveAndFailedCreateLeaveNoBlocks) {
    const uint32_t before = tmem_get_allocated_bytes();
    tring_buf_remove(tring_buf_new(1000, 0));
    tring_buf_remove(tring_buf_new(1000, TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK));
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
    // 1000 is rounded up to 1024, so this hook refuses the data block but lets requests below 1024
    // through. Creation must then give back what it had already allocated.
    tmem_set_fail_hook([](size_t size) { return size < 1024; });
    EXPECT_EQ(tring_buf_new(1000, 0), nullptr);
    tmem_set_fail_hook(nullptr);
    // The refused request left its size behind as the first failure; clear it so that it does not
    // reach later tests.
    tmem_clear_first_failed_size();
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
}

TEST(TRingBuf, HoldsSizeMinusOneAndWritesAllOrNothing) {
    ring_ptr p(4096);
    auto data = pattern(4096, 1);
    EXPECT_EQ(tring_buf_write(p.r, data.data(), 4000), 4000u);
    EXPECT_EQ(tring_buf_write(p.r, data.data(), 200), 0u);  // does not fit: nothing written
    EXPECT_EQ(tring_buf_avail(p.r), 4000u);
    // 4000 + 95 = 4095 fills the ring. Had the refused write stored part of its 200 bytes, this
    // one would not fit and the compare below would fail.
    EXPECT_EQ(tring_buf_write(p.r, data.data() + 4000, 95), 95u);
    EXPECT_EQ(tring_buf_avail(p.r), 4095u);
    EXPECT_EQ(tring_buf_write(p.r, data.data(), 1), 0u);  // the 4096th byte is refused
    std::vector<uint8_t> out(4095);
    EXPECT_EQ(tring_buf_read(p.r, out.data(), 4095), 4095u);
    EXPECT_EQ(0, memcmp(out.data(), data.data(), 4095));
}

TEST(TRingBuf, ReadPeeksUntilNextConsumes) {
    ring_ptr p(64);
    auto data = pattern(7, 3);
    ASSERT_EQ(tring_buf_write(p.r, data.data(), 7), 7u);
    uint8_t out[8] = {};
    // A read is all or nothing too: asking for 8 with 7 there gives 0, not 7.
    EXPECT_EQ(tring_buf_read(p.r, out, 8), 0u);  // only 7 there
    EXPECT_EQ(tring_buf_avail(p.r), 7u);
    uint8_t again[4] = {};
    EXPECT_EQ(tring_buf_read(p.r, out, 4), 4u);
    EXPECT_EQ(tring_buf_read(p.r, again, 4), 4u);
    EXPECT_EQ(0, memcmp(out, again, 4));
    EXPECT_EQ(tring_buf_next(p.r, 4), 4u);
    EXPECT_EQ(tring_buf_read(p.r, out, 3), 3u);
    EXPECT_EQ(0, memcmp(out, data.data() + 4, 3));
    // A consume longer than the bytes held stops at the write position.
    EXPECT_EQ(tring_buf_next(p.r, 100), 3u);
    EXPECT_EQ(tring_buf_avail(p.r), 0u);
    // The shortened consume must leave the ring usable, so a fresh write has to count and read
    // back from its own first byte.
    EXPECT_EQ(tring_buf_write(p.r, data.data(), 5), 5u);
    EXPECT_EQ(tring_buf_avail(p.r), 5u);
    EXPECT_EQ(tring_buf_read(p.r, out, 5), 5u);
    EXPECT_EQ(0, memcmp(out, data.data(), 5));
}

TEST(TRingBuf, DataCrossingTheEndComesOutInOrder) {
    auto filler = pattern(16, 0);
    // Start 1 fills positions 1 to 15 and just reaches the end, start 2 puts the last byte at
    // position 0, and start 15 puts 14 of the 15 bytes at the front.
    for (uint32_t start = 1; start < 16; start++) {
        // Move both positions to `start`, then write across the end.
        ring_ptr q(16);
        ASSERT_EQ(tring_buf_write(q.r, filler.data(), start), start);
        ASSERT_EQ(tring_buf_next(q.r, start), start);
        // The seed keeps the data apart from the filler left at the front. With start 2, position
        // 0 held 0 and must now hold 22 + 14 * 7 = 120, so a missed wrap cannot pass.
        auto data = pattern(15, uint8_t(start * 11));
        ASSERT_EQ(tring_buf_write(q.r, data.data(), 15), 15u) << start;
        std::vector<uint8_t> out(15);
        ASSERT_EQ(tring_buf_read(q.r, out.data(), 15), 15u);
        EXPECT_EQ(out, data) << start;
    }
}

TEST(TRingBuf, NullArgumentsAreRefused) {
    ring_ptr p(16);
    uint8_t b[4] = {};
    EXPECT_EQ(tring_buf_write(nullptr, b, 1), 0u);
    EXPECT_EQ(tring_buf_write(p.r, nullptr, 1), 0u);
    EXPECT_EQ(tring_buf_read(nullptr, b, 1), 0u);
    EXPECT_EQ(tring_buf_read(p.r, nullptr, 1), 0u);
    EXPECT_EQ(tring_buf_avail(nullptr), 0u);
    EXPECT_EQ(tring_buf_next(nullptr, 1), 0u);
    EXPECT_EQ(tring_buf_read_lock(nullptr), -1);
    tring_buf_remove(nullptr);
}

// Each side takes the ring's mutex unless its flag exempts it.
TEST(TRingBuf, LockFlagsExemptEachSide) {
    const struct {
        uint32_t flags;
        bool read_locks, write_locks;
    } cases[] = {{0, true, true}, {TRING_BUF_NO_READ_LOCK, false, true}, {TRING_BUF_NO_WRITE_LOCK, true, false}};
    for (auto c : cases) {
        ring_ptr p(16, c.flags);
        // Reports whether the mutex is taken, by trying it from a second thread. The holder of a
        // tmutex can lock it again, so a try on the test's own thread would not tell. A try gives
        // 0 when it got the mutex, which is then released at once, and 1 when another thread has
        // it. The join comes before r is read.
        auto held_by_other = [&] {
            int r = 0;
            std::thread t([&] {
                r = tmutex_trylock(&p.r->mutex);
                if (r == 0) tmutex_unlock(&p.r->mutex);
            });
            t.join();
            return r == 1;
        };
        // The lock calls return 0 for an exempt side as well, so only held_by_other shows whether
        // the mutex was really taken.
        EXPECT_EQ(tring_buf_read_lock(p.r), 0);
        EXPECT_EQ(held_by_other(), c.read_locks) << c.flags;
        EXPECT_EQ(tring_buf_read_unlock(p.r), 0);
        EXPECT_EQ(tring_buf_write_lock(p.r), 0);
        EXPECT_EQ(held_by_other(), c.write_locks) << c.flags;
        EXPECT_EQ(tring_buf_write_unlock(p.r), 0);
        EXPECT_FALSE(held_by_other());
    }
    // No unlock follows, because an exempt side takes nothing that would have to be released.
    ring_ptr both(16, TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK);
    EXPECT_EQ(tring_buf_read_lock(both.r), 0);
    EXPECT_EQ(tring_buf_write_lock(both.r), 0);
}

// One producer and one consumer move variable-length records through a
// small ring: with no locks (each side owns its position) and with both
// sides locking.  Every record must arrive whole and in order.
TEST(TRingBuf, TwoThreadsPassRecordsInOrder) {
    for (uint32_t flags : {TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK, 0u}) {
        ring_ptr p(256, flags);
        constexpr uint32_t k_records = 20000;
        std::thread producer([&] {
            uint8_t rec[40];
            for (uint32_t seq = 0; seq < k_records; seq++) {
                // Lengths run from 5 to 39, so they fit rec and keep shifting where records cross
                // the end. Byte 0 is the length, bytes 1 to 4 the sequence number, and the rest
                // follow from both: record 36 has length 5 + 1 = 6 and one filler byte, 36 + 5 =
                // 41.
                uint8_t len = uint8_t(5 + seq % 35);
                rec[0] = len;
                memcpy(rec + 1, &seq, 4);
                for (uint8_t i = 5; i < len; i++) rec[i] = uint8_t(seq + i);
                for (;;) {
                    tring_buf_write_lock(p.r);
                    uint32_t w = tring_buf_write(p.r, rec, len);
                    // Unlock before yielding, or in the locking mode the consumer could never make
                    // room.
                    tring_buf_write_unlock(p.r);
                    if (w == len) break;
                    std::this_thread::yield();
                }
            }
        });
        uint32_t bad = 0, got = 0;
        uint8_t rec[40];
        while (got < k_records) {
            tring_buf_read_lock(p.r);
            // Both reads start at the same position, so the second fetches the length byte again
            // with the rest of the record. It runs only if the first succeeded, as rec[0] means
            // nothing before that.
            bool have = tring_buf_read(p.r, rec, 1) == 1 && tring_buf_read(p.r, rec, rec[0]) == rec[0];
            // Consume only after the whole record is copied out: this gives its space back to the
            // producer, which without locks may overwrite it at once.
            if (have) tring_buf_next(p.r, rec[0]);
            tring_buf_read_unlock(p.r);
            if (!have) {
                std::this_thread::yield();
                continue;
            }
            uint32_t seq;
            memcpy(&seq, rec + 1, 4);
            if (seq != got || rec[0] != 5 + seq % 35) bad++;
            for (uint8_t i = 5; i < rec[0]; i++)
                if (rec[i] != uint8_t(seq + i)) bad++;
            got++;
        }
        // Join before the ring is checked and removed, since the producer uses it until its last
        // unlock.
        producer.join();
        EXPECT_EQ(bad, 0u) << flags;
        EXPECT_EQ(tring_buf_avail(p.r), 0u);
    }
}

}  // namespace

// The single-producer, single-consumer ring: spans in place at every
// position of a small ring, and one producer and one consumer working on
// the bytes in place from two threads.
#include "platform/ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// From every start position, a span of every length that fits: the two
// pieces cover exactly the room asked for, in ring order, and what is
// committed comes out of a read span unchanged.
TEST(PlatRing, SpansCoverEveryPositionAndLength) {
    uint8_t mem[16];
    for (uint32_t start = 0; start < 16; start++) {
        for (uint32_t len = 0; len <= 15; len++) {
            plat_ring r;
            plat_ring_init(&r, mem, sizeof mem);
            std::vector<uint8_t> filler(start);
            ASSERT_EQ(plat_ring_write(&r, filler.data(), start), start);
            ASSERT_EQ(plat_ring_release(&r, start), start);
            ASSERT_EQ(plat_ring_room(&r), 15u);

            plat_ring_span w;
            ASSERT_TRUE(plat_ring_write_span(&r, len, &w)) << start << " " << len;
            EXPECT_EQ(w.first, mem + start);
            EXPECT_EQ(w.first_len + w.second_len, len);
            EXPECT_EQ(w.first_len, std::min(len, 16 - start));
            EXPECT_EQ(w.second, mem);
            for (uint32_t i = 0; i < len; i++)
                (i < w.first_len ? w.first[i] : w.second[i - w.first_len]) = uint8_t(i + 1);
            EXPECT_EQ(plat_ring_used(&r), 0u);  // nothing is there before the commit
            plat_ring_commit(&r, len);
            EXPECT_EQ(plat_ring_used(&r), len);
            EXPECT_FALSE(plat_ring_write_span(&r, 16 - len, &w));  // one byte always stays free

            plat_ring_span rd;
            EXPECT_FALSE(plat_ring_read_span(&r, len + 1, &rd));
            ASSERT_TRUE(plat_ring_read_span(&r, len, &rd));
            std::vector<uint8_t> out(rd.first, rd.first + rd.first_len);
            out.insert(out.end(), rd.second, rd.second + rd.second_len);
            for (uint32_t i = 0; i < len; i++) EXPECT_EQ(out[i], uint8_t(i + 1)) << start << " " << len;
            EXPECT_EQ(plat_ring_release(&r, len + 5), len);  // never past the writer
            EXPECT_EQ(plat_ring_used(&r), 0u);
        }
    }
}

// A ring that was never set up refuses everything.
TEST(PlatRing, UnsetRingHoldsNothing) {
    plat_ring r;
    plat_ring_span sp;
    uint8_t b = 0;
    EXPECT_FALSE(plat_ring_write_span(&r, 0, &sp));
    EXPECT_EQ(plat_ring_write(&r, &b, 1), 0u);
    EXPECT_EQ(plat_ring_peek(&r, &b, 1), 0u);
    EXPECT_EQ(plat_ring_release(&r, 1), 0u);
    EXPECT_EQ(plat_ring_used(&r), 0u);
    EXPECT_EQ(plat_ring_room(&r), 0u);
}

// The producer fills numbered records in place, the consumer checks them
// in place; every record arrives whole and in order.
TEST(PlatRing, InPlaceRecordsPassBetweenTwoThreads) {
    std::vector<uint8_t> mem(64);
    plat_ring r;
    plat_ring_init(&r, mem.data(), uint32_t(mem.size()));
    constexpr uint32_t k_records = 50000, k_len = 12;
    std::thread producer([&] {
        for (uint32_t seq = 0; seq < k_records; seq++) {
            plat_ring_span sp;
            while (!plat_ring_write_span(&r, k_len, &sp)) std::this_thread::yield();
            uint8_t rec[k_len];
            for (uint32_t i = 0; i < k_len; i++) rec[i] = uint8_t(seq * 3 + i);
            std::memcpy(sp.first, rec, sp.first_len);
            std::memcpy(sp.second, rec + sp.first_len, sp.second_len);
            plat_ring_commit(&r, k_len);
        }
    });
    uint32_t bad = 0;
    for (uint32_t seq = 0; seq < k_records; seq++) {
        plat_ring_span sp;
        while (!plat_ring_read_span(&r, k_len, &sp)) std::this_thread::yield();
        for (uint32_t i = 0; i < k_len; i++) {
            uint8_t v = i < sp.first_len ? sp.first[i] : sp.second[i - sp.first_len];
            if (v != uint8_t(seq * 3 + i)) bad++;
        }
        plat_ring_release(&r, k_len);
    }
    producer.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(plat_ring_used(&r), 0u);
}

}  // namespace

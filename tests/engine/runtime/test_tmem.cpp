/*
 * Exercises the tmem block functions: the byte counters, growth that zeroes the new part, arrays
 * that grow on demand, failed allocations and the memory report. The counters and the fail hook
 * are shared state, so the fixture initialises tmem and clears the hook before a test, which is
 * why the tests can expect absolute byte counts. Failures are provoked through the hook. Console
 * output is caught by installing a changed copy of the platform operations while a capture object
 * lives.
 */
#include "engine/runtime/tmem.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// Captures what goes to the console while alive.
struct ConsoleCapture {
    // The console function receives just the bytes and their length, so it cannot tell which
    // capture it belongs to and the text has to be static. Captures must therefore not overlap;
    // the constructor empties the text for the next one.
    static std::string text;
    static void write(const char* t, size_t n) { text.append(t, n); }
    plat_os_ops ops;
    ConsoleCapture() {
        ops = *plat_posix_os();
        ops.console_write = write;
        text.clear();
        plat_set_os(&ops);
    }
    ~ConsoleCapture() { plat_set_os(nullptr); }
};
std::string ConsoleCapture::text;

// The size fail_exact refuses. A hook returns true to let a request through and false to make it
// fail, and it sees the size the caller asked for, without the counted overhead.
size_t g_fail_size = 0;
bool fail_exact(size_t size) { return size != g_fail_size; }
bool fail_all(size_t) { return false; }

class Tmem : public ::testing::Test {
protected:
    void SetUp() override {
        tmem_global_init();
        tmem_set_fail_hook(nullptr);
    }
    void TearDown() override { tmem_set_fail_hook(nullptr); }
};

}  // namespace

TEST_F(Tmem, CountersFollowEveryBlock) {
    void* a = tmem_new(0, "t");
    ASSERT_NE(a, nullptr);
    // A live block counts as its size plus 4: the empty block gives 4, and the next one adds 100 +
    // 4 to make 108.
    EXPECT_EQ(tmem_get_allocated_bytes(), 4u);
    void* b = tmem_new(100, "t");
    EXPECT_EQ(tmem_get_allocated_bytes(), 108u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);

    EXPECT_EQ(tmem_resize(b, 100), b);  // same size: same block, counters untouched
    EXPECT_EQ(tmem_get_allocated_bytes(), 108u);
    b = tmem_resize(b, 1000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tmem_get_size(b), 1000u);
    // 1000 + 4 for this block and 4 for the empty one. Shrinking to 10 leaves 14 + 4 = 18, while
    // the peak stays at 1008.
    EXPECT_EQ(tmem_get_allocated_bytes(), 1008u);
    b = tmem_resize(b, 10);
    EXPECT_EQ(tmem_get_allocated_bytes(), 18u);
    EXPECT_EQ(tmem_get_peak_bytes(), 1008u);

    void* c = tmem_clone(b);
    EXPECT_EQ(tmem_get_size(c), 10u);
    EXPECT_EQ(tmem_get_allocated_bytes(), 32u);

    tmem_free(a);
    tmem_free(b);
    tmem_free(c);
    tmem_free(nullptr);
    tmem_zero(nullptr);
    EXPECT_EQ(tmem_get_allocated_bytes(), 0u);

    // Handing the heap block to the caller takes it out of the counters.
    void* d = tmem_new(20, "t");
    int hl = 0;
    void* h = tmem_get_header(d, &hl);
    EXPECT_EQ(hl, int(TMEM_HEADER));
    EXPECT_EQ(static_cast<char*>(h) + hl, d);
    EXPECT_EQ(tmem_get_allocated_bytes(), 0u);
    // h is the start of the heap allocation and has already left the counters, so it goes to free
    // and not to tmem_free.
    free(h);
}

TEST_F(Tmem, GrowthZeroesOnlyWhereAsked) {
    auto* b = static_cast<unsigned char*>(tmem_resize2(nullptr, 8));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(b[i], 0);
    memset(b, 0xAA, 8);
    b = static_cast<unsigned char*>(tmem_resize2(b, 64));
    EXPECT_EQ(b[7], 0xAA);
    for (int i = 8; i < 64; ++i) ASSERT_EQ(b[i], 0) << i;

    b = static_cast<unsigned char*>(tmem_ensure_size(b, 32, 100));  // big enough: unchanged
    EXPECT_EQ(tmem_get_size(b), 64u);
    b = static_cast<unsigned char*>(tmem_ensure_size(b, 65, 100));
    // Growth adds the reserve to the size needed: 65 + 100 = 165.
    EXPECT_EQ(tmem_get_size(b), 165u);
    for (int i = 64; i < 165; ++i) ASSERT_EQ(b[i], 0) << i;
    tmem_free(b);

    // Copy at an offset grows with the reserve and zero-fills the gap.
    EXPECT_EQ(tmem_copy_at_offset(nullptr, 0, 0, "x", 0), nullptr);
    auto* c = static_cast<char*>(tmem_copy_at_offset(nullptr, 2, 50, "ab", 2));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(tmem_get_size(c), 4u);  // no reserve on a new block
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[3], 'b');
    c = static_cast<char*>(tmem_copy_at_offset(c, 10, 50, "xyz", 3));
    // The copy ends at 10 + 3 = 13, and growing adds the reserve of 50. Bytes 4 to 9 are the gap.
    EXPECT_EQ(tmem_get_size(c), 63u);
    EXPECT_EQ(c[4], 0);
    EXPECT_EQ(c[12], 'z');
    // Offsets whose end passes 4 GiB are refused, the block stays valid.
    EXPECT_EQ(tmem_copy_at_offset(c, 0xFFFFFFF0u, 0, "0123456789abcdefghij", 20), nullptr);
    // That end lies 4 bytes past 4 GiB. Cut to 32 bits it would be 4 and seem to fit the 63-byte
    // block.
    EXPECT_EQ(c[12], 'z');
    tmem_free(c);
    EXPECT_EQ(tmem_get_allocated_bytes(), 0u);
}

TEST_F(Tmem, ArraysGrowBySixtyFourEntries) {
    int32_t* a = nullptr;
    EXPECT_EQ(tmem_array_set_int(&a, 5, 9), 0);
    EXPECT_EQ(tmem_get_size(a), 40u);
    EXPECT_EQ(a[9], 5);
    EXPECT_EQ(tmem_array_set_int(&a, 6, 10), 0);
    // A new array gets exactly the entries it needs, 10 * 4 = 40 bytes. Growing an existing one
    // adds 64 spare entries: (11 + 64) * 4 = 300. Index 74 is then the last that fits, so setting
    // it must not move the block.
    EXPECT_EQ(tmem_get_size(a), 300u);
    int32_t* same = a;
    EXPECT_EQ(tmem_array_set_int(&a, 7, 74), 0);
    EXPECT_EQ(a, same);
    EXPECT_EQ(a[9], 5);
    EXPECT_EQ(a[50], 0);

    // A failed growth keeps the old array in the variable.
    tmem_set_fail_hook(fail_all);
    EXPECT_EQ(tmem_array_set_int(&a, 8, 1000), 2);
    EXPECT_EQ(a, same);
    EXPECT_EQ(a[74], 7);
    tmem_set_fail_hook(nullptr);
    // An index whose byte offset passes 4 GiB is refused.
    EXPECT_EQ(tmem_array_set_int(&a, 8, 0x40000000u), 2);
    tmem_free(a);

    void** p = nullptr;
    EXPECT_EQ(tmem_array_set_ptr(&p, const_cast<char*>("text"), 1, 2), 0);
    ASSERT_NE(p[2], nullptr);
    EXPECT_STREQ(static_cast<char*>(p[2]), "text");
    EXPECT_NE(p[2], static_cast<const void*>("text"));
    EXPECT_EQ(tmem_array_set_ptr(&p, nullptr, 1, 3), 0);
    EXPECT_EQ(p[3], nullptr);
    // The entry is a copy with a block of its own; freeing just the array would leave it in the
    // counters.
    tmem_free(p[2]);
    tmem_free(p);
    EXPECT_EQ(tmem_get_allocated_bytes(), 0u);
}

TEST_F(Tmem, FirstFailedSizeStaysUntilCleared) {
    ConsoleCapture cap;
    tmem_set_fail_hook(fail_all);
    EXPECT_EQ(tmem_new(100, "first"), nullptr);
    EXPECT_EQ(tmem_new(200, "second"), nullptr);
    EXPECT_EQ(tmem_strdup("abc"), nullptr);
    // Later failures are logged but do not replace the first size.
    EXPECT_EQ(tmem_get_first_failed_size(), 100u);
    EXPECT_NE(ConsoleCapture::text.find("MEM ALLOC ERROR 100 first\n"), std::string::npos);
    EXPECT_NE(ConsoleCapture::text.find("MEM ALLOC ERROR 4 tmem_strdup\n"), std::string::npos);
    tmem_clear_first_failed_size();
    EXPECT_EQ(tmem_new(300, "third"), nullptr);
    EXPECT_EQ(tmem_get_first_failed_size(), 300u);

    // Failed reallocations log nothing and keep the old block.
    tmem_set_fail_hook(nullptr);
    void* b = tmem_new(16, "t");
    ConsoleCapture::text.clear();
    g_fail_size = 32;
    tmem_set_fail_hook(fail_exact);
    // The result must not overwrite b before it is checked, because b is still valid and still has
    // to be freed.
    EXPECT_EQ(tmem_resize(b, 32), nullptr);
    EXPECT_EQ(tmem_get_size(b), 16u);
    EXPECT_TRUE(ConsoleCapture::text.empty());
    tmem_set_fail_hook(nullptr);
    tmem_free(b);
}

TEST_F(Tmem, ShutdownReports) {
    {
        ConsoleCapture cap;
        void* b = tmem_new(10, "t");
        tmem_free(b);
        tmem_print_stats();
        tmem_print_leaks();
        EXPECT_EQ(ConsoleCapture::text, "Max memory used: 14\n");
    }
    {
        ConsoleCapture cap;
        void* b = tmem_new(10, "t");
        tmem_print_stats();
        tmem_print_leaks();
        // Both reports show 10 + 4. The peak carries over from the first part, and the two leak
        // lines appear only while a block is live.
        EXPECT_EQ(ConsoleCapture::text, "Max memory used: 14\nNot freed: 14\nLeaked memory: 14\n");
        tmem_free(b);
    }
}

TEST_F(Tmem, NullTolerantHelpers) {
    EXPECT_EQ(tmem_memcmp(nullptr, "a", 1), 0);
    EXPECT_EQ(tmem_memcmp("a", "b", 1) < 0, true);
    EXPECT_EQ(tmem_clear(nullptr, 5), nullptr);
    tmem_copy(nullptr, "a", 1);
    char buf[4] = "abc";
    tmem_copy(buf + 1, buf, 2);  // overlap allowed
    // A plain forward byte copy would read its own output here and give "aaa".
    EXPECT_STREQ(buf, "aab");
    EXPECT_EQ(tmem_strdup(nullptr), nullptr);
    EXPECT_EQ(tmem_clone(nullptr), nullptr);
}

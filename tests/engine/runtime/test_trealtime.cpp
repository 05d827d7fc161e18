// The sound-thread marker: what a marked thread does is counted, what other
// threads do is not, and every blocking lock counts a wait that blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/trealtime.h"
#include "engine/runtime/tthread.h"

namespace {

// Runs fn on a new marked thread and returns the counts it added.
trealtime_counts on_marked_thread(const std::function<void()>& fn) {
    trealtime_reset_counts();
    std::thread t([&] {
        trealtime_mark(true);
        EXPECT_TRUE(trealtime_is_marked());
        fn();
        trealtime_mark(false);
    });
    t.join();
    return trealtime_get_counts();
}

TEST(TRealtime, OnlyMarkedThreadsAreCounted) {
    tlog_disable(1, 1);
    trealtime_counts c = on_marked_thread([] {
        tmem_free(tmem_new(64, "test"));
        void* b = tmem_new(16, "test");
        b = tmem_resize(b, 4096);
        tmem_free(b);
        tlog_printf("from a sound thread\n");
    });
    EXPECT_EQ(c.allocations, 3u);
    EXPECT_EQ(c.log_calls, 1u);
    EXPECT_EQ(c.blocking_waits, 0u);

    // The same work on an unmarked thread (this one) adds nothing, and a
    // reset starts again from 0.
    EXPECT_FALSE(trealtime_is_marked());
    tmem_free(tmem_new(64, "test"));
    tlog_printf("from an ordinary thread\n");
    EXPECT_EQ(trealtime_get_counts().allocations, 3u);
    EXPECT_EQ(trealtime_get_counts().log_calls, 1u);
    trealtime_reset_counts();
    c = trealtime_get_counts();
    EXPECT_EQ(c.allocations + c.log_calls + c.blocking_waits, 0u);
    tlog_enable(1, 1);
}

// A failed allocation on a sound thread is not logged there; its size is
// kept for the interface as on any thread.
TEST(TRealtime, FailedAllocationOnASoundThreadIsNotLogged) {
    tmem_clear_first_failed_size();
    tmem_set_fail_hook([](size_t) { return false; });
    trealtime_counts c = on_marked_thread([] { EXPECT_EQ(tmem_new(1234, "test"), nullptr); });
    tmem_set_fail_hook(nullptr);
    EXPECT_EQ(c.allocations, 1u);
    EXPECT_EQ(c.log_calls, 0u);
    EXPECT_EQ(tmem_get_first_failed_size(), 1234u);
    tmem_clear_first_failed_size();
}

// The C heap, seen through this program's hook, whoever calls it (here the
// standard library and the C library directly); threads started and files
// opened.  realloc counts once or twice (as a free and a malloc under the
// sanitizers).
TEST(TRealtime, HeapCallsThreadStartsAndFileOpensAreCounted) {
    tfs_global_init();
    trealtime_counts c = on_marked_thread([] {
        void* p = std::malloc(100);
        p = std::realloc(p, 100000);
        std::free(p);
        std::free(std::calloc(4, 4));
        std::string s(1000, 'x');
        int fd = tfs_open(nullptr, "3:/trealtime_marker", "wb");
        tfs_close(fd);
        tthread t;
        tthread_clear(&t);
        ASSERT_EQ(tthread_create(&t, nullptr, [](void*) { return 0; }, nullptr, 0), 0);
        tthread_destroy(&t, TTHREAD_INFINITE);
    });
    EXPECT_GE(c.heap_calls, 7u);
    EXPECT_EQ(c.thread_starts, 1u);
    EXPECT_EQ(c.file_opens, 1u);
    tfs_remove_file("3:/trealtime_marker");

    // Unmarked, nothing is counted.
    trealtime_reset_counts();
    std::free(std::malloc(100));
    std::string s(1000, 'y');
    EXPECT_EQ(trealtime_get_counts().heap_calls, 0u);
}

// Each kind of lock: a blocking call counts whether the lock was free or
// not (a sound thread must not rely on finding it free); a try does not.
TEST(TRealtime, BlockingWaitsOfEveryLockAreCounted) {
    tmutex m;
    ASSERT_EQ(tmutex_init(&m, 0), 0);
    trwlock rw;
    trwlock_init(&rw);
    tsemaphore sem;
    ASSERT_EQ(tsemaphore_create(&sem, nullptr, 1, 0), 0);

    struct step {
        const char* what;
        std::function<void()> call;
        uint64_t counted;
    };
    const step steps[] = {
        {"mutex lock, free", [&] {
             EXPECT_EQ(tmutex_lock(&m), 0);
             tmutex_unlock(&m);
         }, 1},
        {"mutex lock, free, and again by its holder", [&] {
             tmutex_lock(&m);
             tmutex_lock(&m);
             tmutex_unlock(&m);
             tmutex_unlock(&m);
         }, 2},
        {"mutex try", [&] {
             EXPECT_EQ(tmutex_trylock(&m), 0);
             tmutex_unlock(&m);
         }, 0},
        {"write lock, free", [&] {
             EXPECT_EQ(trwlock_write_lock(&rw, TTHREAD_INFINITE), 0);
             trwlock_write_unlock(&rw);
         }, 1},
        {"read lock with a time-out, free", [&] {
             EXPECT_EQ(trwlock_read_lock(&rw, 5), 0);
             trwlock_read_unlock(&rw);
         }, 1},
        {"read and write tries", [&] {
             EXPECT_EQ(trwlock_read_lock(&rw, 0), 0);
             trwlock_read_unlock(&rw);
             EXPECT_EQ(trwlock_write_lock(&rw, 0), 0);
             trwlock_write_unlock(&rw);
         }, 0},
        {"semaphore wait, count available", [&] { EXPECT_EQ(tsemaphore_wait(&sem, TTHREAD_INFINITE), 0); }, 1},
        {"semaphore try, none left", [&] { EXPECT_EQ(tsemaphore_wait(&sem, 0), -1); }, 0},
        {"semaphore release", [&] { EXPECT_EQ(tsemaphore_release(&sem), 0); }, 1},
        {"semaphore try, one there", [&] { EXPECT_EQ(tsemaphore_wait(&sem, 0), 0); }, 0},
    };
    for (const step& st : steps) EXPECT_EQ(on_marked_thread(st.call).blocking_waits, st.counted) << st.what;

    // Held by another thread: still one count per call, however long it
    // waits.  The holder lets go of each lock once the marked thread has
    // counted its call (or after 2 s, when it never does).
    std::atomic<bool> held{false};
    std::thread holder([&] {
        tmutex_lock(&m);
        trwlock_read_lock(&rw, 0);
        held = true;
        auto release_after_wait = [](uint64_t waits, const std::function<void()>& release) {
            for (int i = 0; i < 2000 && trealtime_get_counts().blocking_waits < waits; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            release();
        };
        release_after_wait(1, [&] { tmutex_unlock(&m); });
        release_after_wait(2, [&] { trwlock_read_unlock(&rw); });
        release_after_wait(3, [&] { tsemaphore_release(&sem); });
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const trealtime_counts c = on_marked_thread([&] {
        EXPECT_EQ(tmutex_lock(&m), 0);
        tmutex_unlock(&m);
        EXPECT_EQ(trwlock_write_lock(&rw, TTHREAD_INFINITE), 0);
        trwlock_write_unlock(&rw);
        EXPECT_EQ(tsemaphore_wait(&sem, 5000), 0);
    });
    holder.join();
    EXPECT_EQ(c.blocking_waits, 3u);
    EXPECT_EQ(c.allocations, 0u);
    tsemaphore_destroy(&sem);
    tmutex_destroy(&m);
}

}  // namespace

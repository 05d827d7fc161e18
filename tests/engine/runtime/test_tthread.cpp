#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "engine/runtime/tthread.h"
#include "engine/runtime/ttime.h"

namespace {

using clk = std::chrono::steady_clock;

int64_t ms_since(clk::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t0).count();
}

// Spins (politely) until pred() holds; fails the test after 10 s.
template <class Pred>
void wait_until(Pred pred) {
    auto t0 = clk::now();
    while (!pred()) {
        ASSERT_LT(ms_since(t0), 10000) << "condition never came true";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(TMutex, RecursiveAndTryLockFromOtherThread) {
    tmutex m;
    ASSERT_EQ(tmutex_init(&m, 0xFF), 0);
    EXPECT_EQ(m.flags, 0xFEu);
    ASSERT_EQ(tmutex_lock(&m), 0);
    ASSERT_EQ(tmutex_trylock(&m), 0);  // the owner may lock again
    auto other_try = [&] {
        int r = 0;
        std::thread t([&] {
            r = tmutex_trylock(&m);
            if (r == 0) tmutex_unlock(&m);
        });
        t.join();
        return r;
    };
    EXPECT_EQ(other_try(), 1);
    tmutex_unlock(&m);
    EXPECT_EQ(other_try(), 1);  // still held once
    tmutex_unlock(&m);
    EXPECT_EQ(other_try(), 0);
    EXPECT_EQ(tmutex_destroy(&m), 0);

    EXPECT_EQ(tmutex_init(nullptr, 0), -1);
    EXPECT_EQ(tmutex_lock(nullptr), -1);
    EXPECT_EQ(tmutex_trylock(nullptr), -1);
    EXPECT_EQ(tmutex_unlock(nullptr), -1);
    EXPECT_EQ(tmutex_destroy(nullptr), -1);
}

// The hold probe reports one hold per outermost lock (a recursive lock is
// one hold), timed from the outermost lock to the last unlock, also for
// tried locks and on other threads; a lock taken before the probe was set
// is not reported.
TEST(TMutex, HoldProbeTimesOutermostHolds) {
    static std::atomic<const tmutex*> watched{nullptr};
    static std::atomic<int> holds{0};
    static std::atomic<int64_t> longest{0};
    auto probe = [](const tmutex* m, int64_t ns) {
        if (m != watched.load()) return;
        holds.fetch_add(1);
        if (ns > longest.load()) longest.store(ns);
    };
    tmutex m;
    ASSERT_EQ(tmutex_init(&m, 0), 0);
    watched = &m;
    ASSERT_EQ(tmutex_lock(&m), 0);  // before the probe: not reported
    tmutex_set_hold_probe(probe);
    tmutex_unlock(&m);
    EXPECT_EQ(holds.load(), 0);

    ASSERT_EQ(tmutex_lock(&m), 0);
    ASSERT_EQ(tmutex_trylock(&m), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tmutex_unlock(&m);
    EXPECT_EQ(holds.load(), 0);  // still held
    tmutex_unlock(&m);
    EXPECT_EQ(holds.load(), 1);
    EXPECT_GE(longest.load(), 20'000'000);
    EXPECT_LT(longest.load(), 10'000'000'000);

    std::thread([&] {
        if (tmutex_trylock(&m) == 0) tmutex_unlock(&m);
    }).join();
    EXPECT_EQ(holds.load(), 2);

    tmutex_set_hold_probe(nullptr);
    ASSERT_EQ(tmutex_lock(&m), 0);
    tmutex_unlock(&m);
    EXPECT_EQ(holds.load(), 2);
    tmutex_destroy(&m);
}

// The scheduling priority a thread runs at now, as the kernel reports it
// (field 18 of its stat line): 20 + nice for ordinary threads, -1 - the
// real-time priority for real-time ones, boosts included.
int effective_priority(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(f, line);
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 16 && rest >> field; i++) {
    }
    return std::stoi(field);
}

// While a real-time thread waits for the lock, the ordinary thread holding
// it runs at the waiter's priority, so nothing between the two can keep the
// holder (and with it the waiter) from going on.
TEST(TMutex, HolderRunsAtThePriorityOfARealTimeWaiter) {
    tmutex m;
    ASSERT_EQ(tmutex_init(&m, 0), 0);
    std::atomic<pid_t> holder_tid{0};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        tmutex_lock(&m);
        holder_tid = gettid();
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tmutex_unlock(&m);
    });
    wait_until([&] { return holder_tid.load() != 0; });
    const int ordinary = effective_priority(holder_tid);

    constexpr int k_rt_priority = 10;
    std::atomic<int> rt_refused{-1};
    std::thread waiter([&] {
        sched_param p{};
        p.sched_priority = k_rt_priority;
        rt_refused = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0;
        if (rt_refused) return;
        tmutex_lock(&m);
        tmutex_unlock(&m);
    });
    wait_until([&] { return rt_refused.load() >= 0; });
    int boosted = ordinary;
    for (int i = 0; i < 2000 && !rt_refused && boosted != -1 - k_rt_priority; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        boosted = effective_priority(holder_tid);
    }
    release = true;
    holder.join();
    waiter.join();
    tmutex_destroy(&m);
    if (rt_refused) GTEST_SKIP() << "this process may not use real-time priorities";
    EXPECT_GE(ordinary, 0);
    EXPECT_EQ(boosted, -1 - k_rt_priority);
}

TEST(TRwLock, ReadersCountAndWriterTriesOnce) {
    trwlock l;
    trwlock_init(&l);
    EXPECT_EQ(trwlock_read_lock(&l, 0), 0);
    EXPECT_EQ(l.lock.load(), 1);
    EXPECT_EQ(trwlock_read_lock(&l, 0), 0);
    EXPECT_EQ(l.lock.load(), 2);
    EXPECT_EQ(trwlock_write_lock(&l, 0), -1);
    EXPECT_EQ(l.writer_waiting.load(), 0);  // a single try leaves no mark
    trwlock_read_unlock(&l);
    trwlock_read_unlock(&l);
    EXPECT_EQ(trwlock_write_lock(&l, 0), 0);
    EXPECT_EQ(l.lock.load(), TRWLOCK_WRITER);
    EXPECT_EQ(trwlock_read_lock(&l, 0), -1);
    EXPECT_EQ(trwlock_write_lock(&l, 20), -1);
    EXPECT_EQ(trwlock_write_unlock(&l), 0);
    EXPECT_EQ(l.lock.load(), 0);
    EXPECT_EQ(trwlock_read_unlock(&l), -1);  // nobody inside: the word stays 0
    EXPECT_EQ(l.lock.load(), 0);
    EXPECT_EQ(trwlock_read_lock(nullptr, 0), -1);
    EXPECT_EQ(trwlock_destroy(&l), 0);
}

TEST(TRwLock, WaitingWriterTimesOutAndKeepsNewReadersOut) {
    trwlock l;
    trwlock_init(&l);
    ASSERT_EQ(trwlock_read_lock(&l, 0), 0);
    int result = 0;
    int64_t took = 0;
    std::thread writer([&] {
        auto t0 = clk::now();
        result = trwlock_write_lock(&l, 1000);
        took = ms_since(t0);
    });
    wait_until([&] { return l.writer_waiting.load() != 0; });
    EXPECT_EQ(trwlock_read_lock(&l, 0), -1);
    EXPECT_EQ(trwlock_read_lock(&l, 30), -1);
    writer.join();
    EXPECT_EQ(result, -1);
    EXPECT_GE(took, 900);
    EXPECT_LT(took, 10000);
    EXPECT_EQ(l.writer_waiting.load(), 0);
    EXPECT_EQ(l.lock.load(), 1);  // the reader is still inside
    EXPECT_EQ(trwlock_read_lock(&l, 0), 0);
}

// A second writer that gives up must not lift the mark of a writer that
// still waits, or readers could starve it.
TEST(TRwLock, InfiniteWriterGetsInAfterAnotherWriterGaveUp) {
    trwlock l;
    trwlock_init(&l);
    ASSERT_EQ(trwlock_read_lock(&l, 0), 0);
    std::atomic<int> got{-2};
    std::thread patient([&] { got = trwlock_write_lock(&l, TTHREAD_INFINITE); });
    wait_until([&] { return l.writer_waiting.load() != 0; });
    EXPECT_EQ(trwlock_write_lock(&l, 30), -1);
    EXPECT_NE(l.writer_waiting.load(), 0);
    EXPECT_EQ(trwlock_read_lock(&l, 0), -1);
    trwlock_read_unlock(&l);
    patient.join();
    EXPECT_EQ(got.load(), 0);
    EXPECT_EQ(l.lock.load(), TRWLOCK_WRITER);
    EXPECT_EQ(l.writer_waiting.load(), 0);
    trwlock_write_unlock(&l);
}

// CPU time of the calling thread in ms.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Waiting without a time-out sleeps in the kernel instead of spinning, and
// the unlock that lets the waiter in wakes it: a writer behind a reader, and
// a reader behind a writer that waits and then gives up.
TEST(TRwLock, WaitersWithoutTimeOutSleepUntilLetIn) {
    trwlock l;
    trwlock_init(&l);
    ASSERT_EQ(trwlock_read_lock(&l, 0), 0);
    std::atomic<bool> in{false};
    double cpu_ms = 0;
    std::thread writer([&] {
        double t0 = thread_cpu_ms();
        EXPECT_EQ(trwlock_write_lock(&l, TTHREAD_INFINITE), 0);
        cpu_ms = thread_cpu_ms() - t0;
        in = true;
        trwlock_write_unlock(&l);
    });
    wait_until([&] { return l.writer_waiting.load() != 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(in.load());
    trwlock_read_unlock(&l);
    writer.join();
    EXPECT_TRUE(in.load());
    EXPECT_LT(cpu_ms, 100.0) << "the writer spun while it waited";

    ASSERT_EQ(trwlock_read_lock(&l, 0), 0);
    std::atomic<int> timed{-2}, reader{-2};
    std::thread timed_writer([&] { timed = trwlock_write_lock(&l, 200); });
    wait_until([&] { return l.writer_waiting.load() != 0; });
    std::thread late_reader([&] { reader = trwlock_read_lock(&l, TTHREAD_INFINITE); });
    timed_writer.join();
    late_reader.join();
    EXPECT_EQ(timed.load(), -1);
    EXPECT_EQ(reader.load(), 0);
    EXPECT_EQ(l.lock.load(), 2);
}

// Writers update a pair that readers must always see equal.
TEST(TRwLock, ExcludesWritersFromReadersUnderContention) {
    trwlock l;
    trwlock_init(&l);
    int a = 0, b = 0;
    std::atomic<int> torn{0}, writes{0};
    std::vector<std::thread> ts;
    for (int w = 0; w < 2; w++)
        ts.emplace_back([&] {
            for (int i = 0; i < 300; i++) {
                if (trwlock_write_lock(&l, TTHREAD_INFINITE) != 0) continue;
                a++;
                b++;
                writes++;
                trwlock_write_unlock(&l);
            }
        });
    for (int r = 0; r < 3; r++)
        ts.emplace_back([&] {
            for (int i = 0; i < 300; i++) {
                if (trwlock_read_lock(&l, 1000) != 0) continue;
                if (a != b) torn++;
                trwlock_read_unlock(&l);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(writes.load(), 600);
    EXPECT_EQ(a, 600);
    EXPECT_EQ(l.lock.load(), 0);
}

// ------------------------------------------------------------- threads

struct gate {
    std::atomic<bool> open{false};
    std::atomic<int> runs{0};
};

int wait_for_gate(void* p) {
    auto* g = static_cast<gate*>(p);
    g->runs++;
    while (!g->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

int sleep_100ms(void* p) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    static_cast<gate*>(p)->runs++;
    return 7;
}

TEST(TThread, DestroyWaitsForAThreadThatEndsInTime) {
    tthread t;
    tthread_clear(&t);
    EXPECT_EQ(tthread_is_unused(&t), 1);
    gate g;
    int host = 0;
    ASSERT_EQ(tthread_create(&t, &host, sleep_100ms, &g, 0), 0);
    EXPECT_EQ(t.host, &host);
    EXPECT_EQ(tthread_is_unused(&t), 0);
    EXPECT_EQ(tthread_destroy(&t, 1000), 0);
    EXPECT_EQ(g.runs.load(), 1);
    EXPECT_EQ(tthread_is_unused(&t), 1);
    EXPECT_EQ(tthread_is_finished(&t), 1);
    EXPECT_EQ(tthread_destroy(&t, 0), 0);  // nothing runs any more
}

TEST(TThread, FinishedThreadIsReportedAndEndsWithoutGivingUp) {
    gate g;
    g.open = true;
    tthread t;
    tthread_clear(&t);
    ASSERT_EQ(tthread_create(&t, nullptr, wait_for_gate, &g, 0), 0);
    wait_until([&] { return tthread_is_finished(&t) == 1; });
    EXPECT_EQ(tthread_destroy(&t, 0), 0);
    EXPECT_EQ(tthread_is_unused(&t), 1);
}

TEST(TThread, NegativeTimeOutLeavesAStuckThreadRunning) {
    gate g;
    tthread t;
    tthread_clear(&t);
    ASSERT_EQ(tthread_create(&t, nullptr, wait_for_gate, &g, 0), 0);
    auto t0 = clk::now();
    EXPECT_EQ(tthread_destroy(&t, -100), 1);
    EXPECT_GE(ms_since(t0), 80);
    EXPECT_EQ(tthread_is_unused(&t), 0);  // record unchanged
    EXPECT_EQ(tthread_is_finished(&t), 0);
    g.open = true;
    EXPECT_EQ(tthread_destroy(&t, TTHREAD_INFINITE), 0);
    EXPECT_EQ(tthread_is_finished(&t), 1);
}

// A thread that does not end is given up: the record is free at once and
// may start another thread, which the first one cannot disturb later.
TEST(TThread, GivenUpThreadLeavesTheRecordReusable) {
    static gate stuck, second;
    for (int32_t timeout : {0, 30}) {
        stuck.open = false;
        second.open = false;
        tthread t;
        tthread_clear(&t);
        ASSERT_EQ(tthread_create(&t, nullptr, wait_for_gate, &stuck, 0), 0);
        EXPECT_EQ(tthread_destroy(&t, timeout), 1) << timeout;
        EXPECT_EQ(tthread_is_unused(&t), 1);
        EXPECT_EQ(tthread_is_finished(&t), 0);

        ASSERT_EQ(tthread_create(&t, nullptr, wait_for_gate, &second, 0), 0);
        stuck.open = true;  // the given-up thread ends now
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(tthread_is_finished(&t), 0) << timeout;
        second.open = true;
        EXPECT_EQ(tthread_destroy(&t, TTHREAD_INFINITE), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the given-up threads end
}

TEST(TThread, NullAndBadArguments) {
    tthread t;
    tthread_clear(&t);
    EXPECT_EQ(tthread_destroy(nullptr, 0), 2);
    EXPECT_EQ(tthread_is_unused(nullptr), -1);
    EXPECT_EQ(tthread_is_finished(nullptr), -1);
    EXPECT_EQ(tthread_create(&t, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tthread_is_unused(&t), 1);
    EXPECT_NE(tthread_current_process_id(), 0u);
    EXPECT_NE(tthread_current_thread_id(), 0u);
}

#if defined(__x86_64__) || defined(__aarch64__)
int halve_min_float(void* p) {
    volatile float x = FLT_MIN;
    x = x / 4.0f;  // a denormal result unless flushed to zero
    *static_cast<float*>(p) = x;
    return 0;
}

float run_halving_thread() {
    float out = -1.0f;
    tthread t;
    tthread_clear(&t);
    EXPECT_EQ(tthread_create(&t, nullptr, halve_min_float, &out, 0), 0);
    EXPECT_EQ(tthread_destroy(&t, TTHREAD_INFINITE), 0);
    return out;
}

TEST(Denormals, SettingIsAppliedInEveryNewThread) {
    EXPECT_EQ(denormal_numbers_get(), -1);
    EXPECT_GT(run_halving_thread(), 0.0f);
    denormal_numbers_set(0);
    EXPECT_EQ(run_halving_thread(), 0.0f);
    denormal_numbers_set(1);
    EXPECT_GT(run_halving_thread(), 0.0f);
    EXPECT_EQ(denormal_numbers_apply(), 0);
    denormal_numbers_set(-1);
}
#endif

// ----------------------------------------------------------- semaphores

TEST(TSemaphore, CountsTimeOutsAndLimits) {
    tsemaphore s;
    ASSERT_EQ(tsemaphore_create(&s, "counts", 2, 0), 0);
    EXPECT_EQ(tsemaphore_wait(&s, 0), 0);
    EXPECT_EQ(tsemaphore_wait(&s, 0), 0);
    EXPECT_EQ(tsemaphore_wait(&s, 0), -1);
    auto t0 = clk::now();
    EXPECT_EQ(tsemaphore_wait(&s, 50), -1);
    EXPECT_GE(ms_since(t0), 40);
    EXPECT_EQ(tsemaphore_release(&s), 0);
    EXPECT_EQ(tsemaphore_wait(&s, TTHREAD_INFINITE), 0);
    tsemaphore_destroy(&s);
    EXPECT_EQ(s.handle, nullptr);
    EXPECT_EQ(tsemaphore_wait(&s, 0), -2);
    EXPECT_EQ(tsemaphore_release(&s), -1);

    EXPECT_EQ(tsemaphore_create(&s, nullptr, TSEMAPHORE_MAX + 1, 0), -1);
    EXPECT_EQ(tsemaphore_create(&s, nullptr, -1, 0), -1);
    ASSERT_EQ(tsemaphore_create(&s, nullptr, TSEMAPHORE_MAX, 0), 0);
    EXPECT_EQ(tsemaphore_release(&s), -1);  // already at its maximum
    tsemaphore_destroy(&s);
    EXPECT_EQ(tsemaphore_create(nullptr, nullptr, 0, 0), -1);
}

TEST(TSemaphore, ReleasesWakeWaitersOnOtherThreads) {
    tsemaphore s;
    ASSERT_EQ(tsemaphore_create(&s, nullptr, 0, 0), 0);
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++)
        waiters.emplace_back([&] {
            if (tsemaphore_wait(&s, 5000) == 0) taken++;
        });
    for (int i = 0; i < 3; i++) EXPECT_EQ(tsemaphore_release(&s), 0);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(taken.load(), 3);
    EXPECT_EQ(tsemaphore_wait(&s, 0), -1);
    tsemaphore_destroy(&s);
}

// ------------------------------------------------- initialisation guard

TEST(Singleton, FirstUserInitialisesLastUserShutsDown) {
    singleton_guard g{};
    EXPECT_EQ(singleton_enter(&g, "t", 100, 5), 1);
    singleton_set_ready(&g);
    EXPECT_EQ(singleton_enter(&g, "t", 100, 5), 0);
    EXPECT_EQ(singleton_leave(&g), 0);
    EXPECT_EQ(singleton_leave(&g), 1);
    EXPECT_EQ(singleton_leave(&g), 0);  // not entered: the count stays 0
    EXPECT_EQ(g.users.load(), 0);
}

TEST(Singleton, TimedOutCallerIsNotCounted) {
    singleton_guard g{};
    // A previous user's shut-down never finished: the next first user gives
    // up, and must not stay counted, or nobody could be first again.
    singleton_set_ready(&g);
    EXPECT_EQ(singleton_enter(&g, "t", 20, 5), -1);
    EXPECT_EQ(g.users.load(), 0);
    singleton_clear_ready(&g);
    EXPECT_EQ(singleton_enter(&g, "t", 20, 5), 1);
    // The first user never gets ready: a later user gives up.
    EXPECT_EQ(singleton_enter(&g, "t", 20, 5), -1);
    EXPECT_EQ(g.users.load(), 1);
    EXPECT_EQ(singleton_leave(&g), 1);
}

// A user arriving while the last one shuts the object down waits for the
// shut-down and initialises afresh; the users after it wait for that
// initialisation instead of taking the dying object.
TEST(Singleton, NewcomersDuringAShutDownWaitForAFreshObject) {
    singleton_guard g{};
    ASSERT_EQ(singleton_enter(&g, "s", 100, 1), 1);
    singleton_set_ready(&g);
    ASSERT_EQ(singleton_leave(&g), 1);  // shutting down from here on

    std::atomic<int> first{-2}, second{-2};
    std::atomic<bool> shut_down{false}, initialised{false}, second_saw_init{false};
    std::thread a([&] {
        first = singleton_enter(&g, "s", 5000, 1);
        EXPECT_TRUE(shut_down.load());
        initialised = true;
        singleton_set_ready(&g);
    });
    wait_until([&] { return g.users.load() == 1; });
    std::thread b([&] {
        second = singleton_enter(&g, "s", 5000, 1);
        second_saw_init = initialised.load();
    });
    wait_until([&] { return g.users.load() == 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    shut_down = true;
    singleton_clear_ready(&g);
    a.join();
    b.join();
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 0);
    EXPECT_TRUE(second_saw_init.load());
    EXPECT_EQ(singleton_leave(&g), 0);
    EXPECT_EQ(singleton_leave(&g), 1);
}

TEST(Singleton, ConcurrentEntryHasExactlyOneFirstUser) {
    singleton_guard g{};
    std::atomic<int> firsts{0}, laters{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; i++)
        ts.emplace_back([&] {
            int r = singleton_enter(&g, "c", 5000, 1);
            if (r == 1) {
                firsts++;
                singleton_set_ready(&g);
            } else if (r == 0) {
                laters++;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(firsts.load(), 1);
    EXPECT_EQ(laters.load(), 5);
    EXPECT_EQ(g.users.load(), 6);
}

}  // namespace

// Round trip of a small record between two threads through two rings: the
// main thread writes into one, an echo thread copies it into the other.
// Arg: the rings' lock flags (3: one producer and one consumer, no locks;
// 0: both sides take the ring's mutex).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/runtime/tring_buf.h"

namespace {

constexpr uint32_t k_record = 64;

bool put(tring_buf* r, const uint8_t* rec) {
    tring_buf_write_lock(r);
    bool ok = tring_buf_write(r, rec, k_record) == k_record;
    tring_buf_write_unlock(r);
    return ok;
}

bool take(tring_buf* r, uint8_t* rec) {
    tring_buf_read_lock(r);
    bool ok = tring_buf_read(r, rec, k_record) == k_record;
    if (ok) tring_buf_next(r, k_record);
    tring_buf_read_unlock(r);
    return ok;
}

void BM_RingRoundTrip(benchmark::State& state) {
    const uint32_t flags = uint32_t(state.range(0));
    tring_buf* to = tring_buf_new(4096, flags);
    tring_buf* back = tring_buf_new(4096, flags);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t rec[k_record];
        while (!stop.load(std::memory_order_relaxed)) {
            if (!take(to, rec)) continue;
            while (!put(back, rec)) {
            }
        }
    });
    uint8_t rec[k_record] = {};
    uint32_t seq = 0;
    for (auto _ : state) {
        memcpy(rec, &seq, sizeof seq);
        while (!put(to, rec)) {
        }
        while (!take(back, rec)) {
        }
        uint32_t got;
        memcpy(&got, rec, sizeof got);
        if (got != seq++) state.SkipWithError("record out of order");
    }
    stop = true;
    echo.join();
    tring_buf_remove(to);
    tring_buf_remove(back);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RingRoundTrip)
    ->Arg(TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK)
    ->Arg(0)
    ->UseRealTime();

}  // namespace

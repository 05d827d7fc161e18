// The sound-thread marker: a thread-local flag and three shared counters.
#include "engine/runtime/trealtime.h"

#include <atomic>

namespace {

thread_local bool t_marked = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_log_calls{0};
std::atomic<uint64_t> g_blocking_waits{0};

void note(std::atomic<uint64_t>& counter) {
    if (t_marked) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void trealtime_mark(bool on) { t_marked = on; }
bool trealtime_is_marked() { return t_marked; }

trealtime_counts trealtime_get_counts() {
    return {g_allocations.load(std::memory_order_relaxed), g_log_calls.load(std::memory_order_relaxed),
            g_blocking_waits.load(std::memory_order_relaxed)};
}

void trealtime_reset_counts() {
    g_allocations.store(0, std::memory_order_relaxed);
    g_log_calls.store(0, std::memory_order_relaxed);
    g_blocking_waits.store(0, std::memory_order_relaxed);
}

void trealtime_note_allocation() { note(g_allocations); }
void trealtime_note_log_call() { note(g_log_calls); }
void trealtime_note_blocking_wait() { note(g_blocking_waits); }

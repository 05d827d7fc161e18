// The sound-thread marker: a thread-local flag and shared counters.
#include "engine/runtime/trealtime.h"

#include <atomic>

namespace {

thread_local bool t_marked = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_log_calls{0};
std::atomic<uint64_t> g_blocking_waits{0};
std::atomic<uint64_t> g_thread_starts{0};
std::atomic<uint64_t> g_file_opens{0};
std::atomic<uint64_t> g_heap_calls{0};

void note(std::atomic<uint64_t>& counter) {
    if (t_marked) counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void trealtime_mark(bool on) { t_marked = on; }
bool trealtime_is_marked() { return t_marked; }

trealtime_counts trealtime_get_counts() {
    return {g_allocations.load(std::memory_order_relaxed), g_log_calls.load(std::memory_order_relaxed),
            g_blocking_waits.load(std::memory_order_relaxed), g_thread_starts.load(std::memory_order_relaxed),
            g_file_opens.load(std::memory_order_relaxed),      g_heap_calls.load(std::memory_order_relaxed)};
}

void trealtime_reset_counts() {
    g_allocations.store(0, std::memory_order_relaxed);
    g_log_calls.store(0, std::memory_order_relaxed);
    g_blocking_waits.store(0, std::memory_order_relaxed);
    g_thread_starts.store(0, std::memory_order_relaxed);
    g_file_opens.store(0, std::memory_order_relaxed);
    g_heap_calls.store(0, std::memory_order_relaxed);
}

void trealtime_note_allocation() { note(g_allocations); }
void trealtime_note_log_call() { note(g_log_calls); }
void trealtime_note_blocking_wait() { note(g_blocking_waits); }
void trealtime_note_thread_start() { note(g_thread_starts); }
void trealtime_note_file_open() { note(g_file_opens); }
void trealtime_note_heap_call() { note(g_heap_calls); }

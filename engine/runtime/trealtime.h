// The sound-thread marker.  A thread that renders sound marks itself; while
// it is marked, what a sound thread must never do is counted: tracked
// allocations (tmem), log calls (tlog), blocking lock and wait calls (every
// tmutex_lock, read-write lock and semaphore call with a time-out, semaphore
// release, thread join: each call, whether it had to wait or not; a sound
// thread only tries), threads started, files opened, and -
// where a test program hooks the C heap (tests/support/realtime_heap) -
// every malloc, realloc, calloc and free, libraries' included.  Tests read
// the totals to show that a render path stays clear of all of them.  The
// check costs one thread-local flag per call, so the marker is always built
// in.
#pragma once

#include <cstdint>

// Marks (true) or unmarks (false) the calling thread as a sound thread.
void trealtime_mark(bool on);
bool trealtime_is_marked();

struct trealtime_counts {
    uint64_t allocations;
    uint64_t log_calls;
    uint64_t blocking_waits;  // blocking lock and wait calls, contended or not
    uint64_t thread_starts;
    uint64_t file_opens;
    uint64_t heap_calls;  // C heap calls; counted only where the program hooks the heap
};

// Totals over all marked threads since the last reset; any thread may read
// them.
trealtime_counts trealtime_get_counts();
void trealtime_reset_counts();

// Reporting side, for the runtime's allocator, log and locks: each counts
// one event when the calling thread is marked.
void trealtime_note_allocation();
void trealtime_note_log_call();
void trealtime_note_blocking_wait();
void trealtime_note_thread_start();
void trealtime_note_file_open();
// Called from inside the C heap's hooks: touches nothing but a thread-local
// flag and an atomic counter.
void trealtime_note_heap_call();

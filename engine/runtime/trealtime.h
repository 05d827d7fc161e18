// The sound-thread marker.  A thread that renders sound marks itself; while
// it is marked, what a sound thread must never do in steady state is
// counted: tracked allocations (tmem), log calls (tlog) and lock waits that
// block (tmutex, trwlock, tsemaphore).  Tests read the totals to show that
// a render path stays clear of all three.  The check costs one
// thread-local flag per call, so the marker is always built in.
#pragma once

#include <cstdint>

// Marks (true) or unmarks (false) the calling thread as a sound thread.
void trealtime_mark(bool on);
bool trealtime_is_marked();

struct trealtime_counts {
    uint64_t allocations;
    uint64_t log_calls;
    uint64_t blocking_waits;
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

// The check every sound-thread marker test ends with: nothing of what the
// marker counts happened on a marked thread.
#pragma once

#include <gtest/gtest.h>

#include "engine/runtime/trealtime.h"

namespace testsupport {

inline void expect_realtime_clean(const trealtime_counts& c) {
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.heap_calls, 0u);
    EXPECT_EQ(c.log_calls, 0u);
    EXPECT_EQ(c.blocking_waits, 0u);
    EXPECT_EQ(c.thread_starts, 0u);
    EXPECT_EQ(c.file_opens, 0u);
}

}  // namespace testsupport

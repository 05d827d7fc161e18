// No ordinary action holds a module's mutex (which the render only tries:
// a module whose mutex is held plays nothing) for long, however long the
// sample: the work is done aside and only the exchange holds the mutex.
// Every holder runs with the real module types over a long sample while the
// hold probe times each hold.  The bounds leave room for a loaded machine
// and the sanitizers: a hold under 50 ms, and under a tenth of its action's
// time (or 1 ms); a hold over them is timed once more, as a thread may be
// preempted while it holds.  The holds these actions used to take grow
// with the sample, to a second under the sanitizers, and are most of their
// action's time.  bench_mutex_holds reports the figures of an optimised
// build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "support/testsupport.h"
#include "tests/app/sample_editor/mutex_holds.h"
#include "tests/app/sample_editor/sampler_fixture.h"

namespace {

class MutexHolds : public smped::SamplerEditor {};

bool short_enough(const holds::result& r) {
    return r.longest_ns <= 50'000'000 && r.longest_ns <= std::max<int64_t>(r.total_ns / 10, 1'000'000);
}

TEST_F(MutexHolds, NoActionHoldsAModuleMutexForLong) {
    const std::string dir = testsupport::make_temp_dir("holds") + "/";
    holds::rig r;
    ASSERT_TRUE(r.start(e, &wm, dir, 1u << 22));  // 95 s of 16-bit stereo at 44100 Hz
    for (const holds::action& a : holds::actions()) {
        SCOPED_TRACE(a.name);
        holds::result res = holds::run(r, a);
        if (res.ok && !short_enough(res)) res = holds::run(r, a);
        std::printf("%-46s longest hold %9.3f ms of %9.3f ms\n", res.name, double(res.longest_ns) / 1e6,
                    double(res.total_ns) / 1e6);
        EXPECT_TRUE(res.ok);
        EXPECT_TRUE(short_enough(res)) << res.longest_ns << " ns of " << res.total_ns;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// Every module type with its controllers at the ends of their ranges: set
// up as a file load sets them (all at the minimum, all at the maximum, at
// two sample rates), and moved one at a time by set-controller events, the
// module renders notes and input without fault.  Built with the sanitizers,
// this is where a filter coefficient that overflows, a shift too wide or a
// division by zero at a range's end shows itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "engine/runtime/tmem.h"
#include "synth/modules/generators/genrig.h"
#include "synth/project/zintra_files.h"

namespace {

// A few blocks of a note and a tone at the input, then the note's end and
// its tail; every controller with a value stays within its range.
void play(fx::rig& r) {
    std::vector<int16_t> s(size_t(r.block()));
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(12000 * std::sin(double(i) * 0.0627));
    gen::note_on(r, 1, 60);
    for (int b = 0; b < 4; b++) {
        for (int c = 0; c < 2; c++)
            if (r.m()->in[c]) r.input(c, s);
        const intptr_t res = r.render();
        ASSERT_TRUE(res == TEMBRA_NOTHING || res == TEMBRA_WRITTEN || res == TEMBRA_SILENCE || res == TEMBRA_CHECK)
            << "block " << b << " gave " << res;
    }
    gen::note_off(r, 1);
    r.silence();
    for (int b = 0; b < 2; b++) r.render();
    r.sent();
    const tembra_module* m = r.m();
    for (uint32_t i = 0; i < m->ctl_count; i++) {
        const tembra_ctl& c = m->ctls[i];
        if (!c.value) continue;
        EXPECT_GE(tembra_ctl_get(&c), c.min) << "controller " << i << " " << (c.name ? c.name : "");
        EXPECT_LE(tembra_ctl_get(&c), c.max) << "controller " << i << " " << (c.name ? c.name : "");
    }
}

// Sets the module up as a load of a file whose controller values are the
// lowest (or highest) words there are: each lands on its range's end, a
// range that follows another controller (a delay's by its unit) too.
void load_at(fx::rig& r, bool at_max) {
    zintra_pending_module p;
    zintra_pending_module_init(&p);
    const tembra_module* m = r.m();
    p.value_count = m->ctl_count;
    p.values = static_cast<int32_t*>(tmem_new(uint32_t(4 * (m->ctl_count + 1)), "test"));
    for (uint32_t i = 0; i < m->ctl_count; i++) p.values[i] = at_max ? INT32_MAX : INT32_MIN;
    zintra_pending_module_apply(r.slot, &p, 0, r.net);
    zintra_pending_module_free(&p);
}

TEST(CtlExtremes, EveryTypeRendersWithItsControllersAtTheEndsOfTheirRanges) {
    for (int t = 0; t < TEMBRA_TYPE_COUNT; t++) {
        tembra_handler h = tembra_module_types()[t];
        if (!h) continue;
        const std::string type = tembra_type_name(h, nullptr);
        for (int rate : {44100, 8000})
            for (bool at_max : {false, true}) {
                SCOPED_TRACE(type + (at_max ? " all at maximum, " : " all at minimum, ") + std::to_string(rate) + " Hz");
                fx::rig r(h, rate, fx::k_new, false);
                load_at(r, at_max);
                play(r);
            }
        // One controller at a time, by the events a pattern or the
        // controller pane sends, the others as they stand.
        fx::rig r(h);
        for (uint32_t i = 0; i < r.m()->ctl_count; i++) {
            const tembra_ctl c = r.m()->ctls[i];
            if (!c.value) continue;
            for (bool at_max : {false, true}) {
                SCOPED_TRACE(type + " controller " + std::to_string(i) + " " + (c.name ? c.name : "") +
                             (at_max ? " at maximum" : " at minimum"));
                const int wire = c.type == 1 ? std::clamp(at_max ? c.max : c.min, 0, 0x8000) : (at_max ? 0x8000 : 0);
                r.send(int(i), wire);
                play(r);
            }
            r.send(int(i), tembra_get_scaled_ctl_value(r.slot, int(i), c.def - c.min, 1, r.net));
        }
    }
}

}  // namespace

// The left panel and the resampling edit a Sampler that the sound thread
// keeps playing: the property bytes and the note map change without the
// lock, frames and lengths under the module mutex (the thread sanitizer
// build checks the pairs).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/controls/scrollbar.h"
#include "engine/runtime/tthread.h"
#include "engine/sound/tsound.h"
#include "tests/app/sample_editor/sampler_fixture.h"
#include "tests/support/testsupport.h"

namespace {

using smped::SamplerEditor;

TEST_F(SamplerEditor, EditsWhileTheSamplerPlays) {
    tembra_toggle_link(0, slot, net);
    for (int n = 0; n < 6; n++) {
        uint8_t* h = header(n);
        h[SS_FLAGS] = uint8_t(h[SS_FLAGS] | SAMPLER_LOOP_FORWARD);
        tbytes_put_le32(h + SS_LOOP_START, 10);
        tbytes_put_le32(h + SS_LOOP_LEN, 50);
    }
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread render([&] {
        std::vector<int16_t> out(512);
        while (!done.load()) {
            tolvan_sound_render_external(&snd, out.data(), 256, 256, 0);
            blocks.fetch_add(1);
        }
    });
    show_editor();
    sample_editor_switch_tab(c, 0);
    for (int round = 0; round < 20; round++) {
        int n = round % 6;
        // The preview voice is the render's own record: started under the
        // module's mutex.
        tmutex* m = tembra_get_module_mutex(slot, net);
        ASSERT_EQ(tmutex_lock(m), 0);
        sampler_voice_start(net, slot, n, 1, 0);
        tmutex_unlock(m);
        left->selected = n;
        for (int k = 0; k < 5; k++) {
            scrollbar_set_value(left->bars[k], k == 4 ? 1 + round % 2 : 40 + round);
            sample_editor_ctl_handler(k, left->bars[k]);
        }
        sample_editor_sustain_btn_handler(left, left->sustain_btn, &wm);
        tembra_shared(instrument()[SI_MAP + 60]).store(uint8_t(n), std::memory_order_relaxed);
        draw_window(left->win, &wm);
        if (round % 3 == 0) sample_resample(slot, n, net, 1, 100 + round, 2, round % 2, 0);
        if (round % 3 == 1) sample_resample(slot, n, net, 0, 22050 + round, 1, 0, 0);
    }
    tmutex* m = tembra_get_module_mutex(slot, net);
    ASSERT_EQ(tmutex_lock(m), 0);
    sampler_voice_start(net, slot, 0, 0, 0);
    tmutex_unlock(m);
    // A busy machine may not have run the render thread yet.
    EXPECT_TRUE(testsupport::wait_until([&] { return blocks.load() > 0; })) << "the render thread never rendered";
    done.store(true);
    render.join();
    for (int n = 0; n < 6; n++) {
        sample_descriptor d;
        sample_get_info(slot, n, net, &d);
        EXPECT_EQ(tbytes_get_le32(d.header + SS_LENGTH), d.length) << n;
        EXPECT_LE(uint64_t(tbytes_get_le32(d.header + SS_LOOP_START)) + tbytes_get_le32(d.header + SS_LOOP_LEN),
                  uint64_t(d.length))
            << n;
    }
}

}  // namespace

// The sound plays on while the window works: a render thread drives the
// mixer block after block while the interface previews files, loads
// modules, deletes and restores them through undo, saves, autosaves and
// exports, round after round for a few seconds.  Built for ThreadSanitizer:
// what the render reads changes only under the locks it respects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "app/module_view/module_preview.h"
#include "app/shell/zintra_stack.h"
#include "engine/controls/filedlg.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/ttime.h"
#include "engine/runtime/twav.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"
#include "tests/app/module_view/props_fixture.h"
#include "tests/app/module_view/wav_file.h"

namespace {

using testwav::write_wav;

class LiveEditStress : public mvprops::PreviewWin {
protected:
    void act(uint32_t type, int32_t p0, int32_t p1, void* data = nullptr) {
        undo_action a{};
        a.type = type;
        a.p0 = p0;
        a.p1 = p1;
        a.data = data;
        undo_add_action(&a, &e->undo);
        undo_next_level(&e->undo);
    }
};

TEST_F(LiveEditStress, TheRenderPlaysWhileTheWindowLoadsSavesAndExports) {
    // A playing project: a Sampler, an FM voice and a MetaModule into the
    // Output.
    const int smp = add("Sampler", 100, 100);
    const int fm = add("FM", 200, 100);
    const int meta = add("MetaModule", 300, 100);
    for (int s : {smp, fm, meta}) tembra_toggle_link(0, s, e->net);
    write_wav("1:/long.wav", 44100);
    ASSERT_EQ(sampler_load("1:/long.wav", 0, smp, e->net, -1, 0), 0);
    ASSERT_EQ(zintra_save_module_to_file(fm, "1:/fm.zinsynth", 0, e), 0);
    ASSERT_EQ(zintra_save_proj_to_file("1:/song.zintra", 0, e), 0);
    for (int s : {smp, fm}) {
        tembra_event on{};
        on.command = TEMBRA_CMD_NOTE_ON;
        on.pitch = 5 * 12 * 256;
        on.arg2 = 100;
        zintra_add_tembra_event_UNSAFE(s, &on, e);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread sound([&] {
        std::vector<int16_t> out(512 * 2);
        uint32_t t = 0;
        while (!stop.load()) {
            tolvan_sound_render_external(&snd, out.data(), 512, 512, t);
            t += 512;
            blocks++;
            std::this_thread::yield();
        }
    });

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    int rounds = 0;
    while (rounds < 2 || std::chrono::steady_clock::now() < until) {
        rounds++;
        send(module_preview_handler, FDIALOG_PREVIEW_OPENED);
        for (const char* f : {"1:/fm.zinsynth", "1:/song.zintra", "1:/long.wav"})
            send(module_preview_handler, FDIALOG_PREVIEW_FILE, f);
        send(module_preview_handler, FDIALOG_PREVIEW_CLOSED);
        send(sample_preview_handler, FDIALOG_PREVIEW_OPENED);
        send(sample_preview_handler, FDIALOG_PREVIEW_FILE, "1:/long.wav");
        send(sample_preview_handler, FDIALOG_PREVIEW_CLOSED);

        // The MetaModule window's Load: a project into a playing MetaModule.
        EXPECT_EQ(metamodule_load("1:/song.zintra", 0, meta, e->net), 0);

        const int loaded = zintra_load_module_from_file(-1, 300, 300, 0, "1:/fm.zinsynth", 0, e);
        ASSERT_GT(loaded, 0);
        {
            zintra_sound_lock lock(e);  // as the module view links
            tembra_toggle_link(0, loaded, e->net);
        }
        act(ZINTRA_ACT_DELETE_MODULES, 0, 1, [&] {
            void* b = tmem_new(4, "test");
            std::memcpy(b, &loaded, 4);
            return b;
        }());
        EXPECT_EQ(tembra_get_module(loaded, e->net), nullptr);
        execute_undo(&e->undo);  // the delete undone: built again while playing
        EXPECT_NE(tembra_get_module(loaded, e->net), nullptr);
        execute_redo(&e->undo);

        EXPECT_EQ(zintra_save_proj_to_file("1:/saved.zintra", 0, e), 0);
        e->changes.fetch_add(1);
        autosave_timer_callback(d, nullptr, &wm);
        EXPECT_EQ(zintra_export_to_wav("1:/exporttest.wav", 1, 0, 0, ZINTRA_EXPORT_OUTPUT, 0, nullptr, nullptr, e), 0);
    }
    stop = true;
    sound.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_NE(tembra_get_module(smp, e->net), nullptr);
    EXPECT_NE(tembra_get_module(fm, e->net), nullptr);
    std::printf("%d rounds, %d blocks, %u silent for a held lock\n", rounds, blocks.load(),
                snd.busy_blocks.load());
}

}  // namespace

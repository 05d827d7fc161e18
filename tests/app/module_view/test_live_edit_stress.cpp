// The sound plays on while the window works: a render thread drives the
// mixer block after block while the interface previews files, loads
// modules, deletes and restores them through undo, saves, autosaves and
// exports, round after round for a few seconds; and a song played at a
// device's pace keeps sounding while modules are pasted, a project, a MIDI
// file and tracker songs merged and patterns imported.  Built for ThreadSanitizer: what the render reads
// changes only under the locks it respects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "app/module_view/module_preview.h"
#include "app/module_view/sound_net.h"
#include "app/shell/zintra_proj.h"
#include "app/shell/zintra_stack.h"
#include "app/shell/zintra_timeline.h"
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
#include "tests/synth/project/midi_fixture.h"
#include "tests/synth/project/lock_watch.h"
#include "tests/synth/project/tracker_fixture.h"
#include "tests/support/testsupport.h"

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
    EXPECT_TRUE(testsupport::wait_until([&] { return blocks.load() > 0; })) << "the sound thread never rendered";
    stop = true;
    sound.join();
    EXPECT_NE(tembra_get_module(smp, e->net), nullptr);
    EXPECT_NE(tembra_get_module(fm, e->net), nullptr);
    std::printf("%d rounds, %d blocks, %u silent for a held lock\n", rounds, blocks.load(),
                snd.busy_blocks.load());
}

}  // namespace

namespace {

// A sound card's side: a thread takes one block every period, as a device
// does, and counts the blocks that came out all silent while `counting`.
// The fixture's clock follows the blocks, so that queued commands (play,
// stop) come due as they would.
struct paced_device {
    static constexpr int k_frames = 256;  // 5.8 ms at 44100 Hz
    tolvan_sound* snd;
    std::atomic<bool> stop{false}, counting{false};
    std::atomic<int> blocks{0}, sounding{0}, silent{0}, longest_run{0};
    std::thread t;

    explicit paced_device(tolvan_sound* s) : snd(s) {
        t = std::thread([this] {
            const auto period = std::chrono::microseconds(int64_t(k_frames) * 1000000 / 44100);
            const auto start = std::chrono::steady_clock::now();
            std::vector<int16_t> out(k_frames * 2);
            int run = 0;
            for (int k = 0; !stop.load(); k++) {
                std::this_thread::sleep_until(start + k * period);
                wmtest::g_us += uint64_t(period.count());
                tolvan_sound_render_external(snd, out.data(), k_frames, k_frames, ttime_ticks());
                const bool quiet = std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0; });
                blocks++;
                if (!quiet) sounding++;
                if (!counting.load()) continue;
                run = quiet ? run + 1 : 0;
                if (quiet) silent++;
                if (run > longest_run.load()) longest_run = run;
            }
        });
    }
    ~paced_device() {
        stop = true;
        t.join();
    }
    // Waits (bounded) until `n` more blocks have passed.
    void pass(int n) {
        const int until = blocks.load() + n;
        for (int i = 0; i < 3000 && blocks.load() < until; i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

// A mono 16-bit sine of `seconds` at 440 Hz.
void write_sine(const char* name, int seconds) {
    const uint64_t frames = uint64_t(seconds) * 44100;
    twav_format f{1, 44100, 2, false, 0, 0, 0};
    uint8_t head[TWAV_HEADER_MAX];
    const twav_layout l = twav_make_header(head, f, frames * 2);
    std::vector<uint8_t> data(size_t(frames) * 2);
    for (size_t i = 0; i < frames; i++) {
        const auto v = int16_t(std::lround(8000 * std::sin(2 * M_PI * 440.0 * double(i) / 44100)));
        data[2 * i] = uint8_t(v & 0xFF);
        data[2 * i + 1] = uint8_t((v >> 8) & 0xFF);
    }
    const int fd = tfs_open(nullptr, name, "wb");
    ASSERT_NE(fd, 0);
    tfs_write(head, 1, l.header_bytes, fd);
    tfs_write(data.data(), 1, data.size(), fd);
    tfs_close(fd);
}

}  // namespace

// The song keeps sounding, at the device's pace, while the window pastes
// modules holding a long sample, merges a project holding them, imports its
// patterns, and merges a MIDI file of many notes, an XM song with a long
// sample and a MOD song: nothing stops the output or the song, and the
// sound lock is held for moments only.  Each is one undo step.
TEST_F(LiveEditStress, TheSongPlaysOnWhileModulesArePastedAndProjectsMerged) {
    constexpr int k_sample_seconds = 120;
    // The file: a Sampler with the sample, linked to the Output, and a
    // pattern that plays it; also the module view's clipboard (in the
    // private folder, 4:/).
    write_sine("1:/sine.wav", k_sample_seconds);
    {
        auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                           nullptr, x);
        const int s = tembra_add_module(-1, tembra_find_type("Sampler", x->net), "Sine", 0, 0, 0, 0, 125, 6, x->net);
        tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, x->net);
        ASSERT_EQ(sampler_load("1:/sine.wav", 0, s, x->net, -1, 0), 0);
        tembra_toggle_link(0, s, x->net);
        const int p = zintra_new_pattern(8, 1, 4, 96, 1, x);
        zintra_cell(zintra_get_pattern(p, x), 0, 0)->note = 61;
        zintra_cell(zintra_get_pattern(p, x), 0, 0)->module = uint16_t(s + 1);
        ASSERT_EQ(zintra_save_proj_to_file("1:/more.zintra", 0, x), 0);
        zintra_engine_deinit(x);
        tmem_free(x);
        ASSERT_EQ(tfs_copy_file("4:/.zintra_clipboard.zinsynths", "1:/more.zintra"), 0);
    }
    // Songs of other formats: each track, instrument or sample a generator
    // into a new Amplifier, each track and tracker pattern a pattern (the
    // tracker songs an options pattern besides, the MIDI file a tempo one).
    constexpr int k_midi_tracks = 8;
    {
        files::bytes notes;
        for (int n = 0; n < 2000; n++) {
            const uint8_t key = uint8_t(36 + n % 48);
            notes.insert(notes.end(), {0, 0x90, key, 100, 1, 0x80, key, 0});
        }
        files::bytes midi = midi::header(1, k_midi_tracks, 96);
        for (int t = 0; t < k_midi_tracks; t++) midi = midi + midi::track(notes);
        tracker::xm_file xm;
        xm.instruments = {{"Long", k_sample_seconds * 44100}};
        xm.patterns = {{4, {{0, 0, 49, 1, 0, 0, 0}}}};
        tracker::mod_song mod;
        mod.frames = 0x1FFFE;
        mod.loop_words = 1;
        mod.patterns = {{tracker::mod_note(0, 0)}};
        const std::pair<const char*, files::bytes> songs[] = {
            {"1:/more.mid", midi}, {"1:/more.xm", xm.build()}, {"1:/more.mod", mod.build()}};
        for (const auto& [name, b] : songs) {
            const int fd = tfs_open(nullptr, name, "wb");
            ASSERT_NE(fd, 0);
            ASSERT_EQ(tfs_write(b.data(), 1, b.size(), fd), b.size());
            tfs_close(fd);
        }
    }
    // Room in the undo store for the sample a merge keeps (the default
    // budget is 2 MB).
    undo_deinit(&e->undo);
    undo_init(int64_t(64) << 20, zintra_action_handler, e, &e->undo);
    // The song: one long note of a Generator on the Output.
    for (int i = 0; i < e->slot_count; i++) zintra_remove_pattern(i, e);
    const int gen = add("Generator", 100, 100);
    tembra_toggle_link(0, gen, e->net);
    const int song = zintra_new_pattern(4096, 1, 0, 0, 1, e);
    zintra_cell(zintra_get_pattern(song, e), 0, 0)->note = 49;
    zintra_cell(zintra_get_pattern(song, e), 0, 0)->module = uint16_t(gen + 1);

    auto modules = [&] {
        int n = 0;
        for (uint32_t i = 1; i < e->net->slot_count; i++) n += tembra_get_module(int(i), e->net) != nullptr;
        return n;
    };
    auto patterns = [&] {
        int n = 0;
        for (int i = 0; i < e->slot_count; i++) n += zintra_get_pattern(i, e) != nullptr;
        return n;
    };
    struct step {
        const char* what;
        std::function<int()> run;  // 0 when done
        int modules, patterns;     // added
    };
    auto merge = [&](const char* name) {
        return [&, name] {
            // As the merge dialog's "All".
            const int r = load_proj_with_name(name, 0, 0x70, main_win);
            undo_action a{};
            a.type = ZINTRA_ACT_MERGE;
            a.p0 = a.p1 = -1;
            undo_add_action(&a, &e->undo);
            undo_next_level(&e->undo);
            return r;
        };
    };
    const step steps[] = {
        {"paste modules in the module view", [&] { return module_menu_op(sound_net_get_view(main_win), 9); }, 1, 0},
        {"merge a project", merge("1:/more.zintra"), 1, 1},
        {"import patterns on the timeline", [&] { return load_pats(main_win, "1:/more.zintra"); }, 0, 1},
        {"merge a MIDI file", merge("1:/more.mid"), k_midi_tracks + 1, k_midi_tracks + 1},
        {"merge an XM song", merge("1:/more.xm"), 2, 2},
        {"merge a MOD song", merge("1:/more.mod"), 2, 2},
    };

    // Bytes a step may allocate under the sound lock.
    constexpr uint64_t k_lock_bytes = 16 * 1024;
    std::vector<int> lock_holds;
    paced_device device(&snd);
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        if (!e->playing.load()) zintra_play_from_line(0, 1, -1, e);
        for (int i = 0; i < 100 && !e->playing.load(); i++) device.pass(1);
        device.sounding = 0;
        device.pass(8);
        ASSERT_GT(device.sounding.load(), 0) << "the song sounds";
        const int mods = modules(), pats = patterns();
        const uint32_t busy = snd.busy_blocks.load();
        device.silent = 0;
        device.longest_run = 0;
        device.counting = true;
        lockwatch::watch w;
        w.attach(e);
        w.count_allocations(true);
        EXPECT_EQ(st.run(), 0);
        w.count_allocations(false);
        w.detach();
        device.pass(4);
        device.counting = false;
        const int held = int(snd.busy_blocks.load() - busy);
        std::printf("%s: %d silent blocks (%d for a held lock), longest gap %.0f ms; the sound lock taken %d times, "
                    "%d allocations of %llu bytes under it\n",
                    st.what, device.silent.load(), held,
                    device.longest_run.load() * paced_device::k_frames * 1000.0 / 44100, w.holds, w.allocations,
                    static_cast<unsigned long long>(w.allocated));
        EXPECT_EQ(device.silent.load() - held, 0) << "the output and the song went on";
        // How many blocks meet a held lock depends on the machine's
        // scheduling as much as on the program (on a loaded machine a hold
        // of microseconds can be stretched over several blocks): it is
        // shown above.  What the lock covers is counted instead: no module
        // built or closed under it, and nothing of the song's size made
        // under it (the samples here are 128 KB and more; linking in and
        // the module table take a few KB).
        for (const std::string& f : w.faults) ADD_FAILURE() << f;
        EXPECT_LE(w.allocated, k_lock_bytes) << "the song is built on a copy, not under the sound lock";
        lock_holds.push_back(w.holds);
        EXPECT_EQ(e->playing.load(), 1);
        EXPECT_EQ(modules(), mods + st.modules);
        EXPECT_EQ(patterns(), pats + st.patterns);
        // One undo takes it back while the song plays.
        execute_undo(&e->undo);
        EXPECT_EQ(modules(), mods);
        EXPECT_EQ(patterns(), pats);
        // Undoing a merge of patterns stops the song, as it did: the
        // render takes the stop.
        device.pass(4);
    }
    // Songs of the two tracker formats come in through the same steps: a
    // MOD merge takes the lock as often as an XM merge of as many modules
    // and patterns.
    ASSERT_EQ(lock_holds.size(), std::size(steps));
    EXPECT_EQ(lock_holds[5], lock_holds[4]) << "MOD merge against XM merge";
    zintra_stop(e);
}

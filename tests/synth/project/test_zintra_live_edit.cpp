// Edits while the sound plays: modules are built, set up and closed outside
// the sound lock (the sound thread waits for nobody, and a MetaModule's whole
// project or a decoder is heavy work), only linking in and unlinking take
// it; what the render reads is changed only under a lock it respects.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/runtime/trealtime.h"
#include "lock_watch.h"
#include "synth/project/zintra_export.h"
#include "undo_fixture.h"

namespace {

using lockwatch::watch;
using files::bytes;
using undo_test::Undo;

int type_index(const char* name) {
    tembra_handler h = tembra_find_type(name, nullptr);
    for (int i = 0; i < TEMBRA_TYPE_COUNT; i++)
        if (tembra_module_types[i] == h) return i;
    return -1;
}

class LiveEdit : public Undo {
protected:
    watch w;
    void SetUp() override {
        Undo::SetUp();
        w.attach(e);
    }
    void TearDown() override {
        w.detach();
        Undo::TearDown();
    }
    bytes image(int slot, uint32_t flags = 0) {
        return files::written([&](int fd) { EXPECT_EQ(zintra_save_module_to_fd(slot, fd, flags, e, nullptr), 0); });
    }
    int load_image(const bytes& b, int slot = -1, uint32_t flags = 0) {
        return files::with_memory_file(b, [&](int fd) { return zintra_load_module_from_fd(slot, 5, 5, 0, fd, flags, e); });
    }
};

TEST_F(LiveEdit, ModulesAreBuiltAndClosedOutsideTheSoundLock) {
    const int meta = add("MetaModule", "Meta", 90, 90);
    const int sampler = add("Sampler", "Smp", 70, 70);
    ASSERT_GT(meta, 0);
    ASSERT_GT(sampler, 0);
    for (int s : {meta, sampler}) tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
    const bytes meta_file = image(meta), echo_file = image(echo);

    struct step {
        const char* what;
        std::function<void()> run;
        std::function<bool()> done;
    };
    int loaded = -1, added = -1;
    const step steps[] = {
        {"load a module file", [&] { loaded = load_image(echo_file); }, [&] { return mod(loaded) != nullptr; }},
        {"load a MetaModule file", [&] { loaded = load_image(meta_file); }, [&] { return mod(loaded) != nullptr; }},
        {"new module",
         [&] {
             act(ZINTRA_ACT_NEW_MODULE, 0, type_index("SpectraVoice") | echo << 16, 10, 10, 0);
             for (int i = 1; i < int(e->net->slot_count); i++)
                 if (mod(i) && mod(i)->handler == tembra_find_type("SpectraVoice", e->net)) added = i;
         },
         [&] { return mod(added) != nullptr; }},
        {"undo of the new module", [&] { undo(); }, [&] { return mod(added) == nullptr; }},
        {"delete modules", [&] { act(ZINTRA_ACT_DELETE_MODULES, 0, 3, 0, 0, 0, words({meta, sampler, gen})); },
         [&] { return !mod(meta) && !mod(sampler) && !mod(gen); }},
        {"undo of the delete", [&] { undo(); },
         [&] { return mod(meta) && mod(sampler) && mod(gen) && tembra_module_link_state(gen, echo, e->net) == 2; }},
        {"redo of the delete", [&] { redo(); }, [&] { return !mod(meta) && !mod(sampler) && !mod(gen); }},
        {"exchange", [&] { act(ZINTRA_ACT_EXCHANGE_MODULES, echo, amp); }, [&] { return mod(echo) && mod(amp); }},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        w.faults.clear();
        w.holds = 0;
        s.run();
        EXPECT_TRUE(s.done());
        EXPECT_EQ(w.faults, std::vector<std::string>{});
        EXPECT_GT(w.holds, 0) << "links change under the sound lock";
    }
}

// A detached slot is invisible to the render: no events, no render call,
// until it is attached.
int g_renders = 0, g_events = 0;
intptr_t counted_type(int, const tembra_event* ev, tembra_net*) {
    switch (ev->command) {
    case TEMBRA_CMD_DATA_SIZE: return 8;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Counted");
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 1;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    case TEMBRA_CMD_RENDER: g_renders++; return TEMBRA_NOTHING;
    case TEMBRA_CMD_NOTE_ON: g_events++; return 0;
    default: return 0;
    }
}

TEST_F(LiveEdit, TheRenderSkipsADetachedModule) {
    const int slot = zintra_reserve_module(-1, e);
    ASSERT_GT(slot, 0);
    ASSERT_EQ(tembra_add_module(slot, counted_type, "C", 0, 0, 0, 0, 125, 6, e->net), slot);
    tembra_toggle_link(0, slot, e->net);
    auto block = [&] {
        tembra_render_end(e->net);
        tembra_event on{};
        on.command = TEMBRA_CMD_NOTE_ON;
        tembra_add_event(slot, &on, e->net);
        tembra_render_setup(256, 0, nullptr, 0, 0, e->net);
        tembra_render_net(e->net);
    };
    g_renders = g_events = 0;
    block();
    EXPECT_EQ(g_renders + g_events, 0);
    zintra_attach_module(slot, e);
    block();
    EXPECT_GT(g_renders, 0);
    EXPECT_EQ(g_events, 1);
    // An event queued before the module leaves the render goes with it: it
    // does not come back when the module is attached again.
    tembra_render_end(e->net);
    tembra_event queued{};
    queued.command = TEMBRA_CMD_NOTE_ON;
    tembra_add_event(slot, &queued, e->net);
    tembra_detach_module(slot, e->net);
    tembra_render_end(e->net);
    tembra_attach_module(slot, e->net);
    tembra_toggle_link(0, slot, e->net);
    g_events = 0;
    tembra_render_setup(256, 0, nullptr, 0, 0, e->net);
    tembra_render_net(e->net);
    EXPECT_EQ(g_events, 0);
    // Removal unlinks under the lock, then the module is gone.
    zintra_remove_module(slot, e);
    EXPECT_EQ(mod(slot), nullptr);
    EXPECT_EQ(tembra_module_link_state(slot, 0, e->net), 0);
    EXPECT_EQ(w.faults, std::vector<std::string>{});
    // A reservation that is never built frees its slot again, and one
    // removed or taken again has nothing to close.
    const int left = zintra_reserve_module(-1, e);
    zintra_attach_module(left, e);
    EXPECT_EQ(mod(left), nullptr);
    EXPECT_EQ(zintra_reserve_module(left, e), left);
    EXPECT_EQ(zintra_reserve_module(left, e), left);
    zintra_remove_module(left, e);
    EXPECT_EQ(mod(left), nullptr);
}

// The song plays on while a module its patterns name is deleted and built
// again: the render turns a note's pitch and a random controller value into
// events only from attached modules, never from one the main thread is
// building or closing.  Built for ThreadSanitizer.
TEST_F(LiveEdit, TheSongPlaysWhileAModuleItNamesIsBuiltAgain) {
    // The sound lock as the mixer has it: the render only tries it.
    tmutex sound_lock;
    ASSERT_EQ(tmutex_init(&sound_lock, 0), 0);
    w.next_object = &sound_lock;
    w.next = [](int op, void* lock, zintra_engine*) {
        if (op == ZINTRA_SOUND_LOCK) tmutex_lock(static_cast<tmutex*>(lock));
        if (op == ZINTRA_SOUND_UNLOCK) tmutex_unlock(static_cast<tmutex*>(lock));
        return 0;
    };
    // Every line of p0 starts a note on the Generator with a random value
    // in the range of its first controller.
    for (int l = 0; l < 16; l++) cell(p0, l, 1) = ev(uint8_t(50 + l), gen, 0x0123, 0x10F0);
    e->speed = 1;
    zintra_play(-1, e);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread sound([&] {
        std::vector<int16_t> out(2 * 256);
        while (!stop.load()) {
            if (tmutex_trylock(&sound_lock) == 0) {
                zintra_render_request r{};
                r.out_type = 1;
                r.out = out.data();
                r.frames = 256;
                r.out_channels = 2;
                zintra_render(&r, e);
                tmutex_unlock(&sound_lock);
                blocks++;
            }
            std::this_thread::yield();
        }
    });
    // Rounds until the render has played along for a while (bounded, so a
    // starved render thread cannot hang the test).
    for (int round = 0; round < 30 || (blocks.load() < 50 && round < 3000); round++) {
        act(ZINTRA_ACT_DELETE_MODULES, 0, 1, 0, 0, 0, words({gen}));
        undo();
        ASSERT_NE(mod(gen), nullptr);
    }
    stop = true;
    sound.join();
    w.next = nullptr;
    tmutex_destroy(&sound_lock);
    EXPECT_EQ(w.faults, std::vector<std::string>{});
}

// Save commands and the export's blocks run under a lock the render and the
// window's edits respect: the module's own mutex, or the sound lock.
struct lock_probe {
    bool own_mutex = false;
    std::vector<std::string> seen;  // command and whether a lock was held
};
lock_probe g_probe;

bool mutex_busy(tmutex* m) {
    bool busy = false;
    std::thread([&] {
        busy = tmutex_trylock(m) != 0;
        if (!busy) tmutex_unlock(m);
    }).join();
    return busy;
}

intptr_t probe_type(int slot, const tembra_event* ev, tembra_net* net) {
    switch (ev->command) {
    case TEMBRA_CMD_DATA_SIZE: return 8;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Probe");
    case TEMBRA_CMD_INPUT_CHANNELS:
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 1;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR | (g_probe.own_mutex ? uint32_t(TEMBRA_OWN_MUTEX) : 0u);
    case TEMBRA_CMD_BEFORE_SAVE:
    case TEMBRA_CMD_AFTER_SAVE: {
        tembra_module* m = tembra_get_module(slot, net);
        const bool locked = (m->mutex && mutex_busy(m->mutex)) || watch::held();
        g_probe.seen.push_back(std::string(ev->command == TEMBRA_CMD_BEFORE_SAVE ? "before" : "after") +
                               (locked ? " locked" : " unlocked"));
        return 0;
    }
    default: return 0;
    }
}

TEST_F(LiveEdit, SaveCommandsRunUnderTheModuleMutexOrTheSoundLock) {
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "own mutex" : "no mutex");
        g_probe = lock_probe{own, {}};
        const int s = tembra_add_module(-1, probe_type, "P", 0, 0, 0, 0, 125, 6, e->net);
        ASSERT_GT(s, 0);
        EXPECT_EQ(own, mod(s)->mutex != nullptr);
        image(s);
        EXPECT_EQ(g_probe.seen, (std::vector<std::string>{"before locked", "after locked"}));
        // A save that fails (a descriptor that takes no writes) gives the
        // module back what it set up under the same lock.
        g_probe.seen.clear();
        const std::string ro = testsupport::process_dir() + "readonly.zinsynth";
        ASSERT_TRUE(testsupport::write_file(ro, "x", 1));
        const int fd = tfs_open(nullptr, ro.c_str(), "rb");
        ASSERT_NE(fd, 0);
        EXPECT_EQ(zintra_save_module_to_fd(s, fd, 0, e, nullptr), 1);
        tfs_close(fd);
        EXPECT_EQ(g_probe.seen, (std::vector<std::string>{"before locked", "after locked"}));
        tembra_remove_module(s, e->net);
    }
}

std::atomic<int> g_worker_blocks{0}, g_worker_unlocked{0};
std::thread::id g_main;
intptr_t export_probe(int, const tembra_event* ev, tembra_net*) {
    switch (ev->command) {
    case TEMBRA_CMD_DATA_SIZE: return 8;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("ExportProbe");
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 1;
    case TEMBRA_CMD_FLAGS: return TEMBRA_GENERATOR;
    case TEMBRA_CMD_RENDER:
        if (std::this_thread::get_id() != g_main) {
            g_worker_blocks++;
            if (!watch::held()) g_worker_unlocked++;
        }
        return TEMBRA_NOTHING;
    default: return 0;
    }
}

TEST_F(LiveEdit, TheExportWorkerRendersUnderTheSoundLock) {
    g_main = std::this_thread::get_id();
    const int s = tembra_add_module(-1, export_probe, "X", 0, 0, 0, 0, 125, 6, e->net);
    tembra_toggle_link(0, s, e->net);
    const std::string name = testsupport::process_dir() + "exporttest.wav";
    EXPECT_EQ(zintra_export_to_wav(name.c_str(), 1, 0, 0, ZINTRA_EXPORT_OUTPUT, 0, nullptr, nullptr, e), 0);
    EXPECT_GT(g_worker_blocks.load(), 0);
    EXPECT_EQ(g_worker_unlocked.load(), 0);
}

// The event ring's writers lock among themselves; the render, its one
// reader, never waits for them.
TEST_F(LiveEdit, TheRenderDoesNotWaitForAnEventWriter) {
    std::atomic<bool> held{false}, rendered{false}, release{false};
    std::thread writer([&] {
        tring_buf_write_lock(e->event_ring);
        held = true;
        while (!release) std::this_thread::yield();
        tring_buf_write_unlock(e->event_ring);
    });
    while (!held) std::this_thread::yield();
    std::thread render([&] {
        zintra_render_request r{};
        r.frames = 256;
        trealtime_mark(true);
        zintra_render(&r, e);
        trealtime_mark(false);
        rendered = true;
    });
    // Generous: a render that waits for the writer never ends before release.
    for (int i = 0; i < 2000 && !rendered; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(rendered.load());
    release = true;
    writer.join();
    render.join();
}

}  // namespace

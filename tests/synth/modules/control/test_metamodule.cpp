// MetaModule: the inner project through save and load, its render against
// the same project rendered alone, the play logic, the input feed, user
// controllers and the event output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../../project/files_fixture.h"
#include "ctlrig.h"
#include "engine/runtime/tbytes.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_request.h"

namespace {

using files::bytes;

// An engine like the one a MetaModule holds, for comparisons.
zintra_engine* new_engine() {
    // The memory is raw until zintra_engine_init has run on it. The caller owns the result and
    // returns it through free_engine, which has to deinitialise before it releases the block.
    auto* x = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
    zintra_engine_init(TEMBRA_SUBENGINE_FLAGS, 44100, nullptr, nullptr, nullptr, nullptr, x);
    return x;
}
void free_engine(zintra_engine* x) {
    zintra_engine_deinit(x);
    tmem_free(x);
}

// Adds a module at the engine's own tempo and finishes its setup straight away, because
// SETUP_FINISHED is the command on which a module such as the MetaModule puts its chunks in order.
// Returns the slot.
int add_inner(zintra_engine* e, const char* type, const char* name = nullptr) {
    int s = tembra_add_module(-1, tembra_find_type(type, e->net), name, 0, 0, 0, 0, e->bpm, e->speed, e->net);
    tembra_send_cmd(s, TEMBRA_CMD_SETUP_FINISHED, e->net);
    return s;
}

// A pattern of `lines` lines at `x` with one note for module `mod` on line 0.
int add_pattern(zintra_engine* e, int lines, int x, const char* name = nullptr, int mod = -1) {
    int s = zintra_new_pattern(lines, 1, x, 0, 7, e);
    if (name) zintra_set_pattern_name(s, name, e);
    // Cells hold the module number plus one, so slot 1 is written as 2. With the default mod of -1
    // the pattern stays without this note.
    if (mod >= 0) *zintra_cell(zintra_get_pattern(s, e), 0, 0) = {61, 0, uint16_t(mod + 1), 0, 0, 0};
    zintra_sort_patterns(e);
    return s;
}

// The module slot is in the low 16 bits and the controller index in the high 16 bits: module 1,
// controller 2 gives 0x00020001.
uint32_t link_word(int mod, int ctl) { return uint32_t(mod) | uint32_t(ctl) << 16; }

// Copies a chunk at its allocated size. A missing chunk comes back as an empty vector, so tests
// that need to tell missing from empty ask tembra_get_chunk for a null pointer.
bytes chunk_bytes(int slot, int n, tembra_net* net) {
    auto* p = static_cast<const uint8_t*>(tembra_get_chunk(slot, n, net));
    return p ? bytes(p, p + tmem_get_size(p)) : bytes{};
}
void put_chunk(int slot, int n, const bytes& b, tembra_net* net) {
    tembra_new_chunk(slot, n, uint32_t(b.size()), 0, 0, net);
    std::memcpy(tembra_get_chunk(slot, n, net), b.data(), b.size());
}

// An engine command: note byte, effect and value.
struct cmd {
    uint8_t note, effect;
    uint16_t value;
    bool operator==(const cmd&) const = default;
};
// GoogleTest finds this by argument lookup and uses it in failure messages. The casts to int keep
// the two byte fields from being printed as characters.
void PrintTo(const cmd& c, std::ostream* os) { *os << int(c.note) << "/" << int(c.effect) << "/" << c.value; }

class Meta : public ::testing::Test {
protected:
    void SetUp() override { zintra_init_block_ids(); }

    ctl::rig r{tembra_metamodule};
    metamodule_data& d() { return r.data<metamodule_data>(); }
    zintra_engine* in() { return d().sub->engines[0]; }
    uint8_t* opts() { return metamodule_options(r.m()); }
    // Writes entry n of the link table in chunk 1, four little-endian bytes each. This changes
    // bytes only: the user controllers follow once something rebuilds them, such as
    // metamodule_rebuild_user_ctls or a load.
    void link(int n, uint32_t w) { tbytes_put_le32(static_cast<uint8_t*>(tembra_get_chunk(r.slot, 1, r.net)) + 4 * n, w); }
    void name(int n, const std::string& s) { put_chunk(r.slot, METAMODULE_NAME_CHUNK + n, files::text(s), r.net); }
    intptr_t note(uint32_t cmd, int id, int vel = 256, int pitch = 15360) { return r.event(cmd, id, 0, vel, pitch); }
    // Commands queued for the inner engine since the last call.
    std::vector<cmd> sent() {
        std::vector<cmd> v;
        uint8_t b[ZINTRA_ENGINE_EVENT_BYTES];
        // Takes whole records only. Reading leaves the record in the ring and tring_buf_next
        // removes it, so without that second call the loop would not end. Commands drained here no
        // longer reach the inner engine, so a later render won't act on them.
        while (tring_buf_avail(in()->event_ring) >= sizeof b) {
            tring_buf_read(in()->event_ring, b, sizeof b);
            tring_buf_next(in()->event_ring, sizeof b);
            const zintra_pattern_event ev = zintra_engine_event_unpack(b).event;
            v.push_back({ev.note, ev.effect, ev.value});
        }
        return v;
    }
};



TEST_F(Meta, NewModuleShowsThreeUserControllers) {
    EXPECT_EQ(tembra_ask_type(tembra_metamodule, TEMBRA_CMD_FLAGS, r.net), 0x8010);
    // Five controllers of the module itself plus the three user controllers that the first option
    // byte asks for. User controller n is therefore at index 5 + n.
    EXPECT_EQ(r.m()->ctl_count, 8u);
    EXPECT_STREQ(r.m()->ctls[2].name, "Play patterns");
    EXPECT_EQ(chunk_bytes(r.slot, 2, r.net), (bytes{3, 0, 0, 0, 0, 0, 0, 0}));
    // 96 links of four bytes each.
    EXPECT_EQ(chunk_bytes(r.slot, 1, r.net), bytes(384, 0));
    EXPECT_EQ(tembra_get_chunk(r.slot, 0, r.net), nullptr);
    ASSERT_NE(in(), nullptr);
    EXPECT_EQ(in()->ready.load(), 1);
}

// The inner project, links, options and names survive the outer file.
TEST_F(Meta, InnerProjectSurvivesProjectAndModuleFiles) {
    struct kind {
        const char* what;
        bool project;
    };
    for (kind k : {kind{"project file", true}, kind{"module file", false}}) {
        SCOPED_TRACE(k.what);
        zintra_engine* outer = new_engine();
        const int slot = tembra_add_module(-1, tembra_metamodule, "Meta", 0, 0, 0, 0, 125, 6, outer->net);
        tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, outer->net);
        auto* md = static_cast<metamodule_data*>(tembra_get_module(slot, outer->net)->data);
        zintra_engine* inner = md->sub->engines[0];
        const int gen = add_inner(inner, "Generator", "Gen");
        tembra_toggle_link(0, gen, inner->net);
        add_pattern(inner, 16, 0, "RL", gen);

        auto* links = static_cast<uint8_t*>(tembra_get_chunk(slot, 1, outer->net));
        tbytes_put_le32(links, link_word(gen, 0));
        tbytes_put_le32(links + 4, link_word(gen, 1));
        // The last of the 96 links gets a word that points at no real controller. It still has to
        // come back byte for byte, as saving and loading must not tidy up links.
        tbytes_put_le32(links + 4 * 95, 0xABCD1234);
        // The first byte asks for five user controllers, which is why the loaded module is
        // expected to have 5 + 5 = 10.
        const bytes options{5, 1, 0, 1, 0x14, 0, 0, 0};
        std::memcpy(tembra_get_chunk(slot, 2, outer->net), options.data(), 8);
        put_chunk(slot, METAMODULE_NAME_CHUNK + 1, files::text("@3Cut"), outer->net);
        const bytes link_bytes = chunk_bytes(slot, 1, outer->net);

        // Chunk 0 lives only between the two save commands.
        tembra_send_cmd(slot, TEMBRA_CMD_BEFORE_SAVE, outer->net);
        // A copy of the serialised inner project, taken while chunk 0 exists. Its size is compared
        // with loaded_size after the round trip.
        bytes project = chunk_bytes(slot, 0, outer->net);
        ASSERT_GE(project.size(), 8u);
        EXPECT_EQ(bytes(project.begin(), project.begin() + 8), (bytes{'Z', 'N', 'T', 'R', 0, 0, 0, 0}));
        tembra_send_cmd(slot, TEMBRA_CMD_AFTER_SAVE, outer->net);
        EXPECT_EQ(tembra_get_chunk(slot, 0, outer->net), nullptr);
        // Also a save that fails part way takes chunk 0 away again.
        EXPECT_EQ(zintra_save_module_to_fd(slot, 250, 0, outer, nullptr), 1) << "descriptor 250 is not open";
        EXPECT_EQ(tembra_get_chunk(slot, 0, outer->net), nullptr);

        // The two file kinds take different save paths, yet both have to create chunk 0 for the
        // write and remove it afterwards.
        bytes file = files::written([&](int fd) {
            if (k.project)
                EXPECT_EQ(zintra_save_proj_to_fd(fd, 0, outer), 0);
            else
                EXPECT_EQ(zintra_save_module_to_fd(slot, fd, 0, outer, nullptr), 0);
        });
        EXPECT_EQ(tembra_get_chunk(slot, 0, outer->net), nullptr);

        zintra_engine* back = new_engine();
        int got = -1;
        files::with_memory_file(file, [&](int fd) {
            // A project load returns a status, so the module is looked up by name. A module load
            // returns the new slot itself.
            if (k.project) {
                ASSERT_EQ(zintra_load_proj_from_fd(fd, 0, back), 0);
                got = tembra_find_module("Meta", back->net);
            } else {
                got = zintra_load_module_from_fd(-1, 0, 0, 0, fd, 0, back);
            }
        });
        tembra_module* m = tembra_get_module(got, back->net);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->handler, tembra_metamodule);
        EXPECT_EQ(tembra_get_chunk(got, 0, back->net), nullptr);
        EXPECT_EQ(chunk_bytes(got, 1, back->net), link_bytes);
        EXPECT_EQ(chunk_bytes(got, 2, back->net), options);
        EXPECT_EQ(m->ctl_count, 10u);

        auto* bd = static_cast<metamodule_data*>(m->data);
        zintra_engine* bi = metamodule_engine(bd);
        ASSERT_NE(bi, nullptr);
        const int bgen = tembra_find_module("Gen", bi->net);
        // The slot has to be unchanged because link words store slot numbers. If the inner module
        // moved, the same link bytes would address another module.
        ASSERT_EQ(bgen, gen);
        EXPECT_EQ(zintra_find_pattern_by_name("RL", bi), 0);
        EXPECT_EQ(zintra_cell(zintra_get_pattern(0, bi), 0, 0)->note, 61);
        EXPECT_EQ(bd->loaded_size, int32_t(project.size()));
        // User controllers 0 and 1 take the linked controllers' records;
        // "@3" puts the second into group 3.
        const tembra_module* g = tembra_get_module(bgen, bi->net);
        EXPECT_STREQ(m->ctls[5].name, g->ctls[0].name);
        EXPECT_EQ(m->ctls[5].max, g->ctls[0].max);
        EXPECT_STREQ(m->ctls[6].name, "Cut");
        EXPECT_EQ(m->ctls[6].group, 3);
        EXPECT_EQ(m->ctls[7].group, 2);
        free_engine(back);
        free_engine(outer);
    }
}

// Files nest MetaModules in MetaModules; loading stops at a fixed depth.
TEST_F(Meta, NestingDepthOfLoadedProjectsIsBounded) {
    zintra_engine* outer = new_engine();
    zintra_engine* e = outer;
    for (int level = 0; level < METAMODULE_MAX_DEPTH + 3; level++) {
        int s = add_inner(e, "MetaModule", "Meta");
        // Goes down into the engine of the module just added, so the next round nests one level
        // deeper. The chain ends up two levels longer than the loader accepts.
        e = static_cast<metamodule_data*>(tembra_get_module(s, e->net)->data)->sub->engines[0];
    }
    bytes file = files::written([&](int fd) { EXPECT_EQ(zintra_save_proj_to_fd(fd, 0, outer), 0); });
    zintra_engine* back = new_engine();
    files::with_memory_file(file, [&](int fd) { ASSERT_EQ(zintra_load_proj_from_fd(fd, 0, back), 0); });
    int depth = 0;
    // Counts the MetaModules found on the way down. The walk ends at an engine that has none, or
    // at a module whose inner engine is null.
    for (e = back; e; depth++) {
        int s = tembra_find_module("Meta", e->net);
        if (s < 0) break;
        e = metamodule_engine(static_cast<metamodule_data*>(tembra_get_module(s, e->net)->data));
    }
    // The outer file's MetaModule and one in each of the nested projects
    // loaded; the deepest of those stays empty.
    EXPECT_EQ(depth, METAMODULE_MAX_DEPTH + 1);
    free_engine(back);
    free_engine(outer);
}

// Chunks from files that are short, too long or not terminated.
TEST_F(Meta, MalformedChunksAreRepairedAtSetup) {
    // The chunks hold, in turn, a project that ends after a single small block, a link table of 5
    // bytes instead of 384, two option bytes of eight asking for 200 controllers, and a name
    // without a terminating zero.
    put_chunk(r.slot, 0, bytes{'Z', 'N', 'T', 'R', 0, 0, 0, 0, 'B', 'P', 'M', ' ', 200, 0, 0, 0}, r.net);
    put_chunk(r.slot, 1, bytes{1, 0, 2, 0, 9}, r.net);
    put_chunk(r.slot, 2, bytes{200, 1}, r.net);
    put_chunk(r.slot, METAMODULE_NAME_CHUNK, bytes{'a', 'b', 'c', 'd'}, r.net);
    r.cmd(TEMBRA_CMD_SETUP_FINISHED);
    EXPECT_EQ(tembra_get_chunk(r.slot, 0, r.net), nullptr);
    bytes links = chunk_bytes(r.slot, 1, r.net);
    ASSERT_GE(links.size(), 384u);
    // The short table keeps its five bytes and is filled up with zeros. The controller count is
    // cut to 96, which makes 5 + 96 = 101 controllers in all.
    EXPECT_EQ(bytes(links.begin(), links.begin() + 6), (bytes{1, 0, 2, 0, 9, 0}));
    EXPECT_EQ(chunk_bytes(r.slot, 2, r.net), (bytes{96, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.m()->ctl_count, 101u);
    EXPECT_STREQ(r.m()->ctls[5].name, "abcd");
    // 95 is the last valid user controller, so the swap with 96 is refused with 0. The accepted
    // swap moves the name chunk too, leaving none at the old position.
    EXPECT_EQ(metamodule_swap_user_ctls(r.slot, 0, 95, r.net), 1);
    EXPECT_EQ(metamodule_swap_user_ctls(r.slot, 0, 96, r.net), 0);
    EXPECT_STREQ(static_cast<const char*>(tembra_get_chunk(r.slot, METAMODULE_NAME_CHUNK + 95, r.net)), "abcd");
    EXPECT_EQ(tembra_get_chunk(r.slot, METAMODULE_NAME_CHUNK, r.net), nullptr);
}

TEST_F(Meta, SaveFailureLeavesNoChunkAndNoBlock) {
    tembra_net* kept = in()->net;
    in()->net = nullptr;  // the saver refuses an engine without a network
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);  // the log's first line may set up its own blocks
    const uint32_t before = tmem_get_allocated_bytes();
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
    // Put back before the checks and the teardown, so the fixture is taken down with a complete
    // inner engine.
    in()->net = kept;
    EXPECT_EQ(tembra_get_chunk(r.slot, 0, r.net), nullptr);
}

TEST_F(Meta, LoadFromFileRunsTheAfterLoadSteps) {
    zintra_engine* src = new_engine();
    add_inner(src, "Generator", "Gen");
    src->net->volume = 300;
    const std::string path = testsupport::process_dir() + "inner.zintra";
    ASSERT_EQ(zintra_save_proj_to_file(path.c_str(), 0, src), 0);
    free_engine(src);

    // The link is set before the inner project has a module 1. It can only resolve once the load
    // has brought one in and the user controllers have been rebuilt, which the last check confirms
    // through the controller's name.
    link(0, link_word(1, 0));
    EXPECT_EQ(metamodule_load(path.c_str(), 0, -1, r.net), -1);
    // A file that can't be opened gives a nonzero result, and the inner project still has no Gen.
    EXPECT_NE(metamodule_load((path + ".none").c_str(), 0, r.slot, r.net), 0);
    EXPECT_EQ(tembra_find_module("Gen", in()->net), -1);
    ASSERT_EQ(metamodule_load(path.c_str(), 0, r.slot, r.net), 0);
    EXPECT_EQ(tembra_find_module("Gen", in()->net), 1);
    // The module's Volume takes over the loaded project's 300, so loading also updates the outer
    // controller.
    EXPECT_EQ(r.get(METAMODULE_VOLUME), 300);
    EXPECT_EQ(d().loaded_size, int32_t(testsupport::read_file(path).size()));
    EXPECT_STREQ(r.m()->ctls[5].name, tembra_get_module(1, in()->net)->ctls[0].name);
}

// ------------------------------------------------------------------ render

TEST_F(Meta, RendersWhatTheInnerProjectRendersAlone) {
    const int gen = add_inner(in(), "Generator", "Gen");
    tembra_toggle_link(0, gen, in()->net);
    add_pattern(in(), 4, 0, nullptr, gen);
    // The module's own saver makes the copy for the comparison engine, so both sides start from
    // the same project bytes.
    r.cmd(TEMBRA_CMD_BEFORE_SAVE);
    const bytes project = chunk_bytes(r.slot, 0, r.net);
    r.cmd(TEMBRA_CMD_AFTER_SAVE);
    zintra_engine* alone = new_engine();
    files::with_memory_file(project, [&](int fd) { ASSERT_EQ(zintra_load_proj_from_fd(fd, 128, alone), 0); });

    r.set(METAMODULE_VOLUME, alone->net->volume);
    r.set(METAMODULE_PLAY_MODE, 1);
    r.set(METAMODULE_INPUT, 99);  // no input module: the note only starts the project
    note(TEMBRA_CMD_NOTE_ON, 1);
    zintra_engine_event ev{};
    ev.event.note = ZINTRA_NOTE_SET_LINE;
    zintra_send_event(&ev, alone);
    ev.event.note = ZINTRA_NOTE_PLAY;
    ev.event.effect = 0x1D;
    zintra_send_event(&ev, alone);

    bool heard = false;
    for (int b = 0; b < 8; b++)
        for (auto [o, f] : {std::pair{0, 300}, std::pair{300, r.block() - 300}}) {
            // Blocks are cut at frame 300 into two unequal spans, so the inner engine must carry
            // its position from one span to the next and write at the span's offset.
            const intptr_t written = r.render(o, f);
            zintra_render_request req{};
            req.in_type = 1;
            req.in_channels = 2;
            req.frames = f;
            ASSERT_EQ(zintra_render(&req, alone), 1);
            // The reference is what arrives at the inner Output, module 0, before any conversion
            // to a device format.
            const tembra_module* out = tembra_get_module(0, alone->net);
            for (int c = 0; c < 2; c++) {
                std::vector<int16_t> want(out->in[c], out->in[c] + f);
                // A start at or beyond the span's length means the channel has no sound in this
                // span. The buffer is then not meant to be read, so zeros are expected in its
                // place.
                if (out->in_start[c] >= f) want.assign(size_t(f), 0);
                const std::vector<int16_t> got = written ? r.out(c, o, f) : std::vector<int16_t>(size_t(f), 0);
                ASSERT_EQ(got, want) << "block " << b << " span " << o << " channel " << c;
                // Without this flag two silent renders would agree and the test would pass having
                // compared nothing.
                heard = heard || written;
            }
        }
    EXPECT_TRUE(heard);
    free_engine(alone);
}

// A MetaModule starts its inner project from the sound thread.  When another
// thread is writing into the inner engine's event ring at that moment, the
// render does not wait for its lock: the commands wait on the render's side
// and reach the inner project once the lock is free.
TEST_F(Meta, ARenderFindingTheInnerRingLockedGoesOnAndStartsThePlayLater) {
    zintra_engine* outer = new_engine();
    const int meta = add_inner(outer, "MetaModule");
    ASSERT_GE(meta, 1);
    tembra_toggle_link(0, meta, outer->net);
    tembra_module* mm = tembra_get_module(meta, outer->net);
    *mm->ctls[METAMODULE_PLAY_MODE].value = 1;
    *mm->ctls[METAMODULE_INPUT].value = 99;  // no input module: the note only starts the project
    zintra_engine* inner = metamodule_engine(static_cast<metamodule_data*>(mm->data));
    ASSERT_NE(inner, nullptr);
    add_pattern(inner, 64, 0);
    add_pattern(outer, 4, 0, nullptr, meta);
    auto render = [&](int blocks) {
        for (int b = 0; b < blocks; b++) {
            zintra_render_request req{};
            req.frames = 512;
            req.out_type = 1;
            req.out_channels = 2;
            zintra_render(&req, outer);
        }
    };
    zintra_engine_event start{};
    start.event.note = ZINTRA_NOTE_SET_LINE;
    // Queued before the holder thread exists. The outer engine has its own ring, and only the
    // inner one is locked later.
    zintra_send_event(&start, outer);
    start.event.note = ZINTRA_NOTE_PLAY;
    zintra_send_event(&start, outer);

    std::atomic<int> stage{0};  // 1: the holder has the lock; 2: let go; 3: it let go
    std::thread holder([&] {
        tmutex_lock(&inner->event_ring->mutex);
        stage.store(1);
        // The time limit makes a render that does wait for the lock fail the test after five
        // seconds instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stage.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Stored before the unlock. A render that had waited for the mutex can only return after
        // this, so it would find 3 and not 1 in the check that follows it.
        stage.store(3);
        tmutex_unlock(&inner->event_ring->mutex);
    });
    while (stage.load() < 1) std::this_thread::yield();
    render(4);
    EXPECT_EQ(stage.load(), 1) << "the render waited for the ring's lock";
    EXPECT_EQ(inner->playing.load(), 0);
    stage.store(2);
    // Joining guarantees that the lock is free, so the next two blocks can pass the kept commands
    // on.
    holder.join();
    render(2);
    EXPECT_EQ(outer->playing.load(), 1);
    EXPECT_EQ(inner->playing.load(), 1) << "the play command was kept";
    free_engine(outer);
}

struct feed_case {
    const char* what;
    uint32_t flags;
    bool inner_link;
    bool sound;
};

TEST_F(Meta, InputFeedsTheInputModuleOnlyWhenItHasNoInnerInputs) {
    const feed_case cases[] = {
        {"plain effect", 0, false, true},
        {"inputs apart", TEMBRA_INPUTS_APART, false, false},
        {"inner input link", 0, true, false},
    };
    for (const feed_case& c : cases) {
        SCOPED_TRACE(c.what);
        ctl::rig q{tembra_metamodule};
        zintra_engine* e = static_cast<metamodule_data*>(q.m()->data)->sub->engines[0];
        const int amp = add_inner(e, "Amplifier");
        tembra_toggle_link(0, amp, e->net);
        tembra_module* a = tembra_get_module(amp, e->net);
        a->flags |= c.flags;
        // Gives the input module an inner source of its own. The outer input must then stay out,
        // and as nothing inside makes sound the render reports 0.
        if (c.inner_link) tembra_toggle_link(amp, add_inner(e, "Amplifier"), e->net);
        // The pointers are saved, not the samples, to check that the module has its own buffers
        // back once the span has been rendered.
        int16_t* const kept[2] = {a->in[0], a->in[1]};
        const int32_t starts[2] = {a->in_start[0], a->in_start[1]};

        const std::vector<int16_t> x = {1000, -2000, 300, 4000, 0, 77};
        // The input sits at offset 10 and is expected at the same offset and unchanged, so the
        // feed has to respect the span's position as well as its length.
        q.input_both(x, 10);
        const intptr_t written = q.render(10, 6);
        if (c.sound) {
            ASSERT_EQ(written, 1);
            EXPECT_EQ(q.out(0, 10, 6), x);
            EXPECT_EQ(q.out(1, 10, 6), x);
            // The module's own buffers come back after the span.
            EXPECT_EQ(a->in[0], kept[0]);
            EXPECT_EQ(a->in[1], kept[1]);
            EXPECT_EQ(a->in_start[0], starts[0]);
            EXPECT_EQ(a->in_start[1], starts[1]);
        } else {
            EXPECT_EQ(written, 0);
        }
        EXPECT_EQ(a->render_state & TEMBRA_RS_INPUTS_KEPT, 0);
    }
}

// ------------------------------------------------------------------- notes

struct play_case {
    int mode;
    uint32_t bits;
    bool rl;
    uint8_t stop_at_end;
    bool playing_after;
    int line_after;  // -1: the project went on from where it was
};

TEST_F(Meta, PlayModesStartRestartAndEndTheInnerProject) {
    const play_case cases[] = {
        {1, 0, true, 0, false, 0},
        {2, 0, true, 1, false, 0},
        {3, 0, true, 0, true, -1},
        {3, METAMODULE_RL_JUMP, true, 0, true, 32},
        {3, METAMODULE_RL_JUMP, false, 0, true, -1},
        {4, METAMODULE_RL_JUMP, true, 1, true, 32},
    };
    for (const play_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " bits " << c.bits << " rl " << c.rl);
        ctl::rig q{tembra_metamodule};
        zintra_engine* e = static_cast<metamodule_data*>(q.m()->data)->sub->engines[0];
        add_pattern(e, 64, 0);
        if (c.rl) add_pattern(e, 8, 32, "RL");
        q.set(METAMODULE_PLAY_MODE, c.mode);
        // The option bits are a little-endian word inside the options chunk, so they go in through
        // the byte helper and not through a pointer cast.
        tbytes_put_le32(metamodule_options(q.m()) + METAMODULE_OPT_BITS, c.bits);
        auto on = [&](uint32_t cmd, int id) { q.event(cmd, id, 0, 256, 15360); };
        auto render = [&](int n) {
            for (int i = 0; i < n; i++) q.render();
        };

        on(TEMBRA_CMD_NOTE_ON, 1);
        render(13);  // 6 blocks of 882 frames a line
        EXPECT_EQ(e->playing.load(), 1);
        EXPECT_EQ(e->line.load(), 2);
        EXPECT_EQ(e->stop_at_end, c.stop_at_end);
        on(TEMBRA_CMD_NOTE_ON, 2);
        render(1);
        EXPECT_EQ(e->line.load(), 0);  // a second note restarts
        render(12);
        on(TEMBRA_CMD_NOTE_OFF, 1);
        render(1);
        EXPECT_EQ(e->playing.load(), 1);
        const int before = e->line.load();
        on(TEMBRA_CMD_NOTE_OFF, 2);
        render(1);
        EXPECT_EQ(e->playing.load(), c.playing_after ? 1 : 0);
        if (c.playing_after) {
            EXPECT_EQ(e->line.load(), c.line_after >= 0 ? c.line_after : before);
        }
    }
}

TEST_F(Meta, NotesSetPitchOffsetAndVelocityByOption) {
    add_pattern(in(), 64, 0);
    const int amp = add_inner(in(), "Amplifier");
    r.set(METAMODULE_PLAY_MODE, 1);
    // Both switches are still off, so the note's pitch and velocity leave the inner project at
    // offset 0 and scale 256.
    note(TEMBRA_CMD_NOTE_ON, 1, 100, 15360 + 512);
    EXPECT_EQ(in()->pitch_offset, 0);
    EXPECT_EQ(in()->velocity_scale, 256);
    r.send(METAMODULE_SW_ARPEGGIATOR, 1);
    r.send(METAMODULE_SW_VELOCITY, 1);
    EXPECT_EQ(opts()[METAMODULE_OPT_ARPEGGIATOR], 1);
    note(TEMBRA_CMD_NOTE_ON, 2, 100, 15360 + 512);
    // The offset is the note's pitch less 15360: 15872 gives 512, and the pitch command after it
    // gives -256.
    EXPECT_EQ(in()->pitch_offset, 512);
    EXPECT_EQ(in()->velocity_scale, 100);
    note(TEMBRA_CMD_PITCH, 2, 0, 15360 - 256);
    EXPECT_EQ(in()->pitch_offset, -256);
    // Every note goes on to the input module, its tuning taken off the pitch.
    tembra_get_module(amp, in()->net)->relative_note = 2;
    // Earlier notes have also queued events for the input module, and nothing has been rendered to
    // use them up, so the test counts from here.
    const int before = in()->pending_count;
    note(TEMBRA_CMD_NOTE_ON, 3, 100, 15360);
    ASSERT_EQ(in()->pending_count, before + 1);
    EXPECT_EQ(in()->pending[before].slot, amp);
    EXPECT_EQ(in()->pending[before].event.pitch, 15360 - 512);
    // All 16 slots held: a new voice does not restart, but still plays.
    for (int id = 4; id < 20; id++) note(TEMBRA_CMD_NOTE_ON, id);
    // Voices 1 to 3 are already held, so 4 to 16 fill the table and 17 to 19 find no slot.
    EXPECT_EQ(d().held, 16);
    note(TEMBRA_CMD_ALL_NOTES_OFF, 0);
    EXPECT_EQ(d().held, 0);
}

// The outer project's version decides the quick start and the pitch
// correction for the input module.
TEST_F(Meta, EngineCommandsFollowTheOuterVersion) {
    add_pattern(in(), 64, 0);
    const int amp = add_inner(in(), "Amplifier");
    tembra_get_module(amp, in()->net)->relative_note = 1;
    r.set(METAMODULE_INPUT, amp);
    r.set(METAMODULE_PLAY_MODE, 1);
    struct ver_case {
        uint32_t base;
        uint8_t quick;
        int32_t pitch;
    };
    // The oldest base gets neither behaviour, the middle one corrects the pitch by the input
    // module's one semitone, 256, and the newest also starts with effect 0x1D. Projects keep
    // sounding as their version did, so these steps must stay apart.
    for (ver_case c : {ver_case{0x01080000, 0, 15360}, ver_case{0x01090000, 0, 15360 - 256},
                       ver_case{0x01090300, 0x1D, 15360 - 256}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.base);
        r.net->base_version = c.base;
        in()->pending_count = 0;
        note(TEMBRA_CMD_NOTE_ON, 1);
        EXPECT_EQ(sent(), (std::vector<cmd>{{ZINTRA_NOTE_SET_LINE, 0, 0}, {ZINTRA_NOTE_PLAY, c.quick, 0}}));
        ASSERT_EQ(in()->pending_count, 1);
        EXPECT_EQ(in()->pending[0].event.pitch, c.pitch);
        note(TEMBRA_CMD_NOTE_OFF, 1);
        EXPECT_EQ(sent(), (std::vector<cmd>{{ZINTRA_NOTE_STOP, 0, 0}}));
    }
    // Sample offsets jump into the project: by lines, or by a fraction of its length.
    r.event(TEMBRA_CMD_SAMPLE_OFFSET, 1, 0, 0, 0, 10 * 256);
    r.event(TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 1, 0, 0, 0, 0x4000);
    EXPECT_EQ(sent(), (std::vector<cmd>{{ZINTRA_NOTE_SET_LINE, 0, 10},
                                        {ZINTRA_NOTE_PLAY, 0x1D, 0},
                                        {ZINTRA_NOTE_SET_LINE, 0, 32},
                                        {ZINTRA_NOTE_PLAY, 0x1D, 0}}));
}

TEST_F(Meta, PlayModeChangesStopTheProjectWhenNothingHoldsIt) {
    struct mode_case {
        uint32_t base;
        int from, to;
        bool held, stop;
        uint8_t stop_at_end;
    };
    // Switching to mode 0 stops the project even under a held note and forgets that note, except
    // with the older base in the last row. Going from 3 to 1 stops it only if no note is held.
    // Modes 2 and 4 set stop_at_end at the moment of the change.
    const mode_case cases[] = {
        {fx::k_new, 1, 0, true, true, 0},   {fx::k_new, 3, 1, false, true, 0}, {fx::k_new, 3, 1, true, false, 0},
        {fx::k_new, 3, 4, false, false, 1}, {fx::k_new, 0, 2, false, false, 1}, {0x02010100, 1, 0, true, false, 0},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.base << std::dec << " " << c.from << " -> " << c.to);
        r.net->base_version = c.base;
        r.set(METAMODULE_PLAY_MODE, c.from);
        note(TEMBRA_CMD_ALL_NOTES_OFF, 0);
        if (c.held) note(TEMBRA_CMD_NOTE_ON, 1);
        in()->stop_at_end = 0;
        // Discards the commands from setting up the row, so what is read later was caused by the
        // mode change alone.
        sent();
        r.send(METAMODULE_PLAY_MODE, c.to);
        EXPECT_EQ(r.get(METAMODULE_PLAY_MODE), c.to);
        EXPECT_EQ(sent(), (c.stop ? std::vector<cmd>{{ZINTRA_NOTE_STOP, 0, 0}} : std::vector<cmd>{}));
        EXPECT_EQ(d().held, c.held && !c.stop ? 1 : 0);
        EXPECT_EQ(in()->stop_at_end, c.stop_at_end);
    }
}

// --------------------------------------------------------------- controllers

TEST_F(Meta, UserControllersForwardToLinkedInnerControllers) {
    const int amp = add_inner(in(), "Amplifier", "Amp");
    link(0, link_word(amp, 0));
    link(1, link_word(0, 0));  // the inner Output: forwards nothing
    // link only writes the table, so the controllers must be rebuilt before they take the linked
    // controller's range.
    metamodule_rebuild_user_ctls(r.slot, r.net);
    EXPECT_EQ(r.m()->ctls[5].max, tembra_get_module(amp, in()->net)->ctls[0].max);

    struct fwd_case {
        int ctl;
        bool forwarded;
    };
    // 5 is the first user controller and 6 the one linked to the Output. 100 is the last of the 96
    // and has no useful link, and 101 and above lie past them. Those that forward nothing must
    // leave the inner queue empty.
    for (fwd_case c : {fwd_case{5, true}, fwd_case{6, false}, fwd_case{100, false}, fwd_case{101, false},
                       fwd_case{118, false}, fwd_case{127, false}, fwd_case{0xFFFF, false}}) {
        SCOPED_TRACE(c.ctl);
        in()->pending_count = 0;
        EXPECT_EQ(r.send(c.ctl, 16384), 0);
        ASSERT_EQ(in()->pending_count, c.forwarded ? 1 : 0);
        if (c.forwarded) {
            EXPECT_EQ(in()->pending[0].slot, amp);
            EXPECT_EQ(in()->pending[0].event.arg1, 0);
            EXPECT_EQ(in()->pending[0].event.arg2, 16384);
        }
    }
    r.send(5, 16384);
    // Forwarding only queues the event; rendering applies it. 16384 is half of 32768, so the inner
    // controller ends midway between its limits.
    r.render();
    const tembra_ctl& v = tembra_get_module(amp, in()->net)->ctls[0];
    EXPECT_EQ(tembra_ctl_get(&v), v.min + (v.max - v.min) / 2);
}

TEST_F(Meta, OptionSwitchesAndModuleFlags) {
    struct sw_case {
        int ctl, value;
        int byte;
        uint8_t want;
    };
    // Bit rows build on each other. The two keyboard switches exclude one another, so 2 replaces
    // 1, while later switches add up: 4, then 4 + 8 = 0xC, then 0xC + 0x10 = 0x1C. The events
    // switch is stored inverted, and any other nonzero value counts as on.
    const sw_case cases[] = {
        {METAMODULE_SW_EVENTS, 0, METAMODULE_OPT_NO_EVENTS, 1},
        {METAMODULE_SW_EVENTS, 1, METAMODULE_OPT_NO_EVENTS, 0},
        {METAMODULE_SW_EVENTS, 2, METAMODULE_OPT_NO_EVENTS, 0},
        {METAMODULE_SW_VELOCITY, 1, METAMODULE_OPT_VELOCITY, 1},
        {METAMODULE_SW_ARPEGGIATOR, 7, METAMODULE_OPT_ARPEGGIATOR, 1},
        {METAMODULE_SW_KBD, 1, METAMODULE_OPT_BITS, 1},
        {METAMODULE_SW_NO_KBD, 1, METAMODULE_OPT_BITS, 2},
        {METAMODULE_SW_NO_KBD, 0, METAMODULE_OPT_BITS, 0},
        {METAMODULE_SW_AUTO_TEMPO, 1, METAMODULE_OPT_BITS, 4},
        {METAMODULE_SW_NO_JUMPS, 1, METAMODULE_OPT_BITS, 0xC},
        {METAMODULE_SW_RL_JUMP, 1, METAMODULE_OPT_BITS, 0x1C},
    };
    for (const sw_case& c : cases) {
        EXPECT_EQ(r.send(c.ctl, c.value), 1) << c.ctl;
        EXPECT_EQ(opts()[c.byte], c.want) << c.ctl << " = " << c.value;
    }
    // Flags: the input module's kind, the play mode and the keyboard choice.
    const int amp = add_inner(in(), "Amplifier");
    struct flag_case {
        int input, mode;
        uint32_t bits;
        uint32_t want;
    };
    // The input module decides the effect flag, and slot 50 holds none. A play mode other than 0
    // makes the module a generator; bit 1 forces that and bit 2 prevents it, even in mode 2. Bit 4
    // asks for tempo commands.
    for (flag_case c : {flag_case{amp, 0, 0, TEMBRA_EFFECT}, flag_case{50, 0, 0, 0},
                        flag_case{amp, 1, 0, TEMBRA_EFFECT | TEMBRA_GENERATOR}, flag_case{50, 0, 1, TEMBRA_GENERATOR},
                        flag_case{amp, 2, 2, TEMBRA_EFFECT}, flag_case{50, 0, 4, TEMBRA_WANTS_TEMPO}}) {
        r.set(METAMODULE_INPUT, c.input);
        r.set(METAMODULE_PLAY_MODE, c.mode);
        // The bits bypass the switches here, so the flags must be recomputed by hand.
        tbytes_put_le32(opts() + METAMODULE_OPT_BITS, c.bits);
        metamodule_update_flags(r.slot, r.net);
        EXPECT_EQ(r.m()->flags & (TEMBRA_EFFECT | TEMBRA_GENERATOR | TEMBRA_WANTS_TEMPO), c.want)
            << c.input << " " << c.mode << " " << c.bits;
    }
}

TEST_F(Meta, AutoTempoFollowsTheTempoCommand) {
    r.tempo(140, 4);
    EXPECT_EQ(in()->bpm, 125);  // off: the inner tempo is its own
    r.send(METAMODULE_SW_AUTO_TEMPO, 1);
    r.tempo(140, 4);
    EXPECT_EQ(in()->bpm, 140);
    EXPECT_EQ(in()->speed, 4);
    EXPECT_EQ(r.get(METAMODULE_BPM), 140);
    EXPECT_EQ(r.get(METAMODULE_TPL), 4);
    r.send(METAMODULE_BPM, 90);
    EXPECT_EQ(in()->bpm, 90);
    // The tempo set by hand has to outlast a render with auto tempo still on; only a new tempo
    // command may replace it.
    r.render();
    EXPECT_EQ(r.get(METAMODULE_BPM), 90);
}

// ---------------------------------------------------------------- events out

TEST_F(Meta, InnerOutputEventsGoToTheOutputLinks) {
    const int v2c = add_inner(in(), "Velocity2Ctl");
    tembra_toggle_link(0, v2c, in()->net);
    tembra_module* vm = tembra_get_module(v2c, in()->net);
    // The setting is one more than the controller index, so 3 makes the inner module send to
    // controller 2.
    tembra_ctl_put(&vm->ctls[4], 3);  // sends controller 2
    r.set(METAMODULE_INPUT, v2c);
    const int t = r.target(1, 5);

    const int32_t id = 0x1234;
    const uint32_t n = uint32_t(r.slot);
    // Outgoing ids mix the voice id with the outer slot, so equal inner ids from different slots
    // can be told apart. The sum is unsigned because it may wrap. For slot 1, 0x1234 becomes
    // 0x08000254, and with the constant 0x094B0254.
    const int32_t want_id =
        int32_t((((n << 5) + uint32_t(id)) ^ ((n << 12) & 0xFFFF) ^ (n << ((n & 3) + 26))) + 0x14B0000);
    for (int events_off : {0, 1}) {
        SCOPED_TRACE(events_off);
        opts()[METAMODULE_OPT_NO_EVENTS] = uint8_t(events_off);
        // Empties the target's events, so the second round doesn't count the first round's event
        // while events are switched off.
        tembra_render_end(r.net);
        r.event(TEMBRA_CMD_NOTE_ON, id, 0, 128, 15360);
        // The note came in at offset 0 but the span starts at 100. The inner event must be moved
        // to the outer block's time, hence the offset of 100 below.
        r.render(100, 200);
        std::vector<tembra_event> got = r.got(t);
        if (events_off) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].command, uint32_t(TEMBRA_CMD_CTL));
        EXPECT_EQ(got[0].arg1, 2);
        EXPECT_EQ(got[0].id, want_id);
        EXPECT_EQ(got[0].offset, 100);
    }
}

}  // namespace

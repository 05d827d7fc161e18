#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/runtime/tfs.h"
#include "synth/modules/generators/tembra_generators.h"
#include "sampler_rig.h"
#include "support/testsupport.h"

namespace {

using gen::wait_for;
using smp::module_rig;

void rec(module_rig& r, int state, int flags = 0) { sampler_rec(r.net, r.slot, flags, state); }
// Stops and waits until the recording is a sample (or dropped).
void stop(module_rig& r, int flags = 0) { rec(r, 0, flags | SAMPLER_REC_SYNC); }
int32_t recorded(module_rig& r) { return r.d().rec.frames; }

// One network block with a Record controller event at its start (state 0
// stop, 2 start), as a pattern sends it: the render holds the module's
// mutex while the handler runs.
void net_block(module_rig& r, int record_state, int frames = 64) {
    if (record_state >= 0) {
        tembra_event e{};
        e.command = TEMBRA_CMD_CTL;
        e.arg1 = SAMPLER_CTL_RECORD;
        e.arg2 = uint16_t(record_state);
        tembra_add_event(r.slot, &e, r.net);
    }
    tembra_render_setup(frames, 0, nullptr, 0, 0, r.net);
    tembra_render_net(r.net);
    tembra_render_end(r.net);
}

std::string file_name(module_rig& r) {
    char name[64];
    sampler_rec_file_name(&r.d(), name, sizeof name);
    return name;
}

// One block of input on both channels (silence: the data start at the end).
void input(module_rig& r, const std::vector<int16_t>& left, const std::vector<int16_t>& right = {}) {
    r.input(0, left);
    r.input(1, right.empty() ? left : right);
}

int16_t frame(module_rig& r, int n, uint32_t i, int ch = 1, int c = 0) {
    return int16_t(tbytes_get_le16(r.chunk(sampler_data_chunk(n)) + 2 * (i * uint32_t(ch) + uint32_t(c))));
}

class SamplerRec : public testing::Test {
protected:
    void SetUp() override { tfs_global_init(); }
};

TEST_F(SamplerRec, StartConditions) {
    const struct {
        const char* what;
        int threshold;
        bool on_play;
        int loud_from;    // first non-zero input frame (-1: silence)
        int32_t first, after_play;  // frames recorded after one block, and after play start and another
    } cases[] = {
        {"threshold 0 takes silence", 0, false, -1, 64, 128},
        {"a silent block waits", 4, false, -1, 0, 0},
        {"from the first frame over the threshold", 4, false, 40, 24, 88},
        {"started by project play", 0, true, 0, 0, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        module_rig r;
        r.set(SAMPLER_CTL_REC_THRESHOLD, c.threshold);
        r.option(SAMPLER_OPT_REC_ON_PLAY, c.on_play);
        std::vector<int16_t> in(64, 0);
        if (c.loud_from >= 0)
            for (size_t i = size_t(c.loud_from); i < in.size(); i++) in[i] = 100;
        rec(r, 2);
        if (c.loud_from < 0) r.silence();
        else input(r, in);
        r.render(0, 64);
        EXPECT_EQ(recorded(r), c.first);
        r.cmd(TEMBRA_CMD_PLAY);
        r.render(0, 64);
        EXPECT_EQ(recorded(r), c.after_play);
        stop(r, SAMPLER_REC_DISCARD);
    }
}

TEST_F(SamplerRec, StopMakesASixteenBitSample) {
    module_rig r;
    r.set(SAMPLER_CTL_REC_THRESHOLD, 0);
    r.option(SAMPLER_OPT_REC_MONO, 1);
    rec(r, 2);
    input(r, {100, 4095, 4096, -4096, -4097, -100});
    r.render(0, 6);
    stop(r);
    ASSERT_NE(r.chunk(sampler_info_chunk(0)), nullptr);
    EXPECT_EQ(r.info_len(0), 6u);
    const int16_t want[] = {800, 32760, 32767, -32768, -32768, -800};
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(frame(r, 0, i), want[i]) << i;
    uint32_t flags = 0;
    int rate = 0;
    tembra_get_chunk_info(r.slot, sampler_data_chunk(0), r.net, nullptr, &flags, &rate);
    EXPECT_EQ(flags & 0x1F, 2u);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(tfs_get_file_size(file_name(r).c_str()), 0);
    EXPECT_EQ(r.d().rec.running, 0);
}

TEST_F(SamplerRec, StereoAtHalfRate) {
    module_rig r;
    r.set(SAMPLER_CTL_REC_THRESHOLD, 0);
    r.option(SAMPLER_OPT_REC_HALF_RATE, 1);
    rec(r, 2);
    std::vector<int16_t> left, right;
    for (int i = 0; i < 64; i++) {
        left.push_back(int16_t(i));
        right.push_back(int16_t(-i));
    }
    input(r, left, right);
    r.render(0, 63);  // an odd block: the next one goes on where it stopped
    r.render(0, 63);
    EXPECT_EQ(recorded(r), 63);
    stop(r);
    EXPECT_EQ(r.info_len(0), 63u);
    EXPECT_EQ(r.chunk(sampler_info_chunk(0))[SS_FLAGS] & SAMPLER_STEREO, SAMPLER_STEREO);
    int rate = 0;
    tembra_get_chunk_info(r.slot, sampler_data_chunk(0), r.net, nullptr, nullptr, &rate);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(frame(r, 0, 1, 2, 0), 2 * 8);
    EXPECT_EQ(frame(r, 0, 1, 2, 1), -2 * 8);
    EXPECT_EQ(frame(r, 0, 32, 2, 0), 1 * 8);  // the second block from its second frame
}

TEST_F(SamplerRec, PauseAndDiscard) {
    module_rig r;
    r.sample(-1, std::vector<int16_t>(10, 7));
    r.set(SAMPLER_CTL_REC_THRESHOLD, 0);
    rec(r, 2);
    r.silence();
    r.render(0, 32);
    rec(r, 1);
    r.render(0, 32);
    EXPECT_EQ(recorded(r), 32);
    rec(r, 2);  // resumes the same recording
    r.render(0, 32);
    EXPECT_EQ(recorded(r), 64);
    stop(r, SAMPLER_REC_DISCARD);
    EXPECT_EQ(r.info_len(0), 10u);
    EXPECT_EQ(frame(r, 0, 0), 7);
    EXPECT_EQ(tfs_get_file_size(file_name(r).c_str()), 0);
}

TEST_F(SamplerRec, AFileThatCannotBeOpenedEndsTheRecording) {
    module_rig r;
    const std::string path = std::string(tfs_get_temp_dir()) + file_name(r).substr(3);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    rec(r, 2);
    sampler_rec_state& st = r.d().rec;
    ASSERT_TRUE(wait_for([&] { return tembra_shared(st.running).load() == 0; }));
    EXPECT_EQ(tembra_shared(st.on).load(), 0);
    EXPECT_EQ(tembra_shared(st.error).load(), 1);
    stop(r);  // returns: nothing waits for the thread
    rmdir(path.c_str());
    // The worker stays for the next recording.
    rec(r, 2);
    EXPECT_EQ(tembra_shared(st.on).load(), 1);
    stop(r, SAMPLER_REC_DISCARD);
}

// The sound device's input reaches the Sampler through an Input module, as
// the engine renders the network block by block.
TEST_F(SamplerRec, RecordsTheAudioInputThroughTheNetwork) {
    module_rig r;
    const int in = tembra_add_module(-1, tembra_input, nullptr, 0, 0, 0, 0, 125, 6, r.net);
    *tembra_get_module(in, r.net)->ctls[1].value = 1;  // stereo
    tembra_add_link(1, r.slot, in, -1, r.net);
    tembra_add_link(1, 0, r.slot, -1, r.net);
    rec(r, 2);
    std::vector<int16_t> device;
    for (int i = 0; i < 441; i++) {
        device.push_back(int16_t(800));
        device.push_back(int16_t(-800 - 8 * i));
    }
    for (int block = 0; block < 3; block++) {
        tembra_render_setup(441, block * 441, device.data(), 1, 2, r.net);
        tembra_render_net(r.net);
        tembra_render_end(r.net);
    }
    EXPECT_EQ(recorded(r), 3 * 441);
    stop(r);
    ASSERT_NE(r.chunk(sampler_info_chunk(0)), nullptr);
    EXPECT_EQ(r.info_len(0), 3u * 441);
    for (uint32_t i : {0u, 5u, 441u + 440u}) {
        EXPECT_EQ(frame(r, 0, i, 2, 0), 800);
        EXPECT_EQ(frame(r, 0, i, 2, 1), (-800 - 8 * int(i % 441)));
    }
}

TEST_F(SamplerRec, RingDrainsUpToTheWritePosition) {
    module_rig r;
    rec(r, 2);
    stop(r, SAMPLER_REC_DISCARD);
    sampler_data& d = r.d();
    ASSERT_NE(d.rec.ring, nullptr);
    d.rec.format = 1;
    for (int i = 0; i < SAMPLER_REC_RING_FRAMES; i++) d.rec.ring[i] = int16_t(i);
    void* block = tmem_new(4, "test");
    const int fd = tfs_open_in_memory(nullptr, block, 0);
    ASSERT_NE(fd, 0);
    d.rec.write_pos = 10;
    int32_t read = 65530;
    const struct {
        int result;
        int32_t read_after;
    } steps[] = {{1, 0}, {1, 10}, {0, 10}};
    for (const auto& s : steps) {
        EXPECT_EQ(sampler_rec_write_ring(&d, d.rec.ring, fd, &read), s.result);
        EXPECT_EQ(read, s.read_after);
    }
    EXPECT_EQ(tfs_get_fd_file_size(fd), 2 * 16);
    auto* data = static_cast<uint8_t*>(tfs_get_data(fd));
    EXPECT_EQ(tbytes_get_le16(data), 65530u);
    EXPECT_EQ(tbytes_get_le16(data + 2 * 6), 0u);
    tfs_close(fd);
    tmem_free(data);
}

int threads() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}

// Every Sampler is served by one worker, which starts with the first and
// ends with the last; a ring is made only for a recording.  Two modules
// recording at once each keep their own input.
TEST_F(SamplerRec, OneWorkerServesEverySampler) {
    const int before = threads();
    {
        std::vector<std::unique_ptr<module_rig>> rigs;
        for (int i = 0; i < 8; i++) rigs.push_back(std::make_unique<module_rig>());
        EXPECT_LE(threads(), before + 1);
        for (auto& r : rigs) EXPECT_EQ(r->d().rec.ring, nullptr);
        module_rig& a = *rigs[2];
        module_rig& b = *rigs[5];
        for (module_rig* r : {&a, &b}) {
            r->set(SAMPLER_CTL_REC_THRESHOLD, 0);
            r->option(SAMPLER_OPT_REC_MONO, 1);
            rec(*r, 2);
        }
        for (int block = 0; block < 4; block++) {
            input(a, std::vector<int16_t>(50, 10));
            a.render(0, 50);
            input(b, std::vector<int16_t>(30, -20));
            b.render(0, 30);
        }
        stop(a);
        stop(b);
        EXPECT_EQ(a.info_len(0), 200u);
        EXPECT_EQ(b.info_len(0), 120u);
        EXPECT_EQ(frame(a, 0, 199), 80);
        EXPECT_EQ(frame(b, 0, 0), -160);
        EXPECT_EQ(rigs[0]->d().rec.ring, nullptr);
    }
    EXPECT_EQ(threads(), before) << "the worker ends with the last Sampler";
}

// The Record controller arrives in the render; the recording starts and
// stops through the worker, which keeps what was recorded as a sample.
TEST_F(SamplerRec, RecordControllerFromTheRenderIsAppliedByTheWorker) {
    module_rig r;
    r.set(SAMPLER_CTL_REC_THRESHOLD, 0);
    r.option(SAMPLER_OPT_REC_MONO, 1);
    net_block(r, 2);
    ASSERT_TRUE(wait_for([&] { return tembra_shared(r.d().rec.on).load() == 1; }));
    for (int i = 0; i < 3; i++) net_block(r, -1);
    EXPECT_EQ(recorded(r), 3 * 64);
    net_block(r, 0);
    ASSERT_TRUE(wait_for([&] { return tembra_shared(r.d().rec.running).load() == 0; }));
    EXPECT_EQ(tembra_shared(r.d().rec.on).load(), 0);
    ASSERT_NE(r.chunk(sampler_info_chunk(0)), nullptr);
    EXPECT_EQ(r.info_len(0), 3u * 64);

    // With the stop-recording option, the project's Stop ends it the same way.
    r.option(SAMPLER_OPT_REC_STOP_ON_STOP, 1);
    net_block(r, 2);
    ASSERT_TRUE(wait_for([&] { return tembra_shared(r.d().rec.on).load() == 1; }));
    net_block(r, -1);
    tembra_event e{};
    e.command = TEMBRA_CMD_STOP;
    tembra_add_event(r.slot, &e, r.net);
    net_block(r, -1);
    ASSERT_TRUE(wait_for([&] { return tembra_shared(r.d().rec.running).load() == 0; }));
    EXPECT_EQ(tembra_shared(r.d().rec.on).load(), 0);
    EXPECT_EQ(r.info_len(0), 64u) << "a new instrument";
}

// The window's Record button (recording mutex, then module mutex) and
// Record controller events in the render (module mutex held) at once: the
// locks are never taken in the other order, so neither side deadlocks or
// aborts, and the module closes cleanly afterwards.
TEST_F(SamplerRec, RecordButtonAndRecordControllerAtOnce) {
    module_rig r;
    r.set(SAMPLER_CTL_REC_THRESHOLD, 0);
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 0; i < 3000; i++) net_block(r, i % 7 == 0 ? 2 : (i % 7 == 3 ? 0 : -1), 32);
        done = true;
    });
    for (int i = 0; !done; i++) rec(r, i % 2 ? 0 : 2, SAMPLER_REC_DISCARD);
    render.join();
    stop(r, SAMPLER_REC_DISCARD);
    EXPECT_EQ(tembra_shared(r.d().rec.running).load(), 0);
}

// A process may end with a Sampler alive (a host that never closes its
// network, as the fuzz targets) while the recording worker runs through its
// list: the worker must not read what the end of the process destroys.
// Each child (this test run again with ZINTRA_SAMPLER_EXIT_CHILD set)
// starts a recording and exits at once.
TEST_F(SamplerRec, AProcessMayEndWithASamplerAlive) {
    if (std::getenv("ZINTRA_SAMPLER_EXIT_CHILD")) {
        static module_rig* alive = new module_rig;  // reachable to the end, never closed
        alive->set(SAMPLER_CTL_REC_THRESHOLD, 0);
        rec(*alive, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        std::exit(0);
    }
    setenv("ZINTRA_SAMPLER_EXIT_CHILD", "1", 1);
    for (int round = 0; round < 20; round++)
        EXPECT_EQ(testsupport::run_tool({"/proc/self/exe", "--gtest_filter=SamplerRec.AProcessMayEndWithASamplerAlive"}), 0)
            << "round " << round;
    unsetenv("ZINTRA_SAMPLER_EXIT_CHILD");
}

}  // namespace

// Capture of the mixed output into a WAV file, read back by soxi and byte
// by byte.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/sound/tsound.h"
#include "sound_test_util.h"
#include "support/testsupport.h"

namespace {

constexpr int BLOCK = 4410;  // 0.1 s

// Writes a sine (int16 or float) whose phase runs on over the blocks, or
// with `mark_blocks` the block number in every sample.
struct source {
    long frame = 0;
    int block = 0;
    bool mark_blocks = false;
};

int sine(tolvan_sound* s, int slot) {
    tolvan_sound_slot& sl = s->slots[slot];
    auto* src = static_cast<source*>(sl.user_data);
    for (int i = 0; i < sl.frames; i++, src->frame++) {
        double v = src->mark_blocks ? src->block / 32768.0 : 0.5 * std::sin(src->frame * 2 * M_PI * 441.0 / 44100.0);
        for (int c = 0; c < s->out_channels; c++) {
            size_t at = size_t(i) * size_t(s->out_channels) + size_t(c);
            if (s->out_type == TOLVAN_SOUND_FLOAT)
                static_cast<float*>(sl.out)[at] = float(v);
            else
                static_cast<int16_t*>(sl.out)[at] = int16_t(std::lround(v * 32767));
        }
    }
    src->block++;
    return 1;
}

std::string soxi(const std::string& option, const std::string& path) {
    std::string out;
    EXPECT_EQ(testsupport::run_tool({"soxi", option, path}, &out), 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class Capture : public ::testing::Test {
protected:
    soundtest::log_catcher log;
    tolvan_sound_host wm;
    tolvan_sound snd;
    source src;
    std::string path;
    void SetUp() override {
        soundtest::runtime_up();
        soundtest::clear_keys();
        path = testsupport::make_temp_dir("capture") + "out.wav";
    }
    void TearDown() override { tolvan_sound_deinit(&snd); }
    void init(int type) {
        ASSERT_EQ(tolvan_sound_init(&snd, &wm, type, 44100, 2, TOLVAN_SOUND_NO_DEVICE), 0);
        tolvan_sound_stream_open(&snd, 0, sine, &src);
        tolvan_sound_stream_play(&snd, 0);
    }
    // Renders `blocks` blocks and returns their bytes.
    std::vector<uint8_t> render(int blocks) {
        size_t bytes = size_t(BLOCK) * 2 * size_t(tolvan_sound_sample_bytes(snd.out_type));
        std::vector<uint8_t> all, out(bytes);
        for (int b = 0; b < blocks; b++) {
            tolvan_sound_render_external(&snd, out.data(), BLOCK, BLOCK, 0);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }
};

TEST_F(Capture, ShortCaptureIsACompleteWavFile) {
    REQUIRE_TOOL("soxi");
    struct format {
        int type;
        const char* bits;
        const char* encoding;
    };
    for (format f : {format{TOLVAN_SOUND_INT16, "16", "Signed Integer PCM"},
                     format{TOLVAN_SOUND_FLOAT, "32", "Floating Point PCM"}}) {
        SCOPED_TRACE(f.type);
        init(f.type);
        log.clear();
        ASSERT_EQ(tolvan_sound_capture_start(&snd, path.c_str(), 0), 0);
        EXPECT_EQ(tolvan_sound_capture_start(&snd, path.c_str(), 0), -1);  // one at a time
        std::vector<uint8_t> rendered = render(10);
        // Stopped at once: what the writer has not reached yet is drained.
        ASSERT_EQ(tolvan_sound_capture_stop(&snd), 0);
        EXPECT_TRUE(log.has("Audio capturer stopped. Received " + std::to_string(rendered.size()) + " bytes\n"))
            << log.all();
        EXPECT_EQ(soxi("-r", path), "44100");
        EXPECT_EQ(soxi("-c", path), "2");
        EXPECT_EQ(soxi("-b", path), f.bits);
        EXPECT_NE(soxi("-e", path).find(f.encoding), std::string::npos) << soxi("-e", path);
        EXPECT_EQ(soxi("-s", path), "44100");
        std::vector<uint8_t> file = testsupport::read_file(path);
        // A float file's header has the longer "fmt " and the "fact" chunk.
        const size_t header = f.type == TOLVAN_SOUND_FLOAT ? 58 : 44;
        ASSERT_EQ(file.size(), header + rendered.size());
        EXPECT_TRUE(std::equal(rendered.begin(), rendered.end(), file.begin() + long(header)));
        tolvan_sound_deinit(&snd);
    }
}

TEST_F(Capture, InputCaptureTakesTheBlockInput) {
    init(TOLVAN_SOUND_INT16);
    tolvan_sound_input_enable(&snd, 1);
    ASSERT_EQ(tolvan_sound_capture_start(&snd, path.c_str(), TOLVAN_CAPTURE_INPUT), 0);
    std::vector<int16_t> in(size_t(BLOCK) * 2, 321), out(size_t(BLOCK) * 2);
    for (int b = 0; b < 3; b++)
        tolvan_sound_render_external2(&snd, out.data(), BLOCK, BLOCK, 0, TOLVAN_SOUND_INT16, 2, in.data());
    tolvan_sound_capture_stop(&snd);
    std::vector<uint8_t> file = testsupport::read_file(path);
    ASSERT_EQ(file.size(), 44u + 3u * in.size() * 2);
    std::vector<int16_t> data((file.size() - 44) / 2);
    std::memcpy(data.data(), file.data() + 44, file.size() - 44);
    for (int16_t v : data) ASSERT_EQ(v, 321);
}

// Ten seconds rendered at once may overrun the two-second ring: whatever
// the writer manages, the file holds whole blocks in order and the dropped
// bytes make up the rest.
TEST_F(Capture, FastRenderingKeepsTheFileConsistent) {
    init(TOLVAN_SOUND_INT16);
    src.mark_blocks = true;
    ASSERT_EQ(tolvan_sound_capture_start(&snd, path.c_str(), 0), 0);
    std::vector<uint8_t> rendered = render(100);
    uint32_t dropped = snd.capture_dropped.load();
    tolvan_sound_capture_stop(&snd);
    std::vector<uint8_t> file = testsupport::read_file(path);
    const size_t block_bytes = size_t(BLOCK) * 4;
    ASSERT_EQ(file.size() - 44 + dropped, rendered.size());
    ASSERT_EQ((file.size() - 44) % block_bytes, 0u);
    int last = -1;
    for (size_t at = 44; at < file.size(); at += block_bytes) {
        int16_t first;
        std::memcpy(&first, &file[at], 2);
        EXPECT_GT(first, last);
        for (size_t i = 0; i < block_bytes; i += 2) {
            int16_t v;
            std::memcpy(&v, &file[at + i], 2);
            ASSERT_EQ(v, first) << "block starting at " << at;
        }
        last = first;
    }
    if (dropped) {
        EXPECT_TRUE(log.has("bytes dropped")) << log.all();
    }
}

// The ring as the mixer sees it, with the writer held still: a block that
// does not fit whole is dropped; once the writer moves on, blocks fit again.
TEST_F(Capture, FullRingDropsTheBlockInsteadOfOverwriting) {
    init(TOLVAN_SOUND_INT16);
    src.mark_blocks = true;
    const uint32_t ring_size = 65536, block_bytes = BLOCK * 4;
    tring_buf* ring = tring_buf_new(ring_size, TRING_BUF_NO_READ_LOCK | TRING_BUF_NO_WRITE_LOCK);
    ASSERT_NE(ring, nullptr);
    tolvan_sound_stream_lock(&snd);
    snd.capture_ring = ring;
    snd.capture_fd = 1;  // the mixer only looks at it; nothing writes the file
    tolvan_sound_stream_unlock(&snd);

    render(4);  // three blocks fit, the fourth does not
    EXPECT_EQ(tring_buf_avail(ring), 3 * block_bytes);
    EXPECT_EQ(snd.capture_dropped.load(), block_bytes);
    tring_buf_next(ring, block_bytes);  // the writer took block 0
    render(1);                          // block 4 wraps around the end
    EXPECT_EQ(ring->ring.write_pos.load(), (4 * block_bytes) & (ring_size - 1));
    EXPECT_EQ(snd.capture_dropped.load(), block_bytes);
    int16_t v;
    std::memcpy(&v, ring->ring.data + block_bytes, 2);
    EXPECT_EQ(v, 1);  // block 1 is still there, unread and intact
    std::memcpy(&v, ring->ring.data + (4 * block_bytes - 2) % ring_size, 2);
    EXPECT_EQ(v, 4);

    tolvan_sound_stream_lock(&snd);
    snd.capture_fd = 0;
    snd.capture_ring = nullptr;
    tolvan_sound_stream_unlock(&snd);
    tring_buf_remove(ring);
}

// At the largest size a WAV header can declare (lowered here through the
// test hook) the capture stops writing, says so once, and the file stays a
// complete WAV file holding exactly the sound up to the limit.
TEST_F(Capture, SizeLimitStopsTheFileCompleteAndIsLoggedOnce) {
    REQUIRE_TOOL("soxi");
    init(TOLVAN_SOUND_INT16);
    log.clear();
    ASSERT_EQ(tolvan_sound_capture_start(&snd, path.c_str(), 0), 0);
    // By default: whole frames up to the 4 GiB the 44-byte header can count.
    EXPECT_EQ(snd.capture_limit.load(), 4294967256u);
    const uint64_t block_bytes = uint64_t(BLOCK) * 4;
    tolvan_sound_capture_set_limit(&snd, 10 * block_bytes + 6);  // cut to a whole frame
    const uint64_t limit = 10 * block_bytes + 4;
    std::vector<uint8_t> rendered = render(20);
    ASSERT_EQ(tolvan_sound_capture_stop(&snd), 0);

    std::vector<uint8_t> file = testsupport::read_file(path);
    ASSERT_EQ(file.size(), 44 + limit);
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), rendered.begin()));
    EXPECT_EQ(soxi("-s", path), std::to_string(limit / 4));
    const std::string all = log.all();
    const std::string line = "Audio capturer: the file reached the largest size a WAV file can hold";
    const size_t at = all.find(line);
    EXPECT_NE(at, std::string::npos) << all;
    EXPECT_EQ(all.find(line, at + 1), std::string::npos) << all;
    EXPECT_TRUE(log.has("Audio capturer stopped. Received " + std::to_string(limit) + " bytes\n")) << all;
}

TEST_F(Capture, StartRefusals) {
    EXPECT_EQ(tolvan_sound_capture_start(&snd, path.c_str(), 0), -1);  // not initialised
    init(TOLVAN_SOUND_INT16);
    std::string bad = testsupport::make_temp_dir("nodir") + "missing/out.wav";
    EXPECT_EQ(tolvan_sound_capture_start(&snd, bad.c_str(), 0), -1);
    EXPECT_TRUE(log.has("Can't open " + bad + " for writing\n")) << log.all();
    EXPECT_EQ(tolvan_sound_capture_stop(&snd), 0);  // nothing running
}

}  // namespace

// A disk that refuses the data: the stop says the capture failed instead of
// reporting a complete file.
TEST_F(Capture, FailedWritesAreReportedAtStop) {
    init(TOLVAN_SOUND_INT16);
    ASSERT_EQ(tolvan_sound_capture_start(&snd, "1://dev/full", 0), 0);
    render(20);
    EXPECT_EQ(tolvan_sound_capture_stop(&snd), -1);
}

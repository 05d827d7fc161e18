// The float WAV the writer makes: IEEE float is no PCM, so its "fmt " has
// the 18 bytes with the extension size and a "fact" chunk holds the frame
// count; sox takes it without a warning and reads what our reader reads.
#include <gtest/gtest.h>

#include "engine/codecs/sound/wav.h"
#include "sound_test_util.h"

using namespace soundtest;

namespace {

// What soxi prints on both of its outputs.
std::string soxi_all(const std::string& path) {
    std::string out;
    testsupport::run_tool({"sh", "-c", "soxi \"$0\" 2>&1", path}, &out);
    return out;
}

// Declared for 2000 frames, written 1001 (an export stopped early): the
// sizes and the frame count say what was written.  With a loop the
// "smpl" chunk comes after "fact".
TEST(WavFloat, HeaderHasTheExtendedFmtAndAFactChunk) {
    REQUIRE_TOOL("sox");
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        const std::string path = temp_file("float.wav");
        const uint32_t frames = 1001;
        const bytes in = sine(SOUND_SAMPLE_FLOAT32, 2, frames);
        tfs_sound_encoder e{};
        e.loop_type = loop ? SOUND_LOOP_FORWARD : 0;
        e.loop_length = loop ? 100 : 0;
        ASSERT_EQ(tfs_sound_encoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, SOUND_SAMPLE_FLOAT32, 48000, 2,
                                         2000, 0, &e),
                  0);
        ASSERT_EQ(tfs_sound_encoder_write(&e, in.data(), frames), int32_t(frames));
        ASSERT_EQ(tfs_sound_encoder_deinit(&e), 0);

        const bytes f = testsupport::read_file(path);
        const size_t data_at = loop ? 118 : 50;
        ASSERT_EQ(f.size(), data_at + 8 + in.size());
        EXPECT_EQ(rd_le32(f, 4), f.size() - 8);
        EXPECT_EQ(rd_le32(f, 16), 18u);               // "fmt " size
        EXPECT_EQ(f[20] | f[21] << 8, 3);             // IEEE float
        EXPECT_EQ(f[36] | f[37] << 8, 0);             // extension size
        EXPECT_EQ(std::string(f.begin() + 38, f.begin() + 42), "fact");
        EXPECT_EQ(rd_le32(f, 42), 4u);
        EXPECT_EQ(rd_le32(f, 46), frames);
        if (loop) {
            EXPECT_EQ(std::string(f.begin() + 50, f.begin() + 54), "smpl");
        }
        EXPECT_EQ(std::string(f.begin() + long(data_at), f.begin() + long(data_at) + 4), "data");
        EXPECT_EQ(rd_le32(f, data_at + 4), in.size());

        const decoded r = decode_file(path, SOUND_FORMAT_WAV);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.d.stream_format, SOUND_SAMPLE_FLOAT32);
        EXPECT_EQ(r.d.length, frames);
        EXPECT_EQ(r.d.loop_length, loop ? 100u : 0u);
        EXPECT_EQ(r.data, in);

        const std::string said = soxi_all(path);
        EXPECT_EQ(said.find("WARN"), std::string::npos) << said;
        EXPECT_NE(said.find("32-bit Floating Point PCM"), std::string::npos) << said;
        EXPECT_EQ(tool_output({"soxi", "-s", path}), std::to_string(frames) + "\n");
        expect_same_samples(SOUND_SAMPLE_FLOAT32, sox_raw(path, SOUND_SAMPLE_FLOAT32), in);
    }
}

}  // namespace

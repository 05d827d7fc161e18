// The sample dialogs: frames and lines at the Sampler's tempo, the new
// sample dialog, resampling (rate, length, crop/extend, interpolation,
// tuning) and saving as WAV, FLAC and OGG checked by outside tools and
// loaded back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codecs/sound/wav.h"
#include "engine/controls/dialog_items.h"
#include "engine/controls/filedlg.h"
#include "engine/runtime/tconfig.h"
#include "tests/app/sample_editor/sampler_fixture.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using smped::SamplerEditor;

// The Sampler's tempo for the conversions: 6 ticks per line of 100 frames.
void tempo(sampler_data* sd) {
    sd->speed = 6;
    // tick_len counts 1/256ths of a frame, so this is 100 frames a tick. With 6 ticks a line lasts
    // 600 frames at the network's rate, the divisor behind the expected values in these tests.
    sd->tick_len = 100 * 256;
}

// A line count is raised to the next whole number only when its fraction exceeds 0.99: 2397 / 600
// = 3.995 becomes 4, while 2388 / 600 = 3.98 is left alone. For the 22050 Hz case the expected
// value is 1000 frames doubled to 2000, so the fraction of 1000.7 is gone before the rates are
// matched.
TEST_F(SamplerEditor, FramesToLinesRoundsAbove99Hundredths) {
    tempo(sd);
    ASSERT_EQ(net->rate, 44100);
    struct Case {
        double frames;
        int rate;
        double want;
    } cases[] = {
        {2397, 44100, 4},          // 3.995 lines
        {2388, 44100, 3.98},       // stays
        {600, 44100, 1},
        {1000.7, 22050, 2000.0 / 600},  // whole frames at the network's rate first
        {0, 44100, 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(sample_frames_to_lines(c.frames, c.rate, net, sd), c.want) << c.frames;
    // No tempo yet: no line length, no division.
    sd->tick_len = 0;
    EXPECT_EQ(sample_frames_to_lines(1000, 44100, net, sd), 0);
    EXPECT_EQ(sample_lines_to_frames(3, 44100, net, sd), 0);
}

TEST_F(SamplerEditor, LinesToFramesRoundsAboveOneHalf) {
    tempo(sd);
    struct Case {
        double lines;
        int rate;
        double want;
    } cases[] = {
        {4, 44100, 2400},
        {1.0009, 44100, 601},       // 600.54
        {1.0008, 44100, 600.48},    // kept
        {1, 22050, 300},
        {1.0009, 88200, 1201.08},   // 600.54 at the sample's rate: the fraction is checked after
    };
    // The values with a fraction are not exact in binary, hence a tolerance instead of equality.
    for (const Case& c : cases)
        EXPECT_NEAR(sample_lines_to_frames(c.lines, c.rate, net, sd), c.want, 1e-9) << c.lines << " " << c.rate;
}

TEST(SampleResample, TuningShiftTable) {
    struct Case {
        double q;
        int ft, rel;
        int want_ft, want_rel;
    } cases[] = {
        {0.5, 0, 0, 0, -12},   {2, 0, 0, 0, 12},      {0.5, 40, 3, 40, -9},
        {1, -28, 0, 100, -1},  // low seven bits, the octave borrows
        {4096, 0, 120, 0, 120},  // far above: brought back by octaves into range
        {1.0 / 4096, 0, -120, 0, -120},
    };
    for (const Case& c : cases) {
        auto ft = int8_t(c.ft), rel = int8_t(c.rel);
        sample_resample_tuning(c.q, &ft, &rel);
        EXPECT_EQ(ft, c.want_ft) << c.q << " " << c.ft << " " << c.rel;
        EXPECT_EQ(rel, c.want_rel) << c.q << " " << c.ft << " " << c.rel;
        // Pitch is counted in 1/128ths of a semitone, 1536 to the octave. For q 0.5, finetune 40
        // and note 3, u = -1536 + 40 + 384 = -1112, which is -9 x 128 + 40: note -9, finetune 40.
        // For q 4096 and note 120, u gives note 264, which is twelve octaves above the 120 that
        // fits the range.
        int u = int(1536 * std::log2(c.q)) + c.ft + 128 * c.rel;
        EXPECT_EQ((rel * 128 + ft - u) % 1536, 0) << "whole octaves only";
    }
}

// Doubling the length makes output i read the source at i / 2. The spline weighs four neighbours
// by -1, 9, 9, -1 over 16 at a half position and repeats the end frames: output 1 is (900 - 200) /
// 16 = 43.75, stored as 43, and output 7 is (-200 + 2700 + 2700 - 300) / 16 = 306.25, stored as
// 306. The linear mode holds the last frame, 300.
TEST(SampleResample, InterpolationOnARamp) {
    std::vector<uint8_t> src(8);
    for (int k = 0; k < 4; k++) tbytes_put_le16(&src[2 * k], uint16_t(100 * k));
    struct Case {
        int interp;
        std::vector<int> want;
    } cases[] = {
        {0, {0, 0, 100, 100, 200, 200, 300, 300}},
        {1, {0, 50, 100, 150, 200, 250, 300, 300}},
        // Catmull-Rom keeps a straight line except where the ends repeat.
        {2, {0, 43, 100, 150, 200, 256, 300, 306}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(16);
        // The third argument is the sample format, 0 for 8 bits, 1 for 16 bits and 2 for float,
        // followed by the channel count and the ratio of new to old length.
        sample_resample_frames(src.data(), 4, 1, 1, 2.0, c.interp, out.data(), 8);
        for (int i = 0; i < 8; i++) EXPECT_EQ(int16_t(tbytes_get_le16(&out[2 * i])), c.want[i]) << c.interp << " " << i;
    }
}

TEST(SampleResample, SplineOvershootIsClippedPerFormat) {
    // A step overshoots with the spline: integers are clipped, floats kept.
    const int8_t s8[4] = {0, 0, 127, 127};
    const int16_t s16[4] = {0, 0, 32767, 32767};
    std::vector<uint8_t> in16(8), out8(8), out16(16), out32(32);
    for (int k = 0; k < 4; k++) tbytes_put_le16(&in16[2 * k], uint16_t(s16[k]));
    sample_resample_frames(reinterpret_cast<const uint8_t*>(s8), 4, 0, 1, 2.0, 2, out8.data(), 8);
    sample_resample_frames(in16.data(), 4, 1, 1, 2.0, 2, out16.data(), 8);
    std::vector<uint8_t> inf(16);
    // The same step scaled to 0 and 1, so that the float result can be compared with full scale.
    for (int k = 0; k < 4; k++) tbytes_put_le32(&inf[4 * k], std::bit_cast<uint32_t>(float(s8[k]) / 127));
    sample_resample_frames(inf.data(), 4, 2, 1, 2.0, 2, out32.data(), 8);
    // Output frame 5 lies at source position 2.5, where the spline gives (9 + 9 - 1) / 16 = 1.0625
    // of full scale. For 8 bits that is about 134.9 and must stop at 127. The byte offsets 5, 10
    // and 20 below are this one frame at 1, 2 and 4 bytes a sample.
    EXPECT_EQ(int8_t(out8[5]), 127);
    EXPECT_EQ(int16_t(tbytes_get_le16(&out16[10])), 32767);
    EXPECT_GT(std::bit_cast<float>(tbytes_get_le32(&out32[20])), 1.0f);
}

TEST_F(SamplerEditor, ResampleToARateHalvesLengthLoopAndTuning) {
    fill(7, 16, 1, 1000);
    uint8_t* h = header(7);
    tbytes_put_le32(h + SS_LOOP_START, 100);
    tbytes_put_le32(h + SS_LOOP_LEN, 200);
    tbytes_put_le32(h + SS_START, 300);
    h[SS_FLAGS] |= SAMPLER_LOOP_FORWARD;
    int8_t ft = int8_t(h[SS_FINETUNE]), rel = int8_t(h[SS_RELNOTE]);
    uint16_t before = changes();
    // After the network come the mode (0 sets a rate, 1 a length), the value, the interpolation,
    // the crop/extend switch and the switch that keeps the rate. The result is 0 when the sample
    // was changed and -1 when the request is refused.
    ASSERT_EQ(sample_resample(slot, 7, net, 0, 22050, 2, 0, 0), 0);
    sample_descriptor d;
    sample_get_info(slot, 7, net, &d);
    EXPECT_EQ(d.length, 500u);
    EXPECT_EQ(d.rate, 22050);
    EXPECT_EQ(tbytes_get_le32(h + SS_LENGTH), 500u);
    EXPECT_EQ(tbytes_get_le32(h + SS_LOOP_START), 50u);
    EXPECT_EQ(tbytes_get_le32(h + SS_LOOP_LEN), 100u);
    EXPECT_EQ(tbytes_get_le32(h + SS_START), 150u);
    // The tuning moves with the ratio: an octave down, finetune kept.
    EXPECT_EQ(int8_t(h[SS_RELNOTE]), rel - 12);
    EXPECT_EQ(int8_t(h[SS_FINETUNE]), ft);
    EXPECT_EQ(sd->inst.sample_rate[7], 22050);
    // One resample counts as one change, however many header fields it moves. The cast keeps the
    // comparison right when the 16-bit counter wraps from 65535 to 0.
    EXPECT_EQ(changes(), uint16_t(before + 1));
    // Every other frame of the ramp.
    EXPECT_EQ(int16_t(tbytes_get_le16(d.frames + 2 * 10)), int16_t(smped::ramp(16, 20, 0)));
}

TEST_F(SamplerEditor, ResampleToALengthRaisesTheRateUnderTheLimit) {
    // 3000 times longer: 44100 x 3000 halved eight times.
    ASSERT_EQ(sample_resample(slot, 1, net, 1, 300000, 1, 0, 0), 0);
    sample_descriptor d;
    sample_get_info(slot, 1, net, &d);
    EXPECT_EQ(d.length, 300000u);
    // 44100 x 3000 / 256 = 516796.875, truncated. The rate gives way while the length asked for is
    // kept exactly.
    EXPECT_EQ(d.rate, 516796);
    // Keeping the rate: the length changes, the rate and tuning stay.
    uint8_t rel = header(0)[SS_RELNOTE], ft = header(0)[SS_FINETUNE];
    ASSERT_EQ(sample_resample(slot, 0, net, 1, 50, 0, 0, 1), 0);
    sample_get_info(slot, 0, net, &d);
    EXPECT_EQ(d.length, 50u);
    EXPECT_EQ(d.rate, 44100);
    EXPECT_EQ(header(0)[SS_RELNOTE], rel);
    EXPECT_EQ(header(0)[SS_FINETUNE], ft);
    // Stereo float keeps both channels: left ramp rising, right falling.
    ASSERT_EQ(sample_resample(slot, 5, net, 1, 50, 0, 0, 1), 0);
    sample_get_info(slot, 5, net, &d);
    ASSERT_EQ(d.length, 50u);
    // Sample 5 takes 8 bytes a frame, left then right. At half the length without interpolation,
    // frame 10 is the old frame 20.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(tbytes_get_le32(d.frames + 8 * 10)), float(smped::ramp(32, 20, 0)));
    EXPECT_FLOAT_EQ(std::bit_cast<float>(tbytes_get_le32(d.frames + 8 * 10 + 4)), float(smped::ramp(32, 20, 1)));
}

// Cropping cuts or pads the sample and leaves the rate and tuning alone, while loop and start are
// fitted to the new length. In the second case the loop 40 to 70 ends at 50 and so has length 10,
// and the start 60 goes to 0. In the first the loop start 20 becomes the last frame, 9, with the
// least length, 1.
TEST_F(SamplerEditor, CropAndExtendKeepLoopsInside) {
    struct Case {
        uint32_t n, loop_start, loop_len, start;
        uint32_t want_ls, want_ll, want_start;
    } cases[] = {
        {10, 20, 30, 5, 9, 1, 5},     // loop beyond the end: the last frame
        {50, 40, 30, 60, 40, 10, 0},  // loop end pulled back; start past the end
        {150, 10, 0, 99, 10, 1, 99},  // extended; an empty loop becomes one frame
    };
    for (const Case& c : cases) {
        // Each case changes sample 8, so it is filled anew with 100 frames first.
        fill(8, 16, 2, 100);
        uint8_t* h = header(8);
        tbytes_put_le32(h + SS_LOOP_START, c.loop_start);
        tbytes_put_le32(h + SS_LOOP_LEN, c.loop_len);
        tbytes_put_le32(h + SS_START, c.start);
        int8_t rel = int8_t(h[SS_RELNOTE]);
        ASSERT_EQ(sample_resample(slot, 8, net, 1, c.n, 2, 1, 0), 0) << c.n;
        sample_descriptor d;
        sample_get_info(slot, 8, net, &d);
        EXPECT_EQ(d.length, c.n);
        EXPECT_EQ(d.rate, 44100);
        EXPECT_EQ(tbytes_get_le32(h + SS_LENGTH), c.n);
        EXPECT_EQ(tbytes_get_le32(h + SS_LOOP_START), c.want_ls) << c.n;
        EXPECT_EQ(tbytes_get_le32(h + SS_LOOP_LEN), c.want_ll) << c.n;
        EXPECT_EQ(tbytes_get_le32(h + SS_START), c.want_start) << c.n;
        EXPECT_EQ(int8_t(h[SS_RELNOTE]), rel);
        // Frames kept as they were; new ones silent.
        EXPECT_EQ(int16_t(tbytes_get_le16(d.frames + 4 * 5)), int16_t(smped::ramp(16, 5, 0)));
        // Only the case of 150 frames has a frame 120. A stereo 16-bit frame is 4 bytes, so one
        // read checks both channels for silence.
        if (c.n > 100) {
            EXPECT_EQ(tbytes_get_le32(d.frames + 4 * 120), 0u);
        }
    }
}

TEST_F(SamplerEditor, ResampleRefusesWhatCannotBeMade) {
    tembra_resize_chunk_data(slot, sampler_data_chunk(4), 0, net);  // an empty frames chunk
    struct Case {
        int n, mode;
        double value;
    } cases[] = {
        {0, 0, 44100},        // the same rate
        {0, 0, 0},            // no rate
        {0, 0, 1},            // 100 frames x 1 / 44100: nothing left
        {0, 1, 100},          // the same length
        {0, 1, 0},
        {5, 1, 2147483647.0}, // 8 bytes a frame: beyond a chunk's size
        {4, 1, 50},           // nothing to stretch
        {4, 0, 22050},
        {40, 0, 22050},       // no such sample
    };
    for (const Case& c : cases) {
        sample_descriptor before;
        sample_get_info(slot, c.n, net, &before);
        // A refusal must come before anything is altered, so length and rate are taken before the
        // call and compared after it.
        EXPECT_EQ(sample_resample(slot, c.n, net, c.mode, c.value, 2, 0, 0), -1) << c.n << " " << c.value;
        sample_descriptor after;
        sample_get_info(slot, c.n, net, &after);
        EXPECT_EQ(after.length, before.length);
        EXPECT_EQ(after.rate, before.rate);
    }
}

// ------------------------------------------------------------- new sample

TEST_F(SamplerEditor, NewSampleDialogLinksFieldsAndCreates) {
    // With 600 frames to a line at 44100 Hz, 2.5 lines are 1500 frames, and half a second is 22050
    // frames or 36.75 lines.
    tempo(sd);
    show_editor();
    sample_editor_new_sample(slot, 9, net, left);
    window* dlg = top_dialog();
    ASSERT_NE(dlg, nullptr);
    dialog_item* items = dialog_get_items(dlg);
    ASSERT_NE(items, nullptr);
    // No sample 9: the remembered defaults.
    EXPECT_EQ(dialog_item_find(items, ditem_id("type"))->value, 1);
    EXPECT_EQ(dialog_item_find(items, ditem_id("chan"))->value, 2);
    EXPECT_EQ(dialog_item_find(items, ditem_id("rate"))->value, 44100);
    EXPECT_EQ(dialog_item_find(items, ditem_id("len1"))->value, 256);
    // A change of the lines sets the frames (truncated) and the time.
    auto report = [&](const char (&id)[5]) {
        // The handler learns which field was edited from the dialog's result, DIALOG_ITEM_RESULT
        // plus the item's index. The list has no count and ends at DITEM_END.
        for (int i = 0; items[i].kind != DITEM_END; i++)
            if (items[i].id == ditem_id(id)) dlg->result = DIALOG_ITEM_RESULT + i;
        sample_editor_new_dialog_handler(nullptr, dlg, &wm);
    };
    dialog_item_find(items, ditem_id("len2"))->float_value = 2.5;
    report("len2");
    EXPECT_EQ(dialog_item_find(items, ditem_id("len1"))->value, 1500);
    EXPECT_DOUBLE_EQ(dialog_item_find(items, ditem_id("len3"))->float_value, 1500.0 / 44100);
    dialog_item_find(items, ditem_id("len3"))->float_value = 0.5;
    report("len3");
    EXPECT_EQ(dialog_item_find(items, ditem_id("len1"))->value, 22050);
    EXPECT_DOUBLE_EQ(dialog_item_find(items, ditem_id("len2"))->float_value, 36.75);
    dialog_item_find(items, ditem_id("len1"))->value = 1200;
    report("len1");
    EXPECT_DOUBLE_EQ(dialog_item_find(items, ditem_id("len2"))->float_value, 2);
    // These fields are set without a report to the handler, so the length stays at 1200 frames
    // although the rate is now 8000.
    dialog_item_find(items, ditem_id("type"))->value = 0;
    dialog_item_find(items, ditem_id("chan"))->value = 1;
    dialog_item_find(items, ditem_id("rate"))->value = 8000;
    // Starts from a value other than the expected 2, so that the check below shows that confirming
    // the dialog set it.
    left->selection_source = 1;
    uint16_t before = changes();
    answer(0);
    sample_descriptor d;
    sample_get_info(slot, 9, net, &d);
    ASSERT_NE(d.frames, nullptr);
    EXPECT_EQ(d.length, 1200u);
    EXPECT_EQ(d.bits, 8);
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.rate, 8000);
    EXPECT_EQ(left->selection_source, 2);
    EXPECT_NE(changes(), before);
    // The next dialog starts from the values confirmed, or from the sample.
    sample_editor_new_sample(slot, 10, net, left);
    // Each dialog has its own items, so the pointer is fetched again after every opening.
    items = dialog_get_items(top_dialog());
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(dialog_item_find(items, ditem_id("rate"))->value, 8000);
    EXPECT_EQ(dialog_item_find(items, ditem_id("len1"))->value, 1200);
    // Button 1 cancels: sample 10 must not come into being, whereas button 0 above created sample
    // 9.
    answer(1);
    EXPECT_EQ(header(10), nullptr);
    // Sample 3 exists, so its own format and length are offered and not the 8-bit mono and 1200
    // frames confirmed last.
    sample_editor_new_sample(slot, 3, net, left);
    items = dialog_get_items(top_dialog());
    EXPECT_EQ(dialog_item_find(items, ditem_id("type"))->value, 1);
    EXPECT_EQ(dialog_item_find(items, ditem_id("chan"))->value, 2);
    EXPECT_EQ(dialog_item_find(items, ditem_id("len1"))->value, smped::k_frames);
    // At most one open.
    window* first = top_dialog();
    sample_editor_new_sample(slot, 3, net, left);
    EXPECT_EQ(top_dialog(), first);
    answer(1);
}

// -------------------------------------------------------- save and load

class SampleFiles : public SamplerEditor {
protected:
    std::string dir;
    void SetUp() override {
        SamplerEditor::SetUp();
        dir = testsupport::make_temp_dir("smpsave");
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    static std::string tool(const std::vector<std::string>& argv) {
        std::string out;
        // A tool that fails yields a marker text instead of its output, so the comparison at the
        // call fails and shows why. Trailing newlines and spaces are cut below, so the values can
        // be compared as plain strings.
        if (testsupport::run_tool(argv, &out) != 0) return "<failed>";
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
};

TEST_F(SampleFiles, WavAndFlacReadByOutsideToolsAndLoadBackEqual) {
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("metaflac");
    struct Case {
        int n;
        int type;
        const char* ext;
        const char* bits;
    } cases[] = {
        {0, 1, "wav", "16"}, {3, 1, "wav", "16"}, {1, 1, "wav", "8"}, {4, 1, "wav", "8"}, {2, 1, "wav", "32"},
        {0, 5, "flac", "16"}, {3, 5, "flac", "16"}, {1, 5, "flac", "8"},
    };
    for (const Case& c : cases) {
        std::string f = path("s" + std::to_string(c.n) + "." + c.ext);
        SCOPED_TRACE(f);
        ASSERT_EQ(save_sample_to_file(f.c_str(), slot, c.n, net, c.type, 0), 0);
        // rfind with position 0 can match at the start of the name only, so a result of 0 means
        // that the name begins with the temporary prefix.
        for (const auto& entry : fs::directory_iterator(fs::path(f).parent_path()))
            EXPECT_NE(entry.path().filename().string().rfind(".zintra_save_", 0), 0u) << "a temporary file is left";
        const smped::sample_kind k = smped::k_kinds[c.n];
        EXPECT_EQ(tool({"soxi", "-r", f}), "44100");
        EXPECT_EQ(tool({"soxi", "-c", f}), std::to_string(k.channels));
        EXPECT_EQ(tool({"soxi", "-b", f}), c.bits);
        EXPECT_EQ(tool({"soxi", "-s", f}), std::to_string(smped::k_frames));
        if (c.type == 5) {
            EXPECT_EQ(testsupport::run_tool({"flac", "-t", "-s", f}), 0);
            EXPECT_EQ(tool({"metaflac", "--show-total-samples", f}), std::to_string(smped::k_frames));
        }
        // The float sample is checked by the tools alone; the frame by frame comparison below is
        // for the 8 and 16-bit ones.
        if (k.bits == 32) continue;
        // Loaded back into a free slot: the same frames.
        ASSERT_EQ(sampler_load_copy(f.c_str(), slot, net, 20), 0);
        sample_descriptor a, b;
        sample_get_info(slot, c.n, net, &a);
        sample_get_info(slot, 20, net, &b);
        // The sizes must agree before memcmp, which reads a.byte_size bytes from both samples.
        ASSERT_EQ(b.byte_size, a.byte_size);
        EXPECT_EQ(b.bits, a.bits);
        EXPECT_EQ(b.channels, a.channels);
        EXPECT_EQ(std::memcmp(a.frames, b.frames, a.byte_size), 0);
    }
}

TEST_F(SampleFiles, WavLoopIsReadBack) {
    uint8_t* h = header(0);
    struct Case {
        int type;
        uint32_t start, len;
        uint32_t want_start, want_len;
    } cases[] = {{SAMPLER_LOOP_FORWARD, 10, 30, 10, 30},
                 {SAMPLER_LOOP_PINGPONG, 20, 40, 20, 40},
                 {SAMPLER_LOOP_FORWARD, 90, 500, 90, 10}};  // a loop past the end is cut at it
    for (const Case& c : cases) {
        // The loop type is in the low two bits; the other flags are kept. In the last case the
        // loop 90 to 590 passes the end at 100, so 10 frames are read back.
        h[SS_FLAGS] = uint8_t((h[SS_FLAGS] & ~3) | c.type);
        tbytes_put_le32(h + SS_LOOP_START, c.start);
        tbytes_put_le32(h + SS_LOOP_LEN, c.len);
        std::string f = path("loop.wav");
        ASSERT_EQ(save_sample_to_file(f.c_str(), slot, 0, net, 1, 0), 0);
        ASSERT_EQ(sampler_load_copy(f.c_str(), slot, net, 21), 0);
        uint8_t* back = header(21);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back[SS_FLAGS] & 3, c.type);
        EXPECT_EQ(tbytes_get_le32(back + SS_LOOP_START), c.want_start);
        EXPECT_EQ(tbytes_get_le32(back + SS_LOOP_LEN), c.want_len);
    }
}

TEST_F(SampleFiles, SaveAsksFormatFileAndOverwrite) {
    REQUIRE_TOOL("ogginfo");
    std::string f = path("driven.ogg");
    // "ss_format" 2 without "ss_ogg_q": OGG at quality 40.
    tconfig_set_int_value("ss_format", 2, nullptr);
    // Meant for g_during_modal, which runs while save_sample waits in a modal dialog. It returns
    // false as long as the file dialog is not there yet, and true once the path and name are set
    // and the choice is made.
    auto choose_file = [this, f] {
        window* fw = find_window_by_handler(root, fdialog_handler);
        fdialog_data* fd = fw ? fdialog_get_data(fw) : nullptr;
        if (!fd) return false;
        fdialog_set_path(fd, (dir + "/").c_str());
        fdialog_set_name(fd, "driven.ogg", 0);
        fdialog_choose(fd->win, fd->ok_button, &wm);
        return true;
    };
    mainwin::g_during_modal = choose_file;
    save_sample(slot, 3, net, &wm);
    ASSERT_TRUE(fs::exists(f));
    std::string info;
    EXPECT_EQ(testsupport::run_tool({"ogginfo", f}, &info), 0);
    EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Rate: 44100"), std::string::npos) << info;
    // This decoder is optional, unlike ogginfo. OGG is lossy, so only the number of frames is
    // compared, not their contents.
    if (testsupport::detail::find_tool("oggdec")) {
        EXPECT_EQ(testsupport::run_tool({"oggdec", "-Q", "-o", path("back.wav"), f}), 0);
        EXPECT_EQ(tool({"soxi", "-s", path("back.wav")}), std::to_string(smped::k_frames));
    }
    // An existing file: "No" leaves it, "Yes" replaces it.
    auto size = fs::file_size(f);
    // Cut to 3 bytes, the file tells the two answers apart: it still has 3 after "No" and its full
    // size again after "Yes".
    fs::resize_file(f, 3);
    int step = 0;
    // step carries the progress over several calls of the hook: 0 until the file is chosen, 1
    // until the question appears, 2 once it is answered. Button 1 is "No" here, and the second
    // hook presses 0 for "Yes".
    mainwin::g_during_modal = [&, choose_file] {
        if (step == 0 && choose_file()) step = 1;
        if (step == 1 && top_dialog_text() == "Overwrite?") {
            push_tap(dialog_button(1));
            step = 2;
            return true;
        }
        return false;
    };
    save_sample(slot, 3, net, &wm);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(fs::file_size(f), 3u);
    step = 0;
    mainwin::g_during_modal = [&, choose_file] {
        if (step == 0 && choose_file()) step = 1;
        if (step == 1 && top_dialog_text() == "Overwrite?") {
            push_tap(dialog_button(0));
            step = 2;
            return true;
        }
        return false;
    };
    save_sample(slot, 3, net, &wm);
    EXPECT_EQ(fs::file_size(f), size);
    // The configuration outlives this call, so the key is taken out again to bring back the
    // default format.
    tconfig_remove_key("ss_format", nullptr);
}

// A sample longer than a WAV file holds (here a WAV file lowered to hold
// 50 of its 100 frames) is refused with nothing written, never cut: Save
// says why in a dialog, and the old file stays as it was.  FLAC holds it.
TEST_F(SampleFiles, TooLongForWavIsRefusedAndSaid) {
    struct restore {
        // The limit is global, and a failed ASSERT leaves the test early; the destructor puts the
        // limit back on that path as well.
        ~restore() { wav_set_data_limit(0); }
    } restore_limit;
    // 100 bytes are 50 frames of sample 0, which is 16-bit mono and needs 200 for its 100 frames.
    wav_set_data_limit(100);
    const std::string f = path("long.wav");
    ASSERT_TRUE(testsupport::write_file(f, "old", 3));
    EXPECT_EQ(save_sample_to_file(f.c_str(), slot, 0, net, 1, 0), -2);
    EXPECT_EQ(save_sample_to_file(path("long.flac").c_str(), slot, 0, net, 5, 0), 0);

    // Save as WAV (the default format): the file chosen, "Yes" to overwrite.
    tconfig_remove_key("ss_format", nullptr);
    int step = 0;
    // Each call does at most one thing, since the question can only appear after the file dialog's
    // choice has been handled.
    mainwin::g_during_modal = [&] {
        window* fw = find_window_by_handler(root, fdialog_handler);
        if (step == 0 && fw) {
            fdialog_data* fd = fdialog_get_data(fw);
            fdialog_set_path(fd, (dir + "/").c_str());
            fdialog_set_name(fd, "long.wav", 0);
            fdialog_choose(fd->win, fd->ok_button, &wm);
            step = 1;
        } else if (step == 1 && top_dialog_text() == "Overwrite?") {
            push_tap(dialog_button(0));
            step = 2;
        }
        return step == 2;
    };
    save_sample(slot, 0, net, &wm);
    EXPECT_EQ(step, 2);
    // save_sample has returned by now, and the message it put up is still the top dialog.
    const std::string text = top_dialog_text();
    EXPECT_NE(text.find("Can't save " + f + ": Too long for WAV: a WAV file holds at most 4 GiB"), std::string::npos)
        << text;
    EXPECT_NE(text.find("FLAC holds it"), std::string::npos) << text;
    const std::vector<uint8_t> kept = testsupport::read_file(f);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted first. Exactly these two
    // also means that no temporary file remains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"long.flac", "long.wav"}));
}

TEST_F(SamplerEditor, SavingFormatKeysAreRemovedAtTheirDefaults) {
    struct Case {
        int format, quality;
        bool format_key, quality_key;
    } cases[] = {{2, 40, true, false}, {0, 70, false, true}, {1, 100, true, true}, {0, 40, false, false}};
    // The cases share one configuration and their order matters: the format 2 stored by the first
    // must be removed by the second, and the last must remove both keys left by the third. Reading
    // with the default -1 tells a missing key from a stored value; format 0 and quality 40 are the
    // defaults that are not stored.
    for (const Case& c : cases) {
        dialog_item items[3]{};
        items[0].kind = DITEM_POPUP;
        items[0].id = ditem_id("frmt");
        items[0].value = c.format;
        items[1].kind = DITEM_SLIDER;
        items[1].id = ditem_id("oggq");
        items[1].value = c.quality;
        save_sample_format_handler(items, 0);
        EXPECT_EQ(tconfig_get_int_value("ss_format", -1, nullptr), c.format_key ? c.format : -1);
        EXPECT_EQ(tconfig_get_int_value("ss_ogg_q", -1, nullptr), c.quality_key ? c.quality : -1);
        // Cancel changes nothing.
        items[0].value = 1;
        save_sample_format_handler(items, 1);
        EXPECT_EQ(tconfig_get_int_value("ss_format", -1, nullptr), c.format_key ? c.format : -1);
    }
}

}  // namespace

namespace {

// ------------------------------------------------------ resample dialog

TEST_F(SamplerEditor, ResampleDialogLinksLengthFieldsAndResamples) {
    tempo(sd);
    show_editor();
    auto* v = static_cast<sample_editor_view*>(c->panels[1]->data);
    ASSERT_EQ(v->data, sd);
    ASSERT_EQ(v->win, c->panels[1]);
    // The last argument picks the dialog: 1 opens the one with the length fields, 0 the one with a
    // rate. The lambdas below capture dlg and items by reference, so they also work for the later
    // dialogs once both are reassigned.
    resample_dialog_open(v, 0, 1);
    window* dlg = top_dialog();
    ASSERT_NE(dlg, nullptr);
    dialog_item* items = dialog_get_items(dlg);
    ASSERT_NE(items, nullptr);
    auto item = [&](const char (&id)[5]) { return dialog_item_find(items, ditem_id(id)); };
    auto report = [&](const char (&id)[5]) {
        for (int i = 0; items[i].kind != DITEM_END; i++)
            if (items[i].id == ditem_id(id)) dlg->result = DIALOG_ITEM_RESULT + i;
        resample_dialog_handler(nullptr, dlg, &wm);
    };
    EXPECT_EQ(item("len1")->value, smped::k_frames);
    EXPECT_DOUBLE_EQ(item("len4")->float_value, 100);
    EXPECT_DOUBLE_EQ(item("len2")->float_value, 100.0 / 600);
    EXPECT_EQ(item("intp")->value, 2);
    // Percent sets the frames; lines and time follow only with the rate kept.
    item("len4")->float_value = 250.6;
    report("len4");
    EXPECT_EQ(item("len1")->value, 251);  // 250.6 frames: up above one half
    // Without "Don't change the sample rate" the extra frames raise the rate, so the sound lasts
    // as long as before and its lines stay at 100 / 600.
    EXPECT_DOUBLE_EQ(item("len2")->float_value, 100.0 / 600);
    item("len1")->value = 300;
    report("len1");
    EXPECT_DOUBLE_EQ(item("len4")->float_value, 300);
    // Lines and time switch "Don't change the sample rate" on.
    item("len3")->float_value = 0.01;
    // 0.01 s x 44100 = 441 frames, which is 441 percent of the sample's 100.
    report("len3");
    EXPECT_EQ(item("len1")->value, 441);
    EXPECT_DOUBLE_EQ(item("len4")->float_value, 441);
    EXPECT_EQ(item("dcsr")->value, 1);
    // With the switch off again, 250 frames in place of 100 raise the rate by the same ratio:
    // 44100 x 2.5 = 110250.
    item("dcsr")->value = 0;
    item("len1")->value = 250;
    item("intp")->value = 0;
    // An arbitrary zoom, so that the reset to -1 after the resample can be seen.
    v->zoom = 77;
    answer(0);
    sample_descriptor d;
    sample_get_info(slot, 0, net, &d);
    EXPECT_EQ(d.length, 250u);
    EXPECT_EQ(d.rate, 110250);
    EXPECT_EQ(v->zoom, -1);
    // The choices are remembered; the rate dialog offers the sample's rate.
    resample_dialog_open(v, 0, 0);
    dlg = top_dialog();
    items = dialog_get_items(dlg);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(item("intp")->value, 0);
    EXPECT_EQ(item("rate")->value, 110250);
    EXPECT_EQ(item("len1"), nullptr);
    // Half of 110250, so the 250 frames become 125.
    item("rate")->value = 55125;
    answer(0);
    sample_get_info(slot, 0, net, &d);
    EXPECT_EQ(d.length, 125u);
    EXPECT_EQ(d.rate, 55125);
    // Cancel and a missing panel change nothing.
    resample_dialog_open(v, 0, 0);
    dlg = top_dialog();
    items = dialog_get_items(dlg);
    item("rate")->value = 8000;
    answer(1);
    sample_get_info(slot, 0, net, &d);
    EXPECT_EQ(d.rate, 55125);
}

// ------------------------------------------------------------------ load

TEST_F(SamplerEditor, LoadThroughTheFileDialogOncePerModule) {
    std::string dir = testsupport::make_temp_dir("smpload");
    std::string f = dir + "/in.wav";
    ASSERT_EQ(save_sample_to_file(f.c_str(), slot, 3, net, 1, 0), 0);
    int second = 0;
    std::string title;
    // load_sample does not return before its dialog is done, so the test acts from this hook,
    // which returns false until the file dialog exists. The title is copied to a string, as the
    // window is not kept for the checks that follow.
    mainwin::g_during_modal = [&] {
        window* fw = find_window_by_handler(root, fdialog_handler);
        fdialog_data* fd = fw ? fdialog_get_data(fw) : nullptr;
        if (!fd) return false;
        title = fw->name ? fw->name : "";
        // The same module's load is refused while this one is open.
        second = load_sample(slot, 31, net, &wm);
        fdialog_set_path(fd, (dir + "/").c_str());
        fdialog_set_name(fd, "in.wav", 0);
        fdialog_choose(fd->win, fd->ok_button, &wm);
        return true;
    };
    // The hook runs inside this call, and the attempt on sample 31 is made there while this load
    // is still open. second starts at 0, so the -1 expected next must come from that attempt.
    EXPECT_EQ(load_sample(slot, 30, net, &wm), 0);
    EXPECT_EQ(second, -1);
    EXPECT_NE(title.find("(WAV/AIFF/OGG/MP3/FLAC/RAW)"), std::string::npos) << title;
    sample_descriptor a, b;
    sample_get_info(slot, 3, net, &a);
    sample_get_info(slot, 30, net, &b);
    ASSERT_NE(b.frames, nullptr);
    EXPECT_EQ(b.byte_size, a.byte_size);
    EXPECT_EQ(std::memcmp(a.frames, b.frames, a.byte_size), 0);
    EXPECT_EQ(header(31), nullptr);
    // Cancelled: -1, nothing loaded.
    mainwin::g_during_modal = [&] {
        window* fw = find_window_by_handler(root, fdialog_handler);
        fdialog_data* fd = fw ? fdialog_get_data(fw) : nullptr;
        if (!fd) return false;
        invoke_window_action(fd->cancel_button);
        return true;
    };
    EXPECT_EQ(load_sample(slot, 32, net, &wm), -1);
    EXPECT_EQ(header(32), nullptr);
}

}  // namespace

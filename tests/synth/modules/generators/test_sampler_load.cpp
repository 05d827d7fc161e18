#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/codecs/sound/sound_codec.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "sampler_rig.h"
#include "support/testsupport.h"

namespace {

using smp::rig;

// A 16-bit mono WAV of `frames` frames (a ramp), with a "smpl" loop when
// loop_len > 0.
std::vector<uint8_t> make_wav(int rate, uint32_t frames, uint32_t loop_start, uint32_t loop_len) {
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) w.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint32_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; i++) w.push_back(uint8_t(t[i])); };
    tag("RIFF");
    u32(0);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    if (loop_len) {
        tag("smpl");
        u32(36 + 24);
        for (int i = 0; i < 7; i++) u32(0);
        u32(1);  // one loop
        u32(0);
        u32(0);  // cue id
        u32(0);  // forward
        u32(loop_start);
        u32(loop_start + loop_len - 1);  // inclusive end
        u32(0);
        u32(0);
    }
    tag("data");
    u32(frames * 2);
    for (uint32_t i = 0; i < frames; i++) u16(uint32_t(int32_t(i) * 100 - 5000) & 0xFFFF);
    const uint32_t riff = uint32_t(w.size() - 8);
    for (int i = 0; i < 4; i++) w[4 + size_t(i)] = uint8_t(riff >> (8 * i));
    return w;
}

TEST(SamplerLoad, WavWithLoopIntoOneSlot) {
    const std::string dir = testsupport::make_temp_dir("smpload");
    const std::string path = dir + "/loop.wav";
    ASSERT_TRUE(testsupport::write_file(path, make_wav(22050, 100, 10, 40)));
    rig r;
    r.new_sample(-1, 10, 8);
    const uint8_t before = r.chunk(1)[0];
    ASSERT_EQ(sampler_load_file(path.c_str(), r.slot, &r.st, r.net, 3), 0);
    EXPECT_EQ(r.chunks(), (std::vector<int>{0, 1, 2, 7, 8, 258, 259, 260, 261, 262, 263, 264}));
    EXPECT_EQ(r.chunk(1)[0], before);
    EXPECT_EQ(r.info(3, SS_LENGTH), 100u);
    EXPECT_EQ(r.info(3, SS_LOOP_START), 10u);
    EXPECT_EQ(r.info(3, SS_LOOP_LEN), 40u);
    EXPECT_EQ(r.chunk(7)[SS_FLAGS], 0x11);
    EXPECT_EQ(r.st.sample_rate[3], 22050);
    EXPECT_EQ(int16_t(tbytes_get_le16(r.chunk(8) + 2 * 7)), 7 * 100 - 5000);
    EXPECT_EQ(tbytes_get_le16(r.chunk(0) + SI_SAMPLE_COUNT), 4u);

    // A loop past the end is dropped; slot -1 makes a new instrument.
    ASSERT_TRUE(testsupport::write_file(path, make_wav(44100, 20, 10, 40)));
    ASSERT_EQ(sampler_load_file(path.c_str(), r.slot, &r.st, r.net, -1), 0);
    EXPECT_EQ(r.chunks(), (std::vector<int>{0, 1, 2, 258, 259, 260, 261, 262, 263, 264}));
    EXPECT_EQ(r.chunk(1)[SS_FLAGS] & 3, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.chunk(0) + SI_NAME), "loop.wav");
}

TEST(SamplerLoad, EveryDecodedFormat) {
    REQUIRE_TOOL("sox");
    const std::string dir = testsupport::make_temp_dir("smpfmt");
    const std::string src = dir + "/src.wav";
    // One second of a 441 Hz stereo sine at 44100 Hz.
    ASSERT_EQ(testsupport::run_tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", src, "synth", "1", "sine", "441"}), 0);
    struct fmt_case {
        const char* tool;
        std::vector<std::string> argv;  // "OUT" is the output file
        const char* ext;
        int bits;
        bool exact_length;
    };
    const fmt_case cases[] = {
        {"sox", {"sox", src, "OUT"}, "aiff", 16, true},
        {"sox", {"sox", src, "-b", "24", "OUT"}, "wav", 32, true},  // 24-bit arrives as float
        {"flac", {"flac", "-s", "-f", "-o", "OUT", src}, "flac", 16, true},
        {"oggenc", {"oggenc", "-Q", "-o", "OUT", src}, "ogg", 16, true},
        {"lame", {"lame", "--quiet", "-b", "192", src, "OUT"}, "mp3", 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        if (!testsupport::have_tool(c.tool)) continue;
        const std::string out = dir + "/f." + c.ext;
        std::vector<std::string> argv = c.argv;
        for (auto& a : argv)
            if (a == "OUT") a = out;
        ASSERT_EQ(testsupport::run_tool(argv), 0);
        rig r;
        ASSERT_EQ(sampler_load_file(out.c_str(), r.slot, &r.st, r.net, -1), 0);
        const uint8_t flags = r.chunk(1)[SS_FLAGS];
        EXPECT_EQ(flags & SAMPLER_STEREO, SAMPLER_STEREO);
        EXPECT_EQ(sampler_format_bytes(flags) * 8, c.bits);
        const uint32_t len = r.info(0, SS_LENGTH);
        if (c.exact_length) {
            EXPECT_EQ(len, 44100u);
        } else {
            EXPECT_NEAR(double(len), 44100.0, 3000.0);
        }
        EXPECT_EQ(r.size(2), len * uint32_t(c.bits / 8) * 2);
        EXPECT_EQ(r.st.base_pitch[0], 11064);
        // The sine is there: its peak is at frame 25.
        const uint8_t* d = r.chunk(2);
        if (c.exact_length) {
            const uint32_t at = 25u * 2;  // left sample of frame 25
            const double v = c.bits == 16 ? int16_t(tbytes_get_le16(d + 2 * at)) / 32768.0
                                          : double(std::bit_cast<float>(tbytes_get_le32(d + 4 * at)));
            EXPECT_NEAR(std::fabs(v), 0.705, 0.05);  // sox leaves 3 dB of headroom
        }
    }
}

TEST(SamplerLoad, UnknownAndEmptyFilesFail) {
    const std::string dir = testsupport::make_temp_dir("smpbad");
    rig r;
    r.new_sample(-1, 10, 8);
    const std::string junk = dir + "/junk.bin", empty = dir + "/empty.bin";
    ASSERT_TRUE(testsupport::write_file(junk, std::vector<uint8_t>(64, 0x55)));
    ASSERT_TRUE(testsupport::write_file(empty, std::vector<uint8_t>{}));
    EXPECT_EQ(sampler_load_file(junk.c_str(), r.slot, &r.st, r.net, 2), -1);
    EXPECT_EQ(sampler_load_file(empty.c_str(), r.slot, &r.st, r.net, 2), -1);
    EXPECT_EQ(sampler_load_file((dir + "/missing.wav").c_str(), r.slot, &r.st, r.net, 2), -1);
    EXPECT_EQ(r.chunk(5), nullptr);
    EXPECT_NE(r.chunk(1), nullptr);
}

// A gray picture: one 8-bit frame per pixel, pixel - 128, the whole
// picture (the last pixel at the last frame).
TEST(SamplerLoad, PictureBecomesAnEightBitSample) {
    REQUIRE_TOOL("cjpeg");
    const std::string dir = testsupport::make_temp_dir("smppic");
    const int w = 12, h = 5;
    std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> bytes(pgm.begin(), pgm.end());
    bytes.insert(bytes.end(), size_t(w * h), uint8_t(200));
    ASSERT_TRUE(testsupport::write_file(dir + "/p.pgm", bytes));
    ASSERT_EQ(testsupport::run_tool({"cjpeg", "-grayscale", "-quality", "100", "-outfile", dir + "/p.jpg", dir + "/p.pgm"}), 0);
    rig r;
    r.new_sample(-1, 10, 8);
    ASSERT_EQ(sampler_load_copy((dir + "/p.jpg").c_str(), r.slot, r.net, 2), 0);
    ASSERT_EQ(r.info(2, SS_LENGTH), uint32_t(w * h));
    EXPECT_EQ(r.flags(sampler_data_chunk(2)) & 0x1F, 1u);
    for (int i = 0; i < w * h; i++) EXPECT_NEAR(int8_t(r.chunk(sampler_data_chunk(2))[i]), 72, 2) << i;
    EXPECT_NE(r.chunk(1), nullptr);  // the other slot stays
}

// A gray PNG of w x h pixels of `level`, written by libpng (16 bits deep
// when `deep`).
std::vector<uint8_t> gray_png(int w, int h, uint8_t level, bool deep) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.format = deep ? PNG_FORMAT_LINEAR_Y : PNG_FORMAT_GRAY;
    std::vector<uint16_t> deep_px(size_t(w * h), uint16_t(level * 257));
    std::vector<uint8_t> px(size_t(w * h), level);
    const void* pixels = deep ? static_cast<const void*>(deep_px.data()) : px.data();
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, pixels, 0, nullptr));
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, pixels, 0, nullptr));
    out.resize(size);
    return out;
}

// A PNG loads as a JPEG does (no raw-data question: none is installed).
TEST(SamplerLoad, PngPictureBecomesAnEightBitSampleToo) {
    const std::string dir = testsupport::make_temp_dir("smppng");
    const int w = 12, h = 5;
    ASSERT_TRUE(testsupport::write_file(dir + "/p.png", gray_png(w, h, 200, false)));
    rig r;
    r.new_sample(-1, 10, 8);
    ASSERT_EQ(sampler_load_copy((dir + "/p.png").c_str(), r.slot, r.net, 2), 0);
    ASSERT_EQ(r.info(2, SS_LENGTH), uint32_t(w * h));
    for (int i = 0; i < w * h; i++) EXPECT_EQ(int8_t(r.chunk(sampler_data_chunk(2))[i]), 72) << i;
}

// What a Sampler tells its view: the texts and details of its reports.
std::vector<std::pair<std::string, std::string>> g_picture_reports;
int note_picture_report(tembra_net*, int, const char* text, const char* detail) {
    g_picture_reports.emplace_back(text, detail ? detail : "");
    return 1;
}

// A picture that fails says which file and why; one cut short loads the
// rows its data holds and says so, also when its header claims 16384 x
// 16384 pixels in a few hundred bytes (not a 268-million-frame sample).
TEST(SamplerLoad, PicturesThatFailOrAreCutSayWhichFileAndWhy) {
    REQUIRE_TOOL("cjpeg");
    const std::string dir = testsupport::make_temp_dir("smppicbad");
    auto gray_jpeg = [&](int w, int h, bool flat) {
        std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        std::vector<uint8_t> bytes(pgm.begin(), pgm.end());
        for (int i = 0; i < w * h; i++) bytes.push_back(flat ? 200 : uint8_t(i * 37 + (i / w) * 11));
        EXPECT_TRUE(testsupport::write_file(dir + "/p.pgm", bytes));
        EXPECT_EQ(testsupport::run_tool({"cjpeg", "-grayscale", "-outfile", dir + "/p.jpg", dir + "/p.pgm"}), 0);
        return testsupport::read_file(dir + "/p.jpg");
    };
    auto frame_header = [](std::vector<uint8_t>& f) {
        for (size_t i = 0; i + 9 < f.size(); i++)
            if (f[i] == 0xFF && f[i + 1] == 0xC0) return i;
        ADD_FAILURE() << "no frame header";
        return size_t(0);
    };
    std::vector<uint8_t> twelve = gray_jpeg(16, 16, true);
    twelve[frame_header(twelve) + 4] = 12;  // 12-bit samples
    std::vector<uint8_t> cut = gray_jpeg(64, 48, false);
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> huge = gray_jpeg(16, 16, true);
    ASSERT_LT(huge.size(), 700u);
    const size_t sof = frame_header(huge);
    for (int i = 0; i < 4; i++) huge[sof + 5 + size_t(i)] = i % 2 ? 0x00 : 0x40;  // 16384 x 16384
    const std::vector<uint8_t> deep_png = gray_png(8, 8, 100, true);
    std::vector<uint8_t> cut_png = gray_png(64, 64, 100, false);
    cut_png.resize(cut_png.size() - 20);
    const struct {
        const char* name;
        const std::vector<uint8_t>& file;
        uint32_t min_frames, max_frames;  // 0, 0: refused
        const char* says;
    } cases[] = {
        {"twelve.jpg", twelve, 0, 0, "JPEG loading error: its samples are not 8 bits deep"},
        {"cut.jpg", cut, 64, 64 * 40, "JPEG picture loaded in part: the file is cut short"},
        {"huge.jpg", huge, 16384, 16384 * 16, "JPEG picture loaded in part: the file is cut short"},
        {"deep.png", deep_png, 0, 0,
         "PNG loading error: its channels are 16 bits deep; pictures of 8 bits per channel are read"},
        {"cut.png", cut_png, 0, 0, "PNG loading error: the file is damaged ("},
    };
    static const tembra_view_hooks hooks = {nullptr, nullptr, nullptr, note_picture_report};
    tembra_set_view_hooks(&hooks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(testsupport::write_file(path, c.file));
        rig r;
        r.new_sample(-1, 10, 8);
        g_picture_reports.clear();
        const int res = sampler_load_copy(path.c_str(), r.slot, r.net, 2);
        ASSERT_EQ(g_picture_reports.size(), 1u);
        EXPECT_EQ(g_picture_reports[0].first.rfind(c.says, 0), 0u) << g_picture_reports[0].first;
        EXPECT_EQ(g_picture_reports[0].second, c.name);
        if (!c.max_frames) {
            EXPECT_EQ(res, -2) << "refused, and the user told why";
            EXPECT_EQ(r.chunk(sampler_info_chunk(2)), nullptr);
            continue;
        }
        ASSERT_EQ(res, 0);
        EXPECT_GE(r.info(2, SS_LENGTH), c.min_frames);
        EXPECT_LE(r.info(2, SS_LENGTH), c.max_frames);
        EXPECT_EQ(r.info(2, SS_LENGTH) % 64, 0u);
    }
    tembra_set_view_hooks(nullptr);
}

struct raw_answer {
    int result;
    sampler_raw_format format;
    int asked;
    int asked_locked;  // asked while the module mutex was held
} g_raw;

int answer_raw(int slot, tembra_net* net, sampler_raw_format* f) {
    g_raw.asked++;
    // The questions are dialogs: the module mutex must be free meanwhile
    // (tried from another thread: it is recursive).
    tmutex* m = tembra_get_module_mutex(slot, net);
    std::thread([&] {
        if (tmutex_trylock(m) == 0)
            tmutex_unlock(m);
        else
            g_raw.asked_locked++;
    }).join();
    *f = g_raw.format;
    return g_raw.result;
}

TEST(SamplerLoad, RawDataInTheFormatTheUserGives) {
    const std::string dir = testsupport::make_temp_dir("smpraw");
    const std::string text = dir + "/notes.txt", empty = dir + "/empty.txt";
    ASSERT_TRUE(testsupport::write_file(text, std::vector<uint8_t>(4000, 0x80)));
    ASSERT_TRUE(testsupport::write_file(empty, std::vector<uint8_t>{}));
    const struct {
        const char* what;
        const std::string& file;
        int answer;
        sampler_raw_format format;
        int result;
        uint32_t frames;  // 0: the slot stays empty
        uint8_t header_flags;
        uint8_t first_byte;
    } cases[] = {
        {"16-bit stereo", text, 0, {1, 2, 22050}, 0, 1000, 0x50, 0x80},
        {"8-bit unsigned", text, 0, {3, 1, 8000}, 0, 4000, 0x00, 0x00},
        {"float, rate and channels clamped", text, 0, {0, 7, 900000}, 0, 500, 0x60, 0x80},
        {"refused", text, -1, {}, -1, 0, 0, 0},
        {"cancelled at the format", text, 1, {}, 0, 0, 0, 0},
        {"empty file", empty, 0, {1, 1, 44100}, -2, 0, 0, 0},
    };
    sampler_raw_ask = answer_raw;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_raw = raw_answer{c.answer, c.format, 0, 0};
        rig r;
        EXPECT_EQ(sampler_load_copy(c.file.c_str(), r.slot, r.net, 3), c.result);
        EXPECT_EQ(g_raw.asked, 1);
        EXPECT_EQ(g_raw.asked_locked, 0);
        if (!c.frames) {
            EXPECT_EQ(r.chunk(sampler_info_chunk(3)), nullptr);
            continue;
        }
        ASSERT_NE(r.chunk(sampler_info_chunk(3)), nullptr);
        EXPECT_EQ(r.info(3, SS_LENGTH), c.frames);
        EXPECT_EQ(r.chunk(sampler_info_chunk(3))[SS_FLAGS], c.header_flags);
        EXPECT_EQ(r.chunk(sampler_data_chunk(3))[0], c.first_byte);
    }
    // Without anyone to ask, a file no reader takes is refused.
    sampler_raw_ask = nullptr;
    rig r;
    EXPECT_EQ(sampler_load_copy(text.c_str(), r.slot, r.net, 3), -1);
}

// ------------------------------------------------- what other programs write

// What the Sampler told its user while the hooks are installed.
std::vector<std::string> g_reports;
int record_report(tembra_net*, int, const char* text, const char* detail) {
    g_reports.push_back(std::string(text) + (detail ? std::string(" ") + detail : ""));
    return 1;
}
struct report_hooks {
    tembra_view_hooks hooks{nullptr, nullptr, nullptr, record_report};
    report_hooks() {
        g_reports.clear();
        tembra_set_view_hooks(&hooks);
    }
    ~report_hooks() { tembra_set_view_hooks(nullptr); }
};

int g_asked_raw = 0;
int count_raw_question(int, tembra_net*, sampler_raw_format*) {
    g_asked_raw++;
    return -1;
}

// The bytes as a file of that path, loaded into a new Sampler (holding an
// instrument of 10 frames) as the window's load does: what came back, what
// the user was told and asked, and the length and layout of sample 0.
struct user_load {
    int result = 0;
    int asked_raw = 0;
    std::vector<std::string> reports;
    uint32_t length = 0;
    bool stereo = false;
    int rate = 0;
};
user_load load_as_user(const std::string& path, const std::vector<uint8_t>& file) {
    user_load u;
    EXPECT_TRUE(testsupport::write_file(path, file));
    rig r;
    r.new_sample(-1, 10, 8);
    report_hooks hooks;
    g_asked_raw = 0;
    sampler_raw_ask = count_raw_question;
    u.result = sampler_load_copy(path.c_str(), r.slot, r.net, -1);
    sampler_raw_ask = nullptr;
    u.asked_raw = g_asked_raw;
    u.reports = g_reports;
    u.length = r.info(0, SS_LENGTH);
    u.stereo = (r.chunk(1)[SS_FLAGS] & SAMPLER_STEREO) != 0;
    u.rate = r.st.sample_rate[0];
    return u;
}

// A load that took the file whole, in stereo at its rate, without a word
// or a question.
void expect_whole_stereo(const user_load& u, uint32_t frames, int rate) {
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.asked_raw, 0);
    EXPECT_TRUE(u.reports.empty());
    EXPECT_EQ(u.length, frames);
    EXPECT_TRUE(u.stereo);
    EXPECT_EQ(u.rate, rate);
}

// A WAV file of any format tag, channels and width, with `data` as its
// samples.
std::vector<uint8_t> wav_of(uint32_t tag, uint32_t channels, uint32_t bits, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) w.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint32_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    u32(uint32_t(36 + data.size()));
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(tag);
    u16(channels);
    u32(44100);
    u32(44100 * channels * std::max(bits / 8, 1u));
    u16(channels * std::max(bits / 8, 1u));
    u16(bits);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(uint32_t(data.size()));
    w.insert(w.end(), data.begin(), data.end());
    return w;
}

// A sound file of a kind the program knows but a Sampler does not take is
// refused with what it is, and no raw data is offered for it; the
// instrument stays as it was.
TEST(SamplerLoad, KnownFilesItDoesNotTakeAreRefusedWithTheirReason) {
    const std::string dir = testsupport::make_temp_dir("smprefuse");
    const std::vector<uint8_t> data(1200, 0x11);
    std::vector<uint8_t> no_data = wav_of(1, 1, 16, {});
    no_data.resize(no_data.size() - 8);  // no "data" chunk
    std::vector<uint8_t> no_fmt = wav_of(1, 2, 16, data);
    no_fmt.erase(no_fmt.begin() + 12, no_fmt.begin() + 36);  // no "fmt " chunk
    // MPEG-1 Layer II frames (192 kbit/s, 44100 Hz) as sox -C 192 writes
    // them, here with nothing but their headers.
    std::vector<uint8_t> layer2;
    for (int i = 0; i < 8; i++) {
        layer2.insert(layer2.end(), {0xFF, 0xFD, 0xA0, 0xC0});
        layer2.resize(layer2.size() + 622, 0);
    }
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* says;
    } cases[] = {
        {"six.wav", wav_of(1, 6, 16, data), "six.wav has 6 channels; a Sampler takes 1 or 2"},
        {"ulaw.wav", wav_of(7, 1, 8, data),
         "ulaw.wav is a WAV file of u-law data; only PCM and floating-point WAV files are read"},
        {"adpcm.wav", wav_of(0x11, 1, 4, data),
         "adpcm.wav is a WAV file of IMA ADPCM data; only PCM and floating-point WAV files are read"},
        {"mp3.wav", wav_of(0x55, 2, 0, data),
         "mp3.wav is a WAV file of MP3 data; only PCM and floating-point WAV files are read"},
        {"nodata.wav", no_data, "nodata.wav is a WAV file without sound data (no 'data' chunk)"},
        {"nofmt.wav", no_fmt, "nofmt.wav is a WAV file without its sample format (no 'fmt ' chunk)"},
        {"layer2.mp2", layer2, "layer2.mp2 is MPEG audio of Layer 2; only Layer III (MP3) is read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const user_load u = load_as_user(dir + c.name, c.file);
        EXPECT_EQ(u.result, -2);
        EXPECT_EQ(u.asked_raw, 0);
        EXPECT_EQ(u.reports, std::vector<std::string>{c.says});
        EXPECT_EQ(u.length, 10u);
    }
}

// A WAV whose "fmt " comes after its samples, and the RF64, BW64 and Sony
// Wave64 forms of WAV, load with the format the file gives, without a
// word.
TEST(SamplerLoad, WavFilesOfEveryLayoutLoadWithTheirOwnFormat) {
    const std::string dir = testsupport::make_temp_dir("smplayout");
    auto bytes_of = [](std::initializer_list<std::pair<int, uint64_t>> fields) {
        std::vector<uint8_t> b;
        for (auto [width, v] : fields)
            for (int i = 0; i < width; i++) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    };
    auto id = [](const char* t) { return std::vector<uint8_t>(t, t + 4); };
    auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> b;
        for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    auto fmt_body = [&](int channels, int rate, int bits) {
        const int align = channels * bits / 8;
        return bytes_of({{2, 1}, {2, channels}, {4, rate}, {4, rate * align}, {2, align}, {2, bits}});
    };
    const std::vector<uint8_t> pcm16(4000 * 4, 0x21), pcm24(3000 * 6, 0x12);
    auto fmt_last = [&](const std::vector<uint8_t>& pcm, int rate, int bits) {
        const auto body = join({id("WAVE"), id("data"), bytes_of({{4, pcm.size()}}), pcm, id("fmt "), bytes_of({{4, 16}}),
                                fmt_body(2, rate, bits)});
        return join({id("RIFF"), bytes_of({{4, body.size()}}), body});
    };
    auto rf64 = [&](const char* magic) {
        return join({id(magic), bytes_of({{4, 0xFFFFFFFF}}), id("WAVE"), id("ds64"), bytes_of({{4, 28}, {8, 0}, {8, pcm16.size()},
                     {8, 4000}, {4, 0}}), id("fmt "), bytes_of({{4, 16}}), fmt_body(2, 44100, 16), id("data"),
                     bytes_of({{4, 0xFFFFFFFF}}), pcm16});
    };
    const std::vector<uint8_t> tail = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
    const std::vector<uint8_t> w64_body = join({id("wave"), tail, id("fmt "), tail, bytes_of({{8, 24 + 16}}),
                                                fmt_body(2, 48000, 24), id("data"), tail,
                                                bytes_of({{8, 24 + pcm24.size()}}), pcm24});
    const std::vector<uint8_t> w64 = join({id("riff"), {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0, 0},
                                           bytes_of({{8, 24 + w64_body.size()}}), w64_body});
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t frames;
        int rate;
    } cases[] = {
        {"fmt_last16.wav", fmt_last(pcm16, 44100, 16), 4000, 44100},
        {"fmt_last24.wav", fmt_last(pcm24, 48000, 24), 3000, 48000},
        {"rf64.wav", rf64("RF64"), 4000, 44100},
        {"bw64.wav", rf64("BW64"), 4000, 44100},
        {"tone.w64", w64, 3000, 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_whole_stereo(load_as_user(dir + c.name, c.file), c.frames, c.rate);
    }
}

// Files of programs that write to a pipe or put other bytes in front load
// whole, without a word.
TEST(SamplerLoad, FilesOtherProgramsWriteLoadWhole) {
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("lame");
    REQUIRE_TOOL("oggenc");
    const std::string dir = testsupport::make_temp_dir("smpwhole");
    // 30000 frames of a stereo 16-bit tone.
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 30000; i++)
        for (int c = 1; c <= 2; c++) {
            const auto v = uint16_t(int16_t(12000 * std::sin(i * 0.02 * c)));
            pcm.push_back(uint8_t(v)), pcm.push_back(uint8_t(v >> 8));
        }
    const std::string raw = dir + "tone.raw", wav = dir + "tone.wav";
    ASSERT_TRUE(testsupport::write_file(raw, pcm));
    std::vector<uint8_t> piped_wav = wav_of(1, 2, 16, pcm);
    ASSERT_TRUE(testsupport::write_file(wav, piped_wav));
    for (size_t i : {4u, 40u}) piped_wav[i] = piped_wav[i + 1] = piped_wav[i + 2] = piped_wav[i + 3] = 0xFF;
    std::string flac;
    ASSERT_EQ(testsupport::run_tool({"flac", "-s", "-c", "--force-raw-format", "--endian=little", "--sign=signed",
                                     "--channels=2", "--sample-rate=44100", "--bps=16", "-"},
                                    &flac, raw),
              0);
    ASSERT_EQ(testsupport::run_tool({"lame", "--quiet", "-b", "128", wav, dir + "tone.mp3"}), 0);
    std::vector<uint8_t> junk_mp3(2000, 0x5A);
    const std::vector<uint8_t> mp3 = testsupport::read_file(dir + "tone.mp3");
    junk_mp3.insert(junk_mp3.end(), mp3.begin(), mp3.end());
    ASSERT_EQ(testsupport::run_tool({"oggenc", "-Q", "-o", dir + "tone.ogg", wav}), 0);
    const std::vector<uint8_t> ogg = testsupport::read_file(dir + "tone.ogg");
    // An ID3v2.3 tag of 300 bytes (a title, then padding), as taggers put
    // in front of a FLAC or Ogg stream.
    std::vector<uint8_t> id3_flac = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x02, 0x2C, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0,
                                     0, 't', 'i', 't', 'l', 'e'};
    id3_flac.resize(310, 0);
    std::vector<uint8_t> id3_ogg = id3_flac;
    id3_flac.insert(id3_flac.end(), flac.begin(), flac.end());
    id3_ogg.insert(id3_ogg.end(), ogg.begin(), ogg.end());
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"pipe.flac", std::vector<uint8_t>(flac.begin(), flac.end())},
        {"pipe.wav", piped_wav},
        {"junk.mp3", junk_mp3},
        {"id3.flac", id3_flac},
        {"id3.ogg", id3_ogg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_whole_stereo(load_as_user(dir + c.name, c.file), 30000, 44100);
    }
}

// Two FLAC streams of different rates joined: the first loads, at its
// rate, and the user is told where the rest went.
TEST(SamplerLoad, AStreamThatChangesItsRateLoadsUpToTheChangeAndSaysSo) {
    const std::string dir = testsupport::make_temp_dir("smpchange");
    std::vector<uint8_t> joined;
    for (const int rate : {44100, 22050}) {
        const std::string path = dir + "part.flac";
        tfs_sound_encoder e{};
        ASSERT_EQ(tfs_sound_encoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_FLAC, SOUND_SAMPLE_INT16, rate, 1,
                                         22050, 0, &e),
                  0);
        const std::vector<int16_t> tone(22050, 1000);
        ASSERT_EQ(tfs_sound_encoder_write(&e, tone.data(), 22050), 22050);
        ASSERT_EQ(tfs_sound_encoder_deinit(&e), 0);
        const std::vector<uint8_t> part = testsupport::read_file(path);
        joined.insert(joined.end(), part.begin(), part.end());
    }
    const user_load u = load_as_user(dir + "joined.flac", joined);
    EXPECT_EQ(u.result, 0);
    EXPECT_EQ(u.length, 22050u);
    EXPECT_EQ(u.rate, 44100);
    EXPECT_EQ(u.reports, std::vector<std::string>{"joined.flac changes from 44100 Hz to 22050 Hz after 22050 frames "
                                                  "(0.50 s); only the part before the change was loaded"});
}

// ------------------------------------------------------ damaged headers

// A sound file written with the tree's encoders: `frames` frames of 16-bit
// mono noise at 44100 Hz.
std::vector<uint8_t> encode(int type, uint32_t frames, const std::string& dir) {
    const std::string path = dir + "/enc";
    tfs_sound_encoder e{};
    if (tfs_sound_encoder_init(nullptr, path.c_str(), 0, type, SOUND_SAMPLE_INT16, 44100, 1, frames, 0, &e) != 0)
        return {};
    std::vector<int16_t> pcm(frames);
    for (uint32_t i = 0; i < frames; i++) pcm[i] = int16_t(((i * 2654435761u) >> 16) & 0x3FFF) - 0x2000;
    tfs_sound_encoder_write(&e, pcm.data(), frames);
    if (tfs_sound_encoder_deinit(&e) != 0) return {};
    return testsupport::read_file(path);
}

// FLAC: the STREAMINFO total (36 bits from byte 21, low nibble) at its
// largest.
void claim_flac(std::vector<uint8_t>& f) {
    ASSERT_GE(f.size(), 42u);
    ASSERT_EQ(std::string(f.begin(), f.begin() + 4), "fLaC");
    f[21] |= 0x0F;
    for (size_t i = 22; i < 26; i++) f[i] = 0xFF;
}

// Ogg: the last page's granule position (the stream's end) made huge, with
// the page's CRC made again.  The sound spans pages: the length is the last
// granule less where the first sound page begins.
void claim_ogg(std::vector<uint8_t>& f) {
    size_t last = std::string::npos;
    int pages = 0;
    for (size_t i = 0; i + 27 <= f.size(); i++)
        if (f[i] == 'O' && f[i + 1] == 'g' && f[i + 2] == 'g' && f[i + 3] == 'S') {
            last = i;
            pages++;
        }
    ASSERT_GE(pages, 4);
    uint8_t* p = f.data() + last;
    const size_t segments = p[26];
    size_t len = 27 + segments;
    for (size_t k = 0; k < segments; k++) len += p[27 + k];
    ASSERT_LE(last + len, f.size());
    const uint64_t granule = 0x00000FFFFFFFFFFFull;
    for (int i = 0; i < 8; i++) p[6 + i] = uint8_t(granule >> (8 * i));
    for (int i = 0; i < 4; i++) p[22 + i] = 0;
    uint32_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        crc ^= uint32_t(p[i]) << 24;
        for (int b = 0; b < 8; b++) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    for (int i = 0; i < 4; i++) p[22 + i] = uint8_t(crc >> (8 * i));
}

// A 16-bit mono AIFF whose sound chunk claims 2 GB.
std::vector<uint8_t> make_aiff(uint32_t frames) {
    std::vector<uint8_t> a;
    auto be32 = [&](uint32_t v) { for (int i = 3; i >= 0; i--) a.push_back(uint8_t(v >> (8 * i))); };
    auto be16 = [&](uint32_t v) { a.push_back(uint8_t(v >> 8)); a.push_back(uint8_t(v)); };
    auto tag = [&](const char* t) { for (int i = 0; i < 4; i++) a.push_back(uint8_t(t[i])); };
    tag("FORM");
    be32(0x7FFFFF00);
    tag("AIFF");
    tag("COMM");
    be32(18);
    be16(1);
    be32(0x7FFFFF00);  // frames
    be16(16);
    for (uint8_t b : {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}) a.push_back(b);  // 44100 as 80-bit float
    tag("SSND");
    be32(0x7FFFFF00);
    be32(0);
    be32(0);
    for (uint32_t i = 0; i < frames; i++) be16(uint32_t(int32_t(i) * 7) & 0xFFFF);
    return a;
}

// MPEG-1 Layer III frames (128 kbit/s, 44100 Hz, mono, 417 bytes) with
// zero side information (silence): an Info frame first whose frame count
// claims 4 billion frames, then `count` frames of sound.
std::vector<uint8_t> make_mp3(int count) {
    std::vector<uint8_t> m;
    auto frame = [&](bool info) {
        std::vector<uint8_t> f(417, 0);
        f[0] = 0xFF;
        f[1] = 0xFB;
        f[2] = 0x90;
        f[3] = 0xC0;
        if (info) {
            const size_t t = 4 + 17;
            std::memcpy(&f[t], "Xing", 4);
            f[t + 7] = 1;  // the frame count follows
            for (int i = 0; i < 4; i++) f[t + 8 + size_t(i)] = 0xFF;
        }
        m.insert(m.end(), f.begin(), f.end());
    };
    frame(true);
    for (int i = 0; i < count; i++) frame(false);
    return m;
}

// What the Sampler's tracked memory rose to while a file loaded, above what
// it held before (each tracked allocation is asked for through the hook).
// Nothing near a claimed size is really allocated: the hook refuses blocks
// over 64 MiB.
std::atomic<uint64_t> g_peak{0};
bool watch_allocation(size_t size) {
    const uint64_t now = uint64_t(tmem_get_allocated_bytes()) + size;
    uint64_t seen = g_peak.load();
    while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
    }
    return size <= (64u << 20);
}

// A header may claim far more frames than the file holds (a damaged or
// crafted file): the sample is sized by the frames the stream delivers, and
// memory stays within a small multiple of them; a sound file that yields
// no frames is refused and leaves the instrument as it was.
TEST(SamplerLoad, HeadersClaimingFarMoreThanTheFileHoldsCostOnlyWhatItDelivers) {
    const std::string dir = testsupport::make_temp_dir("smpclaim");
    std::vector<uint8_t> flac = encode(SOUND_FORMAT_FLAC, 3000, dir);
    std::vector<uint8_t> ogg = encode(SOUND_FORMAT_OGG, 40000, dir);
    ASSERT_FALSE(flac.empty());
    ASSERT_FALSE(ogg.empty());
    claim_flac(flac);
    claim_ogg(ogg);
    // The FLAC header alone: STREAMINFO claims the frames, none follow.
    std::vector<uint8_t> flac_head(flac.begin(), flac.begin() + 42);
    flac_head[4] |= 0x80;  // the last metadata block
    std::vector<uint8_t> wav = make_wav(44100, 3000, 0, 0);
    for (size_t i = 0; i + 8 <= wav.size(); i++)
        if (std::memcmp(&wav[i], "data", 4) == 0) {
            for (int k = 0; k < 4; k++) wav[i + 4 + size_t(k)] = uint8_t(0x7FFFFF00u >> (8 * k));
            break;
        }
    const struct {
        const char* what;
        const std::vector<uint8_t>& file;
        uint32_t min_frames, max_frames;  // 0, 0: refused
    } cases[] = {
        {"FLAC", flac, 3000, 3000},
        {"FLAC without frames", flac_head, 0, 0},
        {"Ogg Vorbis", ogg, 40000, 40000 + 4096},
        {"AIFF", make_aiff(3000), 3000, 3000},
        {"WAV", wav, 3000, 3000},
        {"MP3 with an Info frame", make_mp3(4), 1, 5 * 1152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/claim";
        ASSERT_TRUE(testsupport::write_file(path, c.file));
        rig r;
        r.new_sample(-1, 10, 8);
        const uint64_t before = tmem_get_allocated_bytes();
        g_peak = before;
        tmem_set_fail_hook(watch_allocation);
        const int res = sampler_load_file(path.c_str(), r.slot, &r.st, r.net, -1);
        tmem_set_fail_hook(nullptr);
        // What the file really holds: frames of 16-bit mono, 2 bytes each.
        const uint64_t content = std::max<uint64_t>(uint64_t(c.max_frames) * 2, c.file.size());
        // The slack is the decoder's own state (a Vorbis decoder's is the largest).
        EXPECT_LE(g_peak.load() - before, 8 * content + (256u << 10));
        const uint64_t frames = c.max_frames ? r.info(0, SS_LENGTH) : 0;
        if (!c.max_frames) {
            EXPECT_EQ(res, -1);
            EXPECT_EQ(r.info(0, SS_LENGTH), 10u);  // the instrument stays
            continue;
        }
        EXPECT_EQ(res, 0);
        if (res != 0) continue;
        EXPECT_GE(frames, c.min_frames);
        EXPECT_LE(frames, c.max_frames);
        EXPECT_EQ(r.size(sampler_data_chunk(0)), frames * 2);
    }
}

}  // namespace

// Export rendering: files of every format read back by outside tools with
// the song's length, per-module files, naming, the dry run, the stop
// request and failures that leave no file behind.
#include <dirent.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "../../support/testsupport.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/codecs/sound/wav.h"
#include "engine/runtime/tmem.h"
#include "midi_fixture.h"
#include "synth/project/zintra_export.h"

namespace {

// Exports songs into temporary folders and examines the files with outside tools and the project's
// own decoder. The modules here write a constant level, so samples, clip counts and lengths can be
// worked out beforehand. They also count their frames in g_const, from where they can ask for a
// stop or lower the WAV limit in the middle of a render. The Export fixture links one such
// generator to the Output and adds a 16-line pattern; run then calls the export. g_const and the
// WAV limit outlive a test, so SetUp resets the first and TearDown the second.
constexpr int k_level = 1000;  // 4.12 fixed point: 8000 as a 16-bit sample

// Frames rendered by all constant modules together; the module that sees
// stop_after reached asks the export to stop, the one that sees
// limit_after reached lowers what a WAV file holds to limit_bytes.
struct const_state {
    // Has to stay the first member: const_state{e} in the writer limit test fills the members in
    // order.
    zintra_engine* engine = nullptr;
    // A sum over the constant modules, so with two of them rendering one block counts twice. Tests
    // that compare it with a length in blocks have the one generator.
    int64_t frames = 0;
    // In frames; 0 switches the stop off, and limit_after works the same way.
    int64_t stop_after = 0;
    int64_t limit_after = 0;
    uint32_t limit_bytes = 0;
};
// Global because a handler receives a slot, an event and the net, but no pointer of the test's
// own.
const_state g_const;

// Shared body of the handlers below. It answers the queries about the module and, on a render,
// fills the requested span with the level, counts it and then looks at the two triggers. Commands
// it does not know give 0.
intptr_t const_module(int slot, const tembra_event* e, tembra_net* net, uint32_t flags, int level = k_level) {
    switch (e->command) {
    case TEMBRA_CMD_DATA_SIZE: return 4;
    case TEMBRA_CMD_NAME: return reinterpret_cast<intptr_t>("Const");
    case TEMBRA_CMD_COLOR: return reinterpret_cast<intptr_t>("#808080");
    // An effect offers two inputs so that links to it are possible, but the render does not read
    // them: its output is the constant whatever feeds it.
    case TEMBRA_CMD_INPUT_CHANNELS: return flags & TEMBRA_EFFECT ? 2 : 0;
    case TEMBRA_CMD_OUTPUT_CHANNELS: return 2;
    case TEMBRA_CMD_FLAGS: return flags;
    case TEMBRA_CMD_RENDER: {
        // A block may be rendered in pieces, so the fill starts at span_pos and covers span_len
        // frames, not the whole buffer.
        tembra_module* m = tembra_get_module(slot, net);
        for (int ch = 0; ch < 2; ch++)
            std::fill(m->out[ch] + m->span_pos, m->out[ch] + m->span_pos + m->span_len, int16_t(level));
        g_const.frames += m->span_len;
        // The count already includes this span, so the request is made during the block that
        // reaches the mark.
        if (g_const.stop_after && g_const.frames >= g_const.stop_after && g_const.engine)
            g_const.engine->export_stop.store(1);
        if (g_const.limit_after && g_const.frames >= g_const.limit_after) wav_set_data_limit(g_const.limit_bytes);
        return TEMBRA_WRITTEN;
    }
    default: return 0;
    }
}
// A handler's signature has no room for flags or a level, hence one small function for each kind
// of module.
intptr_t const_generator(int slot, const tembra_event* e, tembra_net* net) {
    return const_module(slot, e, net, TEMBRA_GENERATOR);
}
intptr_t const_effect(int slot, const tembra_event* e, tembra_net* net) {
    return const_module(slot, e, net, TEMBRA_EFFECT);
}
// Past full scale (4096 in 4.12): 48000 as a 16-bit sample, 1.46 as a float.
constexpr int k_loud = 6000;
intptr_t loud_generator(int slot, const tembra_event* e, tembra_net* net) {
    return const_module(slot, e, net, TEMBRA_GENERATOR, k_loud);
}

// Names that begin with a dot are skipped, which drops the folder's own two entries. A folder that
// cannot be opened gives an empty set.
std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* x = readdir(d))
            if (x->d_name[0] != '.') names.insert(x->d_name);
        closedir(d);
    }
    return names;
}

// soxi -s prints the samples of one channel, so the number compares directly with frames. -1 means
// that the tool failed.
int64_t soxi_samples(const std::string& path) {
    std::string out;
    if (testsupport::run_tool({"soxi", "-s", path}, &out) != 0) return -1;
    return std::stoll(out);
}

class Export : public ::testing::Test {
protected:
    zintra_engine* e = nullptr;
    int gen = -1;
    // Names are appended without a separator, so the path has to end in one.
    std::string dir;

    void SetUp() override {
        e = static_cast<zintra_engine*>(tmem_new(sizeof(zintra_engine), "test"));
        zintra_engine_init(ZINTRA_NO_SOUND_THREAD | ZINTRA_NO_UNDO | ZINTRA_NO_UI, 44100, nullptr, nullptr, nullptr,
                           nullptr, e);
        // Before the modules are added, so that a test begins with no frames counted and both
        // triggers off.
        g_const = const_state{};
        g_const.engine = e;
        gen = add(const_generator, "Gen");
        // The receiving module comes first: slot 0, the Output, takes its input from gen.
        tembra_toggle_link(0, gen, e->net);
        zintra_new_pattern(16, 4, 0, 0, 1, e);
        dir = testsupport::make_temp_dir("export");
    }
    void TearDown() override {
        // 0 takes a lowered limit away again, also after a test that ended early on a failed
        // assertion.
        wav_set_data_limit(0);
        zintra_engine_deinit(e);
        tmem_free(e);
    }
    int add(tembra_handler h, const char* name) {
        return tembra_add_module(-1, h, name, 0, 0, 0, 0, 125, 6, e->net);
    }
    // type selects the sample format within the file format: 1 is 16 bits; 2 is 32-bit float in a
    // WAV and 24 bits in a FLAC. The defaults give a 16-bit WAV of the Output's mix with no
    // progress reports.
    int run(const std::string& name, int format = SOUND_FORMAT_WAV, int type = 1, int mode = 0, int module = 0,
            zintra_export_progress progress = nullptr, void* user = nullptr) {
        return zintra_export_to_wav(name.c_str(), type, format, 40, mode, module, progress, user, e);
    }
};

TEST_F(Export, EveryFormatReadsBackWithTheSongsLength) {
    REQUIRE_TOOL("soxi");
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("ogginfo");
    const int64_t frames = zintra_get_proj_frames(e);
    ASSERT_GT(frames, 8192 * 2) << "several blocks, the last one cut";
    struct fmt {
        const char* cli;
        const char* file;
        int bits;
    } cases[] = {{"wav16", "a.wav", 16}, {"wav32", "b.wav", 32}, {"flac16", "c.flac", 16}, {"flac24", "d.flac", 24},
                 {"ogg", "e.ogg", 0}};
    for (const fmt& c : cases) {
        SCOPED_TRACE(c.cli);
        int format = 0, type = 0;
        ASSERT_TRUE(zintra_export_format_of(c.cli, &format, &type));
        std::string path = dir + c.file;
        ASSERT_EQ(run(path, format, type), 0);
        EXPECT_EQ(soxi_samples(path), frames);
        std::string out;
        EXPECT_EQ(testsupport::run_tool({"soxi", "-c", path}, &out), 0);
        EXPECT_EQ(std::stoi(out), 2);
        // Ogg has 0 in the table because a lossy stream has no sample width to compare.
        if (c.bits) {
            EXPECT_EQ(testsupport::run_tool({"soxi", "-b", path}, &out), 0);
            EXPECT_EQ(std::stoi(out), c.bits);
        }
        if (format == SOUND_FORMAT_FLAC) {
            // flac -t decodes the whole file, so damaged sound data is found here and not just a
            // bad header.
            EXPECT_EQ(testsupport::run_tool({"flac", "-t", "-s", path}), 0);
        }
        if (format == SOUND_FORMAT_OGG) {
            EXPECT_EQ(testsupport::run_tool({"ogginfo", path}, &out), 0);
        }
    }
    // An unknown name is refused even with null results, so a caller can merely ask whether a
    // format exists.
    EXPECT_FALSE(zintra_export_format_of("mp3", nullptr, nullptr));
    // The exact set also shows that no temporary file stayed beside the five outputs.
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"a.wav", "b.wav", "c.flac", "d.flac", "e.ogg"}));
}

TEST_F(Export, TheMixHoldsTheModulesLevel) {
    e->net->volume = 256;  // unity: the Output passes the level through
    std::string path = dir + "mix.wav";
    ASSERT_EQ(run(path), 0);
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, 0, &d), 0);
    std::vector<int16_t> s(2 * 1000);
    // 1000 stereo frames are 2000 interleaved values: index 0 is the first left sample and 1999
    // the last right one. 4.12 has 4096 at full scale against 32768 at 16 bits, a factor of 8, so
    // 1000 becomes 8000.
    ASSERT_EQ(tfs_sound_decoder_read(&d, s.data(), 1000), 1000u);
    tfs_sound_decoder_deinit(&d);
    EXPECT_EQ(s[0], k_level * 8);
    EXPECT_EQ(s[1999], k_level * 8);
}

TEST_F(Export, PerModuleModesChooseTheirModules) {
    int fx = add(const_effect, "Echo");
    int gen2 = add(const_generator, "../up/Lead");
    int muted = add(const_generator, "Muted");
    // With the link from SetUp, Gen feeds both Echo and the Output, while Lead reaches the Output
    // through Echo alone. This is what tells the modes apart: the Output's inputs are Gen and
    // Echo, Echo's inputs are Gen and Lead, and Echo is the one effect. Muted is linked but
    // appears in none of the expected sets.
    tembra_toggle_link(fx, gen, e->net);   // Gen -> Echo
    tembra_toggle_link(0, fx, e->net);     // Echo -> Output
    tembra_toggle_link(fx, gen2, e->net);  // Lead -> Echo only
    tembra_toggle_link(0, muted, e->net);
    tembra_get_module(muted, e->net)->flags |= TEMBRA_MUTE;
    char g[8], f[8], l[8];
    // File names carry the slot as two hexadecimal digits, so the expected names are built from
    // the slots handed out.
    std::snprintf(g, sizeof g, "%02X", gen);
    std::snprintf(f, sizeof f, "%02X", fx);
    std::snprintf(l, sizeof l, "%02X", gen2);
    struct mode_case {
        int mode, module;
        std::set<std::string> files;
    } cases[] = {
        {ZINTRA_EXPORT_PER_MODULE, 0,
         {"song.flac", "song_" + std::string(g) + "_Gen.flac", "song_" + std::string(f) + "_Echo.flac",
          "song_" + std::string(l) + "____up_Lead.flac"}},
        {ZINTRA_EXPORT_PER_EFFECT, 0, {"song_" + std::string(f) + "_Echo.flac"}},
        {ZINTRA_EXPORT_PER_OUTPUT_INPUT, 0, {"song_" + std::string(g) + "_Gen.flac", "song_" + std::string(f) + "_Echo.flac"}},
        {ZINTRA_EXPORT_PER_MODULE_INPUT, fx,
         {"song_" + std::string(g) + "_Gen.flac", "song_" + std::string(l) + "____up_Lead.flac"}},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string sub = testsupport::make_temp_dir("mode");
        ASSERT_EQ(run(sub + "song", SOUND_FORMAT_FLAC, 1, c.mode, c.module), 0);
        EXPECT_EQ(files_in(sub), c.files);
    }
    // A muted module and a slot without a module give the same result, and neither leaves a file.
    EXPECT_EQ(run(dir + "m.wav", SOUND_FORMAT_WAV, 1, ZINTRA_EXPORT_MODULE, muted), ZINTRA_EXPORT_MODULE_SILENT);
    EXPECT_EQ(run(dir + "m.wav", SOUND_FORMAT_WAV, 1, ZINTRA_EXPORT_MODULE, 99), ZINTRA_EXPORT_MODULE_SILENT);
    EXPECT_TRUE(files_in(dir).empty());
}

// A stem past full scale (not linked to the Output, so the mix stays
// within it) is named with its clipped samples at 16 bits and at FLAC's 24;
// the 32-bit float WAV names none and holds the stem's level whole.
TEST_F(Export, ClippedStemsAreNamedAndFloatKeepsThem) {
    const int loud = add(loud_generator, "Loud");
    char l[8];
    std::snprintf(l, sizeof l, "%02X", loud);
    const std::string stem = std::string("song_") + l + "_Loud";
    // Both channels of every frame clip, since 6000 * 8 = 48000 is above 32767, and samples are
    // counted per channel. Gen's stem at 8000 stays within range and is not named.
    const int64_t samples = 2 * zintra_get_proj_frames(e);
    struct Case {
        const char* cli;
        std::vector<zintra_export_clip> clipped;
    } cases[] = {
        {"wav16", {{stem + ".wav", samples}}},
        {"flac24", {{stem + ".flac", samples}}},
        {"wav32", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cli);
        int format = 0, type = 0;
        ASSERT_TRUE(zintra_export_format_of(c.cli, &format, &type));
        const std::string sub = testsupport::make_temp_dir("clip");
        // The list starts with an old entry to show that the export clears it, even where nothing
        // clips.
        std::vector<zintra_export_clip> clipped{{"stale", 1}};
        ASSERT_EQ(zintra_export_to_wav((sub + "song").c_str(), type, format, 40, ZINTRA_EXPORT_PER_MODULE, 0, nullptr,
                                       nullptr, e, &clipped),
                  0);
        // Asserted, because the loop below indexes both lists with one counter.
        ASSERT_EQ(clipped.size(), c.clipped.size());
        for (size_t i = 0; i < clipped.size(); i++) {
            EXPECT_EQ(clipped[i].name, c.clipped[i].name);
            EXPECT_EQ(clipped[i].samples, c.clipped[i].samples);
        }
        if (type == 2 && format == SOUND_FORMAT_WAV) {
            tfs_sound_decoder d{};
            ASSERT_EQ(tfs_sound_decoder_init(nullptr, (sub + stem + ".wav").c_str(), 0, SOUND_FORMAT_WAV, 0, &d), 0);
            float s[2];
            ASSERT_EQ(tfs_sound_decoder_read(&d, s, 1), 1u);
            tfs_sound_decoder_deinit(&d);
            // The float file holds 6000 / 4096, about 1.46, where an integer format would have
            // stopped at full scale.
            EXPECT_FLOAT_EQ(s[0], float(k_loud) / 4096.0f);
        }
    }
}

TEST(ExportClips, TextNamesTheBitsTheFilesAndFloat) {
    struct Case {
        std::vector<zintra_export_clip> clips;
        int format, type;
        const char* want;
    } cases[] = {
        {{}, SOUND_FORMAT_WAV, 1, ""},
        {{{"song_05_Amplifier.wav", 98488}}, SOUND_FORMAT_WAV, 1,
         "At 16 bits this file clipped (samples at full scale): song_05_Amplifier.wav (98,488). A 32-bit float WAV "
         "keeps it whole."},
        {{{"a.flac", 1234567}, {"b.flac", 12}}, SOUND_FORMAT_FLAC, 2,
         "At 24 bits these files clipped (samples at full scale): a.flac (1,234,567), b.flac (12). A 32-bit float "
         "WAV keeps them whole."},
        {{{"c.ogg", 100}}, SOUND_FORMAT_OGG, 1,
         "At 16 bits this file clipped (samples at full scale): c.ogg (100). A 32-bit float WAV keeps it whole."},
        {{{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}, {"9", 9}, {"10", 10}},
         SOUND_FORMAT_WAV, 1,
         "At 16 bits these files clipped (samples at full scale): 1 (1), 2 (2), 3 (3), 4 (4), 5 (5), 6 (6), 7 (7), 8 "
         "(8) and 2 more. A 32-bit float WAV keeps them whole."},
    };
    // The bit count comes from format and type together: 24 for FLAC with type 2, 16 in the other
    // cases listed. No clips give an empty text. At most eight files are named and the rest
    // counted, so ten become eight names "and 2 more".
    for (const Case& c : cases) EXPECT_EQ(zintra_export_clip_text(c.clips, c.format, c.type), c.want);

    // Another language's sentences, its count of more files and its digit groups.
    zintra_export_clip_phrases other;
    // The first %s takes the bit count and the second the list of files; %d in more takes the
    // number of files left out. The group string goes between groups of three digits.
    other.one = "[%s] one: %s";
    other.many = "[%s] many: %s";
    other.more = " +%d";
    other.group = " ";
    EXPECT_EQ(zintra_export_clip_text({{"a.wav", 1234567}}, SOUND_FORMAT_WAV, 1, other), "[16] one: a.wav (1 234 567)");
    EXPECT_EQ(zintra_export_clip_text(cases[4].clips, SOUND_FORMAT_FLAC, 2, other),
              "[24] many: 1 (1), 2 (2), 3 (3), 4 (4), 5 (5), 6 (6), 7 (7), 8 (8) +2");
}

TEST(ExportNames, BaseNameModuleNumberAndSafeModuleName) {
    struct name_case {
        const char* name;
        int module;
        const char* module_name;
        int format;
        const char* want;
    } cases[] = {
        {"song.wav", 10, "Reverb", SOUND_FORMAT_WAV, "song_0A_Reverb.wav"},
        {"song.wav", 0, "Output", SOUND_FORMAT_WAV, "song.wav"},
        {"song", 3, "Echo", SOUND_FORMAT_OGG, "song_03_Echo.ogg"},
        {"out.v2/song", 1, "A", SOUND_FORMAT_FLAC, "out.v2/song_01_A.flac"},
        {"1:/mix.x.wav", 0x1F, "a/b\\c:d", SOUND_FORMAT_WAV, "1:/mix.x_1F_a_b_c_d.wav"},
        {"song.wav", 2, "..", SOUND_FORMAT_WAV, "song_02___.wav"},
        {"song.wav", 2, "\x01.x", SOUND_FORMAT_WAV, "song_02__.x.wav"},
    };
    // Slot 0 adds nothing to the name. The extension is looked for in the last path part, so the
    // dot in out.v2 stays, and mix.x.wav loses just .wav. Slashes, backslashes, colons and control
    // characters become underscores, as do dots at the start: ".." gives two after the separator,
    // while the dot in "\x01.x" is no longer at the start and stays.
    for (const name_case& c : cases)
        EXPECT_EQ(zintra_export_file_name(c.name, c.module, c.module_name, c.format), c.want) << c.name;
}

TEST_F(Export, OnlyTheNameExporttestIsADryRun) {
    EXPECT_TRUE(zintra_export_is_dry_run("exporttest"));
    EXPECT_TRUE(zintra_export_is_dry_run("3:/exporttest.wav"));
    EXPECT_FALSE(zintra_export_is_dry_run("song_exporttest.wav"));
    // The file's name decides, not a folder on the way to it.
    EXPECT_FALSE(zintra_export_is_dry_run("exporttest/song.wav"));
    ASSERT_EQ(run(dir + "exporttest"), 0);
    EXPECT_TRUE(files_in(dir).empty());
    EXPECT_GE(g_const.frames, zintra_get_proj_frames(e)) << "the dry run renders the song";
    // The folder's name contains the word too, so this export shows that neither it nor a longer
    // file name turns a real export into a dry run.
    std::string folder = testsupport::make_temp_dir("exporttest");
    ASSERT_EQ(run(folder + "song_exporttest.wav"), 0);
    EXPECT_EQ(files_in(folder), std::set<std::string>{"song_exporttest.wav"});
}

TEST(ExportProgress, ScaleOfDoneFrames) {
    struct { int64_t done, total; int want; } cases[] = {
        {0, 100000, 0}, {100000, 100000, 256}, {50000, 100000, 128}, {255, 255, 0}, {200, 200, 0}, {255, 256, 0},
        {256, 256, 256},
    };
    // Progress runs from 0 to 256, and the cases agree with counting in whole units of 256 frames.
    // 50000 of 100000 is 195 of 390 units, and 195 * 256 / 390 = 128. 255 of 256 has no unit
    // finished and gives 0, and a total below one unit stays at 0 even when done, with no division
    // by zero.
    for (auto& c : cases) EXPECT_EQ(zintra_export_progress_of(c.done, c.total), c.want) << c.done << "/" << c.total;
}

TEST_F(Export, StopRequestKeepsAValidShorterFile) {
    REQUIRE_TOOL("soxi");
    zintra_pattern* p = zintra_get_pattern(0, e);
    // Long enough that the stop arrives well before the end of the song.
    ASSERT_EQ(zintra_pattern_set_number_of_lines(0, 256, 0, e), 0);
    (void)p;
    // The reset block, then four export blocks: the request comes inside
    // the fourth, and the export stops after it.
    g_const.stop_after = 5 * ZINTRA_EXPORT_BLOCK;
    std::vector<int> seen;
    // The lambda captures nothing, so it converts to the plain function pointer that the export
    // takes; the vector travels through user.
    auto cb = [](void* user, int progress) { static_cast<std::vector<int>*>(user)->push_back(progress); };
    std::string path = dir + "stopped.wav";
    ASSERT_EQ(run(path, SOUND_FORMAT_WAV, 1, 0, 0, cb, &seen), 0);
    // Five blocks were rendered, but the first one resets the modules and is not written, which
    // leaves four in the file.
    EXPECT_EQ(soxi_samples(path), 4 * ZINTRA_EXPORT_BLOCK);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // A stopped export must not report that it is complete.
    EXPECT_LT(seen.back(), 256);
    EXPECT_EQ(files_in(dir), std::set<std::string>{"stopped.wav"});
}

// A stop that discards (a signal to the command line) writes nothing: the
// temporary file goes, and a file of the output's name stays as it was.
TEST_F(Export, DiscardingStopLeavesThePreviousFile) {
    ASSERT_EQ(zintra_pattern_set_number_of_lines(0, 256, 0, e), 0);
    std::string path = dir + "kept.wav";
    testsupport::write_file(path, "before", 6);
    // Asks on the first progress report. It can capture nothing, so it reaches the engine through
    // g_const.
    auto discard = [](void*, int) { g_const.engine->export_stop.store(ZINTRA_EXPORT_STOP_DISCARD); };
    EXPECT_EQ(run(path, SOUND_FORMAT_WAV, 1, 0, 0, discard), ZINTRA_EXPORT_ABANDONED);
    EXPECT_EQ(files_in(dir), std::set<std::string>{"kept.wav"});
    std::vector<uint8_t> kept = testsupport::read_file(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "before");
    EXPECT_EQ(zintra_flags(e) & ZINTRA_EXPORTING, 0u) << "the transport has the engine back";
}

TEST_F(Export, AFileThatCannotBeWrittenIsAnErrorAndLeavesNothing) {
    EXPECT_EQ(run(dir + "missing/folder/song.wav"), ZINTRA_EXPORT_FILE_ERROR);
    // Type 3 is no sample format for a WAV and is refused as an argument, apart from the file
    // error above.
    EXPECT_EQ(run(dir + "bad.wav", SOUND_FORMAT_WAV, 3), ZINTRA_EXPORT_BAD_ARGUMENT);
    EXPECT_TRUE(files_in(dir).empty());
    EXPECT_STREQ(zintra_export_error_text(ZINTRA_EXPORT_FILE_ERROR), "A file could not be written");
    EXPECT_EQ(zintra_flags(e) & (ZINTRA_NO_MIDI | ZINTRA_NO_CPU_MEASURE), 0u) << "flags restored";
}

// Modules added while a per-module export runs (the window stays live and
// edits under the sound lock) have no file: the render reads only the
// encoders the export made, and the new modules' slots lie past them.
TEST_F(Export, ModulesAddedDuringTheExportHaveNoFile) {
    // Static, because the callback below captures nothing and can still use it. Recursive, so that
    // a thread already holding the lock can take it again from inside the progress callback.
    static std::recursive_mutex sound;
    e->sound_ctl = [](int op, void*, zintra_engine*) {
        if (op == ZINTRA_SOUND_LOCK) sound.lock();
        if (op == ZINTRA_SOUND_UNLOCK) sound.unlock();
        return 0;
    };
    ASSERT_EQ(zintra_pattern_set_number_of_lines(0, 512, 0, e), 0);
    struct edit {
        zintra_engine* e;
        int added = 0;
    } ed{e};
    auto cb = [](void* user, int) {
        auto* x = static_cast<edit*>(user);
        // Progress is reported many times; the modules are added on the first report, while most
        // of the song is still to come.
        if (x->added) return;
        // Held to the end of the callback, so the render cannot run between a new module and its
        // link.
        zintra_sound_lock lock(x->e);
        for (int i = 0; i < 6; i++) {
            const int s = tembra_add_module(-1, const_generator, "Late", 0, 0, 0, 0, 125, 6, x->e->net);
            // Linked to the Output, the late modules do take part in the mix, though none gets a
            // file of its own.
            tembra_toggle_link(0, s, x->e->net);
        }
        x->added = 1;
    };
    char g[8];
    std::snprintf(g, sizeof g, "%02X", gen);
    ASSERT_EQ(run(dir + "song.wav", SOUND_FORMAT_WAV, 1, ZINTRA_EXPORT_PER_MODULE, 0, cb, &ed), 0);
    EXPECT_EQ(ed.added, 1);
    EXPECT_EQ(files_in(dir), (std::set<std::string>{"song.wav", "song_" + std::string(g) + "_Gen.wav"}));
    e->sound_ctl = nullptr;
}

TEST_F(Export, ShortSongReportsProgressZeroAndStillWritesItsFrames) {
    ASSERT_EQ(zintra_pattern_set_number_of_lines(0, 1, 0, e), 0);
    e->bpm = 999;
    e->speed = 1;
    int64_t frames = zintra_get_proj_frames(e);
    ASSERT_LT(frames, 256);
    std::vector<int> seen;
    auto cb = [](void* user, int progress) { static_cast<std::vector<int>*>(user)->push_back(progress); };
    std::string path = dir + "short.wav";
    ASSERT_EQ(run(path, SOUND_FORMAT_WAV, 1, 0, 0, cb, &seen), 0);
    // The song has fewer than 256 frames, too few for the progress scale to leave 0.
    for (int v : seen) EXPECT_EQ(v, 0);
    tfs_sound_decoder d{};
    ASSERT_EQ(tfs_sound_decoder_init(nullptr, path.c_str(), 0, SOUND_FORMAT_WAV, 0, &d), 0);
    // The length is exact although the song is much shorter than one export block.
    EXPECT_EQ(int64_t(d.length), frames);
    tfs_sound_decoder_deinit(&d);
}

// A song longer than the format holds (here a WAV file lowered to hold
// less) is refused before anything is rendered or made: no file beside the
// output, and the output's previous file as it was.  The test render and
// formats that hold the song go ahead; a song with a tail is measured with
// the longest tail.
TEST_F(Export, TooLongForTheFormatIsRefusedBeforeAnything) {
    const int64_t frames = zintra_get_proj_frames(e);
    ASSERT_GT(frames, 0);
    // Two channels of two bytes are 4 bytes a frame. A 32-bit WAV needs 8, so the same limit holds
    // half its song.
    const uint32_t wav16_bytes = uint32_t(frames * 4);
    // The limit is in bytes and concerns WAV alone: the FLAC and Ogg cases pass with room for a
    // single 16-bit stereo frame. tail lets notes ring on after the end, which makes a song that
    // just fits too long.
    struct Case {
        const char* what;
        const char* file;
        int format, type;
        uint32_t limit;
        bool tail;
        int result;
    } cases[] = {
        {"wav16 just fits", "a.wav", SOUND_FORMAT_WAV, 1, wav16_bytes, false, ZINTRA_EXPORT_OK},
        {"wav16 one frame short", "a.wav", SOUND_FORMAT_WAV, 1, wav16_bytes - 1, false, ZINTRA_EXPORT_TOO_LONG},
        {"wav32 takes twice the bytes", "a.wav", SOUND_FORMAT_WAV, 2, wav16_bytes, false, ZINTRA_EXPORT_TOO_LONG},
        {"wav16 with the longest tail", "a.wav", SOUND_FORMAT_WAV, 1, wav16_bytes, true, ZINTRA_EXPORT_TOO_LONG},
        {"flac16", "a.flac", SOUND_FORMAT_FLAC, 1, 4, false, ZINTRA_EXPORT_OK},
        {"flac24", "a.flac", SOUND_FORMAT_FLAC, 2, 4, true, ZINTRA_EXPORT_OK},
        {"ogg", "a.ogg", SOUND_FORMAT_OGG, 1, 4, false, ZINTRA_EXPORT_OK},
        {"the test render writes nothing", "exporttest", SOUND_FORMAT_WAV, 1, 4, false, ZINTRA_EXPORT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = testsupport::make_temp_dir("toolong"), path = sub + c.file;
        testsupport::write_file(path, "an older file", 13);
        // The engine is shared by the cases, so the flag is cleared as well as set; otherwise one
        // tail would carry over to the next case.
        if (c.tail) e->flags.fetch_or(ZINTRA_OPT_RELEASE_TAIL);
        else e->flags.fetch_and(~uint32_t(ZINTRA_OPT_RELEASE_TAIL));
        wav_set_data_limit(c.limit);
        g_const.frames = 0;
        EXPECT_EQ(run(path, c.format, c.type), c.result);
        // The older file is already there, so the set stays the same for a refusal, for an export
        // that replaces it and for the test render.
        EXPECT_EQ(files_in(sub), std::set<std::string>{c.file});
        const std::vector<uint8_t> after = testsupport::read_file(path);
        if (c.result != ZINTRA_EXPORT_OK) {
            EXPECT_EQ(std::string(after.begin(), after.end()), "an older file");
            EXPECT_LT(g_const.frames, ZINTRA_EXPORT_BLOCK) << "no block rendered (the transport renders a few frames)";
        } else {
            EXPECT_GE(g_const.frames, frames);
        }
        EXPECT_EQ(zintra_flags(e) & ZINTRA_EXPORTING, 0u) << "the transport has the engine back";
    }
    const std::string why = zintra_export_error_text(ZINTRA_EXPORT_TOO_LONG);
    EXPECT_NE(why.find("4 GiB"), std::string::npos) << why;
    EXPECT_NE(why.find("FLAC"), std::string::npos) << why;
}

// A WAV file that reaches its limit during the render anyway (here the
// limit drops in the third block) fails the whole export: the render stops
// there, no file takes its name, and the previous files stay as they were.
TEST_F(Export, WriterReachingItsLimitFailsTheExport) {
    // The render must still have blocks ahead of it when the limit drops; a short song could end
    // first.
    ASSERT_EQ(zintra_pattern_set_number_of_lines(0, 256, 0, e), 0);
    char g[8];
    std::snprintf(g, sizeof g, "%02X", gen);
    struct Case {
        int mode;
        std::set<std::string> files;
    } cases[] = {
        {ZINTRA_EXPORT_OUTPUT, {"song.wav"}},
        {ZINTRA_EXPORT_PER_MODULE, {"song.wav", "song_" + std::string(g) + "_Gen.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string sub = testsupport::make_temp_dir("limit");
        for (const std::string& f : c.files) testsupport::write_file(sub + f, "an older file", 13);
        // Lifts the limit that the case before left behind. With it in place the length check
        // would refuse the song at the start, and the writer would not be tried.
        wav_set_data_limit(0);
        // The reset block, two blocks written, and the third passes one block's bytes.
        g_const = const_state{e};
        g_const.limit_after = 3 * ZINTRA_EXPORT_BLOCK;
        // At 4 bytes a frame this is one block of 16-bit stereo sound, so the file cannot take a
        // second.
        g_const.limit_bytes = 4 * ZINTRA_EXPORT_BLOCK;
        EXPECT_EQ(run(sub + "song.wav", SOUND_FORMAT_WAV, 1, c.mode), ZINTRA_EXPORT_TOO_LONG);
        // Stays below four blocks if the render ends at the failed write; the whole song is far
        // longer.
        EXPECT_LT(g_const.frames, 4 * ZINTRA_EXPORT_BLOCK) << "the render went on after the failure";
        EXPECT_EQ(files_in(sub), c.files);
        for (const std::string& f : c.files) {
            const std::vector<uint8_t> after = testsupport::read_file(sub + f);
            EXPECT_EQ(std::string(after.begin(), after.end()), "an older file") << f;
        }
    }
}

// MIDI files of 37 bytes, one note held for hours.  Whether an export
// holds the song is decided from its whole length, before anything is
// rendered: the 18-hour song is longer than an export renders (2^31-1
// frames) in every format and mode, the 8-hour one too long for WAV only.
// A refusal leaves the old file as it was and nothing beside it; a render
// that starts all the same is stopped at its first progress.
TEST_F(Export, HoursLongMidiSongsAreRefusedFromTheirLength) {
    auto stop = [](void* user, int) {
        static_cast<zintra_engine*>(user)->export_stop.store(ZINTRA_EXPORT_STOP_DISCARD);
    };
    const char* formats[] = {"wav16", "wav32", "flac16", "flac24", "ogg"};
    constexpr int k_render = ZINTRA_EXPORT_SONG_TOO_LONG, k_wav = ZINTRA_EXPORT_TOO_LONG, k_ok = ZINTRA_EXPORT_OK;
    // Both lengths follow from 192 ticks a second. 12480000 ticks are 65000 s or 2866500000
    // frames, 5529600 ticks are 28800 s or 1270080000, and each song has 2756 frames more. The
    // first is above 2^31-1 = 2147483647. The second is below it, but at 4 bytes a frame it needs
    // 5080331024 bytes, more than the 4294967296 of 4 GiB.
    struct Song {
        const char* what;
        uint32_t ticks;
        int64_t frames;
        int results[5];  // in the order of formats
        const char* why;
    } songs[] = {
        {"18 h 3 min", 12480000, 2866502756, {k_render, k_render, k_render, k_render, k_render},
         "Too long: the song lasts 18 h 3 min; an export holds at most 13 h 31 min (2^31-1 frames at 44100 Hz)"},
        {"8 h", 5529600, 1270082756, {k_wav, k_wav, k_ok, k_ok, k_ok},
         "Too long for WAV: a WAV file holds at most 4 GiB of sound (its sizes are 32-bit); FLAC holds it"},
    };
    for (const Song& song : songs) {
        SCOPED_TRACE(song.what);
        const std::string sub = testsupport::make_temp_dir("hours"), mid = sub + "long.mid";
        const midi::bytes file = midi::held_note(song.ticks);
        ASSERT_EQ(file.size(), 37u);
        testsupport::write_file(mid, file);
        ASSERT_EQ(zintra_load_proj_from_file(mid.c_str(), 0, e), 0);
        // The uncapped length is needed here, because the longer song's frames do not fit a signed
        // 32-bit number.
        EXPECT_EQ(zintra_get_proj_frames_uncapped(e), song.frames);
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE(formats[i]);
            int format = 0, type = 0;
            ASSERT_TRUE(zintra_export_format_of(formats[i], &format, &type));
            // The check answers from the length alone, so the formats that hold the 8-hour song
            // are confirmed without rendering it.
            EXPECT_EQ(zintra_export_length_check(e, format, type), song.results[i]);
            if (song.results[i] == k_ok) continue;
            testsupport::write_file(sub + "out", "an older file", 13);
            for (int mode : {ZINTRA_EXPORT_OUTPUT, ZINTRA_EXPORT_PER_MODULE})
                EXPECT_EQ(run(sub + "out", format, type, mode, 0, stop, e), song.results[i]) << "mode " << mode;
            EXPECT_EQ(files_in(sub), (std::set<std::string>{"long.mid", "out"}));
            const std::vector<uint8_t> after = testsupport::read_file(sub + "out");
            EXPECT_EQ(std::string(after.begin(), after.end()), "an older file");
            // This text needs the engine: the song's length and the sample rate are part of the
            // sentence.
            EXPECT_EQ(zintra_export_error_text_of(song.results[i], e), song.why);
        }
    }
}

}  // namespace

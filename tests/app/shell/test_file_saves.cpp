// Every kind of file the program writes, on a disk that fills up part way
// through the write: the writer says it failed, the file that was there
// stays whole and nothing is left beside it; with room again, the same
// writer replaces the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/core/brush.h"
#include "app/module_view/module_visualizer.h"
#include "app/module_view/sound_net_internal.h"
#include "app/pattern_editor/pat_editor.h"
#include "app/pattern_editor/pat_frame.h"
#include "app/pattern_editor/pat_interp_win.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/sample_editor/sample_editor.h"
#include "app/sample_editor/sample_menu.h"
#include "app/shell/zintra_timeline.h"
#include "engine/codecs/image/tfs_image.h"
#include "engine/codecs/sound/sound_codec.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/text.h"
#include "engine/controls/tlist.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tsymtab.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra_export.h"
#include "synth/project/zintra_files.h"
#include "tests/app/shell/mainwin_fixture.h"
#include "tests/support/testsupport.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

// Turns a virtual name such as "1:/..." into a path that std::filesystem can open. The C string
// from tfs_make_filename is owned here, so it is copied before tmem_free, and a null result
// becomes an empty string.
std::string platform_path(const std::string& name) {
    char* p = tfs_make_filename(nullptr, name.c_str(), 1);
    std::string s = p ? p : "";
    tmem_free(p);
    return s;
}

// Collects bare names without descending into subfolders. The set makes two snapshots comparable
// whatever order the directory iterator returns, and one extra or missing entry makes them
// unequal. Contents are not looked at, so the old file's bytes need their own check.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// One writer: the file it writes (a virtual name) and the call, which
// gives 0 when it says the file was written.
struct writer {
    const char* kind;
    std::string file;
    // Called twice per entry, first on the full disk and then with room, so it must be repeatable
    // after a failure.
    std::function<int()> write;
};

// Gives each test a booted main window, a Sampler module holding one filled sample, and a brush of
// 2 by 4, so the writers have real data to save. A fatal assertion in SetUp keeps the test body
// from running.
class FileSaves : public mainwin::MainWin {
protected:
    int sampler = -1;

    void SetUp() override {
        MainWin::SetUp();
        boot();
        ASSERT_NE(open(), nullptr);
        tembra_net* net = e->net;
        sampler = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
        ASSERT_GE(sampler, 0);
        sampler_data* sd = sampler_get_data(sampler, net);
        ASSERT_NE(sd, nullptr);
        uint8_t* frames = sampler_new_sample("s", sampler, 2000, 16, 1, 44100, &sd->inst, net, 0);
        ASSERT_NE(frames, nullptr);
        // Fills 2000 bytes, which the sound file writer later reads as 1000 mono 16-bit frames.
        // The cast wraps at 256, so i = 7 gives 259 and stores 3.
        for (int i = 0; i < 2000; i++) frames[i] = uint8_t(i * 37);
        ASSERT_EQ(zintra_brush_resize(&d->brush, 2, 4), 0);
    }
};

// Builds one piece of data for each writer, then runs the whole table through the same cycle:
// plant an old file, write under the size limit, compare, write again without it. The data must
// stay alive through the loop because the lambdas hold references to it.
TEST_F(FileSaves, FullDiskLeavesEveryOldFileWhole) {
    const std::string dir = "1:/" + testsupport::make_temp_dir("saves");
    const std::string source = dir + "source.bin";
    // Written before any limit is in force, and longer than one byte so that copying it runs into
    // the limit.
    ASSERT_TRUE(testsupport::write_file(platform_path(source), bytes(3000, 7)));

    // What the file dialog keeps: its folders, positions and recent lists.
    fdialog_data fd{};
    const std::string props = dir + ".props";
    // Duplicated with tmem_strdup because the field is released with tmem_free at the end of the
    // test.
    fd.props_file = tmem_strdup(props.c_str());
    tsymtab* positions = tsymtab_new(FDIALOG_POS_BUCKETS);
    tsymtab_item* pos = tsymtab_lookup("/music/", -1, 1, nullptr, 0, nullptr, positions);
    ASSERT_NE(pos, nullptr);
    // The pointer slot carries the plain number 1000 here, not the address of an object.
    pos->ptr = reinterpret_cast<void*>(uintptr_t(1000));
    pos->val = 12;
    tlist recent;
    tlist_init(&recent);
    tlist_add_item("1:/songs/a.zintra", 0, &recent);

    tconfig_store settings;
    tconfig_init(&settings);
    const std::string config = dir + "zintra_config.txt";
    // The length 7 counts "keep 1" and the newline, leaving out the terminating zero.
    ASSERT_TRUE(testsupport::write_file(platform_path(config), "keep 1\n", 7));
    // The settings writer later hands tconfig_save only the store and no path, so this load from
    // the config path has to come first.
    ASSERT_EQ(tconfig_load(config.c_str(), &settings), 0);
    int setting = 0;

    window* field = new_window("Name", 0, 0, 100, 20, wm.c_1, root, text_handler, &wm);
    ASSERT_NE(field, nullptr);
    text_set_text(field, "a name typed into a field", &wm);

    tembra_net* net = e->net;
    sample_descriptor sample{};
    sample_get_info(sampler, 0, net, &sample);
    // Four events make the 2 by 2 pattern that both pattern writers save, with notes 60 to 63.
    zintra_pattern_event events[4] = {};
    for (int i = 0; i < 4; i++) events[i].note = uint8_t(60 + i);
    timeline_editor_data timeline{};
    timeline.ruler_size = wm.control_size;
    pat_body_data body{};
    // 16 by 16 pixels of 4 bytes each, 1024 bytes in all. The picture only points at this buffer,
    // so the buffer must outlive it; the const_cast is there because the image struct takes a
    // non-const pointer.
    const bytes pixels(16 * 16 * 4, 0x5A);
    const tfs_image picture{const_cast<uint8_t*>(pixels.data()), TFS_PIXEL_RGBA32, 16, 16};
    const tfs_jpeg_save_params jpeg{90, 3, 0};

    // The file in each entry must be the one its call really writes, since the loop plants and
    // compares the old contents at that name. A mismatch would leave the planted file untouched
    // and fail the final check that it was replaced.
    const writer writers[] = {
        {"project", dir + "song.zintra", [&] { return zintra_save_proj_to_file((dir + "song.zintra").c_str(), 0, e); }},
        {"module", dir + "sampler.zinmod",
         [&] { return zintra_save_module_to_file(sampler, (dir + "sampler.zinmod").c_str(), 0, e); }},
        {"pattern", dir + "p.zinpat", [&] { return zintra_save_pattern_to_file((dir + "p.zinpat").c_str(), events, 2, 2); }},
        {"pattern clipboard", PAT_CLIPBOARD, [&] { return zintra_save_pattern_to_file(PAT_CLIPBOARD, events, 2, 2); }},
        {"timeline clipboard", TIMELINE_CLIPBOARD,
         [&] { return zintra_save_proj_to_file(TIMELINE_CLIPBOARD, ZINTRA_SAVE_SELECTION, e); }},
        {"sample clipboard", SAMPLE_CLIPBOARD,
         [&] { return sample_clipboard_write(SAMPLE_CLIPBOARD, sample, 0, sample.length); }},
        {"visualizer clipboard", MODULE_VISUALIZER_CLIPBOARD, [] { return module_visualizer_clipboard_write(0x1234567); }},
        {"text clipboard", TEXT_CLIPBOARD_FILE, [&] { return text_copy(field); }},
        {"brush", BRUSH_PREV_FILE, [&] { return zintra_brush_save(&d->brush, BRUSH_PREV_FILE); }},
        {"sample as WAV", dir + "s.wav", [&] { return save_sample_to_file((dir + "s.wav").c_str(), sampler, 0, net, 1, 0); }},
        {"sample as FLAC", dir + "s.flac",
         [&] { return save_sample_to_file((dir + "s.flac").c_str(), sampler, 0, net, 5, 0); }},
        {"sound file", dir + "enc.wav",
         [&] {
             // A fresh encoder for each call, so nothing carries over from the failed attempt to
             // the second one.
             tfs_sound_encoder enc{};
             if (tfs_sound_encoder_init(nullptr, (dir + "enc.wav").c_str(), 0, SOUND_FORMAT_WAV, SOUND_SAMPLE_INT16,
                                        44100, 1, 1000, 0, &enc) != 0)
                 return -1;
             const int written = tfs_sound_encoder_write(&enc, sample.frames, 1000);
             // The deinit stands first in the condition so that it runs even after a short write.
             // Success needs both a clean close and all 1000 frames accepted.
             return tfs_sound_encoder_deinit(&enc) == 0 && written == 1000 ? 0 : -1;
         }},
        {"picture", dir + "p.jpg", [&] { return tfs_save_jpeg(nullptr, (dir + "p.jpg").c_str(), 0, &picture, &jpeg); }},
        {"render", dir + "render.wav",
         [&] {
             return zintra_export_to_wav((dir + "render.wav").c_str(), 1, SOUND_FORMAT_WAV, 0, ZINTRA_EXPORT_OUTPUT, 0,
                                         nullptr, nullptr, e);
         }},
        {"settings", config,
         [&] {
             // The counter moves on with every call: the failed save tries 1 and the one with room
             // saves 2.
             tconfig_set_int_value("changed", ++setting, &settings);
             return tconfig_save(&settings);
         }},
        {"file dialog folders", props, [&] { return fdialog_save_props(&fd); }},
        {"file dialog positions", dir + ".props_dir_pos",
         [&] { return fdialog_pos_save_table((dir + ".props_dir_pos").c_str(), positions); }},
        {"recent files", dir + ".props_recent_files",
         [&] { return tlist_save((dir + ".props_recent_files").c_str(), &recent); }},
        {"timeline state", TIMELINE_STATE_FILE, [&] { return timeline_state_save(&timeline, &wm); }},
        {"pattern editor state", PAT_STATE_FILE, [&] { return pat_state_save(&body, 100, &wm); }},
        {"interpolator state", PAT_INTERP_STATE_FILE,
         [] { return pat_interp_state_save(pat_interp_state_defaults()); }},
        {"module view state", "2:/.zintra_soundnet", [] { return sound_net_write_state(3, 1); }},
        {"file copy", dir + "copy.bin", [&] { return tfs_copy_file((dir + "copy.bin").c_str(), source.c_str()); }},
    };

    const bytes old = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    for (const writer& w : writers) {
        SCOPED_TRACE(w.kind);
        const fs::path path = platform_path(w.file);
        // Some names lie outside the temporary folder, so their parent folder may not exist yet;
        // an existing one is left as it is.
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(testsupport::write_file(path.string(), old));
        // Taken after the old file is planted, so that file is in the set along with whatever
        // earlier writers left in the same folder. Only names added or lost by this writer can
        // make a difference.
        const std::set<std::string> before = names_in(path.parent_path());
        int failed = 0;
        {
            // No file grows past one byte: every write fails after its
            // first byte.
            testsupport::file_size_limit full(1);
            ASSERT_TRUE(full.ok());
            // The result is only stored here and checked after the block, once the limit object is
            // gone.
            failed = w.write();
        }
        EXPECT_NE(failed, 0) << "the failure is reported";
        EXPECT_EQ(testsupport::read_file(path.string()), old) << "the old file stays whole";
        EXPECT_EQ(names_in(path.parent_path()), before) << "nothing is left beside it";

        EXPECT_EQ(w.write(), 0) << "with room it is written";
        const bytes now = testsupport::read_file(path.string());
        // Checked separately because an empty file would also differ from the old contents.
        EXPECT_FALSE(now.empty());
        EXPECT_NE(now, old);
    }

    tconfig_clear(&settings);
    tlist_free(&recent);
    tsymtab_remove(positions);
    tmem_free(fd.props_file);
}

// A cut whose text cannot reach the clipboard file keeps the text.
TEST_F(FileSaves, FailedCutKeepsTheText) {
    window* field = new_window("Name", 0, 0, 100, 20, wm.c_1, root, text_handler, &wm);
    ASSERT_NE(field, nullptr);
    text_set_text(field, "kept", &wm);
    {
        testsupport::file_size_limit full(1);
        ASSERT_TRUE(full.ok());
        // The outcome is judged by the field's text: removing it before the clipboard write has
        // succeeded would lose it.
        text_cut(field);
    }
    EXPECT_STREQ(text_get_text(field), "kept");
    text_cut(field);
    EXPECT_STREQ(text_get_text(field), "");
    // The file holds exactly the four letters, with no terminating zero or newline.
    EXPECT_EQ(testsupport::read_file(platform_path(TEXT_CLIPBOARD_FILE)), (bytes{'k', 'e', 'p', 't'}));
}

}  // namespace

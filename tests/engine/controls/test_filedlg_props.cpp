// The file dialog's remembered state: the position table, the property file
// and the recent lists, on disk and read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/controls/filedlg.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "tests/support/testsupport.h"

namespace {

using bytes = std::vector<uint8_t>;

// Binary mode keeps NUL bytes and line ends unchanged. A file that cannot be opened gives an empty
// string, not a failure, because the iterators meet the end at once.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Appends one record as the position file holds it: four little-endian bytes of minutes, the
// position and the folder's length as varints, then the folder's bytes without a terminator. For
// (100, 2, "/x") that is 64 00 00 00 02 02 2F 78. The buffer is reused for each number, as a
// 32-bit varint takes at most five bytes.
void put_record(bytes& out, uint32_t minutes, uint32_t pos, const std::string& folder) {
    uint8_t b[8];
    tbytes_put_le32(b, minutes);
    out.insert(out.end(), b, b + 4);
    int n = varint_encode(b, pos);
    out.insert(out.end(), b, b + n);
    n = varint_encode(b, uint32_t(folder.size()));
    out.insert(out.end(), b, b + n);
    out.insert(out.end(), folder.begin(), folder.end());
}

// Entries of a table: key -> (minutes, position).
std::map<std::string, std::pair<uint32_t, int>> entries(const tsymtab* t) {
    std::map<std::string, std::pair<uint32_t, int>> m;
    tsymtab_iter it;
    tsymtab_iter_init(&it, t);
    // The minutes sit in the pointer field itself as a number, so ptr is cast back and must not be
    // dereferenced.
    while (tsymtab_item* i = tsymtab_iter_next(&it))
        m[i->name] = {uint32_t(reinterpret_cast<uintptr_t>(i->ptr)), i->val};
    return m;
}

// Finds or creates the entry and stores both values in it, the minutes cast into ptr as entries()
// expects. A failed ASSERT here returns from this helper only; the calling test records the
// failure and runs on.
void set_entry(tsymtab* t, const char* key, uint32_t minutes, int pos) {
    tsymtab_item* i = tsymtab_lookup(key, -1, 1, nullptr, 0, nullptr, t);
    ASSERT_NE(i, nullptr);
    i->ptr = reinterpret_cast<void*>(uintptr_t(minutes));
    i->val = pos;
}

class FdialogProps : public ::testing::Test {
protected:
    void SetUp() override {
        tconfig_init(nullptr);
        dir = testsupport::make_temp_dir("fdprops");
        tlog_global_init("3:/zintra_log.txt");
        // TearDown undoes this with the matching tlog_enable before it closes the log.
        tlog_disable(1, 0);
    }
    void TearDown() override {
        tlog_enable(1, 0);
        tlog_global_deinit();
        tconfig_clear(nullptr);
    }
    // Returns the whole log written so far in the test, so a check on one step needs a unique
    // message or the log's length from before that step.
    std::string log_text() const { return slurp(tlog_get_file_name()); }

    std::string dir;
};

TEST_F(FdialogProps, PositionTableWritesExactRecordsAndReadsThemBack) {
    tsymtab* t = tsymtab_new(FDIALOG_POS_BUCKETS);
    // The key ends in a slash but the record must not: "2:/songs/" is stored as the 8 bytes
    // "2:/songs", and loading puts the slash back.
    set_entry(t, "2:/songs/", 29000000, 300);
    set_entry(t, "/tmp/a/", 5, 0);    // position 0: not written
    set_entry(t, "/tmp/b/", 0, 7);    // dropped by trimming: not written
    std::string file = dir + "pos";
    ASSERT_EQ(fdialog_pos_save_table(file.c_str(), t), 0);
    tsymtab_remove(t);

    bytes want;
    put_record(want, 29000000, 300, "2:/songs");
    bytes got = testsupport::read_file(file);
    EXPECT_EQ(got, want);
    // 300 is the two bytes AC 02, the length 8 one byte.
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got[4], 0xAC);
    EXPECT_EQ(got[5], 0x02);
    EXPECT_EQ(got[6], 8);

    tsymtab* back = fdialog_pos_load_table(file.c_str(), FDIALOG_DIRPOS_LIMIT);
    auto m = entries(back);
    tsymtab_remove(back);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m["2:/songs/"], std::make_pair(29000000u, 300));
}

TEST_F(FdialogProps, BrokenPositionTableIsDeletedKeepingEarlierRecords) {
    bytes good;
    put_record(good, 100, 2, "/x");
    bytes long_len = good;
    // A varint carries seven bits a byte, lowest group first, so 80 80 02 is 2 << 14 = 32768. No
    // folder bytes follow, yet error 4 is expected, so the length has to be refused before the
    // folder is read.
    long_len.insert(long_len.end(), {1, 0, 0, 0, 5, 0x80, 0x80, 0x02});  // length 32768
    // Each case is the whole record for /x followed by a second one that breaks at a different
    // field. The number is both the error expected in the log and the suffix of the file name.
    struct {
        int error;
        bytes data;
    } cases[] = {
        {1, bytes(good.begin(), good.end())},
        {2, {}},
        {3, {}},
        {4, long_len},
        {5, {}},
    };
    cases[0].data.insert(cases[0].data.end(), {1, 2});       // a short time
    cases[1].data = good;
    cases[1].data.insert(cases[1].data.end(), {1, 0, 0, 0});  // no position
    cases[2].data = good;
    cases[2].data.insert(cases[2].data.end(), {1, 0, 0, 0, 3});  // no length
    cases[4].data = good;
    cases[4].data.insert(cases[4].data.end(), {1, 0, 0, 0, 3, 9, 'a', 'b'});  // short folder
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::string file = dir + "broken" + std::to_string(c.error);
        ASSERT_TRUE(testsupport::write_file(file, c.data));
        tsymtab* t = fdialog_pos_load_table(file.c_str(), FDIALOG_DIRPOS_LIMIT);
        auto m = entries(t);
        tsymtab_remove(t);
        EXPECT_EQ(m.size(), 1u);
        EXPECT_EQ(m["/x/"], std::make_pair(100u, 2));
        EXPECT_EQ(tfs_get_file_size(file.c_str()), 0) << "the broken file is deleted";
        // The line end belongs to the search text, so that the number has to match as a whole.
        // Earlier cases stay in the log but carry other numbers.
        EXPECT_NE(log_text().find("fdialog_pos_load_table() error " + std::to_string(c.error) + "\n"),
                  std::string::npos);
    }
}

TEST_F(FdialogProps, LargePositionTableDropsOldestEntriesFirst) {
    bytes data;
    int n = 0;
    std::map<std::string, uint32_t> times;
    while (data.size() < 200000) {
        std::string folder = "/music/folder_" + std::to_string(n);
        // Times out of order, so the trimming has to look for the oldest.
        uint32_t minutes = 1000 + uint32_t((n * 7919) % 20011);
        // The times are distinct and at least 1000 (n = 0, 1, 2, 3 give 1000, 8919, 16838, 4746),
        // so a time of 0 after loading can only mean a dropped entry.
        put_record(data, minutes, 3, folder);
        times[folder + "/"] = minutes;
        n++;
    }
    std::string file = dir + "big";
    ASSERT_TRUE(testsupport::write_file(file, data));
    size_t log_before = log_text().size();
    // About 200000 bytes exceed the limit of 131072, which sets off the trimming. The checks below
    // expect it to go down to half the limit, 65536, and not merely below the limit.
    tsymtab* t = fdialog_pos_load_table(file.c_str(), 131072);
    auto m = entries(t);
    tsymtab_remove(t);

    size_t kept_bytes = 0;
    uint32_t oldest_kept = UINT32_MAX, newest_dropped = 0;
    int dropped = 0;
    for (auto& [key, v] : m) {
        // Dropped entries are still in the table with their time set to 0, so their original time
        // has to come from the times map.
        if (v.first) {
            // The size the entry would take in the file: four bytes of time, one each for position
            // 3 and a length below 128, and the key without its final slash. "/music/folder_0/"
            // gives 4 + 1 + 1 + 16 - 1 = 21.
            kept_bytes += 4 + 1 + 1 + key.size() - 1;
            oldest_kept = std::min(oldest_kept, v.first);
        } else {
            newest_dropped = std::max(newest_dropped, times[key]);
            dropped++;
        }
    }
    EXPECT_LE(kept_bytes, 65536u);
    EXPECT_GT(kept_bytes, 60000u) << "no more is dropped than needed";
    EXPECT_LE(newest_dropped, oldest_kept);
    std::string log = log_text().substr(log_before);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), dropped);
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // new log text begins with the prefix.
    EXPECT_EQ(log.rfind(" - /music/folder_", 0), 0u);
    // A dropped entry is not written back.
    tsymtab* again = tsymtab_new(FDIALOG_POS_BUCKETS);
    // With time 0 on its single entry the table has nothing to write, so the file size must read 0
    // after saving.
    set_entry(again, "/a/", 0, 4);
    ASSERT_EQ(fdialog_pos_save_table(file.c_str(), again), 0);
    tsymtab_remove(again);
    EXPECT_EQ(tfs_get_file_size(file.c_str()), 0);
}

// A dialog record without a window: enough for the property and recent
// files.
struct bare_dialog {
    // Value-initialised, so pointers that a test never sets are null when the destructor goes
    // through them.
    fdialog_data d{};
    // The two list paths derive from props, so a second dialog made with the same path finds the
    // lists that the first one left.
    explicit bare_dialog(const std::string& props) {
        d.props_file = tmem_strdup(props.c_str());
        d.recent_files_file = tmem_strdup((props + "_recent_files").c_str());
        d.recent_dirs_file = tmem_strdup((props + "_recent_dirs").c_str());
        d.dir_pos = tsymtab_new(FDIALOG_POS_BUCKETS);
        tlist_init(&d.recent_files);
        tlist_init(&d.recent_dirs);
    }
    // The dialog owns its strings, so whatever a test puts into folders or chosen_name has to come
    // from tmem_strdup.
    ~bare_dialog() {
        for (char* p : {d.props_file, d.recent_files_file, d.recent_dirs_file, d.key_text, d.chosen_name}) tmem_free(p);
        for (char* f : d.folders) tmem_free(f);
        tsymtab_remove(d.dir_pos);
        tlist_free(&d.recent_files);
        tlist_free(&d.recent_dirs);
    }
    // fdialog_add_recent takes the name from chosen_name, so the old string is freed and replaced
    // before the call.
    void choose(const std::string& name) {
        tmem_free(d.chosen_name);
        d.chosen_name = tmem_strdup(name.c_str());
        fdialog_add_recent(&d);
    }
    std::vector<std::string> items(tlist* l) {
        std::vector<std::string> v;
        for (int i = 0; i < tlist_get_count(l); i++) v.push_back(tlist_get_item(i, l));
        return v;
    }
};

TEST_F(FdialogProps, PropertyFileHoldsDiskFolderAndPosition) {
    std::string props = dir + ".props";
    {
        bare_dialog b(props);
        b.d.folders[0] = tmem_strdup("tmp/music/");
        b.d.positions[0] = -1;
        fdialog_save_props(&b.d);
    }
    // The selected disk comes first, then a record of disk, folder and position; the strings end
    // in NUL and -1 is stored as four FF bytes. The explicit length is needed because the text
    // contains NULs.
    std::string want("/\0/\0tmp/music/\0\xff\xff\xff\xff", 4 + 11 + 4);
    EXPECT_EQ(slurp(props), want);

    // Read back, with an unknown disk's record skipped and an overlong
    // folder cut at 4095 bytes.
    std::string longer(5000, 'a');
    std::string file = std::string("/\0", 2) + std::string("7:/\0x/\0\1\0\0\0", 11) + "/" + std::string(1, '\0') +
                       longer + std::string("\0\5\0\0\0", 5);
    ASSERT_TRUE(testsupport::write_file(props, file.data(), file.size()));
    bare_dialog b(props);
    fdialog_load_props(&b.d);
    EXPECT_EQ(b.d.disk, 0);
    ASSERT_NE(b.d.folders[0], nullptr);
    EXPECT_EQ(std::string(b.d.folders[0]), longer.substr(0, 4095));
    // Reading 5 here shows that the loader also passes over the 905 bytes cut from the folder
    // (5000 - 4095). If it stopped at the cut, letters would be taken for the position.
    EXPECT_EQ(b.d.positions[0], 5);
}

TEST_F(FdialogProps, MissingFilesStartAtHomeWithoutPosition) {
    bare_dialog b(dir + ".none");
    fdialog_load_props(&b.d);
    EXPECT_EQ(b.d.disk, 0);
    std::string home = tfs_get_home_dir();
    ASSERT_NE(b.d.folders[0], nullptr);
    // Folders are kept relative to their disk, without the leading slash, so it is added before
    // comparing.
    EXPECT_EQ("/" + std::string(b.d.folders[0]), home);
    EXPECT_EQ(b.d.positions[0], -1);
    EXPECT_EQ(fdialog_load_recent(&b.d, &b.d.recent_files, b.d.recent_files_file), -1);
    EXPECT_EQ(tlist_get_count(&b.d.recent_files), 0);
}

// The virtual form the recent lists store.
std::string virt(const std::string& real) {
    // The returned string belongs to the caller and is freed once copied; a null result becomes an
    // empty string.
    char* v = tfs_make_filename(nullptr, real.c_str(), 0);
    std::string s = v ? v : "";
    tmem_free(v);
    return s;
}

TEST_F(FdialogProps, RecentListsKeepNewestFirstWithinTheirMaximum) {
    std::string props = dir + ".recent";
    const std::string a = virt(dir + "a.wav"), b_ = virt(dir + "b.wav"), c = virt(dir + "c.wav"), folder = virt(dir);
    tconfig_set_int_value("frecent_fmax", 2, nullptr);
    {
        bare_dialog b(props);
        b.choose(dir + "a.wav");
        b.choose(dir + "b.wav");
        b.choose(dir + "a.wav");  // again: one entry, on top
        EXPECT_EQ(b.items(&b.d.recent_files), (std::vector<std::string>{a, b_}));
        b.choose(dir + "c.wav");
        // With a maximum of 2, c pushes out b, which was the oldest after a had moved back to the
        // top.
        EXPECT_EQ(b.items(&b.d.recent_files), (std::vector<std::string>{c, a}));
        EXPECT_EQ(b.items(&b.d.recent_dirs), std::vector<std::string>{folder});
        // A file in a disk root adds no folder.
        b.choose(std::string(tfs_get_user_dir()) + "x.txt");
        EXPECT_EQ(b.items(&b.d.recent_files).front(), "2:/x.txt");
        b.choose("/x.txt");
        EXPECT_EQ(b.items(&b.d.recent_dirs), std::vector<std::string>{folder});
    }
    // The lists are on disk for the next run.
    bare_dialog again(props);
    EXPECT_EQ(fdialog_load_recent(&again.d, &again.d.recent_files, again.d.recent_files_file), 0);
    // Nothing above saved the lists explicitly, so choose() must have written them. The two files
    // from the disk roots have displaced c and a.
    EXPECT_EQ(again.items(&again.d.recent_files), (std::vector<std::string>{virt("/x.txt"), "2:/x.txt"}));
}

}  // namespace

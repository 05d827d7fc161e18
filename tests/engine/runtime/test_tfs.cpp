#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "support/testsupport.h"

namespace fs = std::filesystem;

namespace {

class Tfs : public ::testing::Test {
protected:
    void SetUp() override { tfs_global_init(); }
    void TearDown() override { tfs_global_deinit(); }
};

// Platform name of a virtual name, as a std::string.
std::string to_platform(const char* name) {
    char* p = tfs_make_filename(nullptr, name, 1);
    std::string s = p ? p : "<null>";
    tmem_free(p);
    return s;
}

std::string to_virtual(const std::string& name) {
    char* p = tfs_make_filename(nullptr, name.c_str(), 0);
    std::string s = p ? p : "<null>";
    tmem_free(p);
    return s;
}

std::string env_dir(const char* var) { return std::string(getenv(var)) + "/zintra/"; }

bool g_fail_alloc = false;
bool alloc_allowed(size_t) { return !g_fail_alloc; }

}  // namespace

// ------------------------------------------------------------ memory files

TEST_F(Tfs, MemoryFileGrowsReadsAndSeeks) {
    void* block = tmem_new(4, "test");
    memset(block, 'a', 4);
    int fd = tfs_open_in_memory(nullptr, block, 4);
    ASSERT_NE(fd, 0);
    EXPECT_EQ(tfs_get_fd_kind(fd), TFS_KIND_MEMORY);

    // 10 bytes into a 4-byte block: size 10, block 10 + 8192, tell 10.
    EXPECT_EQ(tfs_write("0123456789", 1, 10, fd), 10u);
    EXPECT_EQ(tfs_get_fd_file_size(fd), 10);
    EXPECT_EQ(tmem_get_size(tfs_get_data(fd)), 8202u);
    EXPECT_EQ(tfs_tell(fd), 10);

    // Three 4-byte elements with 10 bytes left: 2 whole ones, position +10.
    tfs_rewind(fd);
    char buf[12] = {};
    EXPECT_EQ(tfs_read(buf, 4, 3, fd), 2u);
    EXPECT_EQ(tfs_tell(fd), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(tfs_getc(fd), -1);

    // 100 past the end: nothing to read, at the end.
    EXPECT_EQ(tfs_seek(fd, 100, 2), 0);
    EXPECT_EQ(tfs_read(buf, 1, 4, fd), 0u);
    EXPECT_NE(tfs_eof(fd), 0);

    // Positions below 0 are refused and leave the position alone.
    tfs_seek(fd, 3, 0);
    EXPECT_EQ(tfs_seek(fd, -1, 0), -1);
    EXPECT_EQ(tfs_seek(fd, -4, 1), -1);
    EXPECT_EQ(tfs_seek(fd, -11, 2), -1);
    EXPECT_EQ(tfs_seek(fd, LLONG_MAX, 1), -1);
    EXPECT_EQ(tfs_tell(fd), 3);
    EXPECT_EQ(tfs_getc(fd), '3');

    block = tfs_get_data(fd);
    EXPECT_EQ(tfs_close(fd), 0);
    tmem_free(block);  // not owned by the descriptor
}

TEST_F(Tfs, MemoryFileGapAfterSeekReadsAsZeros) {
    // Stale bytes beyond the valid size must never leak into the file.
    void* block = tmem_new(64, "test");
    memset(block, 0xAA, 64);
    int fd = tfs_open_in_memory(nullptr, block, 2);
    ASSERT_NE(fd, 0);
    ASSERT_EQ(tfs_seek(fd, 20, 0), 0);
    EXPECT_EQ(tfs_putc('x', fd), 'x');
    ASSERT_EQ(tfs_seek(fd, 40, 0), 0);
    EXPECT_EQ(tfs_write("yz", 1, 2, fd), 2u);
    EXPECT_EQ(tfs_get_fd_file_size(fd), 42);
    auto* p = static_cast<uint8_t*>(tfs_get_data(fd));
    for (int i = 2; i < 42; i++) {
        if (i == 20 || i == 40 || i == 41) continue;
        ASSERT_EQ(p[i], 0) << "offset " << i;
    }
    EXPECT_EQ(p[20], 'x');
    tmem_free(tfs_get_data(fd));
    tfs_close(fd);
}

TEST_F(Tfs, MemoryFileFailedGrowthChangesNothing) {
    int fd = tfs_open_in_memory(nullptr, tmem_new(4, "test"), 4);
    ASSERT_NE(fd, 0);
    tmem_set_fail_hook(alloc_allowed);
    g_fail_alloc = true;
    EXPECT_EQ(tfs_write("0123456789", 1, 10, fd), 0u);
    EXPECT_EQ(tfs_seek(fd, 0, 2), 0);
    EXPECT_EQ(tfs_putc('x', fd), -1);
    g_fail_alloc = false;
    tmem_set_fail_hook(nullptr);
    tmem_clear_first_failed_size();
    EXPECT_EQ(tfs_get_fd_file_size(fd), 4);
    EXPECT_EQ(tmem_get_size(tfs_get_data(fd)), 4u);

    // A position far beyond what a block can hold: refused, not wrapped.
    ASSERT_EQ(tfs_seek(fd, int64_t(1) << 40, 0), 0);
    EXPECT_EQ(tfs_write("ab", 1, 2, fd), 0u);
    EXPECT_EQ(tfs_putc('x', fd), -1);
    EXPECT_EQ(tfs_get_fd_file_size(fd), 4);
    tmem_free(tfs_get_data(fd));
    tfs_close(fd);
}

// A writer into memory: the block holds exactly what was written after the
// kept head, or there is no block and the cause says why.
size_t g_refused_size = 0;
bool refuse_size(size_t size) { return size != g_refused_size; }

TEST_F(Tfs, WritingIntoMemoryGivesExactlyWhatWasWrittenOrWhyNot) {
    enum writer { WRITES, GIVES_UP, OWN_BLOCK_REFUSED, GOES_ON_AFTER_A_FAILED_WRITE, PAST_A_BLOCK };
    struct Case {
        const char* what;
        const char* head;  // kept bytes of a given block; null: a new block
        writer w;
        size_t refused;  // an allocation of this size fails (0: none)
        const char* want;  // null: no block
        int cause;
    } cases[] = {
        {"a new block", nullptr, WRITES, 0, "data", 0},
        {"after a kept head", "HEAD", WRITES, 0, "HEADdata", 0},
        {"the writer gives up", nullptr, GIVES_UP, 0, nullptr, -1},
        {"the writer's own block refused", nullptr, OWN_BLOCK_REFUSED, 1000, nullptr, ENOMEM},
        {"the file cannot grow", "HEAD", GOES_ON_AFTER_A_FAILED_WRITE, 4 + 100 + TFS_MEM_RESERVE, nullptr, ENOMEM},
        {"past what a block holds", nullptr, PAST_A_BLOCK, 0, nullptr, EFBIG},
        {"the cut refused", "HEAD", WRITES, 8, nullptr, ENOMEM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* block = nullptr;
        if (c.head) {
            block = tmem_new(64, "test");
            memset(block, 0xAA, 64);  // bytes past the head are no part of the file
            memcpy(block, c.head, strlen(c.head));
        }
        g_refused_size = c.refused;
        if (c.refused) tmem_set_fail_hook(refuse_size);
        auto write = [&](int fd) {
            switch (c.w) {
            case WRITES: return tfs_write("data", 1, 4, fd) == 4 ? 0 : 1;
            case GIVES_UP: return tfs_write("x", 1, 1, fd) == 1 ? 1 : 0;
            case OWN_BLOCK_REFUSED: {
                void* b = tmem_new(1000, "test");
                tmem_free(b);
                return b ? 0 : 1;
            }
            case GOES_ON_AFTER_A_FAILED_WRITE: tfs_write(std::string(100, 'd').data(), 1, 100, fd); return 0;
            case PAST_A_BLOCK: return tfs_seek(fd, int64_t(1) << 40, 0) == 0 && tfs_putc('x', fd) == 'x' ? 0 : 1;
            }
            return 1;
        };
        int cause = 99;
        void* out = tfs_write_in_memory_with(block, c.head ? uint32_t(strlen(c.head)) : 0u, write, &cause);
        tmem_set_fail_hook(nullptr);
        tmem_clear_first_failed_size();
        EXPECT_EQ(cause, c.cause);
        if (!c.want) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(static_cast<const char*>(out), tmem_get_size(out)), c.want);
        tmem_free(out);
    }
}

TEST_F(Tfs, BadDescriptorsAndOverclaimedBlocks) {
    char c;
    for (int fd : {0, -1, 257, 100}) {
        EXPECT_EQ(tfs_read(&c, 1, 1, fd), 0u);
        EXPECT_EQ(tfs_write(&c, 1, 1, fd), 0u);
        EXPECT_EQ(tfs_putc('a', fd), -1);
        EXPECT_EQ(tfs_getc(fd), -1);
        EXPECT_EQ(tfs_seek(fd, 0, 0), -1);
        EXPECT_EQ(tfs_close(fd), 0);
        EXPECT_EQ(tfs_write_varint(1, fd), 0);
    }
    void* block = tmem_new(8, "test");
    EXPECT_EQ(tfs_open_in_memory(nullptr, block, 9), 0);
    tmem_free(block);
}

TEST_F(Tfs, VarintsAndLittleEndianThroughAMemoryFile) {
    struct Case {
        uint32_t value;
        int bytes;
    };
    const Case cases[] = {{0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {0xFFFFFFFFu, 5}};
    int fd = tfs_open_in_memory(nullptr, nullptr, 0);
    ASSERT_NE(fd, 0);
    for (const Case& c : cases) EXPECT_EQ(tfs_write_varint(c.value, fd), c.bytes) << c.value;
    tfs_write("\x34\x12\x78\x56\x34\x12", 1, 6, fd);
    tfs_putc(0x81, fd);  // a varint cut short by the end of the file
    tfs_rewind(fd);
    for (const Case& c : cases) {
        int n = -1;
        EXPECT_EQ(tfs_read_varint(&n, fd), c.value);
        EXPECT_EQ(n, c.bytes);
    }
    EXPECT_EQ(tfs_read_le16(fd), 0x1234u);
    EXPECT_EQ(tfs_read_le32(fd), 0x12345678u);
    int n = -1;
    tfs_read_varint(&n, fd);
    EXPECT_EQ(n, 0);
    tmem_free(tfs_get_data(fd));
    tfs_close(fd);
}

// --------------------------------------------------------- descriptor table

TEST_F(Tfs, AtMost253FilesWithStandardStreamsOnTop) {
    std::string path = testsupport::make_temp_dir("fds") + "f.bin";
    ASSERT_TRUE(testsupport::write_file(path, "abc", 3));
    for (int fd = TFS_FD_STDIN; fd <= TFS_FD_STDERR; fd++) EXPECT_EQ(tfs_get_fd_kind(fd), TFS_KIND_PLATFORM);

    std::vector<int> fds;
    for (int i = 0; i < 253; i++) {
        int fd = tfs_open(nullptr, path.c_str(), "rb");
        ASSERT_EQ(fd, i + 1);
        fds.push_back(fd);
    }
    EXPECT_EQ(tfs_open(nullptr, path.c_str(), "rb"), 0);
    EXPECT_EQ(tfs_open_in_memory(nullptr, nullptr, 0), 0);
    EXPECT_EQ(tfs_close(fds[100]), 0);
    EXPECT_EQ(tfs_open(nullptr, path.c_str(), "rb"), fds[100]);
    for (int fd : fds) tfs_close(fd);
    EXPECT_EQ(tfs_get_fd_kind(TFS_FD_STDOUT), TFS_KIND_PLATFORM);  // never closed
}

TEST_F(Tfs, PlatformFileRoundTrip) {
    std::string dir = testsupport::make_temp_dir("io");
    std::string name = "1:/" + dir + "a.bin";
    int fd = tfs_open(nullptr, name.c_str(), "wb");
    ASSERT_NE(fd, 0);
    EXPECT_EQ(tfs_write("hello", 1, 5, fd), 5u);
    EXPECT_EQ(tfs_putc('!', fd), '!');
    EXPECT_EQ(tfs_flush(fd), 0);
    EXPECT_EQ(tfs_get_fd_file_size(fd), 6);
    EXPECT_EQ(tfs_get_data(fd), nullptr);
    tfs_close(fd);
    EXPECT_EQ(tfs_get_file_size(name.c_str()), 6);
    fd = tfs_open(nullptr, name.c_str(), "rb");
    ASSERT_NE(fd, 0);
    EXPECT_EQ(tfs_seek(fd, -2, 2), 0);
    EXPECT_EQ(tfs_getc(fd), 'o');
    EXPECT_EQ(tfs_getc(fd), '!');
    EXPECT_EQ(tfs_getc(fd), -1);
    EXPECT_NE(tfs_eof(fd), 0);
    tfs_close(fd);
    EXPECT_EQ(tfs_open(nullptr, ("1:/" + dir + "missing").c_str(), "rb"), 0);
}

// ------------------------------------------------------------------- names

TEST_F(Tfs, NameMappingBothWaysUsesFoldersFromTheEnvironment) {
    const std::string user = env_dir("XDG_CONFIG_HOME"), temp = env_dir("XDG_RUNTIME_DIR"),
                      state = env_dir("XDG_STATE_HOME");
    EXPECT_EQ(tfs_get_user_dir(), user);
    EXPECT_EQ(tfs_get_temp_dir(), temp);
    EXPECT_EQ(tfs_get_state_dir(), state);
    EXPECT_EQ(tfs_get_home_dir(), std::string(getenv("HOME")) + "/");

    struct Case {
        std::string name, platform;
    };
    const Case to_plat[] = {
        {"2:/a.txt", user + "a.txt"}, {"3:/x/y.wav", temp + "x/y.wav"}, {"1:/a.txt", "a.txt"},
        {"1:/", ""},                  {"4:/s/a.txt", state + "s/a.txt"}, {"5:/a.txt", "5:/a.txt"},
        {"2:", "2:"},
        {"/abs/p", "/abs/p"},         {"2:a", "2:a"},
    };
    for (const Case& c : to_plat) EXPECT_EQ(to_platform(c.name.c_str()), c.platform) << c.name;

    const Case to_virt[] = {
        {"2:/cfg.ini", user + "cfg.ini"}, {"3:/rec/data", temp + "rec/data"}, {"1:/rel/a", "rel/a"},
        {"4:/.zintra_prev_session.zintra", state + ".zintra_prev_session.zintra"},
        {"1://etc/hosts", "/etc/hosts"},
    };
    for (const Case& c : to_virt) {
        EXPECT_EQ(to_virtual(c.platform), c.name) << c.platform;
        EXPECT_EQ(to_platform(to_virtual(c.platform).c_str()), c.platform);
    }

    // The temporary and state disks are private to the user.
    for (const std::string& dir : {temp, state}) {
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
}

TEST_F(Tfs, DiskNamesAreResolvedAndStayInsideTheirDisk) {
    const std::string user = tfs_get_user_dir(), temp = tfs_get_temp_dir();
    struct Case {
        const char* name;
        std::string platform;  // "<null>": refused
    };
    const Case cases[] = {
        {"2:/a/./b.wav", user + "a/b.wav"},
        {"2:/a/../b.wav", user + "b.wav"},
        {"2:/a//b", user + "a/b"},
        {"2:/a/b/..", user + "a/"},
        {"2:/a/..", user},
        {"2:/./", user},
        {"2:/...", user + "..."},
        {"2:/a/..b", user + "a/..b"},
        {"2:/sub/", user + "sub/"},
        {"3:/x/../../x", "<null>"},
        {"2:/..", "<null>"},
        {"2:/../../x", "<null>"},
        {"2:/a/../../zintra/x", "<null>"},
        {"3:/./../x", "<null>"},
        // Plain platform names and the current-folder disk are not disks
        // with a folder of their own: they pass through unchanged.
        {"1:/../x", "../x"},
        {"/a/../b", "/a/../b"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_platform(c.name), c.platform) << c.name;

    // A refused name opens nothing and creates nothing above the disk.
    EXPECT_EQ(tfs_open(nullptr, "2:/../escaped", "wb"), 0);
    EXPECT_FALSE(fs::exists(user + "../escaped"));
    EXPECT_EQ(tfs_mkdir("3:/../escaped_dir", 0), -1);
    EXPECT_FALSE(fs::exists(temp + "../escaped_dir"));
}

TEST_F(Tfs, NameHelpers) {
    struct Case {
        const char *name, *path, *file, *ext;
    };
    const Case cases[] = {
        {"2:/dir/a.b.wav", "2:/dir/", "a.b.wav", "wav"},
        {"noext", "noext", "noext", "noext"},
        {"d\\x.ogg", "d\\x.ogg", "x.ogg", "ogg"},
        {"dir/", "dir/", "", "dir/"},
    };
    for (const Case& c : cases) {
        char* p = tfs_get_filename_path(c.name);
        EXPECT_STREQ(p, c.path);
        tmem_free(p);
        EXPECT_STREQ(tfs_get_filename_without_dir(c.name), c.file);
        EXPECT_STREQ(tfs_get_filename_extension(c.name), c.ext) << c.name;
    }
    EXPECT_EQ(tfs_get_disk_count(), 1);
    EXPECT_STREQ(tfs_get_disk_name(0), "/");
    EXPECT_STREQ(tfs_get_disk_name(1), "");
    EXPECT_EQ(tfs_get_disk_num("/home/x"), 0);
    EXPECT_EQ(tfs_get_disk_num("c:/x"), -1);
}

// --------------------------------------------------------- listing, masks

TEST_F(Tfs, ExtensionMasks) {
    struct Case {
        const char *name, *mask;
        int match;
    };
    const Case cases[] = {
        {"x.WAV", "wav", 1},   {"x.wav2", "wav", 0},        {"x.av", "wav", 0},
        {"wav", "wav", 0},     {"a.b.Ogg", "wav/ogg/flac", 1}, {"a.flac", "wav/ogg/flac", 1},
        {"a.fla", "wav/ogg/flac", 0}, {"a.xm", nullptr, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(tfs_ext_matches(c.name, c.mask), c.match) << c.name;
}

TEST_F(Tfs, ListingFiltersFilesButKeepsFolders) {
    std::string dir = testsupport::make_temp_dir("list");
    for (const char* f : {"x.WAV", "x.wav2", "x.av", "noext"}) testsupport::write_file(dir + f, "12345", 5);
    fs::create_directory(dir + "sub.d");
    tfs_find_record r;
    memset(&r, 0, sizeof r);
    std::string folder = "1:/" + dir;
    folder.pop_back();  // without the trailing '/'
    r.folder = folder.c_str();
    r.mask = "wav";
    r.flags = TFS_FIND_SIZE;
    std::set<std::string> found;
    for (int ok = tfs_find_first(&r); ok; ok = tfs_find_next(&r)) {
        found.insert(std::string(r.name) + (r.is_dir ? "/" : ""));
        if (!r.is_dir) {
            EXPECT_EQ(r.size, 5);
        }
    }
    tfs_find_close(&r);
    EXPECT_EQ(found, (std::set<std::string>{"x.WAV", "sub.d/"}));

    memset(&r, 0, sizeof r);
    r.folder = "1:/no/such/folder";
    EXPECT_EQ(tfs_find_first(&r), 0);
    tfs_find_close(&r);
}

// ---------------------------------------------------------------- removal

TEST_F(Tfs, RemovalOfRootsAndDiskFoldersIsRefused) {
    // Work inside a scratch current folder so "1:/." would hit only it.
    std::string cwd = testsupport::make_temp_dir("cwd");
    std::string old = fs::current_path().string();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    testsupport::write_file(cwd + "keep", "k", 1);
    testsupport::write_file(std::string(tfs_get_user_dir()) + "keep", "k", 1);
    testsupport::write_file(std::string(tfs_get_temp_dir()) + "keep", "k", 1);
    std::string home = std::string("1:/") + getenv("HOME");
    std::string home_slash = home + "/";
    std::string parent_of_user = std::string("1:/") + tfs_get_user_dir() + "..";

    const char* names[] = {"", ".", "/", "./", "1:", "1:/", "2:/", "3:/", "2:/.", "3:/./",
                           "1:/.", "1:/./", "1:/..", "2:/..", "2:/sub/../", "1://",
                           home.c_str(), home_slash.c_str(), parent_of_user.c_str()};
    for (const char* n : names) EXPECT_EQ(tfs_remove(n), -1) << '"' << n << '"';
    EXPECT_TRUE(fs::exists(cwd + "keep"));
    EXPECT_TRUE(fs::exists(std::string(tfs_get_user_dir()) + "keep"));
    EXPECT_TRUE(fs::exists(std::string(tfs_get_temp_dir()) + "keep"));
    EXPECT_EQ(tfs_remove("1:/missing"), 1);
    ASSERT_EQ(chdir(old.c_str()), 0);
}

TEST_F(Tfs, RecursiveRemovalNeverFollowsLinksOutOfTheTree) {
    std::string outside = testsupport::make_temp_dir("outside");
    testsupport::write_file(outside + "precious", "p", 1);
    std::string tree = testsupport::make_temp_dir("tree");
    fs::create_directories(tree + "a/b");
    testsupport::write_file(tree + "a/b/f", "f", 1);
    fs::create_directory_symlink(outside, tree + "a/dirlink");
    fs::create_symlink(outside + "precious", tree + "filelink");

    // A link named with a trailing '/' is removed as the link it is.
    std::string link_dir = testsupport::make_temp_dir("links");
    fs::create_directory_symlink(outside, link_dir + "l");
    EXPECT_EQ(tfs_remove(("1:/" + link_dir + "l/").c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link_dir + "l")));

    EXPECT_EQ(tfs_remove(("1:/" + tree).c_str()), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside + "precious"));

    std::string file = testsupport::make_temp_dir("file") + "x";
    testsupport::write_file(file, "x", 1);
    EXPECT_EQ(tfs_remove(("1:/" + file).c_str()), 0);
    EXPECT_EQ(tfs_remove(("1:/" + file).c_str()), 1);
    EXPECT_EQ(tfs_remove_file(("1:/" + file).c_str()), 1);
}

// ------------------------------------------------------ operations by name

TEST_F(Tfs, CopyRenameMkdirAndSupportFiles) {
    std::string dir = "1:/" + testsupport::make_temp_dir("ops");
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
    testsupport::write_file(dir.substr(3) + "big.wav", big);
    EXPECT_EQ(tfs_get_file_size((dir + "big.wav").c_str()), 200000);
    EXPECT_EQ(tfs_get_file_size((dir + "none").c_str()), 0);

    EXPECT_EQ(tfs_mkdir((dir + "out").c_str(), 0), 0);
    EXPECT_EQ(tfs_mkdir((dir + "out").c_str(), 0), -1);
    EXPECT_EQ(tfs_copy_file((dir + "out/c.wav").c_str(), (dir + "big.wav").c_str()), 0);
    EXPECT_EQ(testsupport::read_file(dir.substr(3) + "out/c.wav"), big);
    EXPECT_EQ(tfs_copy_file((dir + "out/d").c_str(), (dir + "none").c_str()), -1);
    // A source that fails to read (a folder) is an error, not an empty copy.
    EXPECT_EQ(tfs_copy_file((dir + "out/e").c_str(), (dir + "out").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.substr(3) + "out/e"));
    EXPECT_EQ(tfs_rename((dir + "out/c.wav").c_str(), (dir + "moved.wav").c_str()), 0);
    EXPECT_EQ(tfs_get_file_size((dir + "moved.wav").c_str()), 200000);
    EXPECT_EQ(tfs_rename((dir + "none").c_str(), (dir + "x").c_str()), -1);

    // Move the files holding "big" with mask wav into out/.
    testsupport::write_file(dir.substr(3) + "big.txt", "t", 1);
    EXPECT_EQ(tfs_copy_files((dir + "out").c_str(), dir.c_str(), "wav", "big", 1), 1);
    EXPECT_EQ(testsupport::read_file(dir.substr(3) + "out/big.wav"), big);
    EXPECT_FALSE(fs::exists(dir.substr(3) + "big.wav"));
    EXPECT_TRUE(fs::exists(dir.substr(3) + "moved.wav"));

    // Support files: the given prefix and the engine's own, files only.
    std::string user = tfs_get_user_dir();
    for (const char* f : {".zintra_keys", ".tolvan_theme", "zintra_config.ini", ".other"})
        testsupport::write_file(user + f, "s", 1);
    fs::create_directory(user + ".zintra_folder");
    EXPECT_EQ(tfs_remove_support_files(".zintra_"), 2);
    EXPECT_FALSE(fs::exists(user + ".zintra_keys"));
    EXPECT_FALSE(fs::exists(user + ".tolvan_theme"));
    EXPECT_TRUE(fs::exists(user + "zintra_config.ini"));
    EXPECT_TRUE(fs::exists(user + ".other"));
    EXPECT_TRUE(fs::exists(user + ".zintra_folder"));
}

// Whole-file saves: the old file stays as it was until a complete new one
// replaces it, and nothing is left behind by a failed save.
TEST_F(Tfs, WholeFileSaveReplacesOnlyAWholeFile) {
    const std::string plat = testsupport::make_temp_dir("save");
    const std::string name = "1:/" + plat + "f.bin";
    auto text = [](std::string t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    auto names = [&] {
        std::set<std::string> v;
        for (const auto& e : fs::directory_iterator(plat)) v.insert(e.path().filename().string());
        return v;
    };
    auto save = [&](const std::string& data, int result) {
        return tfs_save_file_with(name.c_str(), [&](int fd) {
            return tfs_write(data.data(), 1, data.size(), fd) == data.size() ? result : 1;
        });
    };
    testsupport::write_file(plat + "f.bin", "old", 3);
    chmod((plat + "f.bin").c_str(), 0640);

    EXPECT_EQ(save("first", 0), TFS_SAVE_OK);
    EXPECT_EQ(testsupport::read_file(plat + "f.bin"), text("first"));
    struct stat st {};
    ASSERT_EQ(stat((plat + "f.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's permissions carry over";

    EXPECT_EQ(save("half", 7), TFS_SAVE_FAILED) << "a writer's failure";
    // A disk that fills up part way: the data sits in the stream's buffer
    // until the flush, which must be seen to fail.
    const std::string big(20000, 'x');
    EXPECT_EQ(testsupport::with_file_size_limit(1000, [&] { return save(big, 0); }), TFS_SAVE_FAILED);
    EXPECT_EQ(testsupport::with_file_size_limit(1000, [&] { return save("small", 0); }), TFS_SAVE_OK)
        << "the limit itself leaves room for a small file";
    EXPECT_EQ(testsupport::read_file(plat + "f.bin"), text("small"));
    EXPECT_EQ(names(), std::set<std::string>{"f.bin"}) << "no temporary file is left";

    // A link keeps pointing at the file, which takes the new data.
    fs::create_symlink(plat + "f.bin", plat + "link");
    EXPECT_EQ(tfs_save_file_with(("1:/" + plat + "link").c_str(), [](int fd) { return tfs_putc('L', fd) == 'L' ? 0 : 1; }),
              TFS_SAVE_OK);
    EXPECT_TRUE(fs::is_symlink(plat + "link"));
    EXPECT_EQ(testsupport::read_file(plat + "f.bin"), text("L"));
    // A link to no file yet: the file is made where it points (a relative
    // link, through a second link); into a folder that is not there, the
    // save is refused and the link stays.
    fs::create_symlink("made.bin", plat + "to_new");
    fs::create_symlink("to_new", plat + "to_link");
    fs::create_symlink(plat + "no/such/dir", plat + "dangling");
    EXPECT_EQ(tfs_save_block(("1:/" + plat + "to_link").c_str(), "M", 1), TFS_SAVE_OK);
    EXPECT_EQ(testsupport::read_file(plat + "made.bin"), text("M"));
    EXPECT_TRUE(fs::is_symlink(plat + "to_link"));
    EXPECT_EQ(tfs_save_block(("1:/" + plat + "dangling").c_str(), "D", 1), TFS_SAVE_CANNOT_OPEN);
    EXPECT_TRUE(fs::is_symlink(plat + "dangling"));
    for (const char* n : {"made.bin", "to_new", "to_link", "dangling"}) fs::remove(plat + n);

    // A file that is one block of bytes.
    EXPECT_EQ(tfs_save_block(name.c_str(), "block", 5), TFS_SAVE_OK);
    EXPECT_EQ(testsupport::read_file(plat + "f.bin"), text("block"));
    EXPECT_EQ(testsupport::with_file_size_limit(1000, [&] { return tfs_save_block(name.c_str(), big.data(), big.size()); }),
              TFS_SAVE_FAILED);
    EXPECT_EQ(testsupport::read_file(plat + "f.bin"), text("block"));

    // Targets that take no whole-file save.
    const int not_called = 99;
    for (const std::string& n : {std::string("/dev/full"), plat, "1:/" + plat + "no/such/folder/x"})
        EXPECT_EQ(tfs_save_file_with(n.c_str(), [&](int) { return not_called; }), TFS_SAVE_CANNOT_OPEN) << n;
    EXPECT_EQ(names(), (std::set<std::string>{"f.bin", "link"}));
}

// A failed save keeps its cause for the message: the error of the step
// that failed (the folder, the target, a write in the writer, the flush at
// the end), none when the writer gave up on its own, and none once a save
// succeeds.
TEST_F(Tfs, FailedSaveKeepsItsCause) {
    const std::string plat = testsupport::make_temp_dir("cause");
    testsupport::write_file(plat + "file", "x", 1);
    fs::create_directory(plat + "folder");
    const std::string big(20000, 'x');
    // Writes past 1000 bytes fail, in this process.
    auto limited = [](auto&& fn) {
        testsupport::file_size_limit full(1000);
        return full.ok() ? fn() : -9;
    };
    auto write = [](const std::string& data) {
        return [data](int fd) { return tfs_write(data.data(), 1, data.size(), fd) == data.size() ? 0 : 1; };
    };
    const struct {
        const char* what;
        std::function<int()> save;
        int result, cause;
        const char* text;
    } cases[] = {
        {"missing folder", [&] { return tfs_save_file_with((plat + "none/x").c_str(), write("a")); },
         TFS_SAVE_CANNOT_OPEN, ENOENT, "No such file or directory"},
        {"under a file", [&] { return tfs_save_file_with((plat + "file/x").c_str(), write("a")); },
         TFS_SAVE_CANNOT_OPEN, ENOTDIR, "Not a directory"},
        {"a folder", [&] { return tfs_save_file_with((plat + "folder").c_str(), write("a")); }, TFS_SAVE_CANNOT_OPEN,
         EISDIR, "Is a directory"},
        {"a device", [&] { return tfs_save_file_with("/dev/full", write("a")); }, TFS_SAVE_CANNOT_OPEN,
         TFS_SAVE_NOT_A_FILE, "not a regular file"},
        {"a write in the writer",
         [&] {
             return limited([&] {
                 return tfs_save_file_with((plat + "w").c_str(), [&](int fd) {
                     for (int i = 0; i < 40; i++)
                         if (tfs_write(big.data(), 1, big.size(), fd) != big.size()) return 1;
                     return 0;
                 });
             });
         },
         TFS_SAVE_FAILED, EFBIG, "File too large"},
        {"the flush",
         [&] { return limited([&] { return tfs_save_file_with((plat + "f").c_str(), write(big)); }); },
         TFS_SAVE_FAILED, EFBIG, "File too large"},
        {"a part", [&] {
             return limited([&] {
                 tfs_part p;
                 if (tfs_part_open((plat + "p").c_str(), &p) != TFS_SAVE_OK) return -9;
                 tfs_write(big.data(), 1, big.size(), p.fd);
                 return tfs_part_commit(&p);
             });
         }, TFS_SAVE_FAILED, EFBIG, "File too large"},
        {"the writer gives up", [&] { return tfs_save_file_with((plat + "g").c_str(), [](int) { return 1; }); },
         TFS_SAVE_FAILED, 0, "the file could not be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(tfs_save_block((plat + "ok").c_str(), "ok", 2), TFS_SAVE_OK);
        EXPECT_EQ(tfs_save_errno(), 0);
        EXPECT_EQ(c.save(), c.result);
        EXPECT_EQ(tfs_save_errno(), c.cause);
        EXPECT_STREQ(tfs_save_error_text(), c.text);
    }
    EXPECT_EQ(tfs_save_failure_text((plat + "none/tune.zintra").c_str()), "tune.zintra: the file could not be written");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(plat)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"file", "folder", "ok"})) << "no temporary file is left";
}

// A new file gets the mode open(2) gives under the user's umask, whichever
// way it is saved (a whole block, a part filled over time, a copy of a
// private file); a file that is replaced keeps its own mode whatever the
// umask.
TEST_F(Tfs, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    const std::string plat = testsupport::make_temp_dir("umask");
    testsupport::write_file(plat + "private.txt", "log", 3);
    ASSERT_EQ(chmod((plat + "private.txt").c_str(), 0600), 0);
    auto mode_of = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000u;
    };
    struct Case {
        mode_t umask;
        mode_t new_file;  // what a new file gets
    } cases[] = {{022, 0644}, {077, 0600}, {027, 0640}, {0, 0666}};
    struct umask_kept {
        mode_t saved = umask(022);
        ~umask_kept() { umask(saved); }
    } kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask);
        for (const char* n : {"block.bin", "part.bin", "copy.txt", "kept.bin"}) fs::remove(plat + n);
        umask(c.umask);
        EXPECT_EQ(tfs_save_block(("1:/" + plat + "block.bin").c_str(), "b", 1), TFS_SAVE_OK);
        tfs_part p;
        ASSERT_EQ(tfs_part_open(("1:/" + plat + "part.bin").c_str(), &p), TFS_SAVE_OK);
        ASSERT_EQ(tfs_putc('p', p.fd), 'p');
        EXPECT_EQ(tfs_part_commit(&p), TFS_SAVE_OK);
        EXPECT_EQ(tfs_copy_file(("1:/" + plat + "copy.txt").c_str(), ("1:/" + plat + "private.txt").c_str()), 0);
        for (const char* n : {"block.bin", "part.bin", "copy.txt"}) EXPECT_EQ(mode_of(plat + n), c.new_file) << n;

        // Replaced: 0640 stays 0640, also where the umask would give less
        // or more; the private file stays private.
        testsupport::write_file(plat + "kept.bin", "old", 3);
        ASSERT_EQ(chmod((plat + "kept.bin").c_str(), 0640), 0);
        EXPECT_EQ(tfs_save_block(("1:/" + plat + "kept.bin").c_str(), "new", 3), TFS_SAVE_OK);
        EXPECT_EQ(mode_of(plat + "kept.bin"), 0640u);
        EXPECT_EQ(tfs_save_block(("1:/" + plat + "private.txt").c_str(), "log", 3), TFS_SAVE_OK);
        EXPECT_EQ(mode_of(plat + "private.txt"), 0600u);
    }
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(plat)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"block.bin", "part.bin", "copy.txt", "kept.bin", "private.txt"}))
        << "no temporary file is left";
}

// A save in a child process, held part way: it writes half its file, says
// so through a pipe and waits for a byte on another before it writes the
// rest.  Its exit status is the save's result.
struct held_save {
    pid_t pid = -1;
    int said = -1, go = -1;
    static constexpr size_t PIECE = 1 << 20, PIECES = 8;

    explicit held_save(const std::string& name) {
        int to_parent[2], to_child[2];
        if (pipe(to_parent) != 0 || pipe(to_child) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(to_parent[0]);
            close(to_child[1]);
            const std::string piece(PIECE, 's');
            const int r = tfs_save_file_with(name.c_str(), [&](int fd) {
                for (size_t i = 0; i < PIECES; i++) {
                    if (tfs_write(piece.data(), 1, piece.size(), fd) != piece.size()) return 1;
                    char c = 0;
                    if (i == PIECES / 2 && (write(to_parent[1], "w", 1) != 1 || read(to_child[0], &c, 1) != 1))
                        return 1;
                }
                return 0;
            });
            _exit(r == TFS_SAVE_OK ? 0 : 1);
        }
        close(to_parent[1]);
        close(to_child[0]);
        said = to_parent[0];
        go = to_child[1];
    }
    ~held_save() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (said >= 0) close(said);
        if (go >= 0) close(go);
    }
    // Half the file is written (more than the stream holds back): true, or
    // false when the child ended first.
    bool half_written() {
        char c = 0;
        return pid > 0 && read(said, &c, 1) == 1;
    }
    // The exit status once it ended (-1: killed).
    int wait() {
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    int finish() { return write(go, "g", 1) == 1 ? wait() : -1; }
    int kill_now() {
        kill(pid, SIGKILL);
        return wait();
    }
};

// Saves ended by SIGKILL while they write leave the old file as it was and
// no file beside it: the new file has no name until it is whole.  On a
// file system without unnamed files a killed save leaves its hidden file,
// and the next save in the folder removes it, but never the file of a save
// that still runs.
TEST_F(Tfs, KilledSaveLeavesNoFileBehind) {
    auto text = [](std::string t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "hidden names");
        tfs_set_unnamed_files(unnamed);
        const std::string plat = testsupport::make_temp_dir("killed");
        auto names = [&] {
            std::set<std::string> v;
            for (const auto& e : fs::directory_iterator(plat)) v.insert(e.path().filename().string());
            return v;
        };
        auto hidden = [&] {
            std::set<std::string> v;
            for (const std::string& n : names())
                if (n.rfind(".zintra_save_", 0) == 0) v.insert(n);
            return v;
        };
        testsupport::write_file(plat + "song.zintra", "old", 3);
        for (int round = 0; round < 3; round++) {
            held_save killed("1:/" + plat + "song.zintra");
            ASSERT_TRUE(killed.half_written());
            EXPECT_EQ(killed.kill_now(), -1);
        }
        EXPECT_EQ(testsupport::read_file(plat + "song.zintra"), text("old"));
        // Each save removed what the one before it left: the last one's file.
        EXPECT_EQ(hidden().size(), unnamed ? 0u : 1u) << "what the killed saves left";

        // The next save in the folder removes them; held part way, it is a
        // program writing there while this one saves: its file stays.
        held_save running("1:/" + plat + "other.zintra");
        ASSERT_TRUE(running.half_written());
        const std::set<std::string> its_file = hidden();
        EXPECT_EQ(its_file.size(), unnamed ? 0u : 1u) << "the leftovers went";
        EXPECT_EQ(tfs_save_block(("1:/" + plat + "song.zintra").c_str(), "new", 3), TFS_SAVE_OK);
        EXPECT_EQ(testsupport::read_file(plat + "song.zintra"), text("new"));
        EXPECT_EQ(hidden(), its_file) << "the running save's file stays";
        EXPECT_EQ(running.finish(), 0);
        EXPECT_EQ(fs::file_size(plat + "other.zintra"), held_save::PIECE * held_save::PIECES);
        EXPECT_EQ(names(), (std::set<std::string>{"other.zintra", "song.zintra"}));

        // A file of the user's that bears such a name is no leftover when it
        // is the file being saved: a failed save onto it keeps it.
        const std::string own = plat + ".zintra_save_abc123";
        testsupport::write_file(own, "mine", 4);
        EXPECT_EQ(tfs_save_file_with(("1:/" + own).c_str(), [](int) { return 1; }), TFS_SAVE_FAILED);
        EXPECT_EQ(testsupport::read_file(own), text("mine"));
    }
    tfs_set_unnamed_files(1);
}

// A part's file fills in large blocks: small writes wait in the stream's
// buffer until it is full, and the commit writes the rest.
TEST_F(Tfs, PartWritesInLargeBlocks) {
    const std::string plat = testsupport::make_temp_dir("part");
    tfs_part p;
    ASSERT_EQ(tfs_part_open(("1:/" + plat + "out.bin").c_str(), &p), TFS_SAVE_OK);
    const std::string piece(4000, 'p');
    size_t written = 0;
    while (written + piece.size() <= TFS_PART_BUFFER) {
        ASSERT_EQ(tfs_write(piece.data(), 1, piece.size(), p.fd), piece.size());
        written += piece.size();
    }
    auto written_size = [&] {
        struct stat st {};
        return fstat(p.file.fd, &st) == 0 ? uint64_t(st.st_size) : UINT64_MAX;
    };
    EXPECT_EQ(written_size(), 0u) << "nothing written before the buffer is full";
    ASSERT_EQ(tfs_write(piece.data(), 1, piece.size(), p.fd), piece.size());
    written += piece.size();
    EXPECT_EQ(written_size(), TFS_PART_BUFFER) << "one whole block";
    ASSERT_EQ(tfs_part_commit(&p), TFS_SAVE_OK);
    EXPECT_EQ(fs::file_size(plat + "out.bin"), written);
}

TEST_F(Tfs, RenameMovesAcrossFileSystems) {
    std::string here = testsupport::make_temp_dir("xdev");
    struct stat a, b;
    if (stat("/dev/shm", &b) != 0 || stat(here.c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    std::string there = "/dev/shm/zintra-test-" + std::to_string(getpid());
    testsupport::write_file(here + "f", "moved", 5);
    EXPECT_EQ(tfs_rename(("1:/" + here + "f").c_str(), ("1:/" + there).c_str()), 0);
    EXPECT_FALSE(fs::exists(here + "f"));
    auto got = testsupport::read_file(there);
    EXPECT_EQ(std::string(got.begin(), got.end()), "moved");
    unlink(there.c_str());
}

TEST_F(Tfs, CopyOrMoveOntoItselfIsRefusedAndChangesNothing) {
    const std::string dir = testsupport::make_temp_dir("self");
    const std::string v = "1:/" + dir;
    const std::vector<uint8_t> data = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};
    testsupport::write_file(dir + "a.wav", data);
    ASSERT_EQ(link((dir + "a.wav").c_str(), (dir + "hard.wav").c_str()), 0);
    ASSERT_EQ(symlink("a.wav", (dir + "soft.wav").c_str()), 0);
    fs::create_directory(dir + "sub");
    ASSERT_EQ(symlink(dir.c_str(), (dir + "sub/up").c_str()), 0);

    auto untouched = [&](const std::string& what) {
        EXPECT_EQ(testsupport::read_file(dir + "a.wav"), data) << what;
        struct stat st;
        ASSERT_EQ(lstat((dir + "a.wav").c_str(), &st), 0) << what;
        EXPECT_EQ(st.st_nlink, 2u) << what;
        EXPECT_TRUE(fs::is_symlink(dir + "soft.wav")) << what;
    };
    // The same file by its own name, another path, a hard link and a
    // symbolic link, in both directions.
    const char* aliases[] = {"a.wav", "sub/../a.wav", "hard.wav", "soft.wav", "sub/up/a.wav"};
    for (const char* alias : aliases) {
        EXPECT_EQ(tfs_copy_file((v + alias).c_str(), (v + "a.wav").c_str()), -1) << alias;
        untouched(std::string("copy onto ") + alias);
        EXPECT_EQ(tfs_copy_file((v + "a.wav").c_str(), (v + alias).c_str()), -1) << alias;
        untouched(std::string("copy from ") + alias);
    }

    // A move across file systems copies, then removes the original: onto
    // an alias of itself it must do neither.
    tfs_set_rename_by_copy(1);
    for (const char* alias : {"hard.wav", "soft.wav", "sub/up/a.wav"}) {
        EXPECT_EQ(tfs_rename((v + "a.wav").c_str(), (v + alias).c_str()), -1) << alias;
        untouched(std::string("move onto ") + alias);
    }
    // A destination the copy cannot open (a link on the temporary disk) is
    // left as it was, and so is the source.
    const std::string temp_link = std::string(tfs_get_temp_dir()) + "link.wav";
    ASSERT_EQ(symlink((dir + "elsewhere").c_str(), temp_link.c_str()), 0);
    EXPECT_EQ(tfs_rename((v + "a.wav").c_str(), "3:/link.wav"), -1);
    EXPECT_TRUE(fs::is_symlink(temp_link));
    EXPECT_FALSE(fs::exists(dir + "elsewhere"));
    untouched("move onto a refused destination");
    unlink(temp_link.c_str());
    // The copy path still moves a file to a new name (a new file, so the
    // hook did take it).
    testsupport::write_file(dir + "b.wav", data);
    struct stat before, after;
    ASSERT_EQ(stat((dir + "b.wav").c_str(), &before), 0);
    EXPECT_EQ(tfs_rename((v + "b.wav").c_str(), (v + "c.wav").c_str()), 0);
    tfs_set_rename_by_copy(0);
    EXPECT_FALSE(fs::exists(dir + "b.wav"));
    ASSERT_EQ(stat((dir + "c.wav").c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(testsupport::read_file(dir + "c.wav"), data);
    ASSERT_EQ(unlink((dir + "c.wav").c_str()), 0);

    // Moving a folder's files into the same folder by another name.
    EXPECT_EQ(tfs_copy_files((v + "sub/up").c_str(), v.c_str(), "wav", nullptr, 1), 3);
    untouched("folder move onto itself");
}

// A move to a name that is free, never over a file there: directly and
// by the copy of a move across file systems.
TEST_F(Tfs, MoveToAFreeNameNeverReplaces) {
    const std::string dir = testsupport::make_temp_dir("movenew"), v = "1:/" + dir;
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    for (int by_copy : {0, 1, 2}) {
        SCOPED_TRACE(by_copy);
        // 2: the copy made under a hidden name, as on a file system
        // without unnamed files.
        tfs_set_rename_by_copy(by_copy);
        tfs_set_unnamed_files(by_copy != 2);
        testsupport::write_file(dir + "a", data);
        testsupport::write_file(dir + "taken", "newer", 5);
        EXPECT_EQ(tfs_move_new((v + "a").c_str(), (v + "taken").c_str()), 1);
        EXPECT_EQ(testsupport::read_file(dir + "taken"), std::vector<uint8_t>({'n', 'e', 'w', 'e', 'r'}));
        EXPECT_EQ(testsupport::read_file(dir + "a"), data) << "the original stays";
        EXPECT_EQ(tfs_move_new((v + "a").c_str(), (v + "b").c_str()), 0);
        EXPECT_FALSE(fs::exists(dir + "a"));
        EXPECT_EQ(testsupport::read_file(dir + "b"), data);
        EXPECT_EQ(tfs_move_new((v + "missing").c_str(), (v + "c").c_str()), -1);
        EXPECT_EQ(tfs_move_new((v + "b").c_str(), (v + "no/such/folder/c").c_str()), -1);
        EXPECT_TRUE(fs::exists(dir + "b")) << "a failed move keeps the original";
        size_t left = 0;
        for (const auto& f : fs::directory_iterator(dir)) left += f.path().filename() != "taken" && f.path().filename() != "b";
        EXPECT_EQ(left, 0u) << "no copy left behind";
        fs::remove(dir + "b");
        fs::remove(dir + "taken");
    }
    tfs_set_rename_by_copy(0);
    tfs_set_unnamed_files(1);
}

// ----------------------------------------------------------- TAR members

TEST_F(Tfs, TarMemberFromUstarArchive) {
    REQUIRE_TOOL("tar");
    std::string dir = testsupport::make_temp_dir("tar");
    fs::create_directories(dir + "src/sub");
    std::vector<uint8_t> a(700), b(1024);
    for (size_t i = 0; i < a.size(); i++) a[i] = uint8_t(i);
    for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(255 - i);
    testsupport::write_file(dir + "src/a.bin", a);
    testsupport::write_file(dir + "src/sub/b.bin", b);
    testsupport::write_file(dir + "src/empty", "", 0);
    ASSERT_EQ(testsupport::run_tool({"tar", "--format=ustar", "-cf", dir + "arc.tar", "-C", dir + "src",
                                     "a.bin", "sub/b.bin", "empty"}),
              0);
    std::vector<uint8_t> arc = testsupport::read_file(dir + "arc.tar");

    // The same archive as a platform file and as a memory file.
    int file_fd = tfs_open(nullptr, ("1:/" + dir + "arc.tar").c_str(), "rb");
    ASSERT_NE(file_fd, 0);
    void* block = tmem_new(uint32_t(arc.size()), "test");
    memcpy(block, arc.data(), arc.size());
    int mem_fd = tfs_open_in_memory(nullptr, block, 0);
    ASSERT_NE(mem_fd, 0);

    for (int fd : {file_fd, mem_fd}) {
        tfs_seek(fd, 17, 0);
        for (auto [member, want] : {std::pair{"sub/b.bin", &b}, std::pair{"a.bin", &a}}) {
            int m = tfs_open_tar_member(fd, member);
            ASSERT_NE(m, 0) << member;
            EXPECT_EQ(tfs_get_fd_kind(m), TFS_KIND_MEMORY);
            ASSERT_EQ(tfs_get_fd_file_size(m), int64_t(want->size()));
            std::vector<uint8_t> got(want->size());
            EXPECT_EQ(tfs_read(got.data(), 1, got.size(), m), got.size());
            EXPECT_EQ(got, *want);
            tfs_close(m);  // frees the member's block
        }
        int e = tfs_open_tar_member(fd, "empty");
        EXPECT_NE(e, 0);
        EXPECT_EQ(tfs_get_fd_file_size(e), 0);
        tfs_close(e);
        EXPECT_EQ(tfs_open_tar_member(fd, "missing"), 0);
        EXPECT_EQ(tfs_open_tar_member(fd, "sub"), 0);
        EXPECT_EQ(tfs_tell(fd), 17);  // the archive's position is kept
    }

    // Names are never parsed for archive members.
    std::string by_name = "vfs" + std::to_string(mem_fd) + ":/a.bin";
    EXPECT_EQ(tfs_open(nullptr, by_name.c_str(), "rb"), 0);

    // A member whose data runs past the end of the archive is not read.
    int cut_fd = tfs_open_in_memory(nullptr, block, 512 + 300);
    EXPECT_EQ(tfs_open_tar_member(cut_fd, "a.bin"), 0);
    tfs_close(cut_fd);
    // A size field that is not octal ends the walk.
    memcpy(static_cast<char*>(block) + 124, "9999", 4);
    EXPECT_EQ(tfs_open_tar_member(mem_fd, "a.bin"), 0);

    tfs_close(file_fd);
    tfs_close(mem_fd);
    tmem_free(block);
}

TEST_F(Tfs, ClipboardHasNoSystemBehindIt) {
    std::string f = testsupport::make_temp_dir("clip") + "text";
    testsupport::write_file(f, "hello", 5);
    uint32_t before = tmem_get_allocated_bytes();
    EXPECT_EQ(tclipboard_copy(nullptr, ("1:/" + f).c_str(), 0), -1);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
    EXPECT_EQ(tclipboard_paste(nullptr, 0, 0), nullptr);
}

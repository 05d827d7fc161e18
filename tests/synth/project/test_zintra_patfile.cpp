// The pattern data file: the pattern editor's clipboard and brush.
#include "files_fixture.h"

namespace {

using namespace files;

// The name is appended as it stands, so process_dir() has to end in a separator for the file to
// land inside that directory.
std::string path_of(const char* name) { return testsupport::process_dir() + name; }

size_t g_largest_ask = 0;
// Installed as the allocator's fail hook, but returning true lets the request through, so it
// measures without disturbing. Only the largest size since the last reset to 0 is kept.
bool note_ask(size_t size) {
    g_largest_ask = std::max(g_largest_ask, size);
    return true;
}

TEST(PatternFile, ThreeByTwoRoundTrip) {
    zintra_pattern_event ev[6] = {};
    // The fields differ from event to event and the 16-bit ones have two unlike bytes, so swapped
    // fields or byte order would show. Event 1 becomes 61, 1, 0x0103, 3, 4, 0xBEEF.
    for (int i = 0; i < 6; i++) ev[i] = {uint8_t(60 + i), uint8_t(i), uint16_t(0x102 + i), 3, 4, uint16_t(0xBEEF)};
    std::string p = path_of("a.zinpat");
    ASSERT_EQ(zintra_save_pattern_to_file(p.c_str(), ev, 3, 2), 0);
    bytes b = testsupport::read_file(p);
    // The 16-byte header (8 of magic, then tracks and lines as 32-bit little-endian numbers) plus
    // 6 events of 8 bytes make 64.
    ASSERT_EQ(b.size(), 64u);
    bytes head = {'Z', 'N', 'T', 'R', 'P', 'A', 'T', 'D', 3, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(bytes(b.begin(), b.begin() + 16), head);
    // The second event of line 0, byte by byte.
    EXPECT_EQ(bytes(b.begin() + 24, b.begin() + 32), (bytes{61, 1, 0x03, 0x01, 3, 4, 0xEF, 0xBE}));
    int t = 0, l = 0;
    zintra_pattern_event* back = zintra_load_pattern_from_file(p.c_str(), &t, &l);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(t, 3);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(std::memcmp(back, ev, sizeof ev), 0);
    tmem_free(back);
}

TEST(PatternFile, DamagedFiles) {
    bytes magic_only = {'Z', 'N', 'T', 'R', 'P', 'A', 'T', 'D'};
    auto head = [&](int32_t t, int32_t l) {
        bytes b = magic_only;
        u32(b, uint32_t(t));
        u32(b, uint32_t(l));
        return b;
    };
    struct damaged {
        const char* name;
        bytes data;
        bool loads;
        int tracks, lines;  // out values afterwards (start at -5)
    };
    bytes cell = {60, 1, 2, 0, 0, 0, 0, 0};
    // The out values show how far the loader got: a number that was read whole is handed out even
    // when it is then refused, and one that was cut off leaves -5 in place. In the 32-bit row,
    // 65536 x 8192 is 2^29 events, and at 8 bytes apiece that is 2^32, which would wrap to 0 and
    // pass for a tiny block.
    std::vector<damaged> cases = {
        {"whole", head(2, 2) + cell + bytes(24, 0), true, 2, 2},
        {"events cut short", head(2, 2) + cell + bytes{9, 9, 9}, false, 2, 2},
        {"32 x 2^20 claimed, none there", head(32, 1 << 20), false, 32, 1 << 20},
        {"tracks 0", head(0, 4), false, 0, 4},
        {"lines -1", head(1, -1), false, 1, -1},
        {"cut before lines", magic_only + bytes{2, 0, 0, 0, 1}, false, 2, -5},
        {"cut in the magic", bytes{'Z', 'N', 'T'}, false, -5, -5},
        {"wrong magic", bytes{'Z', 'N', 'T', 'R', 'P', 'A', 'T', 'X', 1, 0, 0, 0, 1, 0, 0, 0}, false, -5, -5},
        {"2^20 x 2^20", head(1 << 20, 1 << 20), false, 1 << 20, 1 << 20},
        {"product wraps 32 bits", head(65536, 8192), false, 65536, 8192},
        {"33 tracks", head(33, 1), false, 33, 1},
    };
    for (const damaged& d : cases) {
        SCOPED_TRACE(d.name);
        std::string p = path_of("d.zinpat");
        ASSERT_TRUE(testsupport::write_file(p, d.data));
        int t = -5, l = -5;
        // Nothing larger than the file is asked for before the events are there.
        g_largest_ask = 0;
        tmem_set_fail_hook(note_ask);
        zintra_pattern_event* ev = zintra_load_pattern_from_file(p.c_str(), &t, &l);
        tmem_set_fail_hook(nullptr);
        // The bound is the four events of the one good case plus 4096 bytes of slack. Trusting the
        // header of the 32 x 2^20 row would ask for 256 MB and fail here.
        EXPECT_LE(g_largest_ask, 4 * sizeof(zintra_pattern_event) + 4096);
        EXPECT_EQ(ev != nullptr, d.loads);
        EXPECT_EQ(t, d.tracks);
        EXPECT_EQ(l, d.lines);
        if (ev) {
            EXPECT_EQ(ev[0].note, 60);
            EXPECT_EQ(ev[0].module, 2);
            for (int i = 1; i < 4; i++) EXPECT_EQ(ev[i].note, 0) << i;  // missing events are empty
            EXPECT_EQ(tmem_get_size(ev), 4 * sizeof(zintra_pattern_event));
        }
        // Runs for the refused files too, where ev is null.
        tmem_free(ev);
    }
    EXPECT_EQ(zintra_load_pattern_from_file(path_of("missing").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(zintra_save_pattern_to_file(path_of("no/such/dir/x").c_str(), nullptr, 1, 1), -1);
}

// Saving over an earlier file on a full disk: the earlier file stays whole.
TEST(PatternFile, FullDiskKeepsTheEarlierFile) {
    std::string p = testsupport::make_temp_dir("full") + "b.zinpat";
    std::vector<zintra_pattern_event> ev(32 * 1000);
    for (size_t i = 0; i < ev.size(); i++) ev[i].note = uint8_t(1 + i % 100);
    ASSERT_EQ(zintra_save_pattern_to_file(p.c_str(), ev.data(), 2, 2), 0);
    const bytes earlier = testsupport::read_file(p);
    // The 2 x 2 file takes 16 + 32 = 48 bytes and fits the limit, while 32 x 1000 events need
    // 256,016 and cannot. The lambda turns success into 0 and failure into 1, so the expected 1
    // means that the save reported its failure.
    EXPECT_EQ(testsupport::with_file_size_limit(
                  10000, [&] { return zintra_save_pattern_to_file(p.c_str(), ev.data(), 32, 1000) == 0 ? 0 : 1; }),
              1);
    EXPECT_EQ(testsupport::read_file(p), earlier);
    // On Linux this device opens normally and then fails writes for lack of space, so the error
    // has to be noticed after a successful open.
    EXPECT_EQ(zintra_save_pattern_to_file("/dev/full", ev.data(), 2, 2), -1);
}

}  // namespace

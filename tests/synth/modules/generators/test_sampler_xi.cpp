/*
 * Checks how XI instrument files are read into and written from a sampler module. Most tests build
 * a file byte by byte with make_xi, pass it through load into a fresh rig, and then inspect the
 * module's numbered chunks. Chunk 0 holds the instrument, slot n keeps its sample header in chunk
 * 1 + 2n and its data in chunk 2 + 2n, and chunk 258 holds the volume envelope. A slot argument of
 * -1 replaces the whole instrument, while a slot number fills just that slot. The last test saves
 * an instrument, loads it into a second rig and compares the two.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/runtime/tfs.h"
#include "sampler_rig.h"
#include "support/testsupport.h"

namespace {

using smp::rig;

// Loads `bytes` as an XI file into the rig.
int load(rig& r, std::vector<uint8_t> bytes, int slot) {
    void* block = tmem_new(uint32_t(bytes.size()), "test");
    std::memcpy(block, bytes.data(), bytes.size());
    const int fd = tfs_open_in_memory(nullptr, block, uint32_t(bytes.size()));
    const int res = sampler_load_xi(fd, r.slot, &r.st, r.net, slot);
    // The descriptor is closed before its block is freed, so it never refers to released memory.
    tfs_close(fd);
    tmem_free(block);
    return res;
}

// A hand-built XI file: header, one 40-byte header per sample, data.
struct xi_sample {
    // These go into the header as given and are not tied to data.size(), which lets a test claim
    // more data than the file has.
    uint32_t len, loop_start, loop_len;
    // The version decides how this is read: 0x20 means planar stereo in a standard file, while an
    // extended one marks interleaved stereo with 0x40.
    uint8_t type;
    std::vector<uint8_t> data;
};
// A version of "PP" makes the file extended. A claimed_count of 0xFFFF stands for the real number
// of samples, so that one value cannot itself be claimed.
std::vector<uint8_t> make_xi(const std::vector<xi_sample>& s, const char version[2] = "\x02\x01",
                             uint16_t claimed_count = 0xFFFF) {
    std::vector<uint8_t> f(298, 0);
    std::memcpy(f.data(), "Extended Instrument: ", 21);
    std::memcpy(f.data() + 21, "hand", 4);
    f[43] = 0x1A;
    f[64] = uint8_t(version[0]);
    f[65] = uint8_t(version[1]);
    // Notes alternate between samples 0 and 1, so the last of the 96 notes, 95, maps to sample 1.
    for (int i = 0; i < 96; i++) f[66 + size_t(i)] = uint8_t(i % 2);
    tbytes_put_le16(f.data() + 162 + 4, 5);      // volume point 1: x 5, y 32
    tbytes_put_le16(f.data() + 162 + 6, 32);
    f[258] = 2;                                  // two volume points
    f[266] = 1;                                  // volume envelope on
    f[274] = 50;                                 // extended: volume, finetune, -, relative note
    f[275] = 0xF6;
    f[277] = 3;
    tbytes_put_le16(f.data() + 296, claimed_count == 0xFFFF ? uint32_t(s.size()) : claimed_count);
    for (const auto& x : s) {
        uint8_t h[40] = {};
        tbytes_put_le32(h, x.len);
        tbytes_put_le32(h + 4, x.loop_start);
        tbytes_put_le32(h + 8, x.loop_len);
        h[12] = 20;
        h[14] = x.type;
        f.insert(f.end(), h, h + 40);
    }
    // All headers come before any data, so the first data byte lies at 298 + 40 x the number of
    // samples.
    for (const auto& x : s) f.insert(f.end(), x.data.begin(), x.data.end());
    return f;
}

TEST(SamplerXi, SampleLayouts) {
    struct layout_case {
        const char* what;
        bool extended;
        uint8_t type;
        std::vector<uint8_t> data;
        uint8_t flags;
        uint32_t frames;
        std::vector<uint8_t> frames_bytes;
    };
    // Deltas add up with wrap-around: 1, 1, 0xFE gives 1, 2, 0. In planar stereo the sum restarts
    // for the right channel, so 1, 1, 7, 1 decodes to left 1, 2 and right 7, 8, stored as 1, 7, 2,
    // 8. Extended interleaved data keeps one sum across both channels.
    const layout_case cases[] = {
        {"8-bit delta", false, 1, {1, 1, 0xFE}, 0x01, 3, {1, 2, 0}},
        {"16-bit delta", false, 0x10, {0x00, 0x01, 0x00, 0x01}, 0x10, 2, {0x00, 0x01, 0x00, 0x02}},
        {"16-bit planar stereo", false, 0x30, {1, 0, 1, 0, 5, 0, 1, 0}, 0x50, 2, {1, 0, 5, 0, 2, 0, 6, 0}},
        {"8-bit planar stereo", false, 0x20, {1, 1, 7, 1}, 0x40, 2, {1, 7, 2, 8}},
        {"extended interleaved 8-bit", true, 0x40, {1, 1, 1, 1}, 0x40, 2, {1, 2, 3, 4}},
        {"extended float, not delta coded", true, 0x60, {1, 2, 3, 4, 5, 6, 7, 8}, 0x60, 1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"extended undefined width reads as 8-bit", true, 0x30, {1, 1}, 0x00, 2, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig r;
        auto f = make_xi({{uint32_t(c.data.size()), 0, 0, c.type, c.data}}, c.extended ? "PP" : "\x02\x01");
        ASSERT_EQ(load(r, f, -1), 0);
        EXPECT_EQ(r.chunk(1)[SS_FLAGS], c.flags);
        EXPECT_EQ(r.info(0, SS_LENGTH), c.frames);
        ASSERT_EQ(r.size(2), c.frames_bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(r.chunk(2), r.chunk(2) + r.size(2)), c.frames_bytes);
        EXPECT_EQ(r.st.base_pitch[0], 11064);
    }
}

TEST(SamplerXi, WholeInstrumentAndOneSlot) {
    const std::vector<xi_sample> two = {{0, 0, 0, 0, {}}, {4, 2, 2, 1, {1, 1, 1, 1}}};
    for (bool pp : {false, true}) {
        SCOPED_TRACE(pp ? "PP" : "standard");
        rig r;
        r.new_sample(-1, 10, 8);
        r.new_sample(7, 10, 8);
        ASSERT_EQ(load(r, make_xi(two, pp ? "PP" : "\x02\x01"), -1), 0);
        // The empty first sample leaves only its header, chunk 1. Chunk 2 and the chunks of old
        // slot 7, 15 and 16, must be gone.
        EXPECT_EQ(r.chunks(), (std::vector<int>{0, 1, 3, 4, 258, 259, 260, 261, 262, 263, 264}));
        const uint8_t* in = r.chunk(0);
        EXPECT_STREQ(reinterpret_cast<const char*>(in + SI_NAME), "hand");
        EXPECT_EQ(in[SI_VOLUME], 64);
        // 0xF6 is -10 as a signed byte; a standard file's bytes at these offsets must be ignored.
        EXPECT_EQ(int8_t(in[SI_FINETUNE]), pp ? -10 : 0);
        EXPECT_EQ(in[SI_RELNOTE], pp ? 3 : 0);
        // The file maps only 96 notes, so the loader has to fill this entry itself.
        EXPECT_EQ(in[SI_MAP + 127], 1);
        EXPECT_EQ(tbytes_get_le16(in + SI_SAMPLE_COUNT), 2u);
        EXPECT_EQ(r.chunk(3)[SS_VOLUME], 64);
        EXPECT_EQ(r.info(1, SS_LOOP_START), 2u);
        // The legacy envelope became the volume envelope chunk.
        EXPECT_EQ(tbytes_get_le16(r.chunk(258) + SE_COUNT), 2u);
        // The second point packs x in the low 16 bits and y in the high 16, with y scaled by 512:
        // 32 becomes 0x4000.
        EXPECT_EQ(tbytes_get_le32(r.chunk(258) + SE_POINTS + 4), 5u | 0x4000u << 16);
    }
    // Into slot 5: only that slot changes; the first sample with data is used.
    rig r;
    r.new_sample(-1, 10, 8);
    r.new_sample(1, 10, 8);
    const uint32_t env_size = r.size(258);
    ASSERT_EQ(load(r, make_xi(two), 5), 0);
    EXPECT_EQ(r.chunks(), (std::vector<int>{0, 1, 2, 3, 4, 11, 12, 258, 259, 260, 261, 262, 263, 264}));
    EXPECT_EQ(r.info(5, SS_LENGTH), 4u);
    EXPECT_EQ(r.size(258), env_size);
    // The count is the highest used slot plus one, not the number of filled slots: slots 0, 1 and
    // 5 give 6.
    EXPECT_EQ(tbytes_get_le16(r.chunk(0) + SI_SAMPLE_COUNT), 6u);
}

TEST(SamplerXi, DamagedFilesStayInBounds) {
    // A count far past the slots, lengths past the end of the file, loops
    // past the data.
    {
        rig r;
        auto f = make_xi({{1000000, 999, 5000, 0x10, {1, 0, 1, 0}}}, "\x02\x01", 4000);
        ASSERT_EQ(load(r, f, -1), 0);
        // The last slot, 127, ends at chunk 256. One slot more would write its header to chunk
        // 257.
        for (int n : r.chunks()) EXPECT_TRUE(n <= 256 || (n >= 258 && n <= 264)) << n;
        EXPECT_LE(tbytes_get_le16(r.chunk(0) + SI_SAMPLE_COUNT), 128u);
        EXPECT_EQ(r.chunk(257), nullptr);
    }
    {
        rig r;
        auto f = make_xi({{0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0x10, {1, 0, 1, 0, 2}}});
        ASSERT_EQ(load(r, f, -1), 0);
        // Five bytes remain for 16-bit data, which makes two whole frames; the odd byte is
        // dropped.
        EXPECT_EQ(r.info(0, SS_LENGTH), 2u);
        EXPECT_EQ(r.size(2), 4u);
        // The sum is taken in 64 bits, since in 32 bits a huge start and length could wrap to a
        // small value and pass.
        EXPECT_LE(uint64_t(r.info(0, SS_LOOP_START)) + r.info(0, SS_LOOP_LEN), 2u);
    }
    rig r;
    // The first input is shorter than the header; the second is long enough but has the wrong
    // signature.
    EXPECT_EQ(load(r, {'E', 'x', 't'}, -1), -1);
    EXPECT_EQ(load(r, std::vector<uint8_t>(400, 'x'), -1), -1);
}

TEST(SamplerXi, WriteAndReadBack) {
    const std::string dir = testsupport::make_temp_dir("xi");
    struct round_case {
        const char* what;
        int bits, channels;
        size_t standard_size;  // 0: extended layout
    };
    const round_case cases[] = {
        {"8-bit mono", 8, 1, 298 + 40 + 100},
        {"16-bit mono", 16, 1, 298 + 40 + 100},
        {"16-bit stereo", 16, 2, 0},
        {"float", 32, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig a;
        uint8_t* d = a.new_sample(-1, 100, c.bits, c.channels, 22050);
        for (int i = 0; i < 100; i++) d[i] = uint8_t(i * 7 + 3);
        sampler_sample_param(a.net, a.slot, 0, 1, 5, 1);
        sampler_sample_param(a.net, a.slot, 0, 2, 1, 1);
        // The map refers to samples by position, so this entry stays right only if the unused slot
        // 1 is also written.
        a.chunk(0)[SI_MAP + 10] = 2;
        a.new_sample(2, 6, 8);
        const std::string path = dir + "/x.xi";
        ASSERT_EQ(sampler_save_xi(path.c_str(), a.slot, a.net), 0);
        auto bytes = testsupport::read_file(path);
        if (c.standard_size) {
            EXPECT_EQ(bytes[64], 0x02);
            // Slot 1 adds an empty 40-byte header, and slot 2 adds a header and 6 data bytes.
            EXPECT_EQ(bytes.size(), c.standard_size + 2 * 40 + 6);
            if (c.bits == 8) {  // delta coded
                // The data starts after three headers. The ramp i * 7 + 3 begins at 3 and rises by
                // 7, so the stored deltas are 3, then 7.
                EXPECT_EQ(bytes[298 + 3 * 40], 3);
                EXPECT_EQ(bytes[298 + 3 * 40 + 1], 7);
            }
        } else {
            EXPECT_EQ(bytes[64], 'P');
        }
        rig b;
        ASSERT_EQ(load(b, bytes, -1), 0);
        // The empty slot between comes back as an empty header.
        EXPECT_EQ(b.chunks(), (std::vector<int>{0, 1, 2, 3, 5, 6, 258, 259, 260, 261, 262, 263, 264}));
        EXPECT_EQ(b.info(1, SS_LENGTH), 0u);
        EXPECT_EQ(std::vector<uint8_t>(b.chunk(2), b.chunk(2) + 100), std::vector<uint8_t>(a.chunk(2), a.chunk(2) + 100));
        EXPECT_EQ(b.chunk(1)[SS_FLAGS], a.chunk(1)[SS_FLAGS]);
        for (uint32_t off : {SS_LENGTH, SS_LOOP_START, SS_LOOP_LEN}) EXPECT_EQ(b.info(0, off), a.info(0, off));
        EXPECT_EQ(b.chunk(0)[SI_MAP + 10], 2);
        EXPECT_EQ(b.size(6), 6u);
    }
    // On a full disk an earlier file stays whole.
    rig a;
    a.new_sample(-1, 2000, 16, 1, 22050);
    const std::string path = dir + "/earlier.xi";
    ASSERT_TRUE(testsupport::write_file(path, "earlier", 7));
    // The 2000 data bytes cannot fit under the 1000-byte limit, so the save has to fail. The
    // callback turns success into 0 and failure into 1, and the old content must survive the
    // attempt.
    EXPECT_NE(testsupport::with_file_size_limit(1000, [&] { return sampler_save_xi(path.c_str(), a.slot, a.net) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(testsupport::read_file(path), (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
}

}  // namespace

// The JPEG decoder on hand-built streams: header segments, status codes,
// the byte and bit readers, restart markers, truncation, and line output.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "engine/codecs/image/jpeg_decoder.h"
#include "image_test_util.h"

using namespace imgtest;
using bytes = std::vector<uint8_t>;

namespace {

// Takes the tracked total when constructed and compares it when destroyed, so declare it before
// the allocations it is to watch. Whatever was allocated earlier is part of the starting figure
// and may stay alive.
struct memory_check {
    uint32_t before = tmem_get_allocated_bytes();
    ~memory_check() { EXPECT_EQ(tmem_get_allocated_bytes(), before) << "blocks left allocated"; }
};

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A marker segment with its length.
bytes seg(uint8_t marker, const bytes& payload)
{
    // The length field counts its own two bytes but not the marker, so an empty payload is written
    // as 00 02 and a 3000-byte one as 0B BA (3002). Payloads above 65533 bytes do not fit the two
    // bytes.
    size_t len = payload.size() + 2;
    return cat({{0xFF, marker, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)}, payload});
}

const bytes kSoi = {0xFF, 0xD8};
const bytes kEoi = {0xFF, 0xD9};

bytes dqt(int table = 0, uint8_t value = 1)
{
    // The first byte holds the entry size in its high half and the table number in its low half.
    // Plain numbers therefore give 8-bit entries, and 64 of them follow. An entry of 1 leaves the
    // coefficients unscaled.
    bytes p = {static_cast<uint8_t>(table)};
    p.insert(p.end(), 64, value);
    return seg(0xDB, p);
}

// hv packs the horizontal factor into the high four bits and the vertical one into the low four,
// so 0x21 is 2x1. q is the number of the quantisation table.
struct comp {
    uint8_t id, hv, q;
};

bytes sof(uint8_t marker, int width, int height, std::vector<comp> comps, uint8_t precision = 8)
{
    // Height is stored before width, the reverse of the parameter order, and both have the high
    // byte first. With n components the segment length comes to 8 + 3n, which is 11 for a gray
    // frame.
    bytes p = {precision, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
               static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), static_cast<uint8_t>(comps.size())};
    for (auto& c : comps) p.insert(p.end(), {c.id, c.hv, c.q});
    return seg(marker, p);
}

// A table with one code of length 1 for the given symbol.
bytes dht_one(uint8_t index, uint8_t symbol)
{
    // After the index byte come 16 counts, one for each code length from 1 to 16. Only the first
    // is nonzero, so the table's sole code is the single bit 0, and a 1 bit matches nothing.
    bytes p = {index, 1};
    p.insert(p.end(), 15, 0);
    p.push_back(symbol);
    return seg(0xC4, p);
}

bytes sos(std::vector<std::pair<uint8_t, uint8_t>> comps, uint8_t ss = 0, uint8_t se = 63, uint8_t ahal = 0)
{
    // Each pair is a component id and a byte with the DC table in its high half and the AC table
    // in its low half. The default arguments describe a sequential scan, which covers coefficients
    // 0 to 63 with no successive approximation.
    bytes p = {static_cast<uint8_t>(comps.size())};
    for (auto& c : comps) p.insert(p.end(), {c.first, c.second});
    p.insert(p.end(), {ss, se, ahal});
    return seg(0xDA, p);
}

// A gray 8x8 baseline picture: DC category 0 and EOB, all samples 128.
bytes gray_frame(int width = 8, int height = 8)
{
    return cat({dqt(), sof(0xC0, width, height, {{1, 0x11, 0}}), dht_one(0x00, 0x00), dht_one(0x10, 0x00)});
}
bytes gray_file(int width = 8, int height = 8)
{
    // 0x3F is 00111111: the first 0 is the DC code, the second is the end of block, and the six 1
    // bits are padding. That is the data of one 8x8 block; a larger size only changes what the
    // frame header claims.
    return cat({kSoi, gray_frame(width, height), sos({{1, 0x00}}), {0x3F}, kEoi});
}

// Runs the whole decode over bytes held in memory; returns the status.
int decode_status(const bytes& data, std::vector<bytes>* lines = nullptr)
{
    // Empty input still gets a one-byte block, while the file is opened with its true size of 0.
    // The copy is skipped then, since an empty vector may have no data pointer.
    void* block = tmem_new(static_cast<uint32_t>(data.size() ? data.size() : 1), "test");
    if (!data.empty()) std::memcpy(block, data.data(), data.size());
    int fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(data.size()));
    jd_state st;
    int status = jd_init(fd, &st);
    // When jd_init fails, its return value is the answer. Past it, the code is read from the
    // record, because jd_begin_decoding and jd_decode only tell success from failure or the end.
    if (status == 0) {
        if (jd_begin_decoding(&st) == 0) {
            const void* line;
            int len;
            int r;
            // Any nonzero result ends the loop, both the normal end (1) and a failure (-1). Lines
            // are copied because they are looked at after the decoder has been released.
            while ((r = jd_decode(&line, &len, &st)) == 0)
                if (lines) lines->emplace_back(static_cast<const uint8_t*>(line), static_cast<const uint8_t*>(line) + len);
        }
        status = st.status;
    }
    // Runs after a failed jd_init too, so the memory checks in the callers also cover headers that
    // were refused halfway. The descriptor reads from the block, so it is closed before the block
    // is freed.
    jd_deinit(&st);
    tfs_close(fd);
    tmem_free(block);
    return status;
}

}  // namespace

TEST(JpegStreams, StatusCodes)
{
    const bytes junk500(500, 0x11);
    // The two lengths bracket how far the decoder searches for the start marker: with 4095 bytes
    // in front it is found, with 4096 it is not. The filler holds no 0xFF, so it cannot be taken
    // for a marker itself.
    const bytes junk4095(4095, 0x22);
    const bytes junk4096(4096, 0x22);
    const bytes gray = gray_frame();
    const bytes scan = cat({sos({{1, 0x00}}), {0x3F}, kEoi});
    // Puts the segment under test between SOI and a picture that decodes, so an error can only
    // come from that segment, and an expected 0 shows that decoding went on past it.
    auto with_frame = [&](const bytes& extra) { return cat({kSoi, extra, gray, scan}); };
    // High half 1 in the table byte means 16-bit entries, so 64 entries take 128 bytes and the
    // length is 2 + 1 + 128 = 131. The row with 130 drops the last byte.
    bytes dqt16 = {0x10};
    dqt16.insert(dqt16.end(), 128, 0x01);
    // Sixteen codes for each of the 16 lengths make 256 symbols. All of them are present, so the
    // segment length agrees with the counts and the number of codes alone is refused.
    bytes dht256 = {0x00};
    dht256.insert(dht256.end(), 16, 16);
    dht256.insert(dht256.end(), 256, 0);
    // Three codes of one bit cannot exist, as there are only two. The row places this segment
    // after the good tables, where it replaces DC table 0, the one the scan uses.
    bytes oversubscribed = {0x00, 3};
    oversubscribed.insert(oversubscribed.end(), 15, 0);
    oversubscribed.insert(oversubscribed.end(), {0, 1, 2});

    // In the last row, AC symbol 0xF1 skips 15 zeros and then sets one coefficient. After the DC
    // code, the symbols land on positions 16, 32 and 48, and the fourth would land on 64, past the
    // end of the block. Each costs a code bit and a value bit, so the two zero bytes hold enough
    // data to get there.
    struct {
        const char* what;
        bytes data;
        int status;
    } cases[] = {
        {"minimal picture", gray_file(), 0},
        {"junk before SOI", cat({junk500, gray_file()}), 0},
        {"SOI marker at 4095", cat({junk4095, gray_file()}), 0},
        {"SOI marker at 4096", cat({junk4096, gray_file()}), JD_ERR_NO_SOI},
        {"SOI after junk not followed by FF", cat({junk500, kSoi, {0x00}, gray, scan}), JD_ERR_NO_SOI},
        {"EOI before SOI", cat({{0x01, 0xFF, 0xD9}, gray_file()}), JD_ERR_NO_SOI},
        {"empty input", {}, JD_ERR_NO_SOI},
        {"arithmetic frame", cat({kSoi, sof(0xC9, 8, 8, {{1, 0x11, 0}})}), JD_ERR_ARITHMETIC},
        {"DAC segment", cat({kSoi, seg(0xCC, {0x00, 0x10}), gray, scan}), JD_ERR_ARITHMETIC},
        {"lossless frame", cat({kSoi, sof(0xC3, 8, 8, {{1, 0x11, 0}})}), JD_ERR_UNSUPPORTED_FRAME},
        {"SOS before a frame", cat({kSoi, scan}), JD_ERR_UNSUPPORTED_FRAME},
        {"12-bit samples", cat({kSoi, sof(0xC1, 8, 8, {{1, 0x11, 0}}, 12)}), JD_ERR_PRECISION},
        {"width 16385", cat({kSoi, sof(0xC0, 16385, 8, {{1, 0x11, 0}})}), JD_ERR_WIDTH},
        {"height 0", cat({kSoi, sof(0xC0, 8, 0, {{1, 0x11, 0}})}), JD_ERR_HEIGHT},
        {"five components", cat({kSoi, sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}})}),
         JD_ERR_TOO_MANY_COMPS},
        {"frame length", cat({kSoi, seg(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0, 0})}), JD_ERR_SOF_LENGTH},
        {"16-bit DQT, length 131", with_frame(seg(0xDB, dqt16)), 0},
        {"16-bit DQT, length 130", with_frame(seg(0xDB, bytes(dqt16.begin(), dqt16.end() - 1))), JD_ERR_DQT_SHORT},
        {"DQT table 4", with_frame(dqt(4)), JD_ERR_DQT_TABLE_NUM},
        {"DQT length 1", cat({kSoi, {0xFF, 0xDB, 0x00, 0x01}}), JD_ERR_DQT_LENGTH},
        {"DHT with 256 codes", with_frame(seg(0xC4, dht256)), JD_ERR_HUFF_TOO_MANY},
        {"DHT table byte 0x14", with_frame(dht_one(0x14, 0)), JD_ERR_HUFF_TABLE_NUM},
        {"DHT DC table 4", with_frame(dht_one(0x04, 0)), JD_ERR_HUFF_TABLE_NUM},
        {"DHT shorter than its table", cat({kSoi, {0xFF, 0xC4, 0x00, 0x13, 0x00, 1}, bytes(15, 0), gray, scan}),
         JD_ERR_DHT_LENGTH},
        {"APP segment length 2", with_frame(seg(0xE0, {})), 0},
        {"COM segment", with_frame(seg(0xFE, bytes(3000, 'x'))), 0},
        {"APP segment length 1", cat({kSoi, {0xFF, 0xE1, 0x00, 0x01}}), JD_ERR_SEGMENT_LENGTH},
        {"DRI length 5", cat({kSoi, seg(0xDD, {0, 1, 0})}), JD_ERR_DRI_LENGTH},
        {"RST among headers", cat({kSoi, {0xFF, 0xD3}, gray, scan}), JD_ERR_UNEXPECTED_MARKER},
        {"EOI in place of the scan", cat({kSoi, gray, kEoi}), JD_ERR_UNEXPECTED_MARKER},
        {"scan without components", cat({kSoi, gray, seg(0xDA, {0, 0, 63, 0}), kEoi}), JD_ERR_SOS_LENGTH},
        {"scan names a missing component", cat({kSoi, gray, sos({{9, 0x00}}), kEoi}), JD_ERR_SOS_COMP_ID},
        {"undefined DC table", cat({kSoi, gray, sos({{1, 0x10}}), kEoi}), JD_ERR_UNDEFINED_HUFF},
        {"AC table number 5", cat({kSoi, gray, sos({{1, 0x05}}), kEoi}), JD_ERR_UNDEFINED_HUFF},
        {"over-subscribed Huffman counts", cat({kSoi, gray, seg(0xC4, oversubscribed), scan}), JD_ERR_UNDEFINED_HUFF},
        {"undefined quantisation table",
         cat({kSoi, sof(0xC0, 8, 8, {{1, 0x11, 2}}), dht_one(0x00, 0), dht_one(0x10, 0), scan}), JD_ERR_UNDEFINED_QUANT},
        {"CMYK", cat({kSoi, sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}}), kEoi}),
         JD_ERR_COMPONENTS},
        {"Y 2x2 with Cb 2x1", cat({kSoi, sof(0xC0, 8, 8, {{1, 0x22, 0}, {2, 0x21, 0}, {3, 0x11, 0}}), kEoi}),
         JD_ERR_SAMPLING},
        {"gray sampled 2x2", cat({kSoi, sof(0xC0, 8, 8, {{1, 0x22, 0}}), kEoi}), JD_ERR_SAMPLING},
        {"sequential scan of one of three components",
         cat({kSoi, dqt(), sof(0xC0, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}), dht_one(0x00, 0),
              dht_one(0x10, 0), sos({{1, 0x00}}), {0x3F}, kEoi}),
         JD_ERR_SAMPLING},
        {"zero run past 63",
         cat({kSoi, dqt(), sof(0xC0, 8, 8, {{1, 0x11, 0}}), dht_one(0x00, 0x00), dht_one(0x10, 0xF1),
              sos({{1, 0x00}}), {0x00, 0x00}, kEoi}),
         JD_ERR_DECODE},
    };
    for (auto& c : cases) {
        // A guard for each row, so that a leak names the case it came from and the refused streams
        // are checked as strictly as the good one.
        memory_check mem;
        EXPECT_EQ(decode_status(c.data), c.status) << c.what;
    }
}

TEST(JpegStreams, ProgressiveScanChecks)
{
    // Ends just before the first scan, so each row below supplies the scan header itself. The
    // tables are already defined and cannot be the cause of an error.
    const bytes frame =
        cat({kSoi, dqt(), sof(0xC2, 8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}}), dht_one(0x00, 0), dht_one(0x10, 0)});
    struct {
        const char* what;
        bytes scan;
        int status;
    } cases[] = {
        {"AC scan with two components", sos({{1, 0x00}, {2, 0x00}}, 1, 5), JD_ERR_SPECTRAL},
        {"Ss above Se", sos({{1, 0x00}}, 6, 5), JD_ERR_SPECTRAL},
        {"Se above 63", sos({{1, 0x00}}, 1, 64), JD_ERR_SPECTRAL},
        {"DC scan with Se above 0", sos({{1, 0x00}}, 0, 5), JD_ERR_SPECTRAL},
        {"refinement Ah 2, Al 0", sos({{1, 0x00}}, 1, 5, 0x20), JD_ERR_SUCCESSIVE},
        {"component named twice", sos({{1, 0x00}, {1, 0x00}}, 0, 0), JD_ERR_SOS_LENGTH},
        {"marker other than SOS", seg(0xC0, {}), JD_ERR_UNEXPECTED_MARKER},
    };
    for (auto& c : cases) {
        memory_check mem;
        // The data byte and EOI complete the stream, but the rows are expected to fail earlier, on
        // the scan header or on the marker standing in its place.
        EXPECT_EQ(decode_status(cat({frame, c.scan, {0x3F}, kEoi})), c.status) << c.what;
    }
    // Header followed by EOI: a uniform picture of mid-level samples.
    std::vector<bytes> lines;
    // With no scan, every coefficient stays zero and each sample is the mid level 128. Neutral
    // chroma leaves the three colours at 128, and every fourth byte is the alpha, 255.
    EXPECT_EQ(decode_status(cat({frame, kEoi}), &lines), 0);
    ASSERT_EQ(lines.size(), 8u);
    for (const auto& l : lines)
        for (size_t i = 0; i < l.size(); i++) EXPECT_EQ(l[i], i % 4 == 3 ? 255 : 128);
    // decode_status appends to the vector, so the earlier lines have to go before the next count.
    lines.clear();
    // No quantisation or Huffman table is defined here, and without a scan none is needed. The
    // width of 9 takes two blocks, yet the lines are cut to 9 bytes.
    EXPECT_EQ(decode_status(cat({kSoi, sof(0xC2, 9, 3, {{1, 0x11, 0}}), kEoi}), &lines), 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], bytes(9, 128));
}

TEST(JpegStreams, TableSlotsAndGeometry)
{
    // A DHT index 0x21 is DC table 1.
    bytes data = cat({kSoi, dht_one(0x21, 0), gray_frame(17, 9), sos({{1, 0x00}}), {0x3F}, kEoi});
    void* block = tmem_new(static_cast<uint32_t>(data.size()), "test");
    std::memcpy(block, data.data(), data.size());
    int fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(data.size()));
    jd_state st;
    ASSERT_EQ(jd_init(fd, &st), 0);
    // The low bits of 0x21 give slot 1, which must be filled, while slot 5 must stay empty. The
    // second subscript is the code length, hence one code at length 1.
    EXPECT_NE(st.huff_counts[1], nullptr);
    EXPECT_EQ(st.huff_counts[5], nullptr);
    EXPECT_EQ(st.huff_counts[1][1], 1);
    ASSERT_EQ(jd_begin_decoding(&st), 0);
    // 17 x 9 pixels in 8x8 units round up to 3 x 2. Three units span 24 samples, but the line
    // buffer is expected to be 32 bytes, while the delivered length stays at the real width of 17.
    EXPECT_EQ(st.mcus_per_row, 3);
    EXPECT_EQ(st.mcus_per_col, 2);
    EXPECT_EQ(st.line_buffer_bytes, 32);
    const void* line;
    int len = 0, n = 0;
    while (jd_decode(&line, &len, &st) == 0) {
        EXPECT_EQ(len, 17);
        n++;
    }
    EXPECT_EQ(n, 9);
    // Asking again after the last line must repeat the end result and not turn into a failure.
    EXPECT_EQ(jd_decode(&line, &len, &st), 1);
    jd_deinit(&st);
    // The first decode has moved the file position, so the descriptor is rewound for jd_init to
    // find the start marker again.
    tfs_seek(fd, 0, 0);
    // A record released halfway refuses to go on.
    ASSERT_EQ(jd_init(fd, &st), 0);
    ASSERT_EQ(jd_begin_decoding(&st), 0);
    EXPECT_EQ(jd_decode(&line, &len, &st), 0);
    // Released after one line of nine. Both later calls must return -1 and not touch the buffers
    // that are gone.
    jd_deinit(&st);
    EXPECT_EQ(jd_decode(&line, &len, &st), -1);
    EXPECT_EQ(jd_begin_decoding(&st), -1);
    tfs_close(fd);
    tmem_free(block);
}

TEST(JpegStreams, ByteAndBitReaders)
{
    // Stuffed FF 00 is one data byte; a marker stays in the input and
    // every read after it gives FF; so does the end of the data.
    struct {
        bytes data;
        // Longer than the data on purpose, so the reads go past the marker or the end. In the
        // first case 0x56 lies behind the marker FF D0 and must not appear.
        bytes want;
    } cases[] = {
        {{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56}, {0x12, 0xFF, 0x34, 0xFF, 0xFF, 0xFF}},
        {{0x12, 0x34}, {0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x12, 0xFF}, {0x12, 0xFF, 0xFF, 0xFF}},
    };
    for (auto& c : cases) {
        void* block = tmem_new(static_cast<uint32_t>(c.data.size()), "test");
        std::memcpy(block, c.data.data(), c.data.size());
        int fd = tfs_open_in_memory(nullptr, block, static_cast<uint32_t>(c.data.size()));
        jd_state st;
        // jd_init would look for headers that these bytes do not have, so the record is cleared
        // and the reader's fields are set by hand. The position must be in place before the
        // refill.
        std::memset(static_cast<void*>(&st), 0, sizeof st);
        st.descriptor = fd;
        st.input_pos = st.input_area + JD_INPUT_MARGIN;
        jd_refill_input(&st);
        bytes got;
        for (size_t i = 0; i < c.want.size(); i++) got.push_back(static_cast<uint8_t>(jd_get_octet(&st)));
        EXPECT_EQ(got, c.want);
        tfs_close(fd);
        tmem_free(block);
    }
}

TEST(JpegStreams, ColourConversion)
{
    jd_state st;
    jd_build_color_tables(&st);
    // The entries are the conversion factors times the value less 128, rounded to nearest: 1.402 *
    // -128 = -179.5 gives -179, and 1.772 * -128 = -226.8 gives -227.
    EXPECT_EQ(st.cr_to_r[0], -179);
    EXPECT_EQ(st.cr_to_r[255], 178);
    EXPECT_EQ(st.cb_to_b[0], -227);
    EXPECT_EQ(st.cb_to_b[255], 225);
    // In the second row Cr is 72 above neutral: red is 100 + 101 = 201, green 100 - 51.4 = 49 and
    // blue stays 100. The last two rows leave the range, as in 255 + 178, and must be clamped to
    // 255 or 0.
    struct {
        int y, cb, cr;
        bytes rgba;
    } cases[] = {
        {128, 128, 128, {128, 128, 128, 255}},
        {100, 128, 200, {201, 49, 100, 255}},
        {255, 0, 255, {255, 208, 28, 255}},
        {0, 255, 0, {0, 48, 225, 255}},
    };
    for (auto& c : cases) {
        bytes out(4);
        jd_ycc_pixel(&st, out.data(), c.y, c.cb, c.cr);
        EXPECT_EQ(out, c.rgba) << c.y << " " << c.cb << " " << c.cr;
    }
}

namespace {

std::string cjpeg_file(const picture& src, const std::vector<std::string>& opts)
{
    std::string dir = testsupport::make_temp_dir("rst");
    // A failure here is recorded but does not stop the function, which returns the path either
    // way.
    EXPECT_TRUE(write_pnm(dir + "in.pnm", src));
    std::vector<std::string> argv = {"cjpeg"};
    argv.insert(argv.end(), opts.begin(), opts.end());
    argv.insert(argv.end(), {"-outfile", dir + "out.jpg", dir + "in.pnm"});
    EXPECT_EQ(testsupport::run_tool(argv), 0);
    return dir + "out.jpg";
}

std::vector<uint8_t> load_rgba(const bytes& data, int* result)
{
    tfs_image img;
    *result = load_bytes(tfs_load_jpeg, data, TFS_PIXEL_RGBA32, &img);
    bytes px;
    if (img.pixels) {
        // The length is the size of the tracked block, not width times height, so comparing two
        // results also compares the sizes of their allocations.
        px.assign(static_cast<uint8_t*>(img.pixels), static_cast<uint8_t*>(img.pixels) + tmem_get_size(img.pixels));
        tmem_free(img.pixels);
    }
    return px;
}

}  // namespace

// Restart markers: the interval of one MCU decodes like no restarts; fill
// bytes before a marker are allowed; a marker out of order fails.
TEST(JpegStreams, RestartMarkers)
{
    REQUIRE_TOOL("cjpeg");
    picture src = make_test_picture(48, 32, 3, 5);
    bytes plain = testsupport::read_file(cjpeg_file(src, {"-quality", "85"}));
    bytes rst = testsupport::read_file(cjpeg_file(src, {"-quality", "85", "-restart", "1B"}));
    int r = -1;
    bytes want = load_rgba(plain, &r);
    ASSERT_EQ(r, 0);
    // Restarts only reset the DC prediction and align the data to whole bytes, so the pixels must
    // be identical.
    EXPECT_EQ(load_rgba(rst, &r), want);

    size_t first = 0;
    // Coded data follows an FF byte with 00 unless it begins a marker, so this pair marks a
    // restart. Markers count from D0, which makes D1 the second one.
    for (size_t i = 0; i + 1 < rst.size(); i++)
        if (rst[i] == 0xFF && rst[i + 1] == 0xD1) {
            first = i;
            break;
        }
    ASSERT_GT(first, 0u);
    bytes filled = rst;
    filled.insert(filled.begin() + static_cast<long>(first), {0xFF, 0xFF});
    EXPECT_EQ(load_rgba(filled, &r), want);

    memory_check mem;
    bytes wrong = rst;
    // D2 where D1 is due skips a number. The load must give no picture at all, not one cut short.
    wrong[first + 1] = 0xD2;
    EXPECT_TRUE(load_rgba(wrong, &r).empty());
    EXPECT_EQ(r, -1);
    EXPECT_EQ(decode_status(wrong), JD_ERR_RESTART);
}

namespace {

// What tracked memory rose to during a load, above what it held before
// (each tracked allocation asks the hook first).
std::atomic<uint64_t> g_peak{0};
bool watch_allocation(size_t size)
{
    // Added up in 64 bits, so a huge request cannot wrap round and hide itself. The size is
    // included because the hook runs before the allocation is counted.
    const uint64_t now = uint64_t(tmem_get_allocated_bytes()) + size;
    uint64_t seen = g_peak.load();
    // A failed exchange puts the current peak into seen, so the loop ends once this value is
    // stored or another thread has stored one at least as large.
    while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
    }
    return true;
}

// The frame header's height and width set to h and w.
void claim_size(bytes& f, int w, int h)
{
    // The size starts five bytes after the FF, behind the marker code, two length bytes and the
    // precision. The loop bound keeps i + 8 inside the file. 16384 is written as 40 00.
    for (size_t i = 0; i + 9 < f.size(); i++)
        if (f[i] == 0xFF && (f[i + 1] == 0xC0 || f[i + 1] == 0xC2)) {
            f[i + 5] = uint8_t(h >> 8);
            f[i + 6] = uint8_t(h);
            f[i + 7] = uint8_t(w >> 8);
            f[i + 8] = uint8_t(w);
            return;
        }
    ADD_FAILURE() << "no frame header";
}

}  // namespace

// A file of a few hundred bytes whose frame header claims 16384 x 16384
// pixels costs what its data holds: a sequential picture ends where its
// data does (or must) and is said to be cut; a progressive one, whose
// coefficients would all be held, is refused.  Flat pictures of as many
// blocks whose data is all there load whole: the bounds are those of
// valid data.
TEST(JpegStreams, HugeFrameClaimsCostWhatTheDataHolds)
{
    REQUIRE_TOOL("cjpeg");
    picture flat;
    flat.width = flat.height = 16;
    flat.channels = 3;
    flat.data.assign(16 * 16 * 3, 200);
    picture flat_gray = flat;
    flat_gray.channels = 1;
    flat_gray.data.resize(16 * 16);
    struct {
        const char* what;
        bytes file;
        int result, status;
    } cases[] = {
        {"baseline colour", testsupport::read_file(cjpeg_file(flat, {})), TFS_IMAGE_CUT_SHORT, JD_ERR_DATA_ENDED},
        {"baseline gray", testsupport::read_file(cjpeg_file(flat_gray, {})), TFS_IMAGE_CUT_SHORT, JD_ERR_DATA_ENDED},
        {"progressive", testsupport::read_file(cjpeg_file(flat, {"-progressive"})), -1, JD_ERR_TOO_LITTLE_DATA},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the premise true: if cjpeg wrote larger files, the memory limit below would prove
        // less.
        ASSERT_LT(c.file.size(), 700u);
        claim_size(c.file, 16384, 16384);
        memory_check mem;
        EXPECT_EQ(decode_status(c.file), c.status);
        for (int format : {TFS_PIXEL_GRAY8, TFS_PIXEL_RGBA32}) {
            const uint64_t before = tmem_get_allocated_bytes();
            // The peak restarts from the present total for each format, and the hook is installed
            // only around the load, so nothing else is measured.
            g_peak = before;
            tmem_set_fail_hook(watch_allocation);
            tfs_image img;
            std::string why;
            int r = load_jpeg_why(c.file, format, &img, &why);
            tmem_set_fail_hook(nullptr);
            EXPECT_EQ(r, c.result) << why;
            // The limit is 4 MiB. The claimed size in full would take 256 MiB as gray and 1 GiB as
            // RGBA.
            EXPECT_LT(g_peak.load() - before, 4u << 20) << "format " << format;
            if (img.pixels) {
                EXPECT_EQ(img.width, 16384);
                // The width stays as claimed, but the height is cut to the lines the data reached;
                // the 16x16 source cannot fill more than the first row of units.
                EXPECT_LE(img.height, 16);
            }
            tmem_free(img.pixels);
        }
    }

    // Valid flat pictures: a tall baseline one, and a progressive one whose
    // coefficients pass the size from which they are checked.
    picture tall;
    tall.width = 8;
    tall.height = 16384;
    tall.channels = 1;
    tall.data.assign(size_t(8) * 16384, 90);
    // Copies the single channel along with the rest. 2048 x 2048 gray is 65536 blocks, or about
    // 4.2 million coefficients to hold at once.
    picture square = tall;
    square.width = square.height = 2048;
    square.data.assign(size_t(2048) * 2048, 90);
    // The pairs hold pointers to the two pictures, which outlive the loop, so the pixel data is
    // not copied.
    for (const auto& [p, opts] : {std::pair{&tall, std::vector<std::string>{}},
                                  std::pair{&square, std::vector<std::string>{"-progressive"}}}) {
        memory_check mem;
        tfs_image img;
        std::string why;
        ASSERT_EQ(load_jpeg_why(testsupport::read_file(cjpeg_file(*p, opts)), TFS_PIXEL_GRAY8, &img, &why), 0) << why;
        // Result 0 with the full height shows that the limits on small files did not cut a valid
        // picture that compresses very well.
        EXPECT_EQ(img.height, p->height);
        tmem_free(img.pixels);
    }
}

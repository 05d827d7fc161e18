/*
 * Checks how a sampler instrument is laid out in numbered chunks and kept consistent as it is
 * created, edited, set up after loading and prepared for saving. Most tests build an instrument
 * through the rig, damage or age its chunks by writing raw little-endian fields, run setup or the
 * save step, then read the chunks back. Slot n keeps its header in chunk 1 + 2n and its frames in
 * chunk 2 + 2n, while chunk 0 describes the instrument and the envelopes start at chunk 258. The
 * envelope table builder is also tested by itself, on packed points without a rig.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sampler_rig.h"

namespace {

using smp::rig;

TEST(SamplerData, RateGivesBasePitchRelativeNoteAndFinetune) {
    struct rate_case {
        int rate;
        int32_t base;
        int relnote, finetune;
    };
    // 0 stands for an unset rate (44100).
    const rate_case cases[] = {
        {0, 11064, 16, 100}, {8363, 18432, -12, 0}, {16726, 15360, 0, 0},
        {44100, 11064, 16, 100}, {22050, 14136, 4, 100}, {48000, 10688, 18, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        rig r;
        ASSERT_NE(r.new_sample(-1, 100, 8, 1, c.rate), nullptr);
        // The three expected values are tied together: base = 15360 - 256 * relnote - 2 *
        // finetune. For 22050 Hz that is 15360 - 1024 - 200 = 14136, and halving the rate from
        // 16726 to 8363 adds one octave, 12 * 256 = 3072.
        EXPECT_EQ(r.st.base_pitch[0], c.base);
        EXPECT_EQ(r.st.sample_rate[0], c.rate ? c.rate : 44100);
        EXPECT_EQ(int8_t(r.chunk(1)[SS_RELNOTE]), c.relnote);
        EXPECT_EQ(int8_t(r.chunk(1)[SS_FINETUNE]), c.finetune);
    }
}

TEST(SamplerData, NewInstrumentLayout) {
    rig r;
    r.new_sample(-1, 10, 8);
    r.new_sample(4, 10, 8);
    // A new instrument replaces everything that was there.
    uint8_t* d = r.new_sample(-1, 4000, 16, 2, 44100);
    ASSERT_NE(d, nullptr);
    std::vector<int> want = {0, 1, 2, 258, 259, 260, 261, 262, 263, 264};
    EXPECT_EQ(r.chunks(), want);
    // Length counts frames, not bytes: 4000 bytes / (2 channels * 2 bytes) = 1000.
    EXPECT_EQ(r.info(0, SS_LENGTH), 1000u);
    EXPECT_EQ(r.chunk(1)[SS_FLAGS], 0x50);
    EXPECT_EQ(r.flags(2), 0x0Au);
    EXPECT_EQ(r.size(2), 4000u);
    EXPECT_EQ(r.chunk(1)[SS_VOLUME], 64);
    EXPECT_EQ(r.chunk(1)[SS_PANNING], 128);
    const uint8_t* in = r.chunk(0);
    EXPECT_EQ(r.size(0), 400u);
    EXPECT_STREQ(reinterpret_cast<const char*>(in + SI_NAME), "inst");
    EXPECT_EQ(tbytes_get_le16(in + SI_SAMPLE_COUNT), 1u);
    EXPECT_EQ(tbytes_get_le32(in + SI_TAG), SAMPLER_TAG);
    EXPECT_EQ(tbytes_get_le32(in + SI_VERSION), 6u);
    EXPECT_EQ(in[SI_VOLUME], 64);
    // Default volume envelope: on with sustain, 3 points, table starts at the top.
    const uint8_t* e = r.chunk(258);
    EXPECT_EQ(tbytes_get_le16(e + SE_FLAGS), 3u);
    EXPECT_EQ(tbytes_get_le16(e + SE_COUNT), 3u);
    EXPECT_EQ(e[SE_GAIN], 100);
    // An envelope chunk is 20 bytes of header plus 4 per point, so 3 points take 32 bytes and the
    // 36 bytes of chunk 259 hold 4.
    EXPECT_EQ(r.size(258), 32u);
    EXPECT_EQ(r.size(259), 36u);
    ASSERT_NE(r.st.env_table[0], nullptr);
    EXPECT_EQ(r.st.env_table[0][0], 0x8000);
    EXPECT_EQ(r.st.env_table[0][4], 0x4000);
    EXPECT_EQ(r.st.env_table[0][8], 0);
    EXPECT_EQ(r.st.env_substep_shift, 0);

    r.new_sample(6, 30, 8);
    // The count is the highest used slot plus one, not the number of samples: only slots 0 and 6
    // are filled here, yet it reads 7.
    EXPECT_EQ(tbytes_get_le16(r.chunk(0) + SI_SAMPLE_COUNT), 7u);
}

TEST(SamplerData, SamplesWithoutALayoutAreRefused) {
    rig r;
    ASSERT_NE(r.new_sample(-1, 10, 8), nullptr);
    EXPECT_EQ(r.new_sample(1, 60, 16, 3), nullptr);   // three channels
    EXPECT_EQ(r.new_sample(1, 60, 24, 1), nullptr);   // 24-bit
    // Slot 128 would put its header in chunk 257 and its frames in chunk 258, on top of the volume
    // envelope.
    EXPECT_EQ(r.new_sample(128, 60, 8, 1), nullptr);  // past the last slot: chunk 257 and up
    EXPECT_EQ(r.chunk(257), nullptr);
    EXPECT_EQ(r.chunk(3), nullptr);
}

TEST(SamplerData, SampleParameterValidity) {
    rig r;
    r.new_sample(-1, 100, 8);  // 100 frames
    struct param_case {
        int param;
        int32_t value, old, stored;
    };
    // The rows run in order on one sample, so each old value depends on the rows before it. The
    // loop start of 60 is refused only because the first row has already set a loop length of 50.
    const param_case cases[] = {
        {1, 50, 0, 50},     // loop length
        {0, 60, 0, 0},      // loop start: 60 + 50 > 100, kept
        {0, 50, 0, 50},     // fits exactly
        {1, 51, 50, 50},    // 50 + 51 > 100
        {0, -1, 50, 50},
        {8, 100, 0, 0},     // start position below the length
        {8, 99, 0, 99},
        {2, 6, 0, 2},       // loop type: low two bits
        {3, 3, 0, 1},       // sustain bit
        {4, 65, 64, 64},    // volume 0..64
        {5, 255, 128, 255}, // panning
        {6, -129, 100, 100},
        {7, -128, 16, -128},
        {9, 5, 0, 0},       // no such parameter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "param " << c.param << " value " << c.value);
        // With a last argument of 1 the call writes and returns the value from before, even when
        // the new one is refused. With 0 it only reads, which shows what was really stored.
        EXPECT_EQ(sampler_sample_param(r.net, r.slot, 0, c.param, c.value, 1), c.old);
        EXPECT_EQ(sampler_sample_param(r.net, r.slot, 0, c.param, 0, 0), c.stored);
    }
    // Loop type and sustain share the flags byte: type 2 in the low two bits and sustain in bit 2
    // give 2 | 4 = 6, so setting one must leave the other alone.
    EXPECT_EQ(r.chunk(1)[SS_FLAGS] & 7, 6);
    EXPECT_EQ(sampler_sample_param(r.net, r.slot, 1, 4, 10, 1), 0);  // no header
}

TEST(SamplerData, EnvelopeTable) {
    // A point packs its tick in the low 16 bits and its level in the high 16.
    const uint32_t pts[] = {0 | 0x8000u << 16, 4 | 0u << 16, 8 | 0x100u << 16, 6 | 0x7000u << 16};
    uint16_t* t = envelope_build_table(pts, 4, nullptr);  // x going back ends the points
    ASSERT_NE(t, nullptr);
    // The table runs 63 entries past the last accepted tick, 8, so it needs 72 entries of 2 bytes;
    // that tail repeats the last level.
    ASSERT_GE(tmem_get_size(t), (8u + 64) * 2);
    const uint16_t want[] = {0x8000, 0x6000, 0x4000, 0x2000, 0, 0x40, 0x80, 0xC0, 0x100, 0x100};
    for (int i = 0; i < 10; i++) EXPECT_EQ(t[i], want[i]) << i;
    EXPECT_EQ(t[8 + 63], 0x100);
    // One point fills the table; a table is never shrunk.
    const uint32_t one[] = {3u | 0x1234u << 16};
    // The old table is handed back for reuse, so the returned pointer has to replace it. The
    // single point lies at tick 3, but its level also fills the ticks before it.
    t = envelope_build_table(one, 1, t);
    EXPECT_GE(tmem_get_size(t), (8u + 64) * 2);
    EXPECT_EQ(t[0], 0x1234);
    EXPECT_EQ(t[70], 0x1234);
    tmem_free(t);
}

// Long segments, rising and falling, over and under 256 ticks: every tick
// holds y0 + (y1 - y0) * f / 256 for its step f = 256 * (t - x0) / dx.
TEST(SamplerData, EnvelopeTableLongSegments) {
    const uint32_t pts[] = {5u | 0x8000u << 16, 1005u | 0x100u << 16, 1782u | 0xFFFFu << 16,
                            1900u | 0x20u << 16, 65535u | 0x7777u << 16};
    uint16_t* t = envelope_build_table(pts, 5, nullptr);
    ASSERT_NE(t, nullptr);
    // Ticks before the first point hold that point's level.
    for (uint32_t x = 0; x <= 5; x++) ASSERT_EQ(t[x], 0x8000) << x;
    for (int i = 1; i < 5; i++) {
        const uint32_t x0 = pts[i - 1] & 0xFFFF, x1 = pts[i] & 0xFFFF, dx = x1 - x0;
        const int32_t y0 = int32_t(pts[i - 1] >> 16), y1 = int32_t(pts[i] >> 16);
        for (uint32_t x = x0 + 1; x <= x1; x++) {
            // The step is a whole number from 0 to 256, so a long segment moves in stairs. Over
            // the 777 ticks from 1005, f stays 0 for three ticks and becomes 1 at the fourth (1024
            // / 777), where the level goes from 256 to 510.
            const int32_t f = int32_t(((x - x0) << 8) / dx);
            // The shift rounds down, which matters when the level falls: one tick after 1782, f is
            // 2 and -65503 * 2 >> 8 is -512, where a division would give -511.
            const uint16_t want = x == x1 ? uint16_t(y1) : uint16_t(y0 + (((y1 - y0) * f) >> 8));
            ASSERT_EQ(t[x], want) << "segment " << i << " tick " << x;
        }
    }
    EXPECT_EQ(t[65535 + 63], 0x7777);
    tmem_free(t);
}

// Legacy volume envelope fields of chunk 0.
void put_legacy(uint8_t* in, int count, std::initializer_list<std::pair<int, int>> pts) {
    in[SI_VOL_COUNT] = uint8_t(count);
    in[SI_VOL_TYPE] = 5;
    in[SI_VOL_SUSTAIN] = 1;
    in[SI_VOL_SUSTAIN + 1] = 2;
    in[SI_VOL_SUSTAIN + 2] = 3;
    int i = 0;
    for (auto [x, y] : pts) {
        // A legacy point is two 16-bit words, tick then level, with the level on a scale where 64
        // is the top.
        tbytes_put_le16(in + SI_VOL_POINTS + 4 * i, uint32_t(x));
        tbytes_put_le16(in + SI_VOL_POINTS + 4 * i + 2, uint32_t(y));
        i++;
    }
}

TEST(SamplerData, SetupUpgradesOlderInstruments) {
    struct upgrade_case {
        const char* what;
        bool tagged;
        uint32_t version, version2;
        bool envelopes_rebuilt, selection_cleared;
    };
    // Envelopes are rebuilt from the legacy fields below version 5 or without the tag. The
    // selection and start position survive only when both version words are current.
    const upgrade_case cases[] = {
        {"version 4", true, 4, 0, true, true},
        {"version 5 keeps its envelope chunks", true, 5, 0, false, true},
        {"version 6 with a low second word", true, 6, 2, false, true},
        {"current", true, 6, 6, false, false},
        {"untagged", false, 0, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig r;
        r.new_sample(-1, 200, 16);  // 100 frames
        uint8_t* in = r.chunk(0);
        if (!c.tagged) tbytes_put_le32(in + SI_TAG, 0);
        tbytes_put_le32(in + SI_VERSION, c.version);
        tbytes_put_le32(in + SI_VERSION2, c.version2);
        tbytes_put_le32(in + SI_SEL_START, 7);
        tbytes_put_le32(r.chunk(1) + SS_START, 9);
        // The legacy note map has 96 entries and the current one 128; the pattern i % 3 shows
        // which entry each note was taken from.
        for (int i = 0; i < 96; i++) in[SI_LEGACY_MAP + i] = uint8_t(i % 3);
        put_legacy(in, 2, {{0, 64}, {10, 32}});
        sampler_setup_instrument(r.slot, &r.st, r.net);
        in = r.chunk(0);
        EXPECT_EQ(tbytes_get_le32(in + SI_VERSION), 6u);
        EXPECT_EQ(tbytes_get_le32(in + SI_TAG), SAMPLER_TAG);
        EXPECT_EQ(tbytes_get_le32(in + SI_SEL_START), c.selection_cleared ? 0u : 7u);
        EXPECT_EQ(r.info(0, SS_START), c.selection_cleared ? 0u : 9u);
        const uint8_t* e = r.chunk(258);
        if (c.envelopes_rebuilt) {
            EXPECT_EQ(tbytes_get_le16(e + SE_COUNT), 2u);
            EXPECT_EQ(tbytes_get_le16(e + SE_FLAGS), 5u);
            EXPECT_EQ(tbytes_get_le16(e + SE_LOOP_END), 3u);
            // Legacy levels are scaled by 512 on the way into the chunk: 32 becomes 0x4000, and
            // the top value 64 would become 0x8000.
            EXPECT_EQ(tbytes_get_le32(e + SE_POINTS + 4), 10u | 0x4000u << 16);
            EXPECT_GE(r.size(258), 28u);  // grown, never cut here
        } else {
            // The default three points are still there, so the two legacy points written above
            // were ignored.
            EXPECT_EQ(tbytes_get_le16(e + SE_COUNT), 3u);
        }
        if (!c.tagged) {
            EXPECT_EQ(in[SI_MAP + 95], 95 % 3);
            // Notes past the legacy map repeat its last entry, 95 % 3 = 2.
            EXPECT_EQ(in[SI_MAP + 127], 95 % 3);
            EXPECT_EQ(in[SI_MAP + 4], 1);
        }
        EXPECT_EQ(r.size(257), 8u);
    }
}

TEST(SamplerData, SetupKeepsHeadersInsideTheirFrames) {
    rig r;
    r.new_sample(-1, 200, 16);  // 100 frames
    r.new_sample(1, 10, 8);
    r.new_sample(2, 10, 8);
    uint8_t* h = r.chunk(1);
    // Sample 0 claims 5000 frames but its chunk holds 200 bytes of 16-bit mono, so the header has
    // to give way.
    tbytes_put_le32(h + SS_LENGTH, 5000);
    tbytes_put_le32(h + SS_LOOP_START, 90);
    tbytes_put_le32(h + SS_LOOP_LEN, 1000);
    tbytes_put_le32(h + SS_START, 400);
    r.chunk(3)[SS_FLAGS] = 0x30;  // undefined format
    tembra_resize_chunk(r.slot, 5, 40, nullptr, 1, r.net);  // older 40-byte header
    tbytes_put_le32(r.chunk(5) + SS_LENGTH, 4);             // shorter than its 10 frames
    sampler_setup_instrument(r.slot, &r.st, r.net);
    EXPECT_EQ(r.info(0, SS_LENGTH), 100u);
    EXPECT_EQ(r.info(0, SS_LOOP_START), 90u);
    // The loop is cut against the corrected length, not the claimed one: 100 - 90 leaves 10
    // frames.
    EXPECT_EQ(r.info(0, SS_LOOP_LEN), 10u);
    // A start position past the end goes back to 0 rather than to the last frame.
    EXPECT_EQ(r.info(0, SS_START), 0u);
    // A sample whose format bits are undefined has no usable frame size, so both its header and
    // its frames are dropped.
    EXPECT_EQ(r.chunk(3), nullptr);
    EXPECT_EQ(r.chunk(4), nullptr);
    EXPECT_EQ(r.size(5), 44u);
    EXPECT_EQ(r.info(2, SS_START), 0u);
    // The frames end with the sample: what the editors count is what plays.
    EXPECT_EQ(r.info(2, SS_LENGTH), 4u);
    // A header shorter than its data wins: the chunk is trimmed from 10 bytes to 4. Sample 0 is
    // the opposite case, where the data keeps its size and the header is corrected.
    EXPECT_EQ(r.size(6), 4u);
    EXPECT_EQ(r.size(2), 200u);
}

TEST(SamplerData, EnvelopeCountsAreBoundByTheirChunk) {
    rig r;
    r.new_sample(-1, 10, 8);
    tbytes_put_le16(r.chunk(259) + SE_COUNT, 1000);  // in a 36-byte chunk
    // The chunk size limits the stored count: (36 - 20) / 4 = 4 points, where 1000 would need 4020
    // bytes.
    EXPECT_EQ(sampler_envelope_points(r.chunk(259)), 4);
    sampler_setup_instrument(r.slot, &r.st, r.net);
    EXPECT_EQ(r.st.env_table[1][0], 0x4000);
    sampler_before_save_instrument(r.slot, &r.st, r.net);
    // Saving sizes the chunk by the bounded count, so the false 1000 does not make it grow.
    EXPECT_EQ(r.size(259), 36u);
}

TEST(SamplerData, BeforeSaveWritesLegacyFields) {
    struct save_case {
        int points;
        int legacy_count;
    };
    // The cases cover an empty envelope, one that fits, and one over the 12 points the legacy
    // fields can hold.
    for (auto c : {save_case{0, 0}, save_case{3, 3}, save_case{14, 12}}) {
        SCOPED_TRACE(c.points);
        rig r;
        r.new_sample(-1, 10, 8);
        // Room for 20 points is more than any case uses, so the save step has something to trim.
        uint8_t* e = static_cast<uint8_t*>(tembra_resize_chunk(r.slot, 259, 20 + 4 * 20, nullptr, 1, r.net));
        tbytes_put_le16(e + SE_FLAGS, 7);
        tbytes_put_le16(e + SE_COUNT, uint32_t(c.points));
        tbytes_put_le16(e + SE_SUSTAIN, 0x102);
        // Shifting by 25 puts the level in the high half already multiplied by 512, so the legacy
        // field should read back plain i * 4.
        for (int i = 0; i < c.points; i++) tbytes_put_le32(e + SE_POINTS + 4 * i, uint32_t(i * 5) | uint32_t(i * 4) << 25);
        r.chunk(0)[SI_MAP + 3] = 7;
        sampler_before_save_instrument(r.slot, &r.st, r.net);
        const uint8_t* in = r.chunk(0);
        // The saved chunk keeps every point, even beyond the legacy limit: 14 points give 76
        // bytes.
        EXPECT_EQ(r.size(259), uint32_t(c.points + 5) * 4);
        EXPECT_EQ(in[SI_PAN_COUNT], c.legacy_count);
        EXPECT_EQ(in[SI_PAN_TYPE], 7);
        // The legacy field is one byte and takes the low byte of 0x102.
        EXPECT_EQ(in[SI_PAN_SUSTAIN], 2);
        EXPECT_EQ(in[SI_LEGACY_MAP + 3], 7);
        for (int i = 0; i < c.legacy_count; i++) {
            EXPECT_EQ(tbytes_get_le16(in + SI_PAN_POINTS + 4 * i), uint32_t(i * 5));
            EXPECT_EQ(tbytes_get_le16(in + SI_PAN_POINTS + 4 * i + 2), uint32_t(i * 4));
        }
        // And back: the chunk rebuilt from the legacy fields.
        sampler_xi_envelopes_to_chunks(r.slot, &r.st, r.net);
        // Rebuilding from the legacy fields loses whatever they could not hold, so 14 points come
        // back as 12.
        EXPECT_EQ(tbytes_get_le16(r.chunk(259) + SE_COUNT), uint32_t(c.legacy_count));
        if (c.legacy_count > 1) {
            EXPECT_EQ(tbytes_get_le32(r.chunk(259) + SE_POINTS + 4), 5u | 4u << 25);
        }
    }
}

}  // namespace

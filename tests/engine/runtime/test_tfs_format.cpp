#include "engine/runtime/tfs_format.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "tests/support/testsupport.h"

namespace {

// A byte string from a literal, embedded zero bytes included.
template <size_t N>
std::string lit(const char (&s)[N]) {
    return std::string(s, N - 1);
}
std::string zeros(size_t n) { return std::string(n, '\0'); }
// `head`, padded with zero bytes so that `tag` stands at offset 1080.
std::string with_tag_at_1080(std::string head, const std::string& tag) {
    head.resize(1080, '\0');
    return head + tag;
}

// `n` MPEG-1 Layer III frames of 417 bytes (128 kbit/s, 44100 Hz) holding
// nothing but their headers.
std::string layer3_frames(int n) {
    std::string f = lit("\xFF\xFB\x90\xC0") + zeros(413), out;
    for (int i = 0; i < n; i++) out += f;
    return out;
}

// `n` MPEG-1 frames of Layer I (384 kbit/s, 416 bytes) or Layer II
// (192 kbit/s, 626 bytes) at 44100 Hz, holding nothing but their headers.
std::string layer12_frames(int layer, int n) {
    const std::string f = layer == 1 ? lit("\xFF\xFF\xC0\xC0") + zeros(412) : lit("\xFF\xFD\xA0\xC0") + zeros(622);
    std::string out;
    for (int i = 0; i < n; i++) out += f;
    return out;
}

// Wave64's "riff" and "wave" GUIDs, with the riff size between them.
const std::string k_wave64_head = lit("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\0\0") + zeros(8) +
                                  lit("wave\xF3\xAC\xD3\x11\x8C\xD1\0\xC0\x4F\x8E\xDB\x8A");

// Detects through a memory descriptor left at another position; the call
// must set it back to the start.
int detect_in_memory(const std::string& data, int64_t* pos_after) {
    void* block = tmem_new(uint32_t(data.size()), "test");
    std::memcpy(block, data.data(), data.size());
    int fd = tfs_open_in_memory(nullptr, block, uint32_t(data.size()));
    EXPECT_NE(fd, 0);
    tfs_seek(fd, 3, 0);
    int code = tfs_get_file_format(nullptr, fd);
    *pos_after = tfs_tell(fd);
    tfs_close(fd);
    tmem_free(block);
    return code;
}

TEST(TfsFormat, SignatureTable) {
    struct Case {
        const char* what;
        std::string data;
        int code;
    } cases[] = {
        {"project", lit("ZNTR\0\0\0\0BLCK"), TFS_FORMAT_PROJECT},
        {"project, 4 bytes only", lit("ZNTR"), TFS_FORMAT_PROJECT},
        {"project tag, version not zero", lit("ZNTR\1\0\0\0"), TFS_FORMAT_UNKNOWN},
        {"module", lit("ZSYN\0\0\0\0"), TFS_FORMAT_MODULE},
        {"container", lit("qorvCONT"), TFS_FORMAT_CONTAINER},
        {"jpeg", lit("\xFF\xD8\xFF\xE0\0\x10JFIF"), TFS_FORMAT_JPEG},
        {"jpeg IF.", lit("IF.x"), TFS_FORMAT_JPEG},
        {"jpeg if.", lit("if.x"), TFS_FORMAT_JPEG},
        {"jpeg IFF.", lit("IFF."), TFS_FORMAT_JPEG},
        {"png", lit("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"), TFS_FORMAT_PNG},
        {"gif87a", lit("GIF87a"), TFS_FORMAT_GIF},
        {"gif89a", lit("GIF89a"), TFS_FORMAT_GIF},
        {"gif88a", lit("GIF88a"), TFS_FORMAT_UNKNOWN},
        {"wav", lit("RIFF\x24\0\0\0WAVEfmt "), TFS_FORMAT_WAV},
        {"avi", lit("RIFF\x24\0\0\0AVI LIST"), TFS_FORMAT_AVI},
        {"riff midi", lit("RIFF\x24\0\0\0RMIDdata"), TFS_FORMAT_UNKNOWN},
        {"riff midi with a mod tag", with_tag_at_1080(lit("RIFF\x24\0\0\0RMID"), "M.K."), TFS_FORMAT_MOD},
        {"mpeg-1 layer III", lit("\xFF\xFB\x90\x64"), TFS_FORMAT_MP3},
        {"mpeg-1 layer III crc", lit("\xFF\xFA\x90\x64"), TFS_FORMAT_MP3},
        {"mpeg-2 layer III", lit("\xFF\xF3\x18\xC4"), TFS_FORMAT_MP3},
        {"mpeg-2 layer III crc", lit("\xFF\xF2\x18\xC4"), TFS_FORMAT_MP3},
        {"mpeg-2.5 layer III", lit("\xFF\xE3\x18\xC4"), TFS_FORMAT_MP3},
        {"mpeg-2.5 layer III crc", lit("\xFF\xE2\x18\xC4"), TFS_FORMAT_MP3},
        {"mpeg-1 layer I", lit("\xFF\xFE\xC8\x04"), TFS_FORMAT_UNKNOWN},
        {"id3", lit("ID3\x03\0\0\0\0\0\0"), TFS_FORMAT_MP3},
        {"id3, then layer III", lit("ID3\x03\0\0\0\0\0\x04") + zeros(4) + lit("\xFF\xFB\x90\x64"), TFS_FORMAT_MP3},
        {"id3, then flac", lit("ID3\x04\0\0\0\0\x01\x01") + zeros(129) + "fLaC", TFS_FORMAT_FLAC},
        {"id3, then ogg", lit("ID3\x03\0\0\0\0\0\x04") + zeros(4) + "OggS", TFS_FORMAT_OGG},
        {"id3 with a footer, then flac", lit("ID3\x04\0\x10\0\0\0\x04") + zeros(14) + "fLaC", TFS_FORMAT_FLAC},
        {"two id3 tags, then flac", lit("ID3\x03\0\0\0\0\0\x02") + zeros(2) + lit("ID3\x03\0\0\0\0\0\0") + "fLaC",
         TFS_FORMAT_FLAC},
        {"id3, flac past the tag's end", lit("ID3\x03\0\0\0\0\0\x02") + zeros(3) + "fLaC", TFS_FORMAT_MP3},
        {"rf64", lit("RF64\xFF\xFF\xFF\xFFWAVEds64"), TFS_FORMAT_WAV},
        {"bw64", lit("BW64\xFF\xFF\xFF\xFFWAVEds64"), TFS_FORMAT_WAV},
        {"wave64", k_wave64_head, TFS_FORMAT_WAV},
        {"wave64 riff of another form", k_wave64_head.substr(0, 24) + zeros(16), TFS_FORMAT_UNKNOWN},
        {"four layer II frames", layer12_frames(2, 4), TFS_FORMAT_MP3},
        {"four layer I frames", layer12_frames(1, 4), TFS_FORMAT_MP3},
        {"text, then four layer II frames", std::string(500, 'x') + layer12_frames(2, 4), TFS_FORMAT_MP3},
        {"three layer II frames", layer12_frames(2, 3), TFS_FORMAT_UNKNOWN},
        {"flac", lit("fLaC\0\0\0\x22"), TFS_FORMAT_FLAC},
        {"zip", lit("PK\3\4\x14\0"), TFS_FORMAT_ZIP},
        {"empty zip", lit("PK\5\6") + zeros(18), TFS_FORMAT_ZIP},
        {"spanned zip", lit("PK\7\x08PK\3\4"), TFS_FORMAT_ZIP},
        {"zip central record", lit("PK\1\2"), TFS_FORMAT_UNKNOWN},
        {"aiff", lit("FORM\0\0\0\x2E" "AIFFCOMM"), TFS_FORMAT_AIFF},
        {"aifc", lit("FORM\0\0\0\x2E" "AIFCFVER"), TFS_FORMAT_AIFF},
        {"iff 8svx", lit("FORM\0\0\0\x2E" "8SVXVHDR"), TFS_FORMAT_UNKNOWN},
        {"ogg", lit("OggS\0\2"), TFS_FORMAT_OGG},
        {"midi", lit("MThd\0\0\0\6\0\1"), TFS_FORMAT_MIDI},
        {"xm", lit("Extended Module: song"), TFS_FORMAT_XM},
        {"mp4 isom", lit("\0\0\0\x18" "ftypisom"), TFS_FORMAT_MP4},
        {"mp4 mp42", lit("\0\0\0\x18" "ftypmp42"), TFS_FORMAT_MP4},
        {"mp4 MSNV", lit("\0\0\0\x18" "ftypMSNV"), TFS_FORMAT_MP4},
        {"3gp", lit("\0\0\0\x18" "ftyp3gp5"), TFS_FORMAT_MP4},
        {"mp4 other brand", lit("\0\0\0\x18" "ftypqt  "), TFS_FORMAT_MP4},
        {"mp4 other brand, mod tag", with_tag_at_1080(lit("\0\0\0\x18" "ftypqt  "), "FLT8"), TFS_FORMAT_MOD},
        {"mod tag cut short", with_tag_at_1080("song", "M.K"), TFS_FORMAT_UNKNOWN},
        {"100 zeros, id3", zeros(100) + "ID3\x03", TFS_FORMAT_MP3},
        {"2047 zeros, mpeg-2 sync", zeros(2047) + lit("\xFF\xF3\x18"), TFS_FORMAT_MP3},
        {"2048 zeros, id3", zeros(2048) + "ID3\x03", TFS_FORMAT_UNKNOWN},
        {"2048 zeros only", zeros(2048), TFS_FORMAT_UNKNOWN},
        {"zeros, then text", zeros(10) + "abc", TFS_FORMAT_UNKNOWN},
        {"short text", "ZN", TFS_FORMAT_UNKNOWN},
        // Frames after bytes of another kind are known by a chain of four.
        {"text, then four frames", std::string(3000, 'x') + layer3_frames(4), TFS_FORMAT_MP3},
        {"a damaged tag, then frames", lit("ID\x02\x03") + std::string(200, 'x') + layer3_frames(6), TFS_FORMAT_MP3},
        {"4000 zeros, then frames", zeros(4000) + layer3_frames(4), TFS_FORMAT_MP3},
        {"text, then three frames", std::string(3000, 'x') + layer3_frames(3), TFS_FORMAT_UNKNOWN},
        {"a stray header, then four frames", std::string(100, 'x') + lit("\xFF\xFB\x90\xC0") + zeros(100) +
                                                 layer3_frames(4), TFS_FORMAT_MP3},
        {"text, then four frames past 256 KiB", std::string(256 * 1024, 'x') + layer3_frames(4), TFS_FORMAT_UNKNOWN},
    };
    for (const Case& c : cases) {
        int64_t pos = -1;
        EXPECT_EQ(detect_in_memory(c.data, &pos), c.code) << c.what;
        EXPECT_EQ(pos, 0) << c.what;
    }
    for (const char* tag : {"M.K.", "M!K!", "FLT4", "FLT6", "FLT8", "4CHN", "6CHN", "8CHN", "4FLT", "6FLT",
                            "8FLT", "OCTA", "CD81"}) {
        int64_t pos = -1;
        EXPECT_EQ(detect_in_memory(with_tag_at_1080("tracker song", tag), &pos), TFS_FORMAT_MOD) << tag;
    }
}

TEST(TfsFormat, ByNameOpensAndClosesTheFile) {
    std::string dir = testsupport::make_temp_dir("fmt");
    ASSERT_TRUE(testsupport::write_file(dir + "empty", "", 0));
    ASSERT_TRUE(testsupport::write_file(dir + "ogg", "OggS", 4));
    EXPECT_EQ(tfs_get_file_format((dir + "empty").c_str(), 0), TFS_FORMAT_UNKNOWN);
    EXPECT_EQ(tfs_get_file_format((dir + "missing").c_str(), 0), TFS_FORMAT_UNKNOWN);
    EXPECT_EQ(tfs_get_file_format(nullptr, 0), TFS_FORMAT_UNKNOWN);
    // No descriptor is left open: far more calls than descriptors exist.
    for (int i = 0; i < 300; i++) ASSERT_EQ(tfs_get_file_format((dir + "ogg").c_str(), 0), TFS_FORMAT_OGG);
}

TEST(TfsFormat, NameTables) {
    EXPECT_EQ(tfs_get_file_format_ext(0), nullptr);
    EXPECT_STREQ(tfs_get_file_format_ext(TFS_FORMAT_WAV), "wav");
    EXPECT_STREQ(tfs_get_file_format_ext(TFS_FORMAT_MODULE), "zinsynth");
    EXPECT_STREQ(tfs_get_file_format_ext(TFS_FORMAT_ZIP), "zip");
    EXPECT_EQ(tfs_get_file_format_ext(TFS_FORMAT_CONTAINER), nullptr);
    EXPECT_STREQ(tfs_get_file_format_mime(TFS_FORMAT_FLAC), "audio/flac");
    EXPECT_STREQ(tfs_get_file_format_mime(TFS_FORMAT_PROJECT), "audio/zintra");
    EXPECT_STREQ(tfs_get_file_format_mime(TFS_FORMAT_CONTAINER), "application/octet-stream");
    EXPECT_STREQ(tfs_get_file_format_mime(-1), "application/octet-stream");
    struct Case {
        int code, kind;
    } kinds[] = {{0, -1}, {1, 2}, {10, 2}, {11, 1}, {13, 1}, {14, 5}, {15, 5}, {16, -1}, {17, -1}, {99, -1}};
    for (const Case& k : kinds) EXPECT_EQ(tfs_get_file_format_kind(k.code), k.kind) << k.code;
}

TEST(TfsFormat, CorpusFiles) {
    struct Case {
        const char* path;
        int code;
    } cases[] = {
        {"jpeg/testorig.jpg", TFS_FORMAT_JPEG},
        {"jpeg/testimgint.jpg", TFS_FORMAT_JPEG},
        {"png/basn0g01.png", TFS_FORMAT_PNG},
        {"xm/dontyou.xm", TFS_FORMAT_XM},
        {"mod/crystals.mod", TFS_FORMAT_MOD},
        {"midi/test-2-tracks-type-1.mid", TFS_FORMAT_MIDI},
        {"mp3/l3-compl.bit", TFS_FORMAT_MP3},
        {"mp3/l3-nonstandard-id3v2-only.bit", TFS_FORMAT_MP3},
        {"mp3/M2L3_compl24.bit", TFS_FORMAT_MP3},  // MPEG-2, no tag
        {"mp3/M2L3_bitrate_16_all.bit", TFS_FORMAT_MP3},
        {"mp3/l1-fl1.bit", TFS_FORMAT_MP3},  // Layer I: MPEG audio the reader refuses by its layer
    };
    for (const Case& c : cases) {
        REQUIRE_CORPUS(c.path);
        std::string path = testsupport::corpus_path(c.path);
        EXPECT_EQ(tfs_get_file_format(path.c_str(), 0), c.code) << c.path;
    }
}

TEST(TfsFormat, FilesMadeByTools) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("flac");
    REQUIRE_TOOL("oggenc");
    REQUIRE_TOOL("lame");
    std::string d = testsupport::make_temp_dir("tools");
    std::string wav = d + "tone.wav";
    ASSERT_EQ(testsupport::run_tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.3",
                                     "sine", "440"}),
              0);
    struct Case {
        std::vector<std::string> argv;
        std::string out;
        int code;
    } cases[] = {
        {{}, wav, TFS_FORMAT_WAV},
        {{"sox", wav, d + "tone.aiff"}, d + "tone.aiff", TFS_FORMAT_AIFF},
        {{"sox", wav, "-t", "aifc", "-e", "signed-integer", d + "tone.aifc"}, d + "tone.aifc", TFS_FORMAT_AIFF},
        {{"flac", "-s", "-f", "-o", d + "tone.flac", wav}, d + "tone.flac", TFS_FORMAT_FLAC},
        {{"oggenc", "-Q", "-o", d + "tone.ogg", wav}, d + "tone.ogg", TFS_FORMAT_OGG},
        {{"sox", wav, "-t", "w64", d + "tone.w64"}, d + "tone.w64", TFS_FORMAT_WAV},
        {{"sox", wav, "-C", "192", d + "tone.mp2"}, d + "tone.mp2", TFS_FORMAT_MP3},
        {{"lame", "--quiet", wav, d + "mpeg1.mp3"}, d + "mpeg1.mp3", TFS_FORMAT_MP3},
        {{"lame", "--quiet", "--resample", "16", wav, d + "mpeg2.mp3"}, d + "mpeg2.mp3", TFS_FORMAT_MP3},
        {{"lame", "--quiet", "--resample", "8", wav, d + "mpeg25.mp3"}, d + "mpeg25.mp3", TFS_FORMAT_MP3},
        {{"lame", "--quiet", "--id3v2-only", "--tt", "title", wav, d + "tagged.mp3"}, d + "tagged.mp3",
         TFS_FORMAT_MP3},
    };
    for (const Case& c : cases) {
        if (!c.argv.empty()) {
            ASSERT_EQ(testsupport::run_tool(c.argv), 0) << c.argv[0] << " " << c.out;
        }
        EXPECT_EQ(tfs_get_file_format(c.out.c_str(), 0), c.code) << c.out;
    }
}

}  // namespace

// File-format detection: what a file is, judged by its content.
#pragma once

#include <cstdint>

enum tfs_file_format {
    TFS_FORMAT_UNKNOWN = 0,
    TFS_FORMAT_WAV = 1,
    TFS_FORMAT_AIFF = 2,
    TFS_FORMAT_OGG = 3,
    TFS_FORMAT_MP3 = 4,
    TFS_FORMAT_FLAC = 5,
    TFS_FORMAT_MIDI = 6,
    TFS_FORMAT_PROJECT = 7,  // .zintra
    TFS_FORMAT_MODULE = 8,   // .zinsynth
    TFS_FORMAT_XM = 9,
    TFS_FORMAT_MOD = 10,
    TFS_FORMAT_JPEG = 11,
    TFS_FORMAT_PNG = 12,
    TFS_FORMAT_GIF = 13,
    TFS_FORMAT_AVI = 14,
    TFS_FORMAT_MP4 = 15,
    TFS_FORMAT_ZIP = 16,
    TFS_FORMAT_CONTAINER = 17,  // "qorvCONT"
};

// Media kinds of tfs_get_file_format_kind.
constexpr int TFS_KIND_IMAGE = 1;
constexpr int TFS_KIND_SOUND = 2;
constexpr int TFS_KIND_VIDEO = 5;

// The format code of a file: give a virtual name (opened read-only and
// closed again) or an open descriptor (name null; the descriptor stays
// open and is set back to position 0).  0 when the file cannot be opened
// or nothing matches.  WAV covers RIFF, RF64, BW64 and Sony Wave64 files.
// A FLAC or Ogg stream is recognised also behind ID3v2 tags.  MPEG audio is
// recognised by an ID3 tag or by the frame sync of Layer III in MPEG-1,
// MPEG-2 and MPEG-2.5, also after up to 2047 leading zero bytes, and by a
// chain of four frames of any layer that starts within the first 256 KiB
// (from the first byte, or after a damaged tag or other bytes).
int tfs_get_file_format(const char* name, int fd);
// Sony Wave64: the GUID of its "riff" header, and the tail (bytes 4 to
// 15) shared by the GUIDs of its "wave" form and of the chunks named as
// RIFF's ("fmt ", "data", "smpl": those four bytes, then this tail).
extern const uint8_t tfs_w64_riff_guid[16];
extern const uint8_t tfs_w64_guid_tail[12];
// True when the first 40 bytes of a file are a Wave64 header (a "riff"
// GUID, its size, and the "wave" GUID).
bool tfs_is_wave64_header(const uint8_t* b);
// The extension without dot for codes 1 to 16, else null.
const char* tfs_get_file_format_ext(int code);
// The MIME type for codes 1 to 16, else "application/octet-stream".
const char* tfs_get_file_format_mime(int code);
// 2 for codes 1 to 10, 1 for 11 to 13, 5 for 14 and 15, else -1.
int tfs_get_file_format_kind(int code);

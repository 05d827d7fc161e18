// The pattern data file: "ZNTRPATD", tracks, lines, then tracks x lines
// events line after line.  The pattern editor's clipboard and brush.
#include <cstring>

#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/project/zintra_files.h"

namespace {

constexpr char k_magic[8] = {'Z', 'N', 'T', 'R', 'P', 'A', 'T', 'D'};

// True when the file holds at least `bytes`; the position is kept.
bool file_holds(int fd, uint64_t bytes) {
    const int64_t here = tfs_tell(fd);
    if (here < 0 || tfs_seek(fd, 0, 2) != 0) return false;
    const int64_t size = tfs_tell(fd);
    return tfs_seek(fd, here, 0) == 0 && size >= 0 && uint64_t(size) >= bytes;
}

}  // namespace

int zintra_save_pattern_to_file(const char* name, const zintra_pattern_event* events, int tracks, int lines) {
    if (!name) return -1;
    int r = tfs_save_file_with(name, [&](int fd) {
        uint8_t head[16];
        std::memcpy(head, k_magic, 8);
        tbytes_put_le32(head + 8, uint32_t(tracks));
        tbytes_put_le32(head + 12, uint32_t(lines));
        if (tfs_write(head, 1, sizeof head, fd) != sizeof head) return 1;
        if (events && tracks > 0 && lines > 0) {
            size_t n = size_t(tracks) * size_t(lines);
            uint8_t cell[ZINTRA_EVENT_BYTES];
            for (size_t i = 0; i < n; i++) {
                zintra_pattern_event_pack(events[i], cell);
                if (tfs_write(cell, 1, sizeof cell, fd) != sizeof cell) return 1;
            }
        }
        return 0;
    });
    return r == TFS_SAVE_OK ? 0 : -1;
}

zintra_pattern_event* zintra_load_pattern_from_file(const char* name, int* tracks, int* lines) {
    if (!name) return nullptr;
    int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return nullptr;
    zintra_pattern_event* out = nullptr;
    uint8_t head[16];
    size_t got = tfs_read(head, 1, sizeof head, fd);
    if (got >= 8 && std::memcmp(head, k_magic, 8) == 0) {
        int32_t t = got >= 12 ? int32_t(tbytes_get_le32(head + 8)) : 0;
        int32_t l = got >= 16 ? int32_t(tbytes_get_le32(head + 12)) : 0;
        if (got >= 12 && tracks) *tracks = t;
        if (got >= 16 && lines) *lines = l;
        // The events are kept in tracked blocks addressed by 32-bit sizes
        // and played by 32-track states: larger shapes are refused.
        // The file must hold every event its head claims before room
        // is made for them.
        if (got == 16 && t > 0 && l > 0 && t <= ZINTRA_PATFILE_MAX_TRACKS && l <= ZINTRA_MAX_LINES &&
            file_holds(fd, sizeof head + uint64_t(t) * uint64_t(l) * ZINTRA_EVENT_BYTES)) {
            uint64_t n = uint64_t(t) * uint64_t(l);
            out = static_cast<zintra_pattern_event*>(tmem_znew(uint32_t(n * sizeof(zintra_pattern_event))));
            if (out) {
                uint8_t cell[ZINTRA_EVENT_BYTES];
                for (uint64_t i = 0; i < n && tfs_read(cell, 1, sizeof cell, fd) == sizeof cell; i++)
                    out[i] = zintra_pattern_event_unpack(cell);
            }
        }
    }
    tfs_close(fd);
    return out;
}

bool zintra_is_pattern_file(const char* name) {
    if (!name) return false;
    int fd = tfs_open(nullptr, name, "rb");
    if (!fd) return false;
    char head[sizeof k_magic];
    const bool match = tfs_read(head, 1, sizeof head, fd) == sizeof head && std::memcmp(head, k_magic, sizeof head) == 0;
    tfs_close(fd);
    return match;
}

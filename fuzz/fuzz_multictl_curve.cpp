// MultiCtl's raw curve files: whatever the file holds, the points it covers
// take its little-endian values kept to 0..32768, the rest stay.
#include <string>
#include <unistd.h>

#include "engine/runtime/tbytes.h"
#include "files_fuzz.h"
#include "synth/modules/control/tembra_control.h"

// Saves the input as a scratch file, adds a MultiCtl module to the shared engine's network, loads
// the file as its curve and compares every point with a value worked out here. The curve pointer
// is taken before the load and read after it, so the load has to fill that same chunk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    static const std::string path = fuzz_scratch_file("fuzz_multictl", ".raw");
    int fd = tfs_open(nullptr, path.c_str(), "wb");
    if (!fd) return 0;
    tfs_write(data, 1, size, fd);
    tfs_close(fd);
    const int slot = tembra_add_module(-1, tembra_multictl, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    if (slot < 0) return 0;
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, e->net);
    const auto* curve = static_cast<const uint8_t*>(tembra_get_chunk(slot, 1, e->net));
    if (!curve) __builtin_trap();
    if (multictl_curve_load(slot, e->net, path.c_str()) != 0) __builtin_trap();
    // Only whole 16-bit points count: a 5-byte file gives 2, and its odd last byte must change
    // nothing.
    const size_t read = std::min<size_t>(size, MULTICTL_CURVE_BYTES) / 2;
    for (size_t i = 0; i < MULTICTL_POINTS; i++) {
        const uint32_t v = tbytes_get_le16(curve + 2 * i);
        const uint32_t want = i < read ? std::min<uint32_t>(tbytes_get_le16(data + 2 * i), 32768) : uint32_t(i * 128);
        if (v != want) __builtin_trap();
    }
    tembra_remove_module(slot, e->net);
    return 0;
}

// WaveShaper curve files of any content and length: the points covered by
// whole byte pairs (at most 256) take the file's little-endian values, the
// rest of the curve stays as it was.
#include <algorithm>
#include <string>
#include <unistd.h>

#include "files_fuzz.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    static const std::string path = fuzz_scratch_file("fuzz_ws_curve");
    static int slot = -1;
    tembra_net* net = e->net;
    if (slot < 0) {
        slot = tembra_add_module(-1, tembra_waveshaper, nullptr, 0, 0, 0, 0, 125, 6, net);
        tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
    }
    uint16_t* p = tembra_waveshaper_curve(slot, net);
    if (!p) __builtin_trap();
    tembra_waveshaper_reset_curve(slot, net);
    int fd = tfs_open(nullptr, path.c_str(), "wb");
    if (!fd) return 0;
    tfs_write(data, 1, size, fd);
    tfs_close(fd);
    const int n = tembra_waveshaper_load_curve(slot, path.c_str(), net);
    const int want = int(std::min<size_t>(size / 2, 256));
    if (n != want) __builtin_trap();
    for (int i = 0; i < 256; i++) {
        const uint16_t v = i < n ? uint16_t(data[2 * i] | data[2 * i + 1] << 8) : uint16_t(256 * i);
        if (p[i] != v) __builtin_trap();
    }
    return 0;
}

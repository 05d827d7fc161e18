// MultiSynth's raw curve files (the first byte picks the curve): the
// entries the file covers take its bytes or little-endian words, the rest
// keep their reset content, and the curve is marked as edited.
#include <string>
#include <unistd.h>

#include "files_fuzz.h"
#include "synth/modules/control/tembra_control.h"
#include "app/module_windows/tembra_control_gui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zintra_engine* e = fuzz_engine();
    const int curve = data[0] % 3;
    data++;
    size--;
    static const std::string path = fuzz_scratch_file("fuzz_multisynth", ".raw");
    int fd = tfs_open(nullptr, path.c_str(), "wb");
    if (!fd) return 0;
    tfs_write(data, 1, size, fd);
    tfs_close(fd);
    const int slot = tembra_add_module(-1, tembra_multisynth, nullptr, 0, 0, 0, 0, 125, 6, e->net);
    if (slot < 0) return 0;
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, e->net);
    uint32_t bytes = 0;
    if (!multisynth_get_curve(curve, &bytes, slot, e->net)) __builtin_trap();
    if (multisynth_curve_load_file(curve, slot, e->net, path.c_str()) != 0) __builtin_trap();
    const int width = curve == 2 ? 2 : 1, len = int(bytes) / width;
    const int read = int(std::min<size_t>(size, bytes) / size_t(width));
    for (int i = 0; i < len; i++) {
        const int32_t v = multisynth_curve_value(curve, slot, e->net, i, 0, false);
        int32_t want = curve == 0 ? 255 : curve == 1 ? std::min(i, 255) : 16384 + 256 * i;
        if (i < read) want = width == 2 ? int32_t(data[2 * i] | (data[2 * i + 1] << 8)) : data[i];
        if (v != want) __builtin_trap();
    }
    tembra_remove_module(slot, e->net);
    return 0;
}

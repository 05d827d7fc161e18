// Fuzz target: the raw sample clipboard.  The first byte chooses the paste
// position (inside, at and past the end) and plain or mixed paste; the rest
// is the clipboard file, pasted into a Sampler sample of every format (8,
// 16 and float bits, mono and stereo).  Whatever it holds, the sample's
// header stays equal to its frames chunk, and the Sampler still plays it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/sample_editor/sample_menu.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_sampler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int ready = tfs_global_init();
    (void)ready;
    if (size < 1 || size > (1u << 20)) return 0;
    const uint32_t where = data[0] & 63;
    const bool mix = (data[0] & 64) != 0;
    const uint8_t* file = data + 1;
    const size_t file_size = size - 1;
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "fuzz"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net);
    const int slot = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
    sampler_instrument_state& st = sampler_get_data(slot, net)->inst;
    constexpr int kinds[6][2] = {{8, 1}, {16, 1}, {32, 1}, {8, 2}, {16, 2}, {32, 2}};
    constexpr uint32_t frames = 17;
    for (int n = 0; n < 6; n++) {
        uint32_t bytes = frames * uint32_t(kinds[n][0] / 8 * kinds[n][1]);
        uint8_t* p = sampler_new_sample("f", slot, bytes, kinds[n][0], kinds[n][1], 44100, &st, net, n);
        if (!p) continue;
        for (uint32_t i = 0; i < bytes; i++) p[i] = uint8_t(i * 37);
        if (kinds[n][0] == 32)
            for (uint32_t i = 0; i + 4 <= bytes; i += 4) tbytes_put_le32(p + i, 0x3E800000u);  // 0.25
        uint8_t* h = static_cast<uint8_t*>(tembra_get_chunk(slot, sampler_info_chunk(n), net));
        h[SS_FLAGS] = uint8_t(h[SS_FLAGS] | SAMPLER_LOOP_FORWARD);
        tbytes_put_le32(h + SS_LOOP_START, 3);
        tbytes_put_le32(h + SS_LOOP_LEN, 9);
        tbytes_put_le32(h + SS_START, 5);
        sampler_voice_start(net, slot, n, 1, 0);
        sample_editor_paste_data(slot, n, net, file, file_size, where, mix);
        sample_descriptor d;
        sample_get_info(slot, n, net, &d);
        if (d.header && d.frames) {
            uint32_t len = tbytes_get_le32(d.header + SS_LENGTH);
            uint32_t ls = tbytes_get_le32(d.header + SS_LOOP_START), ll = tbytes_get_le32(d.header + SS_LOOP_LEN);
            if (len != d.length || uint64_t(ls) + ll > len || tbytes_get_le32(d.header + SS_START) > len) std::abort();
        }
        tembra_render_setup(net->max_block, 0, nullptr, 0, 0, net);
        tembra_send_cmd(slot, TEMBRA_CMD_RENDER, net);
    }
    tembra_close(net);
    return 0;
}

// Fuzz target: a MetaModule's Load with a project, XM, MOD or MIDI file, and
// the steps after it.  Before the load the MetaModule shows user
// controllers linked to controllers of inner modules, some named by chunk
// (the input's last byte picks how many, and the links); the load rebuilds
// them against the new inner project.  Then the user controllers are moved,
// copied and swapped, notes start the inner project in each play mode, the
// module renders, and the save writes the inner project back.
#include <cstdlib>

#include "engine/runtime/tbytes.h"
#include "files_fuzz.h"
#include "synth/modules/control/tembra_metamodule.h"

namespace {

void note(int slot, tembra_net* net, uint32_t command, int id) {
    tembra_event e{};
    e.command = command;
    e.id = id;
    e.arg2 = 256;
    e.pitch = 15360;
    tembra_handle_event(slot, &e, net);
}

void render(int slot, tembra_net* net, int blocks) {
    for (int b = 0; b < blocks; b++) {
        tembra_render_setup(net->max_block, 0, nullptr, 0, 0, net);
        tembra_module* m = tembra_get_module(slot, net);
        if (!m) return;
        m->span_pos = 0;
        m->span_len = net->max_block;
        tembra_event e{};
        e.command = TEMBRA_CMD_RENDER;
        m->handler(slot, &e, net);
        tembra_render_end(net);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzz_engine();  // the engine's globals
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "fuzz_metamodule_load"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net);
    const int slot = tembra_add_module(-1, tembra_metamodule, "Meta", 0, 0, 0, 0, 125, 6, net);

    // The controllers a project file would have left: a count, links to
    // inner modules 1..8 (controllers 0..5), a few names.
    const uint8_t k = data[size - 1];
    const int count = k % (METAMODULE_USER_CTLS + 1);
    tembra_new_chunk(slot, 2, METAMODULE_OPTION_BYTES, 0, 0, net);
    if (auto* o = static_cast<uint8_t*>(tembra_get_chunk(slot, 2, net))) o[METAMODULE_OPT_COUNT] = uint8_t(count);
    tembra_new_chunk(slot, 1, METAMODULE_LINK_BYTES, 0, 0, net);
    if (auto* l = static_cast<uint8_t*>(tembra_get_chunk(slot, 1, net)))
        for (int n = 0; n < count; n++) tbytes_put_le32(l + 4 * n, uint32_t(1 + (n + k) % 8) | uint32_t(n % 6) << 16);
    for (int n = 0; n < count; n += 7) {
        tembra_new_chunk(slot, METAMODULE_NAME_CHUNK + n, 4, 0, 0, net);
        if (auto* t = static_cast<char*>(tembra_get_chunk(slot, METAMODULE_NAME_CHUNK + n, net))) {
            t[0] = '@';
            t[1] = char('0' + n % 10);
            t[2] = 'x';
        }
    }
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);

    fuzz_memory_file(data, size, [&](int fd) { metamodule_load(nullptr, fd, slot, net); });

    const int shown = metamodule_options(tembra_get_module(slot, net))[METAMODULE_OPT_COUNT];
    for (int n = 0; n < shown; n++) tembra_send_ctl(slot, METAMODULE_FIRST_USER + n, n * 331 % 32769, net);
    metamodule_copy_user_ctl(slot, 0, shown - 1, net);
    metamodule_swap_user_ctls(slot, 0, shown / 2, net);
    for (int mode = 0; mode < 5; mode++) {
        tembra_send_ctl(slot, METAMODULE_PLAY_MODE, mode * 32768 / 4, net);
        tembra_send_cmd(slot, TEMBRA_CMD_CTL_NOW, net);
        note(slot, net, TEMBRA_CMD_NOTE_ON, mode);
        render(slot, net, 2);
        note(slot, net, TEMBRA_CMD_NOTE_OFF, mode);
        render(slot, net, 1);
    }
    tembra_send_cmd(slot, TEMBRA_CMD_BEFORE_SAVE, net);
    tembra_send_cmd(slot, TEMBRA_CMD_AFTER_SAVE, net);
    tembra_close(net);
    return 0;
}

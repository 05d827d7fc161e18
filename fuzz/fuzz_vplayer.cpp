// Fuzz target: the Vorbis player over arbitrary bytes as its OGG data:
// the load, notes with and without repeat, at the file's speed and at a
// pitch, positions set by commands and by the host, and rendering.
#include <cstdint>
#include <cstring>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/net/tembra.h"
#include "vorbis_leaks.h"

namespace {

// Sends one event through tembra_handle_event and returns its result; the fields not passed in
// stay zero.
intptr_t send(int slot, tembra_net* net, uint32_t command, int id, uint16_t arg1, uint16_t arg2, int32_t pitch) {
    tembra_event e{};
    e.command = command;
    e.id = id;
    e.arg1 = arg1;
    e.arg2 = arg2;
    e.pitch = pitch;
    return tembra_handle_event(slot, &e, net);
}

// Calls the module's handler directly, once a block, so the span that the handler is to fill must
// be set here first: from frame 0 over the net's largest block.
void render(int slot, tembra_net* net, int blocks) {
    for (int b = 0; b < blocks; b++) {
        tembra_module* m = tembra_get_module(slot, net);
        m->span_pos = 0;
        m->span_len = net->max_block;
        tembra_event e{};
        e.command = TEMBRA_CMD_RENDER;
        m->handler(slot, &e, net);
    }
}

}  // namespace

// Loads the input into a player, then plays two overlapping notes while the controllers and
// positions change between renders. When the memory file cannot be opened, the same notes go to a
// player with nothing loaded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto* net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "fuzz_vplayer"));
    tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net);
    const int slot = tembra_add_module(-1, tembra_vorbis_player, nullptr, 0, 0, 0, 0, 125, 6, net);
    void* block = tmem_new(uint32_t(size ? size : 1), "fuzz_vplayer");
    if (size) std::memcpy(block, data, size);
    const int fd = tfs_open_in_memory(nullptr, block, uint32_t(size));
    if (fd) {
        vplayer_load_copy(slot, nullptr, fd, net);
        tfs_close(fd);
    }
    // Freed before the first note, so playback that still read the input block would show up as a
    // use after free.
    tmem_free(block);
    tembra_send_cmd(slot, TEMBRA_CMD_SETUP_FINISHED, net);
    tembra_module* m = tembra_get_module(slot, net);
    *m->ctls[6].value = 1;  // Repeat
    *m->ctls[5].value = 4;  // Polyphony
    send(slot, net, TEMBRA_CMD_NOTE_ON, 1, 60, 256, 15360);
    render(slot, net, 3);
    *m->ctls[1].value = 0;  // at a pitch, interpolated
    // Pitch falls by 256 a note from 30720, so note 30 gets 23040, as note 60 above gets 15360.
    // Note 1 has had no note-off yet.
    send(slot, net, TEMBRA_CMD_NOTE_ON, 2, 30, 256, 30720 - 256 * 30);
    send(slot, net, TEMBRA_CMD_SAMPLE_OFFSET_FRACTION, 1, 16384, 0, 0);
    render(slot, net, 2);
    vplayer_set_pos(slot, 7, net);
    vplayer_get_pos(slot, net);
    *m->ctls[6].value = 0;
    // Both arguments are at their 16-bit maximum, to ask for an offset as far out as the command
    // can carry.
    send(slot, net, TEMBRA_CMD_SAMPLE_OFFSET, 2, 0xFFFF, 0xFFFF, 0);
    render(slot, net, 2);
    send(slot, net, TEMBRA_CMD_NOTE_OFF, 1, 0, 0, 0);
    tembra_close(net);
    return 0;
}

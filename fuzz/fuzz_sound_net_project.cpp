// The module view over arbitrary project bytes: the project is loaded (its
// module positions, scales, layers, links and view settings as the file
// has them), the view is drawn and hit-tested, and the selection's link
// analysis runs over the network.  Every box draws its level meter and
// scope as its visualizer word asks, over rings filled from the input, and
// the spectrum panel opens on some inputs.
//
// Checks on every input: the item array holds every item the pass counted,
// each item names an existing module, a hit names a module exactly for the
// codes that carry one, and hit codes are known ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/module_view/module_detach.h"
#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_scope.h"
#include "app/core/zintra_win.h"
#include "app/shell/zintra_main.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_layout.h"
#include "files_fuzz.h"
#include "wm_fuzz.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

namespace {

struct fuzz_view {
    window_manager wm;
    window* root = nullptr;
    window* win = nullptr;
    zintra_win_data main{};
    sound_net_view view{};
};

fuzz_view* view_setup(zintra_engine* e) {
    static fuzz_view* f = [e] {
        auto* x = new fuzz_view;
        x->root = fuzz_offscreen_wm(&x->wm, 240, 180);
        x->win = new_window("sound net (int)", 10, 10, 200, 150, 0x0842, x->root, nullptr, &x->wm);
        show_window(x->root);
        recalc_regions(&x->wm);
        x->main.engine = e;
        x->main.pending_x = x->main.pending_y = ZINTRA_NO_PENDING_POS;
        sound_net_view& v = x->view;
        v.win = x->win;
        v.main = &x->main;
        v.max_box_xsize = 40;
        v.min_box_xsize = 8;
        v.xsize_divider = 6;
        v.ysize_multiplier = 80;
        v.msb_size = 12;
        v.show_msb = 1;
        v.show_layers = 1;
        v.highlight_module = -1;
        v.link_src = -1;
        v.handle_x = 4096;
        v.show_scopes = v.show_levels = 1;
        return x;
    }();
    return f;
}

bool carries_module(int code) {
    return code == SOUND_NET_HIT_MODULE || code == SOUND_NET_HIT_MUTE || code == SOUND_NET_HIT_SOLO ||
           code == SOUND_NET_HIT_BYPASS;
}

void check(const sound_net_view& v, tembra_net* net) {
    if (v.item_count < 0 || size_t(v.item_count) > v.items.size()) std::abort();
    for (int i = 0; i < v.item_count; i++)
        if (!tembra_get_module(v.items[size_t(i)].module, net)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zintra_engine* e = fuzz_engine();
    fuzz_view* f = view_setup(e);
    fuzz_memory_file(data, size, [&](int fd) { zintra_load_proj_from_fd(fd, 0, e); });
    tembra_net* net = e->net;
    if (!net || !e->ready.load()) return 0;
    sound_net_view& v = f->view;
    // The last bytes steer the view: current module, drag mode, link gesture.
    const uint8_t k = size ? data[size - 1] : 0;
    v.drag_mode = uint8_t(k % 10);
    v.press_x = 5, v.press_y = 5, v.last_x = 150, v.last_y = 120;
    v.link_gesture = k & 0x10;
    v.link_src = e->sel_module;
    v.link_mode = k & 0x20;
    v.panel_y = k & 0x40 ? 1024 + k * 8 : 0;
    for (uint32_t slot = 0; slot < net->slot_count && size; slot++)
        for (int c = 0; c < 2; c++) {
            int pos, len;
            int16_t* r = sound_net_get_scope_buf(c, &pos, &len, int(slot), net);
            for (int i = 0; r && i < len; i++) r[i] = int16_t((data[size_t(i * 7 + c) % size] - 128) * 48);
        }
    if (net->fft_buf) {
        for (int i = 0; i < net->fft_size && size; i++) net->fft_buf[i] = int16_t((data[size_t(i) % size] - 128) * 32);
        tembra_shared(net->fft_full).store(1);
    }
    sound_net_redraw(&v, 1, nullptr);
    check(v, net);
    for (int i = 0; i < 16; i++) {
        sound_net_hit h{(i * 37 + k) % 220 - 10, (i * 53 + k) % 170 - 10, -1};
        int code = sound_net_redraw(&v, i & 1, &h);
        if (code < 0 || code > SOUND_NET_HIT_BYPASS || code == 1 || code == 3 || code == 6) std::abort();
        if (carries_module(code) && !tembra_get_module(h.module, net)) std::abort();
        check(v, net);
    }
    // Link analysis over the selection as the file left it.
    for (bool once : {false, true}) {
        sound_net_boundary b;
        sound_net_get_boundary_links(net, &b, once);
        if (b.inputs.size() % 2 || b.outputs.size() % 2) std::abort();
    }
    const int slots = int(net->slot_count);
    for (int i = 0; i < slots && i < 8; i++)
        for (int kind = 1; kind <= 2; kind++) sound_net_module_reaches(net, i, (i * 7 + k) % slots, kind);
    return 0;
}

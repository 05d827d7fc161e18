// The envelope editor over an envelope chunk of any bytes, as a loaded
// module may hold it: byte 0 picks the envelope (bits 0-2, 7 = each in
// turn) and the zoom (bits 4-7), byte 1 the selected point; the rest is
// the chunk.  Both panels are drawn, every point operation, the zoom,
// scroll and a pen drag run; nothing may read or write past the chunk, and
// after an added or removed point the count fits the chunk.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/sample_editor/envelope_editor.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/ttime.h"
#include "engine/wm/wm.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "engine/wm/wm_region.h"
#include "platform/display.h"
#include "synth/project/zintra_files.h"

namespace {

struct env_bench {
    window_manager wm{};
    tembra_net* net = nullptr;
    int slot = -1;
    sampler_data* data = nullptr;
    window* left = nullptr;
    window* graph = nullptr;
    bool ok = false;

    env_bench() {
        ttime_global_init();
        tmem_global_init();
        tfs_global_init();
        tlog_disable(1, 1);
        tconfig_init(nullptr);
        zintra_global_init();
        const char config[] = "videodriver offscreen\nmaxfps 1000\n";
        tconfig_load_text(config, uint32_t(sizeof config - 1), nullptr);
        plat_display_offscreen_set_screen(240, 160);
        if (wm_init("fuzz", 240, 160, 0x4001, &wm) != 0) return;
        window* root = new_window("Desktop", 0, 0, wm.screen_xsize, wm.screen_ysize, wm.c_0, nullptr, nullptr, &wm);
        show_window(root);
        net = static_cast<tembra_net*>(tmem_new(sizeof(tembra_net), "fuzz"));
        if (!net || tembra_init(TEMBRA_NET_NO_MIDI | TEMBRA_NET_NO_VISUALIZER, 44100, 125, 6, nullptr, 0x02010201, net))
            return;
        slot = tembra_add_module(-1, tembra_find_type("Sampler", net), nullptr, 0, 0, 0, 0, 125, 6, net);
        data = sampler_get_data(slot, net);
        window* frame = data ? sample_editor_create(slot, data, net, &wm) : nullptr;
        if (!frame || frame->children_count < 1) return;
        clear_window_hidden(frame);
        recalc_regions(&wm);
        auto* c = static_cast<sample_editor_container*>(frame->children[0]->data);
        left = c->panels[2];
        graph = c->panels[3];
        ok = left && graph && graph->handler == envelope_editor_handler_right;
    }
};

// The two panels, not the whole screen: the frame and the rest of the
// editor do not read the envelope, and drawing them dominated each input.
// The left panel reads only fields no edit here changes: drawn once.  Every
// edit after this redraws the graph itself, the release last of all.
void draw_panels(env_bench& b) {
    draw_window(b.left, &b.wm);
    draw_window(b.graph, &b.wm);
}

void pen(window_manager* wm, int type, int x, int y, uint32_t key) {
    push_event(type, 0, x, y, key, 0, wm);
    window_event ev;
    while (wm->queue_count > 0) wm_process_event(&ev, wm);
}

void check_count(const uint8_t* e) {
    if (e && tbytes_get_le16(e + SE_COUNT) > (tmem_get_size(e) - SE_POINTS) / 4) std::abort();
}

void run(env_bench& b, int envelope, const uint8_t* data, size_t size) {
    const int n = SAMPLER_CHUNK_ENV + envelope;
    tembra_remove_chunk(b.slot, n, b.net);
    if (size > 0) {
        tembra_new_chunk(b.slot, n, uint32_t(size), 0, 0, b.net);
        if (auto* e = static_cast<uint8_t*>(tembra_get_chunk(b.slot, n, b.net))) std::memcpy(e, data + 2, size);
    }
    sampler_refresh_envelope_ptrs(b.slot, &b.data->inst, b.net);
    sampler_envelopes_to_tables(&b.data->inst, 1 << envelope);
    auto* v = static_cast<envelope_editor_view*>(b.graph->data);
    v->current = envelope;
    v->selected[envelope] = int(int8_t(data[1]));
    v->first_draw = 1;
    v->zoom = 1 + (data[0] >> 4);
    draw_panels(b);
    envelope_editor_next_point_handler(v, nullptr, &b.wm);
    envelope_move_point(v, 0x300, 3);
    envelope_move_point(v, -0x9000, -70000);
    sample_editor_new_point_handler(v, nullptr, &b.wm);
    check_count(static_cast<uint8_t*>(tembra_get_chunk(b.slot, n, b.net)));
    sample_editor_enable_handler(v, nullptr, &b.wm);  // redraws the graph itself
    envelope_editor_prev_point_handler(v, nullptr, &b.wm);
    sample_editor_remove_point_handler(v, nullptr, &b.wm);
    check_count(static_cast<uint8_t*>(tembra_get_chunk(b.slot, n, b.net)));
    envelope_editor_zoom(v, 1, data[1]);
    envelope_editor_zoom(v, -1, -int(data[1]));
    // A press on the graph, a drag far below it and the release.
    const int x = b.graph->screen_x + b.graph->xsize / 2, y = b.graph->screen_y + 4;
    pen(&b.wm, EV_POINTER_DOWN, x, y, WM_BUTTON_LEFT);
    pen(&b.wm, EV_POINTER_MOVE, x + 13, b.wm.screen_ysize - 1, WM_BUTTON_LEFT);
    pen(&b.wm, EV_POINTER_UP, x + 13, b.wm.screen_ysize - 1, WM_BUTTON_LEFT);
    check_count(static_cast<uint8_t*>(tembra_get_chunk(b.slot, n, b.net)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static env_bench b;
    if (!b.ok || size < 2 || size > 4096) return 0;
    const int pick = data[0] & 7;
    for (int e = 0; e < SAMPLER_ENVELOPES; e++)
        if (pick == 7 || pick == e) run(b, e, data, size - 2);
    return 0;
}

// TEMPORARY: weak stand-ins for the sample menu's command function and
// range rule, the resample dialog and the frames/lines conversions; each
// real definition replaces its stand-in at link time, and the merge
// deletes this file.
#include "app/sample_editor/sample_fx_links_temp.h"

#include <algorithm>
#include <cmath>

#include "app/sample_editor/sample_fx.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tthread.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"

// TEMPORARY: replaced by the sample menu's range rule.
__attribute__((weak)) bool sample_editor_view_range(const sample_editor_view* view, const sample_descriptor& d,
                                                    bool, uint32_t* s, uint32_t* e) {
    auto* inst = static_cast<uint8_t*>(tembra_get_chunk(view->module, SAMPLER_CHUNK_INSTRUMENT, view->net));
    if (!inst) return false;
    int64_t a = int32_t(tbytes_get_le32(inst + SI_SEL_START));
    int64_t b = a + int32_t(tbytes_get_le32(inst + SI_SEL_LEN));
    if (a > b) std::swap(a, b);
    a = std::clamp<int64_t>(a, 0, d.length);
    b = std::clamp<int64_t>(b, 0, d.length);
    if (a == b) a = 0, b = d.length;
    *s = uint32_t(a);
    *e = uint32_t(b);
    return true;
}

// TEMPORARY: replaced by the sample menu (only its effect commands here).
__attribute__((weak)) int sample_editor_do_menu_command(int command, sample_editor_view* view) {
    if (!view || command < SAMPLE_EDITOR_EFFECT_COMMAND) return 0;
    tmutex* m = tembra_get_module_mutex(view->module, view->net);
    if (tmutex_lock(m) == 0) {
        sample_editor_effect(view, command - SAMPLE_EDITOR_EFFECT_COMMAND);
        tmutex_unlock(m);
    }
    sampler_changed(view->module, view->net);
    view->peaks_columns = 0;
    return 0;
}

// TEMPORARY: replaced by the resample dialog.
__attribute__((weak)) void resample_dialog_open(sample_editor_view*, int, int) {}

// TEMPORARY: replaced by the sample dialogs' frames/lines conversions.
__attribute__((weak)) double sample_frames_to_lines(double frames, int rate, tembra_net* net, sampler_data* data) {
    if (!data || !net) return 0;
    const int32_t T = tembra_shared(data->tick_len).load(std::memory_order_relaxed);
    const int P = tembra_shared(data->speed).load(std::memory_order_relaxed);
    if (T <= 0 || P == 0) return 0;
    if (rate > 0 && rate != net->rate) frames = double(int64_t(frames) * net->rate / rate);
    double lines = frames * 256.0 / (double(P) * T);
    return lines - std::floor(lines) > 0.99 ? std::floor(lines) + 1 : lines;
}

// TEMPORARY: replaced by the sample dialogs' frames/lines conversions.
__attribute__((weak)) double sample_lines_to_frames(double lines, int rate, tembra_net* net, sampler_data* data) {
    if (!data || !net) return 0;
    const int32_t T = tembra_shared(data->tick_len).load(std::memory_order_relaxed);
    const int P = tembra_shared(data->speed).load(std::memory_order_relaxed);
    double f = lines / 256 * (double(P) * T);
    if (rate > 0 && rate != net->rate) f = f * rate / net->rate;
    return f - std::floor(f) > 0.5 ? std::floor(f) + 1 : f;
}

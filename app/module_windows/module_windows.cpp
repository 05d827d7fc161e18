/*
 * Ties module types to their windows: a constant table maps a module's handler to the function
 * that makes its window, with optional callbacks for closing and for changes. The network drives
 * it through four hooks, which find the module by slot, look up its handler in the table and call
 * what the entry offers. A type without an entry still has its view state dropped on opening and
 * closing. Messages about recording and about being busy or idle are dealt with before any lookup.
 * The hooks take effect once module_windows_install has run, and the making, sizing and closing
 * steps name a window by slot and network.
 */
#include "app/module_windows/module_windows.h"

#include <iterator>

#include "app/module_view/module_view_state.h"
#include "app/module_windows/tembra_control_gui.h"
#include "app/module_windows/tembra_gen_gui.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_windows/tembra_sampler_gui.h"
#include "engine/controls/dialog.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "app/core/tembra_app_services.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/modules/effects/tembra_effects.h"
#include "synth/modules/generators/tembra_generators.h"
#include "synth/modules/generators/tembra_sampler.h"

namespace {

// The colour is passed as a pointer to a window_manager member, not as a value, so a maker needs
// no window manager in hand to name it.
window* make_compressor(int slot, tembra_net* net) {
    return tembra_module_window_new(slot, net, "Compressor GUI", 10, &window_manager::c_1, compressor_gui_handler, 0);
}
window* make_filter_pro(int slot, tembra_net* net) {
    return tembra_module_window_new(slot, net, "Filter2 GUI", 10, &window_manager::c_1, filter_pro_gui_handler, 0);
}
window* make_waveshaper(int slot, tembra_net* net) {
    window* w =
        tembra_module_window_new(slot, net, "WaveShaper GUI", 10, &window_manager::c_1, waveshaper_gui_handler, 0);
    // The wanted height is worked out from the finished window, so it can be set only after
    // creation, and only when creation gave a window.
    if (w) tembra_module_window_ysize(slot, net, waveshaper_gui_wanted_ysize(w));
    return w;
}
window* make_adsr(int slot, tembra_net* net) {
    window* w = tembra_module_window_new(slot, net, "ADSR GUI", 10, &window_manager::c_1, adsr_gui_handler, 0);
    if (w) tembra_module_window_ysize(slot, net, tembra_module_win_controls(w, 2));
    return w;
}
window* make_pitch_detector(int slot, tembra_net* net) {
    window* w = tembra_module_window_new(slot, net, "Pitch Detector GUI", 1, &window_manager::c_btn,
                                         pitch_detector_gui_handler, 0);
    // The height here is asked for in text lines, six of them, where make_adsr asks for control
    // rows.
    if (w) tembra_module_window_ysize(slot, net, tembra_module_win_lines(w, 6));
    return w;
}
window* make_ctl2note(int slot, tembra_net* net) {
    window* w =
        tembra_module_window_new(slot, net, "Ctl2Note GUI", 1, &window_manager::c_btn, ctl2note_gui_handler, 0);
    if (w) tembra_module_window_ysize(slot, net, tembra_module_win_lines(w, 3));
    return w;
}
window* make_velocity2ctl(int slot, tembra_net* net) {
    return tembra_module_window_new(slot, net, "Velocity2Ctl GUI", 1, &window_manager::c_btn,
                                    velocity2ctl_gui_handler, 0);
}
window* make_pitch2ctl(int slot, tembra_net* net) {
    return tembra_module_window_new(slot, net, "Pitch2Ctl GUI", 1, &window_manager::c_btn, pitch2ctl_gui_handler, 0);
}
window* make_sound2ctl(int slot, tembra_net* net) {
    return tembra_module_window_new(slot, net, "Sound2Ctl GUI", 10, &window_manager::c_btn, sound2ctl_gui_handler, 0);
}
window* make_metamodule(int slot, tembra_net* net) {
    window* w = metamodule_gui_new(slot, net);
    // The window starts with a count of 6; metamodule_changed replaces it with the count held in
    // the module's options at the next change that reaches it.
    metamodule_gui_set_count(slot, net, 6);
    return w;
}

// The generators' windows keep their module's data block, index and
// network in a record of their own layout.
template <class G>
G* open_gen(int slot, tembra_net* net, const char* name, uint16_t window_manager::*color, window_handler handler) {
    tembra_module* m = tembra_get_module(slot, net);
    return m ? tembra_module_window_open<G>(slot, net, m->data, name, color, handler) : nullptr;
}
window* make_generator(int slot, tembra_net* net) {
    if (!open_gen<generator_gui_data>(slot, net, "Generator GUI", &window_manager::c_1, generator_gui_handler))
        return nullptr;
    // Six control heights: with a control_size of 40 the window is made 240 high.
    tembra_module_window_ysize(slot, net, 6 * tembra_gui_wm(net)->control_size);
    return tembra_module_own_window(slot, net);
}
window* make_analog(int slot, tembra_net* net) {
    if (!open_gen<analog_gui_data>(slot, net, "Generator GUI", &window_manager::c_1, analog_generator_gui_handler))
        return nullptr;
    tembra_module_window_ysize(slot, net, 6 * tembra_gui_wm(net)->control_size);
    return tembra_module_own_window(slot, net);
}
window* make_drumsynth(int slot, tembra_net* net) {
    auto* g = open_gen<drumsynth_gui_data>(slot, net, "DrumSynth GUI", &window_manager::c_1, drumsynth_gui_handler);
    if (!g) return nullptr;
    // The height comes from the window's own record, so it must be filled in by the time open_gen
    // returns; make_fmx relies on the same order.
    tembra_module_window_ysize(slot, net, g->text_ysize);
    return tembra_module_own_window(slot, net);
}
window* make_fmx(int slot, tembra_net* net) {
    auto* g = open_gen<fmx_gui_data>(slot, net, "FM2 GUI", &window_manager::c_1, fmx_gui_handler);
    if (!g) return nullptr;
    tembra_module_window_ysize(slot, net, g->ysize);
    return tembra_module_own_window(slot, net);
}
window* make_spectravoice(int slot, tembra_net* net) {
    if (!open_gen<spectravoice_gui_data>(slot, net, "Spectravoice GUI", &window_manager::c_1,
                                         spectravoice_gui_handler))
        return nullptr;
    return tembra_module_own_window(slot, net);
}
window* make_vorbis_player(int slot, tembra_net* net) {
    if (!open_gen<vplayer_gui_data>(slot, net, "VPlayer GUI", &window_manager::c_btn, vplayer_gui_handler))
        return nullptr;
    return tembra_module_own_window(slot, net);
}

// The recording thread asks the window's editor for its target: it stops
// before the window goes.
void sampler_closing(int slot, tembra_net* net) {
    // Without a data block there is no recording to stop, and the call is skipped.
    if (sampler_data* d = sampler_get_data(slot, net)) sampler_rec_close(slot, d, net);
}

// The window follows its module's links, so other kinds of change are ignored.
void multictl_changed(int slot, tembra_net* net, int what) {
    if (what == TEMBRA_VIEW_LINKS) multictl_gui_links_changed(slot, net);
}

// The count is brought up to date on each change that arrives here, while the window of user
// controls is rebuilt only after a load. The refresh comes before the drawing so that the redraw
// shows the new controls, and it is drawn only if its record exists.
void metamodule_changed(int slot, tembra_net* net, int what) {
    tembra_module* m = tembra_get_module(slot, net);
    if (!m) return;
    metamodule_gui_set_count(slot, net, metamodule_options(m)[METAMODULE_OPT_COUNT]);
    if (what != TEMBRA_VIEW_LOADED) return;
    metamodule_refresh_user_ctls_window(slot, net);
    if (metamodule_user_ctls_data* u = metamodule_user_ctls_of(slot, net)) draw_window(u->win, u->win->wm);
}

// Columns are handler, make, closing, changed. The lookup takes the first row whose handler
// matches, so a second row for the same handler would never be reached. A type gets a window of
// its own by having a row here; make is called untested and must not be null.
constexpr module_window_type k_types[] = {
    {tembra_compressor, make_compressor, nullptr, nullptr},
    {tembra_filter_pro, make_filter_pro, nullptr, nullptr},
    {tembra_waveshaper, make_waveshaper, nullptr, nullptr},
    {tembra_adsr, make_adsr, nullptr, nullptr},
    {tembra_pitch_detector, make_pitch_detector, nullptr, nullptr},
    {tembra_ctl2note, make_ctl2note, nullptr, nullptr},
    {tembra_velocity2ctl, make_velocity2ctl, nullptr, nullptr},
    {tembra_pitch2ctl, make_pitch2ctl, nullptr, nullptr},
    {tembra_sound2ctl, make_sound2ctl, nullptr, nullptr},
    {tembra_multictl, multictl_gui_new, nullptr, multictl_changed},
    {tembra_multisynth, multisynth_gui_new, nullptr, nullptr},
    {tembra_metamodule, make_metamodule, nullptr, metamodule_changed},
    {tembra_generator, make_generator, nullptr, nullptr},
    {tembra_analog_generator, make_analog, nullptr, nullptr},
    {tembra_drumsynth, make_drumsynth, nullptr, nullptr},
    {tembra_fmx, make_fmx, nullptr, nullptr},
    {tembra_spectravoice, make_spectravoice, nullptr, nullptr},
    {tembra_vorbis_player, make_vorbis_player, nullptr, nullptr},
    {tembra_sampler, sampler_gui_new, sampler_closing, nullptr},
};

// Null stands both for an empty slot and for a type without a window, so callers need a single
// test.
const module_window_type* type_of(tembra_net* net, int slot) {
    tembra_module* m = tembra_get_module(slot, net);
    return m ? module_window_type_of(m->handler) : nullptr;
}

void opened(tembra_net* net, int slot) {
    // Inner and headless engines have no window manager: no windows.
    // A new module starts with no view state, whatever its slot held.
    module_view_state_drop(net, slot);
    // The view state is dropped before this test, so that it is cleared for networks without a
    // window manager too.
    if (!tembra_gui_wm(net)) return;
    if (const module_window_type* t = type_of(net, slot)) t->make(slot, net);
}

// The order matters: the type is found through the module, which must still be in its slot, and
// the type's own closing runs while the window is still there. The removal and the drop of the
// view state are done for types outside the table as well.
void closing(tembra_net* net, int slot) {
    const module_window_type* t = type_of(net, slot);
    if (t && t->closing) t->closing(slot, net);
    tembra_module_window_remove(slot, net);
    module_view_state_drop(net, slot);
}

constexpr unsigned k_app_text_loading = 126;  // "Loading..."

void changed(tembra_net* net, int slot, int what) {
    if (what == TEMBRA_VIEW_RECORDING) {
        // From the recording worker: the main window refreshes the
        // Sampler's window (EV_UPDATE_REQUEST x 1, y the module).
        if (window* main_win = tembra_gui_main_window(net))
            send_event_full(main_win, EV_UPDATE_REQUEST, 0, 1, slot, 0, 0, 0, main_win->wm);
        // Returning here keeps the type callbacks, which work on windows directly, off the
        // recording thread; that thread does no more than send an event.
        return;
    }
    // Busy and idle concern the application's status text, not one module's window, so the slot is
    // not looked at.
    if (what == TEMBRA_VIEW_BUSY || what == TEMBRA_VIEW_IDLE) {
        window_manager* wm = tembra_gui_wm(net);
        if (what == TEMBRA_VIEW_BUSY) tembra_app_status(k_app_text_loading, 1, wm);
        else tembra_app_status_hide(wm);
        return;
    }
    const module_window_type* t = type_of(net, slot);
    if (t && t->changed) t->changed(slot, net, what);
}

// The result tells the caller whether the message was shown: 1 after a dialog was opened, 0 when
// the network has no window manager to show it with.
int report(tembra_net* net, int, const char* text, const char* detail) {
    window_manager* wm = tembra_gui_wm(net);
    if (!wm) return 0;
    edialog_open(text, detail, wm);
    return 1;
}

// The entries are in the order of the fields of tembra_view_hooks. The network is handed this
// object's address, which stays valid for the whole run.
constexpr tembra_view_hooks k_hooks = {opened, closing, changed, report};

}  // namespace

// The result points into the constant table, so it stays valid and the caller must not free it.
const module_window_type* module_window_type_of(tembra_handler type) {
    for (const module_window_type& t : k_types)
        if (t.type == type) return &t;
    return nullptr;
}

// Both steps just set a pointer to a fixed value, which is why a second call changes nothing.
void module_windows_install() {
    tembra_set_view_hooks(&k_hooks);
    sampler_raw_view = sampler_raw_questions;
}

// This clears the two pointers and removes no window by itself; windows already open are left as
// they are.
void module_windows_uninstall() {
    tembra_set_view_hooks(nullptr);
    sampler_raw_view = nullptr;
}

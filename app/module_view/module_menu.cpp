// The module view's menu: its 23 commands on the current module or on the
// selected modules.  Every change of the project is an undo action and
// every command closes its undo level, so one command is one undo step.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/module_view/module_detach.h"
#include "app/module_view/module_preview.h"
#include "app/module_view/module_props.h"
#include "app/module_view/module_selector.h"
#include "app/module_view/sound_net.h"
#include "app/module_view/sound_net_internal.h"
#include "app/module_view/zintra_find.h"
#include "app/core/zintra_readme.h"
#include "app/core/zintra_services.h"
#include "app/core/zintra_text.h"
#include "app/core/zintra_win.h"
#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tfs_format.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tstring.h"
#include "engine/runtime/tundo.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_files.h"
#include "synth/project/zintra_undo.h"

namespace {

constexpr const char* k_clipboard = "4:/.zintra_clipboard.zinsynths";

// Engine texts.
enum : int { WT_OK = 0, WT_NO = 6, WT_LOAD = 13, WT_SAVE = 14, WT_FIND = 17, WT_NEW = 19, WT_DELETE = 20, WT_CUT = 25,
             WT_COPY = 27, WT_PASTE = 30 };

// The two text tables number their entries separately, so an id means nothing without the flag
// beside it.
struct menu_item {
    bool engine;  // an engine text, else an application text
    unsigned id;
};
// Commands 0..21 (22, the snap item, follows the snap flag).
constexpr menu_item k_items[] = {
    {true, WT_NEW},          {true, WT_DELETE},          {false, ZT_REPLACE},     {true, WT_LOAD},
    {true, WT_SAVE},         {true, WT_FIND},            {false, ZT_SELECT_UNSELECT_ALL},  {true, WT_CUT},
    {true, WT_COPY},         {true, WT_PASTE},           {false, ZT_DETACH},      {false, ZT_MAKE_METAMODULE},
    {false, ZT_TOGGLE_MUTE}, {false, ZT_TOGGLE_SOLO},    {false, ZT_TOGGLE_BYPASS}, {false, ZT_UNMUTE_ALL},
    {false, ZT_MODULE_PROPERTIES}, {false, ZT_MODULE_INFO},   {false, ZT_CPU_USAGE},   {false, ZT_LAYERS},
    {false, ZT_MSB_BUTTONS}, {false, ZT_SCALE},
};
constexpr int k_first_highlighted = MODULE_MENU_FIND, k_last_highlighted = MODULE_MENU_MAKE_METAMODULE;
// A row's position in the table is its command number, so a row added or moved without the
// matching enum change would run the wrong command.
static_assert(int(std::size(k_items)) == MODULE_MENU_SNAP, "the snap item follows the table");

// Borrowed pointers gathered for one command. They may be used only after get_ctx has returned
// true.
struct menu_ctx {
    window* main_win;
    zintra_win_data* d;
    zintra_engine* e;
    tembra_net* net;
};

// On failure the context is left as it was; callers start from a zeroed one and return at once.
bool get_ctx(window* main_win, const char* caller, menu_ctx* c) {
    zintra_win_data* d = main_win ? check_zintra_win(main_win, caller) : nullptr;
    if (!d || !d->engine || !d->engine->net) return false;
    *c = {main_win, d, d->engine, d->engine->net};
    return true;
}

// Null stands for a number out of range as well as for whatever the lookup itself does not find.
tembra_module* module_at(int slot, tembra_net* net) {
    if (slot < 0 || uint32_t(slot) >= net->slot_count) return nullptr;
    return tembra_get_module(slot, net);
}

bool visible_module(int slot, tembra_net* net) {
    tembra_module* m = module_at(slot, net);
    return m && !(m->flags & SOUND_NET_HIDDEN);
}

// The store logs a refused action itself.
bool add_action(undo_action* a, zintra_engine* e) { return undo_add_action(a, &e->undo) == 0; }

// Where a new module goes: the pending position, or the centre of the
// visible view, snapped to the grid, and from there to the nearest place
// where its box overlaps no other, one the view shows when there is room
// (a file handed over or loaded is seen where it lands).
void new_module_position(const menu_ctx& c, int* x, int* y) {
    // One missing coordinate is enough to fall back to the view's centre for both. The subtraction
    // is done in 64 bits and clamped: a view_x of -300 gives x = 812.
    if (c.d->pending_x == ZINTRA_NO_PENDING_POS || c.d->pending_y == ZINTRA_NO_PENDING_POS) {
        *x = int(std::clamp<int64_t>(512 - int64_t(c.e->view_x), INT32_MIN, INT32_MAX));
        *y = int(std::clamp<int64_t>(512 - int64_t(c.e->view_y), INT32_MIN, INT32_MAX));
    } else {
        *x = c.d->pending_x;
        *y = c.d->pending_y;
    }
    // Without a view there is neither a grid nor a set of boxes to avoid, so the position stays as
    // computed. Snapping goes first, so the search for a free place starts from the grid.
    if (sound_net_view* v = sound_net_get_view(c.main_win)) {
        sound_net_snap_to_grid(x, y, v);
        sound_net_free_place(v, 256, -1, x, y, true);
    }
}

// The regions are worked out again before drawing, because windows may have come or gone since the
// last time.
void redraw_desktop(window_manager* wm) {
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

std::string hex_number(int module) {
    char buf[16];
    if (int_to_hex_string_short(buf, sizeof buf, uint32_t(module)) != 0) return "?";
    return buf;
}

// Finds a type by the text of its name, passing over rows without a handler. The -1 for an unknown
// name can go straight to module_add_new, which rejects it.
int type_row(const char* name, tembra_net* net) {
    for (int row = 0; row < TEMBRA_TYPE_COUNT; row++)
        if (tembra_handler h = tembra_module_types()[row]) {
            const char* n = tembra_type_name(h, net);
            if (n && std::string_view(n) == name) return row;
        }
    return -1;
}

// ---------------------------------------------------------------- commands

void delete_command(const menu_ctx& c) {
    if (!sound_net_autoselect(c.main_win, 1)) return;
    // The order of the buttons is a contract with the action handler: 0 deletes, 1 deletes and
    // retains the links, and the last one does nothing.
    std::string buttons = std::string(zintra_get_text(ZT_YES)) + ";" + zintra_get_text(ZT_RETAIN_LINKS) + ";" +
                          wm_get_text(WT_NO);
    window* frame = dialog_open(nullptr, zintra_get_text(ZT_DELETE_MODULES_ASK), buttons.c_str(), DIALOG_ONCE,
                                c.main_win->wm);
    // The dialog is the first child of the frame, so the handler goes there. The deletion happens
    // in that handler, after this command has returned.
    if (frame && frame->children_count)
        set_window_action_handler(frame->children[0], del_mod_dialog_action_handler, c.main_win);
}

void save_command(const menu_ctx& c, sound_net_view* view) {
    if (!sound_net_autoselect(c.main_win, 1)) return;
    int32_t* list = sound_net_get_selected_modules(view);
    if (!list) return;
    // The list carries no count of its own; the block size gives it, so 12 bytes mean 3 modules.
    // The block belongs to this function and is freed at the end.
    const uint32_t n = tmem_get_size(list) / 4;
    window_manager* wm = c.main_win->wm;
    window* frame = nullptr;
    window_action_handler handler = nullptr;
    // A single module is saved as a module file and several as a project file, each with its own
    // handler. If the only listed slot holds no module, no dialog opens.
    if (n == 1 && module_at(list[0], c.net)) {
        tembra_module* m = module_at(list[0], c.net);
        std::string title = std::string(zintra_get_text(ZT_SAVE_MODULE)) + " " + hex_number(c.e->sel_module) + "." +
                            m->name;
        frame = fdialog_open(title.c_str(), "zinsynth", ".zintra_synth_s", nullptr, FDIALOG_SAVE, wm);
        handler = save_mod_fdialog_action_handler;
    } else if (n > 1) {
        frame = fdialog_open(zintra_get_text(ZT_SAVE_MODULES), "zintra", ".zintra_synths_s", nullptr, FDIALOG_SAVE,
                             wm);
        handler = save_mods_fdialog_action_handler;
    }
    if (frame && frame->children_count) set_window_action_handler(frame->children[0], handler, c.main_win);
    tmem_free(list);
}

// One visible module without the flag is enough to select all; only a complete selection is
// cleared. Hidden modules are not counted, or one of them could keep the command from ever
// clearing.
void select_all_command(const menu_ctx& c, sound_net_view* view) {
    bool some_unselected = false;
    for (uint32_t i = 0; i < c.net->slot_count && !some_unselected; i++)
        some_unselected = visible_module(int(i), c.net) && !(c.net->modules[i].flags & TEMBRA_SELECTED);
    if (some_unselected)
        sound_net_select_all(c.main_win);
    else
        sound_net_unselect_all(view);
}

// Copy (and with `cut` then delete) the selection through the clipboard file.
void copy_command(const menu_ctx& c, sound_net_view* view, bool cut) {
    if (!sound_net_autoselect(c.main_win, 1)) return;
    // Starting at 1 leaves slot 0 unmarked even when it is selected.
    sound_net_convert_selected_to_selected2(c.main_win, 1);
    // The return on a failed save comes before the cut, so modules are not deleted when the
    // clipboard file could not be written.
    if (zintra_save_proj_to_file(k_clipboard, ZINTRA_SAVE_SELECTION, c.e) != 0) {
        edialog_open(zintra_get_text(ZT_COPY_ERROR), nullptr, c.main_win->wm);
        return;
    }
    if (!cut) return;
    int32_t* list = sound_net_get_selected_modules(view);
    if (!list) return;
    undo_action a{};
    a.type = ZINTRA_ACT_DELETE_MODULES;
    a.p0 = c.e->sel_module;
    // The number of modules must agree with the data block, so it is taken from the block's size.
    a.p1 = int32_t(tmem_get_size(list) / 4);
    a.data = list;  // the undo store's from here on
    add_action(&a, c.e);
    undo_next_level(&c.e->undo);
}

void paste_command(const menu_ctx& c, sound_net_view* view) {
    // A missing or empty clipboard file ends the command before the present selection is dropped.
    if (tfs_get_file_size(k_clipboard) <= 0) return;
    // The box and the move below work on whatever is selected after the load, so the old selection
    // has to go first or it would be moved too.
    sound_net_unselect_all(view);
    if (zintra_svc.load_proj_with_name(k_clipboard, 0, ZINTRA_LOAD_MODULES | ZINTRA_LOAD_KEEP_NEW_FLAGS, c.main_win) != 0) return;
    // The pasted modules move as one group, so that the centre of their box lands on the pending
    // position. With x from 200 to 400 and a pending x of 100, the centre is 300 and each module
    // moves by -200. If either coordinate is missing, they stay where the load put them.
    if (c.d->pending_x != ZINTRA_NO_PENDING_POS && c.d->pending_y != ZINTRA_NO_PENDING_POS) {
        int32_t x0, y0, x1, y1;
        sound_net_get_selection_box(c.main_win, &x0, &y0, &x1, &y1);
        // 64 bits: far-apart modules overflow the sums of 32-bit positions.
        const int64_t dx = int64_t(c.d->pending_x) - (int64_t(x0) + x1) / 2;
        const int64_t dy = int64_t(c.d->pending_y) - (int64_t(y0) + y1) / 2;
        for (uint32_t i = 0; i < c.net->slot_count; i++) {
            tembra_module& m = c.net->modules[i];
            if (!visible_module(int(i), c.net) || !(m.flags & TEMBRA_SELECTED)) continue;
            // Each coordinate is limited on its own, so a module at the edge of the range stops
            // there instead of wrapping to the other side.
            m.x = int32_t(std::clamp<int64_t>(m.x + dx, INT32_MIN, INT32_MAX));
            m.y = int32_t(std::clamp<int64_t>(m.y + dy, INT32_MIN, INT32_MAX));
        }
    }
    // Added after the move, when the pasted modules already stand at their final positions.
    undo_action a{};
    a.type = ZINTRA_ACT_MERGE;
    a.p0 = c.e->sel_module;
    a.p1 = -1;
    add_action(&a, c.e);
    undo_next_level(&c.e->undo);
}

void info_command(const menu_ctx& c) {
    const int cur = c.e->sel_module;
    // Slot 0 is excluded, so the Output module shows no description.
    tembra_module* m = cur > 0 ? module_at(cur, c.net) : nullptr;
    if (!m || !m->handler) return;
    // The command's integer result carries a pointer to text, and zero means there is none.
    // Without a description no dialog opens, while a missing type name only shortens the title.
    auto* desc = reinterpret_cast<const char*>(tembra_send_cmd(cur, TEMBRA_CMD_DESCRIPTION, c.net));
    if (!desc) return;
    auto* type = reinterpret_cast<const char*>(tembra_send_cmd(cur, TEMBRA_CMD_NAME, c.net));
    std::string title = hex_number(cur) + "." + (type ? type : "");
    window* frame = dialog_open(title.c_str(), desc, zintra_get_text(ZT_CLOSE_READ_MORE), DIALOG_ONCE, c.main_win->wm);
    if (!frame || !frame->children_count) return;
    set_window_action_handler(frame->children[0], mod_info_dialog_action_handler, c.main_win);
}

// Writes the new state to the configuration right away; redrawing is left to the caller.
void toggle_view_key(uint8_t* flag, const char* key) {
    *flag = !*flag;
    tconfig_set_int_or_remove(key, *flag, 0, nullptr);
    tconfig_save(nullptr);
}

// The user data is the engine here, whereas the close handler below receives the view.
int module_scale_bar_handler(void* user_data, window* bar, window_manager*) {
    zintra_engine* e = static_cast<zintra_engine*>(user_data);
    if (e && bar) e->module_scale = sound_net_scale_from_bar(scrollbar_get_value(bar));
    return 0;
}

int module_scale_close_handler(void* user_data, window*, window_manager* wm) {
    auto* view = static_cast<sound_net_view*>(user_data);
    if (!view) return 0;
    window* bar = view->scale_bar;
    window* ok = view->scale_ok;
    // Both pointers are cleared before the windows are removed, so the view never refers to a
    // window that is gone. A cleared scale_bar is also what lets the scale command open the bar
    // again.
    view->scale_bar = nullptr;
    view->scale_ok = nullptr;
    if (bar) remove_window(bar, wm);
    if (ok) remove_window(ok, wm);
    redraw_desktop(wm);
    return 0;
}

void scale_command(const menu_ctx& c, sound_net_view* view) {
    // The stored bar pointer doubles as the sign that the bar is open, so a second call does not
    // stack another one on top.
    if (view->scale_bar || !view->win) return;
    window_manager* wm = c.main_win->wm;
    const int cs = wm->control_size;
    // Options in wm->next apply to the window created next, so they have to be set before each
    // new_window call.
    wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
    // The bar leaves one control size free at its right for the button. The lower limit of 1 keeps
    // its width positive in a very narrow view.
    window* bar = new_window("Module scale", 0, view->win->ysize - cs, std::max(1, view->win->xsize - cs), cs,
                             wm->c_scroll, view->win, scrollbar_handler, wm);
    wm->next.button_flags = BUTTON_NO_FRAME;
    window* ok = new_window(wm_get_text(WT_OK), view->win->xsize - cs, view->win->ysize - cs, cs, cs, wm->c_btn,
                            view->win, button_handler, wm);
    if (!bar || !ok) {
        // The bar is of no use without its button, so whichever one was made is removed and the
        // view's pointers stay null.
        if (bar) remove_window(bar, wm);
        if (ok) remove_window(ok, wm);
        return;
    }
    // The controllers tie both windows to the bottom edge when the view changes size. With a view
    // 300 wide and a control size of 20, the bar runs from 0 to 280 and the button from 280 to
    // 300.
    set_window_controller(bar, 0, wm, {0, CTL_END});
    set_window_controller(bar, 1, wm, {CTL_PERCENT, 100, CTL_SUB, cs, CTL_END});
    set_window_controller(bar, 2, wm, {CTL_PERCENT, 100, CTL_SUB, cs, CTL_END});
    set_window_controller(bar, 3, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_controller(ok, 0, wm, {CTL_PERCENT, 100, CTL_SUB, cs, CTL_END});
    set_window_controller(ok, 1, wm, {CTL_PERCENT, 100, CTL_SUB, cs, CTL_END});
    set_window_controller(ok, 2, wm, {CTL_PERCENT, 100, CTL_END});
    set_window_controller(ok, 3, wm, {CTL_PERCENT, 100, CTL_END});
    scrollbar_set_name(bar, zintra_get_text(ZT_MODULE_SCALE));
    // The bar works in percent while the engine stores 256 for 100 percent, so the value is
    // converted on the way in and converted back in the bar's handler.
    scrollbar_set_params(bar, sound_net_scale_to_bar(c.e->module_scale), 400, 1, 1);
    scrollbar_set_normal_value(bar, 100);
    set_window_action_handler(bar, module_scale_bar_handler, c.e);
    set_window_action_handler(ok, module_scale_close_handler, view);
    view->scale_bar = bar;
    view->scale_ok = ok;
    show_window(bar);
    show_window(ok);
    redraw_desktop(wm);
}

// The file of `name` as a new module (module_load, step 4): a MetaModule for
// songs and projects, a Sampler for anything else.  0, -1, or 1 when the
// module could not even be made.
int load_as_new_module(const menu_ctx& c, const char* name, int replace) {
    const int format = tfs_get_file_format(name, 0);
    const bool song = zintra_is_proj_file_type(format);
    const int row = type_row(song ? "MetaModule" : "Sampler", c.net);
    // When replacing, the undo level is left open so that the exchange made later by module_load
    // joins the same step. Any failure here means there is no module to load into, hence the
    // separate result 1.
    if (module_add_new(row, 0, replace ? 0 : 1, c.main_win) != 0) return 1;
    // module_add_new selects what it made, which is how the new slot number gets here.
    const int slot = c.e->sel_module;
    int r = song ? metamodule_load(name, 0, slot, c.net) : sampler_load(name, 0, slot, c.net, -1, 1);
    if (r == 0 && module_at(slot, c.net)) {
        // Only a successful load renames the module; the name is the file's, without its
        // directory.
        tembra_rename_module(slot, tfs_get_filename_without_dir(name), c.net);
        return 0;
    }
    // A Sampler that said why already is not covered by a plainer box.
    if (song || r != -2)
        edialog_open(zintra_get_text(song ? ZT_PROJECT_LOAD_ERROR : ZT_SAMPLE_LOAD_ERROR), nullptr, c.main_win->wm);
    // Unlike result 1, the module made above still exists at this point, so the caller must still
    // close the undo level.
    return -1;
}

}  // namespace

// ---------------------------------------------------------------- public

int sound_net_scale_to_bar(int module_scale) { return int(int64_t(module_scale) * 100 / 256); }
// Both conversions drop the fraction, so a round trip can lose a step: bar value 33 becomes 84,
// and 84 becomes 32 again. The 64-bit product keeps large values from overflowing.
int sound_net_scale_from_bar(int value) { return int(int64_t(value) * 256 / 100); }

// Builds the menu text item by item, in command order, and copies it into the view's fixed buffer.
// It has to run again whenever something shown in a label changes, such as the snap flag.
void sound_net_make_menu(sound_net_view* view) {
    if (!view) return;
    char* text = nullptr;
    for (int i = 0; i < int(std::size(k_items)); i++) {
        const menu_item& it = k_items[i];
        const char* s = it.engine ? wm_get_text(int(it.id)) : zintra_get_text(it.id);
        const int hl = i >= k_first_highlighted && i <= k_last_highlighted ? MENU_ITEM_HIGHLIGHT : 0;
        text = add_menu_item(text, s ? s : "", hl | (i == 0 ? MENU_ITEM_NO_NEWLINE : 0));
    }
    // The label names what the command will do, so it is the opposite of the present state.
    text = add_menu_item(text, zintra_get_text(view->snap ? ZT_NO_SNAP : ZT_SNAP), 0);
    if (!text) return;
    // Cut at a whole item so that a long translation never leaves half a
    // character or half a line.
    std::string_view all(text);
    size_t n = all.size();
    if (n >= sizeof view->menu_text) {
        // The search starts at the last index that still leaves room for the closing zero. In a
        // 16-byte buffer whose last newline is at 11, the first 11 bytes are kept; with no newline
        // at all the menu becomes empty.
        n = all.rfind('\n', sizeof view->menu_text - 1);
        if (n == std::string_view::npos) n = 0;
    }
    all.copy(view->menu_text, n);
    view->menu_text[n] = 0;
    tmem_free(text);
    if (view->menu_btn) button_set_menu(view->menu_btn, view->menu_text);
}

// Commands that return from the switch take care of their own redrawing; those that break change
// only how the view looks and have it redrawn at the end. Only the load command passes on a result
// of its own.
int module_menu_op(sound_net_view* view, int command) {
    menu_ctx c{};
    if (!view || !get_ctx(view->main_win, "module_menu_op", &c)) return 0;
    window_manager* wm = c.main_win->wm;
    switch (command) {
    case MODULE_MENU_NEW: module_selector_create(0, c.main_win); return 0;
    case MODULE_MENU_DELETE: delete_command(c); return 0;
    case MODULE_MENU_REPLACE: module_selector_create(1, c.main_win); return 0;
    case MODULE_MENU_LOAD: return module_load(nullptr, 1, 0, c.main_win);
    case MODULE_MENU_SAVE: save_command(c, view); return 0;
    case MODULE_MENU_FIND: show_zintra_find(c.main_win); return 0;
    case MODULE_MENU_SELECT_ALL: select_all_command(c, view); return 0;
    case MODULE_MENU_CUT: copy_command(c, view, true); return 0;
    case MODULE_MENU_COPY: copy_command(c, view, false); return 0;
    case MODULE_MENU_PASTE: paste_command(c, view); return 0;
    case MODULE_MENU_DETACH: sound_net_detach(c.main_win); return 0;
    case MODULE_MENU_MAKE_METAMODULE: sound_net_make_metamodule(c.main_win); return 0;
    case MODULE_MENU_MUTE:
    case MODULE_MENU_SOLO:
    // The subtraction turns the command into the kind 0, 1 or 2, so mute, solo and bypass must
    // stay consecutive and in the order of the bit table in change_module_MSB.
    case MODULE_MENU_BYPASS: change_module_MSB(c.main_win, command - MODULE_MENU_MUTE, 1, -1); return 0;
    case MODULE_MENU_UNMUTE_ALL: unmute_all_modules(c.main_win); return 0;
    case MODULE_MENU_PROPERTIES: show_module_props(c.main_win); return 0;
    case MODULE_MENU_INFO: info_command(c); return 0;
    case MODULE_MENU_CPU_USAGE: zintra_svc.show_cpu_usage(c.main_win); return 0;
    case MODULE_MENU_SHOW_LAYERS: toggle_view_key(&view->show_layers, "show_layers"); break;
    case MODULE_MENU_MSB_BUTTONS: toggle_view_key(&view->show_msb, "show_msb"); break;
    case MODULE_MENU_SCALE: scale_command(c, view); return 0;
    case MODULE_MENU_SNAP:
        view->snap = !view->snap;
        // The last label depends on the flag just changed, so the menu is built anew.
        sound_net_make_menu(view);
        break;
    default: return 0;
    }
    if (view->win) draw_window(view->win, wm);
    return 0;
}

// Adds a module of the given type through an undo action and selects it. With `finish` 0 the undo
// level stays open, and the caller has to close it after its own actions.
int module_add_new(int type, int exchange, int finish, window* main_win) {
    menu_ctx c{};
    if (!get_ctx(main_win, "module_add_new", &c)) return -1;
    if (type < 0 || type >= TEMBRA_TYPE_COUNT || !tembra_module_types()[type]) return -1;
    // Read before the new module is selected, because the selection overwrites it and the exchange
    // needs the old number.
    const int previous = c.e->sel_module;
    undo_action a{};
    a.type = ZINTRA_ACT_NEW_MODULE;
    a.p0 = 0;
    // The type sits in the low 16 bits and the previously selected module in the high 16: type 5
    // after module 3 gives 3 * 65536 + 5 = 196613.
    a.p1 = int32_t(uint32_t(type) | (uint32_t(previous) & 0xFFFF) << 16);
    new_module_position(c, &a.p2, &a.p3);
    a.p4 = c.e->cur_layer;
    // A refused action leaves no module to select and no level to close.
    if (!add_action(&a, c.e)) return -1;
    sound_net_select_module(main_win, a.p0, -1, 1);  // the action put the new module's number here
    // The exchange goes before the closing of the level, so one undo takes back both the new
    // module and the replacement.
    if (exchange) module_add_exchange_action(previous, a.p0, main_win);
    if (finish) undo_next_level(&c.e->undo);
    return 0;
}

// Puts the new module into the old one's slot and deletes the old one, by two actions in the still
// open undo level. The caller closes that level.
int module_add_exchange_action(int old_module, int new_module, window* main_win) {
    menu_ctx c{};
    if (!get_ctx(main_win, "module_add_exchange_action", &c)) return -1;
    if (old_module < 0 || new_module < 0 || uint32_t(old_module) >= c.net->slot_count ||
        uint32_t(new_module) >= c.net->slot_count)
        return -1;
    tembra_module* old = module_at(old_module, c.net);
    // The Output module cannot be replaced, and exchanging a module with itself would end in
    // deleting it.
    if (!old || (old->flags & TEMBRA_OUTPUT) || old_module == new_module) return -1;
    undo_action x{};
    x.type = ZINTRA_ACT_EXCHANGE_MODULES;
    x.p0 = old_module;
    x.p1 = new_module;
    if (!add_action(&x, c.e)) return -1;
    auto* list = static_cast<uint8_t*>(tmem_new(4, "module_add_exchange_action"));
    if (!list) return -1;
    // After the exchange the number new_module stands for the old module, so that is the one to
    // delete. With old 4 and new 9, the old module now sits in 9 and goes, while the new one stays
    // in 4.
    for (int k = 0; k < 4; k++) list[k] = uint8_t(uint32_t(new_module) >> (8 * k));
    undo_action del{};
    del.type = ZINTRA_ACT_DELETE_MODULES;
    del.p0 = c.e->sel_module;
    del.p1 = 1;
    del.data = list;
    add_action(&del, c.e);
    // The new module now stands in the old one's slot.
    sound_net_select_module(main_win, old_module, -1, 1);
    return 0;
}

// Loads a file as a module: first as a module file, and if that fails as the content of a new
// MetaModule or Sampler. With `ask` the name comes from a file dialog and the `name` argument is
// ignored.
int module_load(const char* name, int ask, int replace, window* main_win) {
    menu_ctx c{};
    if (!get_ctx(main_win, "module_load", &c)) return -1;
    window_manager* wm = main_win->wm;
    std::string chosen;
    if (ask) {
        fdialog_state* fs = fdialog_get_state(wm);
        // The preview settings are for the next dialog, so they must be in place before it is run.
        if (fs) {
            fs->next_preview_name = zintra_get_text(ZT_PREVIEW);
            fs->next_preview_handler = module_preview_handler;
            fs->next_preview_data = main_win;
        }
        const char* f = fdialog_run(zintra_get_text(ZT_LOAD_MODULE), nullptr, ".zintra_synth_l", nullptr, FDIALOG_OPEN,
                                    wm);
        // A cancelled dialog returns before the project has been touched.
        if (!f || !f[0]) return -1;
        // Copied so that the name no longer depends on memory the dialog may own.
        chosen = f;
        name = chosen.c_str();
    }
    if (!name || !name[0]) return -1;
    int x, y;
    new_module_position(c, &x, &y);
    // Taken before the selection moves to the loaded module; both the undo action and the exchange
    // need it.
    const int previous = c.e->sel_module;
    const int slot = zintra_load_module_from_file(-1, x, y, c.e->cur_layer, name, ZINTRA_MODLOAD_CLEAR_MSB, c.e);
    int r;
    if (slot >= 0) {
        sound_net_select_module(main_win, slot, -1, 0);
        // The module is already in the network here; the action records its slot together with the
        // module selected before.
        undo_action a{};
        a.type = ZINTRA_ACT_LOAD_MODULE;
        a.p0 = slot;
        a.p1 = previous;
        add_action(&a, c.e);
        r = 0;
    } else {
        r = load_as_new_module(c, name, replace);
        // No module was made, so there is no undo level to close, unlike the -1 case, which goes
        // on.
        if (r > 0) return -1;  // nothing was made
    }
    // The old module is given up only after a successful load; otherwise it stays where it is.
    if (replace && r == 0) module_add_exchange_action(previous, c.e->sel_module, main_win);
    // Closes the level for the load and the exchange together, so both are one undo step.
    undo_next_level(&c.e->undo);
    if (r == 0) redraw_desktop(wm);
    return r;
}

int module_selector_load_handler(void* user_data, window*, window_manager* wm) {
    auto* s = static_cast<module_selector_data*>(user_data);
    if (!s || !s->win) return 0;
    sound_net_view* view = sound_net_get_view(s->host);
    // The selector's mode tells whether the loaded file replaces the current module; without a
    // view it is simply added.
    const int replace = view ? view->selector_mode : 0;
    send_event_now(s->win, EV_CLOSE_REQUEST, wm);
    module_load(nullptr, 1, replace, s->host);
    return 0;
}

// Flips mute, solo or bypass, chosen by `kind` 0 to 2, on one module or on the whole selection.
// Each module flips from its own state, so in a mixed selection the muted ones are unmuted and the
// others muted.
void change_module_MSB(window* main_win, int kind, int selection, int module) {
    menu_ctx c{};
    if (!get_ctx(main_win, "change_module_MSB", &c) || kind < 0 || kind > 2) return;
    static constexpr uint32_t k_bits[3] = {TEMBRA_MUTE, TEMBRA_SOLO, TEMBRA_BYPASS};
    const uint32_t bit = k_bits[kind];
    // One action 24 for a module; false when the module does not take it.
    auto toggle = [&](int slot) {
        tembra_module* m = module_at(slot, c.net);
        if (!m || (m->flags & SOUND_NET_HIDDEN)) return false;
        // Bypass is taken by effects only; a generator in the selection is passed over.
        if (kind == 2 && !(m->flags & TEMBRA_EFFECT)) return false;
        undo_action a{};
        a.type = ZINTRA_ACT_MODULE_FLAGS;
        a.p0 = slot;
        // p1 carries the bit to set and p2 the bit to clear, and exactly one of them is non-zero:
        // a module already muted gets p1 = 0 and p2 = the mute bit.
        a.p1 = int32_t((m->flags & bit) ? 0 : bit);
        a.p2 = int32_t((m->flags & bit) ? bit : 0);
        add_action(&a, c.e);
        return true;
    };
    if (!selection) {
        // A negative module number means the current one. When the module does not take the
        // change, no level is closed.
        if (toggle(module < 0 ? c.e->sel_module : module)) undo_next_level(&c.e->undo);
        return;
    }
    if (!sound_net_autoselect(main_win, 1)) return;
    bool any = false;
    for (uint32_t i = 1; i < c.net->slot_count; i++) {
        tembra_module* m = module_at(int(i), c.net);
        // The |= still calls toggle after an earlier success, whereas a short-circuiting || would
        // stop at the first module changed.
        if (m && (m->flags & TEMBRA_SELECTED) && !(m->flags & TEMBRA_OUTPUT)) any |= toggle(int(i));
    }
    // One level for the whole loop makes the change of all the modules a single undo step.
    if (any) undo_next_level(&c.e->undo);
}

// One action covers all the modules, so no loop is needed here and a single undo brings the former
// state back.
void unmute_all_modules(window* main_win) {
    menu_ctx c{};
    if (!get_ctx(main_win, "unmute_all_modules", &c)) return;
    undo_action a{};
    a.type = ZINTRA_ACT_UNMUTE_ALL_MODULES;
    a.p0 = c.e->sel_module;
    add_action(&a, c.e);
    undo_next_level(&c.e->undo);
}

// "Read more" (button 1) opens the README, where the module types are
// described; either button closes the dialog.
int mod_info_dialog_action_handler(void* user_data, window* dialog, window_manager* wm) {
    if (dialog && dialog->result == 1 && check_zintra_win(static_cast<window*>(user_data), "mod_info_dialog"))
        zintra_open_readme(wm);
    return 1;
}

namespace {

// The name chosen in a save dialog, or null for none.
const char* chosen_name(window* fdialog) {
    // An empty name is treated like no name, so the save handlers have only null to test.
    const char* name = fdialog ? fdialog_get_filename(fdialog) : nullptr;
    return name && name[0] ? name : nullptr;
}

void save_done(int result, const char* name, window_manager* wm) {
    fdialog_save_done(result, name, zintra_get_text(ZT_CANT_SAVE), wm);
}

}  // namespace

int save_mod_fdialog_action_handler(void* user_data, window* fdialog, window_manager* wm) {
    menu_ctx c{};
    const char* name = chosen_name(fdialog);
    if (!name || !get_ctx(static_cast<window*>(user_data), "save_mod_fdialog_action_handler", &c)) return 0;
    save_done(zintra_save_module_to_file(c.e->sel_module, name, ZINTRA_MOD_NO_VISUALIZER, c.e), name, wm);
    return 0;
}

int save_mods_fdialog_action_handler(void* user_data, window* fdialog, window_manager* wm) {
    menu_ctx c{};
    const char* name = chosen_name(fdialog);
    if (!name || !get_ctx(static_cast<window*>(user_data), "save_mods_fdialog_action_handler", &c)) return 0;
    sound_net_convert_selected_to_selected2(c.main_win, 0);
    // Marked explicitly, because the conversion above takes slot 0 only when it is selected, and
    // the project file is to hold it in any case.
    c.net->modules[0].flags2 |= TEMBRA_F2_SAVE_MARK;
    save_done(zintra_save_proj_to_file(name, ZINTRA_SAVE_SELECTION | ZINTRA_SAVE_COMPACT, c.e), name, wm);
    return 0;
}

// Adds the save mark to the visible selected modules from slot `first` on; a negative `first`
// counts as 0. Marks that are already set are not cleared, so they add up over several calls.
void sound_net_convert_selected_to_selected2(window* main_win, int first) {
    menu_ctx c{};
    if (!get_ctx(main_win, "sound_net_convert_selected_to_selected2", &c)) return;
    for (uint32_t i = uint32_t(std::max(first, 0)); i < c.net->slot_count; i++)
        if (visible_module(int(i), c.net) && (c.net->modules[i].flags & TEMBRA_SELECTED))
            c.net->modules[i].flags2 |= TEMBRA_F2_SAVE_MARK;
}

// The box spans the modules' positions and takes no account of their drawn size. Each output
// pointer may be null.
void sound_net_get_selection_box(window* main_win, int32_t* min_x, int32_t* min_y, int32_t* max_x, int32_t* max_y) {
    // Starting with the limits reversed lets the first module set all four sides: a single module
    // at (10, 20) gives 10, 20, 10, 20.
    int32_t box[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    bool any = false;
    menu_ctx c{};
    if (get_ctx(main_win, "sound_net_get_selection_box", &c))
        for (uint32_t i = 0; i < c.net->slot_count; i++) {
            const tembra_module& m = c.net->modules[i];
            if (!visible_module(int(i), c.net) || !(m.flags & TEMBRA_SELECTED)) continue;
            any = true;
            box[0] = std::min(box[0], m.x), box[1] = std::min(box[1], m.y);
            box[2] = std::max(box[2], m.x), box[3] = std::max(box[3], m.y);
        }
    // With no selected module, or no valid window, the reversed limits must not get out, so the
    // box becomes all zeros.
    if (!any) std::fill(std::begin(box), std::end(box), 0);
    if (min_x) *min_x = box[0];
    if (min_y) *min_y = box[1];
    if (max_x) *max_x = box[2];
    if (max_y) *max_y = box[3];
}

// MetaModule's window: Options, Load, Save, Edit and Controllers over a few
// lines about the inner project; and the "User defined controllers" editor,
// which counts, orders, names and links the user controllers to
// controllers of inner modules.  Every edit goes straight into the
// module's chunks (link table, options, names).  Main thread only.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/controls/button.h"
#include "engine/controls/control.h"
#include "engine/controls/decor.h"
#include "engine/controls/dialog.h"
#include "engine/controls/filedlg.h"
#include "engine/controls/label.h"
#include "engine/controls/list.h"
#include "engine/controls/popup.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "app/module_windows/tembra_gui.h"
#include "app/module_windows/tembra_control_gui.h"
#include "synth/modules/control/tembra_metamodule.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra_files.h"

namespace {

// Engine texts.
constexpr int WT_CLOSE = 10, WT_LOAD = 13, WT_SAVE = 14, WT_EDIT = 18, WT_ERROR = 38, WT_BYTES = 58,
              WT_OPTIONS = 112;
// Synth texts.
constexpr int T_USER_CTLS = 155, T_NUMBER_OF_CTLS = 156, T_INPUT_MODULE = 157, T_CONTROLLER = 159, T_LINK_TO = 160,
              T_CONTROLLER_NAME = 161, T_CANT_RECEIVE = 167, T_NO_INCOMING = 168, T_NONSTANDARD = 169,
              T_CONTROLLERS = 228;
// The index into this table is the menu line number that metamodule_menu_ticked and
// metamodule_menu_choice_of work from, so a text moved here needs its case moved there.
constexpr int k_option_texts[METAMODULE_MENU_LINES] = {162, 163, 164, 165, 166, 479, 488, 489};
// Application texts.
constexpr unsigned AT_LOAD_PROJECT = 77, AT_SAVE_PROJECT = 80, AT_NAME = 119, AT_SAVING = 125, AT_LOADING = 126,
                   AT_CANT_LOAD = 574, AT_CANT_SAVE = 575;

const char* stext(int id) { return tembra_gui_text(id); }

// The handler identifies the layout of the data block, so it is compared before the cast; a window
// already marked as removed counts as none. editor_of applies the same test to the editor.
metamodule_gui_data* gui_of(window* win) {
    return win && win->handler == metamodule_gui_handler && !(win->flags & WIN_REMOVED)
               ? static_cast<metamodule_gui_data*>(win->data)
               : nullptr;
}

metamodule_gui_data* gui_of_module(int slot, tembra_net* net) {
    return gui_of(tembra_module_own_window(slot, net));
}

metamodule_user_ctls_data* editor_of(metamodule_gui_data* g) {
    window* w = g ? g->user_ctls : nullptr;
    return w && w->handler == metamodule_user_ctls_handler && !(w->flags & WIN_REMOVED)
               ? static_cast<metamodule_user_ctls_data*>(w->data)
               : nullptr;
}

// `*mod` is set to whatever module sits in the slot, even one of another type. The returned data
// block is what tells that it is a MetaModule, so callers test that before they use the module.
metamodule_data* meta_of(int slot, tembra_net* net, tembra_module** mod) {
    tembra_module* m = net ? tembra_get_module(slot, net) : nullptr;
    if (mod) *mod = m;
    return m && m->handler == tembra_metamodule ? static_cast<metamodule_data*>(m->data) : nullptr;
}

// Link and input numbers come in unchecked, so an index below 0 or past the slots gives null like
// an empty slot.
tembra_module* inner_module(zintra_engine* e, int index) {
    if (!e || !e->net || index < 0 || uint32_t(index) >= e->net->slot_count) return nullptr;
    return tembra_get_module(index, e->net);
}

int user_count(tembra_module* m) { return metamodule_options(m)[METAMODULE_OPT_COUNT]; }

// The file name after its last "/".
const char* base_name(const char* name) {
    const char* s = std::strrchr(name, '/');
    return s ? s + 1 : name;
}

void hide_editor(metamodule_user_ctls_data* u, window_manager* wm) {
    // The editor sits inside a decorated frame. The climb stops at the window directly below the
    // root, because hiding the editor alone would leave its frame on the screen.
    window* frame = u->win;
    while (frame->parent && frame->parent != wm->root) frame = frame->parent;
    hide_window(frame);
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

void redraw_editor(metamodule_user_ctls_data* u) {
    if (u && u->win) draw_window(u->win, u->win->wm);
}

constexpr int k_keep = -2;  // refresh: keep the selected user controller
void refresh(metamodule_user_ctls_data* u, int select);

// After an edit: the user controller records, the application's
// controller list, the editor's lists.
void rebuild(metamodule_user_ctls_data* u) {
    // The records come first, since the refresh reads the names from them; the lists have to be
    // filled before the editor is drawn.
    metamodule_rebuild_user_ctls(u->module, u->net);
    metamodule_ctl_list_changed(u->module, u->net);
    metamodule_refresh_user_ctls_window(u->module, u->net);
    redraw_editor(u);
}

// After an edit of data the project saves: as rebuild, and the project
// counts as changed.
void edited(metamodule_user_ctls_data* u) {
    tembra_gui_count_change(u->net);
    rebuild(u);
}

// The selected user controller, or -1 when none lies in 0..count - 1.
int selected_user_ctl(metamodule_user_ctls_data* u, tembra_module* m) {
    const int s = list_get_selected(u->list);
    return s >= 0 && s < user_count(m) ? s : -1;
}

// Link and user controller edits run while the render may read them.
using sound_lock = tembra_gui_sound_lock;

// The option byte and the length of the controller array must agree, because refresh reads the
// record at METAMODULE_FIRST_USER + i for i below the count. A request of -1 becomes 0, and one
// above METAMODULE_USER_CTLS becomes that limit.
void set_count(tembra_module* m, int slot, tembra_net* net, int n) {
    n = std::clamp(n, 0, METAMODULE_USER_CTLS);
    metamodule_options(m)[METAMODULE_OPT_COUNT] = uint8_t(n);
    tembra_resize_ctls(slot, METAMODULE_FIRST_USER + n, net);
}

// ------------------------------------------------------------ the window

void gui_init(window* win, window_manager* wm) {
    auto* g = static_cast<metamodule_gui_data*>(win->data);
    g->win = win;
    // The window is made before its slot is known. Until tembra_module_window_open fills the index
    // in, -1 keeps drawing and the Options and Load buttons idle.
    g->module = -1;
    g->net = static_cast<tembra_net*>(win->host_data);
    const int bh = wm->text_field_ysize;
    // Places a button and moves `x` on to where the next one starts, so resetting `x` to 0 begins
    // a new row. The handlers get this window's data record as their user data.
    auto button = [&](const char* text, int& x, int y, window_action_handler fn) {
        const int w = button_width_for_text(text, win->font, 1, wm);
        window* b = new_window(text, x, y, w, bh, wm->c_btn, win, button_handler, wm);
        set_window_action_handler(b, fn, g);
        x += w + wm->half_interval;
        return b;
    };
    int x = 0;
    g->options = button(wm_get_text(WT_OPTIONS), x, 0, metamodule_options_handler);
    g->load = button(wm_get_text(WT_LOAD), x, 0, metamodule_load_handler);
    g->save = button(wm_get_text(WT_SAVE), x, 0, metamodule_save_handler);
    x = 0;
    g->edit = button(wm_get_text(WT_EDIT), x, bh + wm->interval, metamodule_edit_handler);
    g->ctls = button(stext(T_CONTROLLERS), x, bh + wm->interval, metamodule_ctls_btn_handler);
    // The frame hangs on the root, not on this window, so gui_close has to remove it. `g` goes
    // along as host data for editor_init.
    g->user_ctls_frame = new_decorated_window_with_data(stext(T_USER_CTLS), wm->large_window_xsize,
                                                        wm->large_window_ysize, wm->c_dlg, wm->root, g,
                                                        metamodule_user_ctls_handler, 0, wm);
    if (g->user_ctls_frame) {
        // The editor is taken from the frame's first child; editor_of checks its handler before
        // use. The frame starts hidden until the Controllers button shows it.
        g->user_ctls = g->user_ctls_frame->children_count ? g->user_ctls_frame->children[0] : nullptr;
        hide_window(g->user_ctls_frame);
    }
    // Two rows of buttons with a gap below each, and two controls' height for the text: with a
    // text field of 20, an interval of 4 and a control of 40 that is 128. metamodule_gui_new
    // passes it on as the wanted height.
    g->ysize = 2 * (bh + wm->interval) + 2 * wm->control_size;
}

void gui_close(metamodule_gui_data* g, window_manager* wm) {
    window* frame = g->user_ctls_frame;
    // editor_of gives null for an editor already removed, so the frame is not removed a second
    // time. Clearing the pointers makes later lookups of the editor give null as well.
    if (editor_of(g) && frame && !(frame->flags & WIN_REMOVED)) remove_window(frame, wm);
    g->user_ctls = nullptr;
    g->user_ctls_frame = nullptr;
}

int gui_draw(metamodule_gui_data* g, window* win, window_manager* wm) {
    tembra_module* m = nullptr;
    metamodule_data* d = meta_of(g->module, g->net, &m);
    zintra_engine* e = metamodule_engine(d);
    // Leaves before wbd_lock, so the lock and unlock below stay paired.
    if (!e) return 0;
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    wm->draw_color = wm->c_2;
    int y = 2 * (wm->interval + wm->text_field_ysize);
    char text[512];
    auto line = [&](const char* t) {
        draw_string(t, 0, y, wm);
        y += string_y_size(t, wm);
    };
    if (e->name && e->name[0]) line(e->name);
    if (d->loaded_size) {
        std::snprintf(text, sizeof text, "%d %s", d->loaded_size, wm_get_text(WT_BYTES));
        line(text);
    }
    const int index = d->ctl[METAMODULE_INPUT];
    if (tembra_module* im = inner_module(e, index)) {
        char name[TEMBRA_NAME_MAX + 1];
        std::memcpy(name, im->name, sizeof name);
        // The copy takes the full field, so a zero is put in the last byte in case the name fills
        // it.
        name[TEMBRA_NAME_MAX] = 0;
        std::snprintf(text, sizeof text, "%s: %02x %s", stext(T_INPUT_MODULE), unsigned(index), name);
        line(text);
        // The warning is for an input module that has input channels but carries
        // TEMBRA_INPUTS_APART or already has an incoming link. Negative link entries do not count
        // as links. When both hold, the flag is the reason shown.
        const bool apart = (im->flags & TEMBRA_INPUTS_APART) != 0;
        const bool linked = std::any_of(im->in_links, im->in_links + im->in_link_count, [](int32_t l) { return l >= 0; });
        if (im->in_channels > 0 && (apart || linked)) {
            wm->draw_color = blend_colors(wm->c_3, wm->c_red, 220);
            line(stext(T_CANT_RECEIVE));
            std::snprintf(text, sizeof text, "(%s)", stext(apart ? T_NONSTANDARD : T_NO_INCOMING));
            line(text);
        }
    }
    wbd_draw(wm);
    wbd_unlock(wm);
    return 1;
}

// ------------------------------------------------------------ the editor

// A control placed by layout programs for its four edges.
window* place(window* w, window_manager* wm, std::initializer_list<wm_layout_word> x,
              std::initializer_list<wm_layout_word> y, std::initializer_list<wm_layout_word> x2,
              std::initializer_list<wm_layout_word> y2) {
    // The indices 0 to 3 are left, top, right and bottom. A window that could not be made passes
    // through as null, so callers can hand over the result of new_window directly.
    if (!w) return nullptr;
    set_window_controller(w, 0, wm, x);
    set_window_controller(w, 1, wm, y);
    set_window_controller(w, 2, wm, x2);
    set_window_controller(w, 3, wm, y2);
    return w;
}

void editor_init(window* win, window_manager* wm) {
    auto* u = static_cast<metamodule_user_ctls_data*>(win->data);
    auto* g = static_cast<metamodule_gui_data*>(win->host_data);
    u->win = win;
    u->module = -1;
    if (g) {
        // This runs while gui_init is still making the frame, when `g` has the network but not yet
        // the slot, so `module` stays -1 here; metamodule_gui_new sets it afterwards.
        u->net = g->net;
        u->module = g->module;
        u->data = g->data;
    }
    // The lower controls are stacked from the window's bottom up, one interval apart, so a changed
    // height shifts what lies above it. With iv 4, th 20, tf 20 and sl 30 the distances from the
    // bottom are: Close 4 to 24, name 28 to 48, count bar 52 to 82, small buttons 86 to 106, and
    // the user controller list ends at 110.
    const int iv = wm->interval, hi = wm->half_interval, th = wm->text_ysize, tf = wm->text_field_ysize,
              sl = wm->slider_ysize, sb = wm->small_button_size;
    const int label_h = char_y_size(wm) + 2;
    // Labels.
    place(new_window(stext(T_CONTROLLER), iv, iv, 1, label_h, win->color, win, label_handler, wm), wm, {iv, CTL_END},
          {iv, CTL_END}, {CTL_PERCENT, 33, CTL_END}, {iv + label_h, CTL_END});
    place(new_window(stext(T_LINK_TO), 0, iv, 1, label_h, win->color, win, label_handler, wm), wm,
          {CTL_PERCENT, 33, CTL_END}, {iv, CTL_END}, {CTL_PERCENT, 100, CTL_END}, {iv + label_h, CTL_END});
    const int top = 2 * iv + label_h;
    // User controller list.
    u->list = place(new_window("User ctls", iv, top, 1, 1, wm->c_lstback, win, list_handler, wm), wm, {iv, CTL_END},
                    {top, CTL_END}, {CTL_PERCENT, 33, CTL_SUB, iv, CTL_END},
                    {CTL_FROM_END, th + 2 * tf + sl + 5 * iv, CTL_END});
    set_window_action_handler(u->list, metamodule_user_ctl_select_handler, u);
    // "+", "-", up, down.
    const char* captions[4] = {"+", "-", "\x11", "\x12"};
    window** buttons[4] = {&u->plus, &u->minus, &u->up, &u->down};
    // The four buttons share one handler, which tells them apart by comparing the window with
    // these fields, so each pointer has to land in its own field. With iv 4, sb 20 and hi 2 they
    // start at x 4, 26, 48 and 70.
    for (int i = 0; i < 4; i++) {
        const int x = iv + i * (sb + hi);
        wm->next.button_flags = 96;
        *buttons[i] = place(new_window(captions[i], x, 0, sb, tf, wm->c_btn, win, button_handler, wm), wm,
                            {x, CTL_END}, {CTL_FROM_END, th + 2 * tf + sl + 4 * iv, CTL_END}, {x + sb, CTL_END},
                            {CTL_FROM_END, th + tf + sl + 4 * iv, CTL_END});
        set_window_action_handler(*buttons[i], metamodule_user_ctl_btn_handler, u);
    }
    // The count bar.
    u->count = place(new_window("Number of user defined ctls", iv, 0, 1, sl, wm->c_scroll, win, scrollbar_handler, wm),
                     wm, {iv, CTL_END}, {CTL_FROM_END, th + tf + sl + 3 * iv, CTL_END},
                     {CTL_PERCENT, 33, CTL_SUB, iv, CTL_END}, {CTL_FROM_END, th + tf + 3 * iv, CTL_END});
    if (u->count) {
        scrollbar_set_name(u->count, stext(T_NUMBER_OF_CTLS));
        // The bar's range matches the limits set_count clamps to.
        scrollbar_set_params(u->count, 0, METAMODULE_USER_CTLS, 1, 1);
        scrollbar_set_normal_value(u->count, METAMODULE_USER_CTLS);
        set_window_action_handler(u->count, metamodule_ctls_num_handler, u);
    }
    // Module and controller lists.
    u->modules = place(new_window("Link to", 0, top, 1, 1, wm->c_lstback, win, list_handler, wm), wm,
                       {CTL_PERCENT, 33, CTL_END}, {top, CTL_END}, {CTL_PERCENT, 66, CTL_SUB, iv, CTL_END},
                       {CTL_FROM_END, th + tf + 3 * iv, CTL_END});
    set_window_action_handler(u->modules, metamodule_link_module_handler, u);
    u->ctls = place(new_window("Link to ctl", 0, top, 1, 1, wm->c_lstback, win, list_handler, wm), wm,
                    {CTL_PERCENT, 66, CTL_END}, {top, CTL_END}, {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END},
                    {CTL_FROM_END, th + tf + 3 * iv, CTL_END});
    set_window_action_handler(u->ctls, metamodule_link_ctl_handler, u);
    // Name.
    char name_label[256];
    // The space is measured along with the text and leaves a gap before the name field, which
    // starts at iv + lw.
    std::snprintf(name_label, sizeof name_label, "%s ", tembra_app_text(AT_NAME));
    const int lw = string_x_size(name_label, wm);
    place(new_window(tembra_app_text(AT_NAME), iv, 0, lw, tf, win->color, win, label_handler, wm), wm, {iv, CTL_END},
          {CTL_FROM_END, th + tf + 2 * iv, CTL_END}, {iv + lw, CTL_END}, {CTL_FROM_END, th + 2 * iv, CTL_END});
    u->name = place(new_window(stext(T_CONTROLLER_NAME), iv + lw, 0, 1, tf, wm->c_txtback, win, text_handler, wm), wm,
                    {iv + lw, CTL_END}, {CTL_FROM_END, th + tf + 2 * iv, CTL_END},
                    {CTL_PERCENT, 100, CTL_SUB, iv, CTL_END}, {CTL_FROM_END, th + 2 * iv, CTL_END});
    set_window_action_handler(u->name, metamodule_user_ctl_name_handler, u);
    // Close.
    u->close = place(new_window(wm_get_text(WT_CLOSE), iv, 0, wm->button_xsize, th, wm->c_btn, win, button_handler, wm),
                     wm, {iv, CTL_END}, {CTL_FROM_END, th + iv, CTL_END}, {iv + wm->button_xsize, CTL_END},
                     {CTL_FROM_END, iv, CTL_END});
    set_window_action_handler(u->close, metamodule_user_ctls_close_handler, u);
    if (u->list) list_select_item(u->list, 0, 0);
}

// Fills a list with the texts `add` gives, keeping nothing of before.
void clear_list(window* list) {
    if (tlist* t = list ? list_get_tlist(list) : nullptr) tlist_clear(t);
}

void add_row(window* list, const char* text, int attr) {
    // A missing name still gets an empty row, since the row number is used as the controller's
    // index.
    if (tlist* t = list ? list_get_tlist(list) : nullptr) tlist_add_item(text ? text : "", attr, t);
}

void select_row(window* list, int row) {
    if (!list) return;
    if (tlist* t = list_get_tlist(list)) {
        // A row outside the list clears the selection, so a link to something that no longer
        // exists shows as nothing selected.
        if (row < 0 || row >= tlist_get_count(t))
            tlist_reset_selection(t);
        else
            list_select_item(list, row, 1);
    }
}

}  // namespace

// ------------------------------------------------------------------ public

window* metamodule_gui_new(int slot, tembra_net* net) {
    tembra_module* m = tembra_get_module(slot, net);
    void* data = m ? m->data : nullptr;
    auto* g = !m ? nullptr : tembra_module_window_open<metamodule_gui_data>(slot, net, data, "MetaModule GUI", &window_manager::c_1,
                                                             metamodule_gui_handler);
    if (!g) return nullptr;
    // The editor was made during the window's EV_INIT with slot -1, so it gets the slot, network
    // and data now. Without this its handlers would have no valid slot to look up.
    if (metamodule_user_ctls_data* u = editor_of(g)) {
        u->data = data;
        u->module = slot;
        u->net = net;
    }
    // tembra_module_window_open records a height of 0, so the height worked out in gui_init is set
    // afterwards.
    tembra_module_window_ysize(slot, net, g->ysize);
    return g->win;
}

void metamodule_gui_close(int slot, tembra_net* net) { tembra_module_window_remove(slot, net); }

void metamodule_gui_set_count(int slot, tembra_net* net, int count) {
    metamodule_user_ctls_data* u = editor_of(gui_of_module(slot, net));
    if (u && u->count) scrollbar_set_value(u->count, count);
}

metamodule_user_ctls_data* metamodule_user_ctls_of(int slot, tembra_net* net) {
    return editor_of(gui_of_module(slot, net));
}

void metamodule_refresh_user_ctls_window(int slot, tembra_net* net) {
    refresh(metamodule_user_ctls_of(slot, net), k_keep);
}

namespace {

void refresh(metamodule_user_ctls_data* u, int select) {
    // A null editor becomes slot -1 and a null network, for which meta_of gives null.
    const int slot = u ? u->module : -1;
    tembra_net* net = u ? u->net : nullptr;
    tembra_module* m = nullptr;
    metamodule_data* d = meta_of(slot, net, &m);
    if (!u || !d || !d->sub) return;
    zintra_engine* e = metamodule_engine(d);
    const int n = user_count(m);
    // User controllers, keeping the selection where it still lies.
    const int kept = select == k_keep ? list_get_selected(u->list) : select;
    clear_list(u->list);
    for (int i = 0; i < n; i++) {
        const tembra_ctl& c = m->ctls[METAMODULE_FIRST_USER + i];
        add_row(u->list, c.name ? c.name : "", 0);
    }
    // With row 5 kept and four controllers left, nothing is selected, and the name field and the
    // controller list below come out empty.
    const int s = kept >= 0 && kept < n ? kept : -1;
    select_row(u->list, s);
    int linked = -1, linked_ctl = -1;
    if (s >= 0) {
        // A link packs two numbers: the module index in the low 16 bits and the controller,
        // counting from 0, in the high 16. 0x00030002 is controller row 3 of module 2.
        const uint32_t w = metamodule_link(m, s);
        linked = int(w & 0xFFFF);
        linked_ctl = int(w >> 16);
    }
    // Its name as typed (the chunk's bytes up to its first zero).
    char name[256] = "";
    if (s >= 0) {
        uint32_t size = 0;
        const auto* t = static_cast<const char*>(tembra_get_chunk(slot, METAMODULE_NAME_CHUNK + s, net));
        // A result of 0 from tembra_get_chunk_info is taken as success. The chunk need not end in
        // a zero, so the search stops at its size or at 255 bytes, whichever is smaller, and the
        // zero is added here.
        if (t && !tembra_get_chunk_info(slot, METAMODULE_NAME_CHUNK + s, net, &size, nullptr, nullptr)) {
            const size_t len = strnlen(t, std::min<size_t>(size, sizeof name - 1));
            std::memcpy(name, t, len);
            name[len] = 0;
        }
    }
    if (u->name) text_set_text(u->name, name, u->win->wm);
    // Inner modules in use: "-" for the Output (not linked).
    clear_list(u->modules);
    int row = 0, linked_row = -1;
    const uint32_t slots = e && e->net ? e->net->slot_count : 0;
    for (uint32_t i = 0; i < slots; i++) {
        tembra_module* im = tembra_get_module(int(i), e->net);
        // Empty slots get no row, so rows and indices drift apart: with modules 0, 1 and 3 in use,
        // module 3 is row 2. metamodule_link_module_handler counts the same way and has to change
        // together with this loop.
        if (!im) continue;
        char text[TEMBRA_NAME_MAX + 16];
        if (i == 0) {
            std::snprintf(text, sizeof text, "-");
        } else {
            char mname[TEMBRA_NAME_MAX + 1];
            std::memcpy(mname, im->name, sizeof mname);
            mname[TEMBRA_NAME_MAX] = 0;
            std::snprintf(text, sizeof text, "%02x.%s", i, mname);
        }
        add_row(u->modules, text, (im->flags & TEMBRA_GENERATOR) ? 1 : 0);
        if (int(i) == linked) linked_row = row;
        row++;
    }
    select_row(u->modules, linked_row);
    // Controllers of the linked module.
    clear_list(u->ctls);
    if (tembra_module* t = inner_module(e, linked)) {
        for (uint32_t c = 0; c < t->ctl_count; c++) add_row(u->ctls, t->ctls[c].name ? t->ctls[c].name : "", 0);
        select_row(u->ctls, linked_ctl);
    }
}

}  // namespace

int metamodule_menu_ticked(int line, int slot, tembra_net* net) {
    tembra_module* m = nullptr;
    if (!meta_of(slot, net, &m)) return 0;
    const uint8_t* o = metamodule_options(m);
    const uint32_t bits = uint32_t(o[4]) | uint32_t(o[5]) << 8 | uint32_t(o[6]) << 16 | uint32_t(o[7]) << 24;
    switch (line) {
    case 0: return o[METAMODULE_OPT_ARPEGGIATOR] != 0;
    case 1: return o[METAMODULE_OPT_VELOCITY] != 0;
    // The stored byte means off, so the tick is its opposite.
    case 2: return o[METAMODULE_OPT_NO_EVENTS] == 0;
    case 3: return (bits & 1) != 0;
    case 4: return (bits & 2) != 0;
    case 5: return (bits & METAMODULE_AUTO_TEMPO) != 0;
    case 6: return (bits & METAMODULE_NO_JUMPS_AFTER) != 0;
    case 7: return (bits & METAMODULE_RL_JUMP) != 0;
    default: return 0;
    }
}

metamodule_menu_choice metamodule_menu_choice_of(int line, int slot, tembra_net* net) {
    // A `ctl` of -1 tells the caller to send nothing; it comes from a line outside the menu or a
    // slot without a MetaModule.
    if (line < 0 || line >= METAMODULE_MENU_LINES) return {-1, 0};
    tembra_module* m = nullptr;
    if (!meta_of(slot, net, &m)) return {-1, 0};
    const int ctl = METAMODULE_SW_ARPEGGIATOR - line;
    // Event output sends the stored "off" byte, which the module turns into
    // its opposite.
    if (line == 2) return {ctl, metamodule_options(m)[METAMODULE_OPT_NO_EVENTS]};
    return {ctl, metamodule_menu_ticked(line, slot, net) ? 0 : 1};
}

int metamodule_gui_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    auto* g = static_cast<metamodule_gui_data*>(win->data);
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(metamodule_gui_data));
    case EV_INIT: gui_init(win, wm); return 1;
    case EV_CLOSE: gui_close(g, wm); return 1;
    // Drawing waits until the slot is filled in after creation.
    case EV_DRAW: return g->module < 0 ? 0 : gui_draw(g, win, wm);
    case EV_POINTER_DOWN:
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

int metamodule_user_ctls_handler(window_event* ev, window_manager* wm) {
    window* win = ev->target;
    switch (ev->type) {
    case EV_QUERY_DATA_SIZE: return int(sizeof(metamodule_user_ctls_data));
    case EV_INIT: editor_init(win, wm); return 1;
    case EV_POINTER_UP:
    case EV_POINTER_MOVE:
    case EV_POINTER2_DOWN:
    case EV_POINTER2_UP:
    case EV_POINTER2_MOVE: return 1;
    default: return 0;
    }
}

// ---------------------------------------------------------------- buttons

int metamodule_options_handler(void* user_data, window*, window_manager*) {
    auto* g = static_cast<metamodule_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    opt_menu* menu = opt_menu_new(g->win);
    if (!menu) return 0;
    for (int i = 0; i < METAMODULE_MENU_LINES; i++)
        opt_menu_add_synth_item(menu, k_option_texts[i], metamodule_menu_ticked(i, g->module, g->net), uint32_t(i));
    // The lines were added with their index as number, in table order, and the result is used as
    // that index. The tick is read again after the menu has closed, so the value sent follows the
    // state at that time.
    const int line = opt_menu_run(menu);
    opt_menu_remove(menu);
    const metamodule_menu_choice c = metamodule_menu_choice_of(line, g->module, g->net);
    if (c.ctl >= 0) {
        tembra_gui_send_ctl(g->module, c.ctl, c.value, g->net);
    }
    draw_window(g->win, g->win->wm);
    return 0;
}

int metamodule_gui_load_file(metamodule_gui_data* g, const char* chosen, window_manager* wm) {
    // Returns -1 when there is nothing to load into, no name or no memory to copy it, otherwise
    // the result of metamodule_load, where 0 means success.
    if (!g || g->module < 0 || !chosen) return -1;
    char* name = tmem_strdup(chosen);  // the dialog's text may change under the load
    if (!name) return -1;
    tembra_app_status(AT_LOADING, 1, wm);
    const int err = metamodule_load(name, 0, g->module, g->net);
    tembra_app_status_hide(wm);
    if (err) {
        // The file name can be long, so the buffer grows with it; 256 bytes are for the number and
        // the fixed texts, and snprintf cuts off what does not fit. Without memory the message is
        // skipped but the error is still returned.
        const size_t size = std::strlen(name) + 256;
        if (auto* text = static_cast<char*>(tmem_new(uint32_t(size), "metamodule_load_handler"))) {
            std::snprintf(text, size, "%s %d. %s %s", wm_get_text(WT_ERROR), err, tembra_app_text(AT_CANT_LOAD),
                          base_name(name));
            edialog_open(text, nullptr, wm);
            tmem_free(text);
        }
    }
    tmem_free(name);
    draw_window(g->win, g->win->wm);
    return err;
}

int metamodule_gui_save_file(metamodule_gui_data* g, const char* chosen, window_manager* wm) {
    metamodule_data* d = g ? meta_of(g->module, g->net, nullptr) : nullptr;
    // engines[0] is the project that is written, so the list must exist and hold at least one
    // entry.
    if (!d || !d->sub || d->sub->engine_count <= 0 || !d->sub->engines || !chosen) return -1;
    zintra_engine* e = d->sub->engines[0];
    char* name = tmem_strdup(chosen);
    if (!name) return -1;
    tembra_app_status(AT_SAVING, 1, wm);
    // Written as every project is saved, while the render plays it: the
    // module's mutex (the inner engine's sound lock) is taken only by the
    // save commands of inner modules that change what the render reads.
    const int err = zintra_save_proj_to_file(name, ZINTRA_SAVE_TRIM, e);
    tembra_app_status_hide(wm);
    // The result is handed on after a success as well as after a failure, together with the name,
    // which is therefore freed afterwards.
    fdialog_save_done(err, name, tembra_app_text(AT_CANT_SAVE), wm);
    tmem_free(name);
    return err;
}

int metamodule_load_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<metamodule_gui_data*>(user_data);
    if (!g || g->module < 0) return 0;
    if (const char* name = fdialog_run(tembra_app_text(AT_LOAD_PROJECT), "zintra/mod/xm/mid/midi",
                                       ".zintra_metamodule_l", nullptr, FDIALOG_OPEN, wm))
        metamodule_gui_load_file(g, name, wm);
    return 0;
}

int metamodule_save_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<metamodule_gui_data*>(user_data);
    metamodule_data* d = g ? meta_of(g->module, g->net, nullptr) : nullptr;
    // Checked before the dialog, so that nobody is asked for a file name when there is no inner
    // project to write.
    if (!d || !d->sub) return 0;
    if (const char* name =
            fdialog_run(tembra_app_text(AT_SAVE_PROJECT), "zintra", ".zintra_metamodule_s", nullptr, FDIALOG_SAVE, wm))
        metamodule_gui_save_file(g, name, wm);
    return 0;
}

int metamodule_edit_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<metamodule_gui_data*>(user_data);
    metamodule_data* d = g ? meta_of(g->module, g->net, nullptr) : nullptr;
    // stack_push is a hook of the application. Where it is not set the button does nothing; where
    // main_window is not set the push goes on with a null window.
    if (!d || !d->sub || d->sub->engine_count <= 0 || !d->sub->engines || !tembra_app.stack_push) return 0;
    window* main_win = tembra_app.main_window ? tembra_app.main_window(wm) : nullptr;
    tembra_app.stack_push(d->sub->engines[0], g->module, main_win);
    return 0;
}

int metamodule_ctls_btn_handler(void* user_data, window*, window_manager* wm) {
    auto* g = static_cast<metamodule_gui_data*>(user_data);
    metamodule_data* d = g ? meta_of(g->module, g->net, nullptr) : nullptr;
    metamodule_user_ctls_data* u = editor_of(g);
    if (!d || !d->sub || !u || !g->user_ctls_frame) return 0;
    window* frame = g->user_ctls_frame;
    // The button switches between showing and hiding. The lists are filled again after the frame
    // is shown and before it is drawn, so that it opens with the module's present state.
    if (!frame->visible) {
        show_window(frame);
        move_window_to_top(frame);
        recalc_regions(wm);
        metamodule_refresh_user_ctls_window(g->module, g->net);
        draw_window(frame, wm);
    } else {
        hide_window(frame);
        recalc_regions(wm);
        draw_window(wm->root, wm);
    }
    return 0;
}

// ----------------------------------------------------------------- editor

namespace {

// What every list of the editor does first: the MetaModule behind the
// editor (null when it is gone or has no inner project, or when Escape
// hid the editor).
metamodule_data* list_target(metamodule_user_ctls_data* u, window* list, window_manager* wm, tembra_module** m) {
    metamodule_data* d = u ? meta_of(u->module, u->net, m) : nullptr;
    if (!d || !d->sub) return nullptr;
    // Escape is handled before the caller acts on the list, so leaving the editor that way changes
    // no link and counts as no edit.
    if (list_get_last_action(list) == LIST_ACTION_ESCAPE) {
        hide_editor(u, wm);
        return nullptr;
    }
    return d;
}

}  // namespace

int metamodule_user_ctl_select_handler(void* user_data, window* list, window_manager* wm) {
    auto* u = static_cast<metamodule_user_ctls_data*>(user_data);
    // Choosing another user controller changes no saved data, so this calls rebuild and not
    // edited. The refresh inside it keeps the new row and shows its link and name.
    if (list_target(u, list, wm, nullptr)) rebuild(u);
    return 0;
}

int metamodule_link_module_handler(void* user_data, window* list, window_manager* wm) {
    auto* u = static_cast<metamodule_user_ctls_data*>(user_data);
    tembra_module* m = nullptr;
    metamodule_data* d = list_target(u, list, wm, &m);
    if (!d) return 0;
    const int s = selected_user_ctl(u, m);
    const int a = list_get_selected(list);
    zintra_engine* e = metamodule_engine(d);
    if (s >= 0 && a >= 0 && e && e->net) {
        // Row a is the a-th module in use.
        int row = 0;
        for (uint32_t i = 0; i < e->net->slot_count; i++) {
            if (!tembra_get_module(int(i), e->net)) continue;
            if (row++ == a) {
                sound_lock lock(u->net);
                // Storing the bare index sets the high half to 0, so a newly chosen module starts
                // with its first controller: row 2 with modules 0, 1 and 3 in use stores
                // 0x00000003.
                metamodule_set_link(m, s, i & 0xFFFF);
                break;
            }
        }
    }
    edited(u);
    return 0;
}

int metamodule_link_ctl_handler(void* user_data, window* list, window_manager* wm) {
    auto* u = static_cast<metamodule_user_ctls_data*>(user_data);
    tembra_module* m = nullptr;
    metamodule_data* d = list_target(u, list, wm, &m);
    if (!d) return 0;
    const int s = selected_user_ctl(u, m);
    const int c = list_get_selected(list);
    if (s >= 0 && c >= 0) {
        sound_lock lock(u->net);
        // Keeps the module half and replaces the controller half: link 0x00030002 with row 5
        // chosen becomes 0x00050002.
        metamodule_set_link(m, s, (metamodule_link(m, s) & 0xFFFF) | (uint32_t(c & 0xFFFF) << 16));
    }
    edited(u);
    return 0;
}

int metamodule_user_ctl_name_handler(void* user_data, window* field, window_manager*) {
    auto* u = static_cast<metamodule_user_ctls_data*>(user_data);
    tembra_module* m = nullptr;
    metamodule_data* d = u ? meta_of(u->module, u->net, &m) : nullptr;
    if (!d || !d->sub) return 0;
    const int s = selected_user_ctl(u, m);
    const char* text = text_get_text(field);
    if (s >= 0 && text) {
        // An empty text stays as an empty name: the linked controller's
        // name shows.
        // A new chunk may move the module's chunk table, which the render
        // reads.
        const size_t len = std::strlen(text);
        const int chunk = METAMODULE_NAME_CHUNK + s;
        sound_lock lock(u->net);
        // The terminating zero is stored too, so "abc" takes 4 bytes. The chunk is looked up after
        // it was made, and without one the copy is skipped. The lock is held over both steps and
        // ends before the rebuild.
        tembra_new_chunk(u->module, chunk, uint32_t(len + 1), 0, 0, u->net);
        if (auto* p = static_cast<char*>(tembra_get_chunk(u->module, chunk, u->net))) std::memcpy(p, text, len + 1);
    }
    edited(u);
    return 0;
}

int metamodule_ctls_num_handler(void* user_data, window* bar, window_manager*) {
    auto* u = static_cast<metamodule_user_ctls_data*>(user_data);
    tembra_module* m = nullptr;
    metamodule_data* d = u ? meta_of(u->module, u->net, &m) : nullptr;
    if (!d || !d->sub) return 0;
    // When the count drops below the selected row, the refresh that follows leaves nothing
    // selected.
    set_count(m, u->module, u->net, scrollbar_get_value(bar));
    tembra_gui_count_change(u->net);
    metamodule_ctl_list_changed(u->module, u->net);
    metamodule_refresh_user_ctls_window(u->module, u->net);
    redraw_editor(u);
    return 0;
}

int metamodule_user_ctl_btn_handler(void* user_data, window* button, window_manager*) {
    auto* u = static_cast<metamodule_user_ctls_data*>(user_data);
    tembra_module* m = nullptr;
    metamodule_data* d = u ? meta_of(u->module, u->net, &m) : nullptr;
    if (!d || !d->sub) return 0;
    const int slot = u->module;
    tembra_net* net = u->net;
    const int n0 = user_count(m);
    int n = n0;
    const int s0 = list_get_selected(u->list);
    int s = s0;
    {
        sound_lock lock(net);
        // An empty list has no row to insert at, so plus makes the first controller and selects
        // it.
        if (n == 0 && button == u->plus) {
            metamodule_reset_user_ctl(slot, 0, net);
            n = 1;
            s = 0;
        } else if (s < 0 || s >= n) {
            // Nothing selected: nothing to move.
        } else if (button == u->plus) {
            // Inserts at the selected row. The copying runs from the top down, so a record is
            // moved on before it is overwritten: with three controllers and row 1 selected, 2 goes
            // to 3, 1 goes to 2, and 1 is reset. In a full list the last one drops out and the
            // count stays at its limit.
            for (int i = METAMODULE_USER_CTLS - 1; i > s; i--) metamodule_copy_user_ctl(slot, i, i - 1, net);
            metamodule_reset_user_ctl(slot, s, net);
            n = std::min(n + 1, METAMODULE_USER_CTLS);
        } else if (button == u->minus) {
            // Closes the gap from the selected row upward, so here too a record is copied before
            // it is overwritten, and resets the place freed at the end. Removing row 2 of three
            // selects row 1; removing the last one left gives -1, no selection.
            for (int i = s; i < METAMODULE_USER_CTLS - 1; i++) metamodule_copy_user_ctl(slot, i, i + 1, net);
            metamodule_reset_user_ctl(slot, METAMODULE_USER_CTLS - 1, net);
            n--;
            if (s >= n) s = n - 1;
        } else if (button == u->up) {
            // The selection moves along with the controller, provided the swap reports success.
            if (s > 0 && metamodule_swap_user_ctls(slot, s - 1, s, net)) s--;
        } else if (button == u->down) {
            if (metamodule_swap_user_ctls(slot, s, s + 1, net)) s++;
        }
        // Done under the lock, since the render may read the controller array that is resized
        // here.
        if (n != n0) set_count(m, slot, net, n);
    }
    if (n != n0 && u->count) scrollbar_set_value(u->count, n);
    if (n != n0 || s != s0) tembra_gui_count_change(net);
    metamodule_rebuild_user_ctls(slot, net);
    metamodule_ctl_list_changed(slot, net);
    // The new row is passed in place of k_keep, because the list still has the old selection; this
    // is where the sequence differs from rebuild.
    refresh(u, s);
    redraw_editor(u);
    return 0;
}

int metamodule_user_ctls_close_handler(void* user_data, window*, window_manager* wm) {
    auto* u = static_cast<metamodule_user_ctls_data*>(user_data);
    // The editor is hidden and not removed, so the Controllers button can show it again.
    if (u && u->win) hide_editor(u, wm);
    return 0;
}

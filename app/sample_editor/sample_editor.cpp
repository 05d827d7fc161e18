// The instrument editor's container: the Samples and Envelopes tabs, the
// shared divider (splitter and left-panel scroller), the close button, and
// the descriptor every panel reads a sample through.
#include "app/sample_editor/sample_editor.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "app/sample_editor/envelope_editor.h"
#include "engine/controls/button.h"
#include "engine/controls/decor.h"
#include "engine/controls/divider.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tbytes.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"
#include "engine/runtime/tthread.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"
#include "app/core/tembra_app_services.h"
#include "synth/modules/common/tembra_edit.h"
#include "synth/modules/generators/tembra_sampler.h"
#include "app/module_view/tembra_submod.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"
#include "synth/net/tembra_text.h"

namespace {

// Shows a sampler's samples and envelopes in one decorated window of four panels, two per tab, and
// swaps samples in the net. sample_editor_create makes the frame hidden; EV_INIT builds the
// controls, after which create hands module, net and sampler data to the panels, and the height is
// fitted when the window shows. Both tabs hang on one divider: its x parts left from right, its
// scroll position sets the top of the current left panel. Sample changes go through
// sample_rebuild, which holds the sampler's edit lock, fills a new buffer with make or copy, and
// swaps it into the chunk in commit.
enum : int { TT_SAMPLES = 325, TT_ENVELOPES = 327, TT_INSTRUMENT_TITLE = 384 };
enum : int { WT_CLOSE = 10 };
constexpr uint32_t DECOR_ORDINARY = 1024;
constexpr uint32_t DECOR_TOUCH = 1091;

// The current tab's left panel.
window* current_left(const sample_editor_container* c) { return c->panels[c->tab == 0 ? 0 : 2]; }

// The tabs start right of the close button, which spans interval to interval + button_xsize, with
// half an interval between them.
int tab_strip_x(window_manager* wm) { return wm->button_xsize + wm->interval + wm->half_interval; }

void draw_container(sample_editor_container* c, window_manager* wm) {
    window* win = c->win;
    wbd_lock(win, wm);
    draw_box(0, 0, win->xsize, win->ysize, win->color, wm);
    const int iv = wm->interval, hi = wm->half_interval;
    // With a window 600 wide, buttons of 80, interval 4 and half_interval 2, x0 is 86 and half is
    // 511 / 2 = 255. The tabs then cover 86 to 341 and 341 to 594.
    int x0 = tab_strip_x(wm);
    int w = win->xsize - wm->button_xsize - 2 * iv - 1;
    int half = w / 2;
    int y = win->ysize - wm->text_ysize - iv, h = wm->text_ysize - 1;
    // The second half reaches to interval + half_interval from the right edge.
    int tab_x[2] = {x0, x0 + half};
    int tab_w[2] = {half, win->xsize - iv - hi - (x0 + half)};
    uint16_t fill = blend_colors(wm->c_btn, wm->c_sel, 90);
    draw_box(tab_x[c->tab], y, tab_w[c->tab], h, fill, wm);
    draw_frame(tab_x[c->tab], y, tab_w[c->tab], h, blend_colors(fill, wm->c_3, 32), wm);
    wm->draw_color = wm->c_3;
    const char* names[2] = {tembra_text(TT_SAMPLES), tembra_text(TT_ENVELOPES)};
    int fy = y + (h - char_y_size(wm)) / 2;
    for (int t = 0; t < 2; t++) {
        const char* s = names[t] ? names[t] : "";
        draw_string(s, tab_x[t] + (tab_w[t] - string_x_size(s, wm)) / 2, fy, wm);
    }
    wbd_draw(wm);
    wbd_unlock(wm);
}

// The window is as high as the taller left panel's content; the envelope
// panel's at the width the divider leaves it, which it is laid out at only
// once the window shows.
void fit_height(sample_editor_container* c, window_manager* wm) {
    // place_panel keeps a left panel one interval from the window's edge and one from the divider,
    // hence the two intervals taken off.
    const int left_xsize = c->divider ? c->divider->x - 2 * wm->interval : 0;
    int a = sample_editor_panel_content_ysize(c->panels[0]);
    int b = envelope_editor_content_ysize_at(c->panels[2], left_xsize);
    // The extra height is the margins place_panel leaves: one interval above, the button row and
    // two intervals below. With interval 4, text_ysize 20 and contents of 300 and 260 the window
    // gets 12 + 20 + 300 = 332, and the panel runs from 4 to 332 - 28 = 304, exactly 300.
    resize_decorated_window(c->win, 0, 3 * wm->interval + wm->text_ysize + std::max(a, b));
    recalc_regions(wm);
    draw_window(wm->root, wm);
}

// Controllers 0 to 3 place the left, top, right and bottom edge. The inner edge refers to the
// divider's window, so the divider must exist first, and dragging it sideways resizes both panels.
// Only the top edge of a left panel is replaced later, for scrolling.
void place_panel(window* p, window* divider, bool left, window_manager* wm) {
    const int iv = wm->interval;
    if (left) {
        set_window_controller(p, 0, wm, {iv, CTL_END});
        set_window_controller(p, 2, wm, {CTL_REF_WINDOW, wm_ref(divider), CTL_REF_X, CTL_SUB, iv, CTL_END});
    } else {
        set_window_controller(p, 0, wm, {CTL_REF_WINDOW, wm_ref(divider), CTL_REF_RIGHT, CTL_ADD, iv, CTL_END});
        set_window_controller(p, 2, wm, {CTL_FROM_END, iv, CTL_END});
    }
    set_window_controller(p, 1, wm, {iv, CTL_END});
    set_window_controller(p, 3, wm, {CTL_FROM_END, wm->text_ysize + 2 * iv, CTL_END});
}

// Runs from EV_INIT, before the panels know their module or data. A control that could not be
// created is skipped, so close_btn, divider and each entry of panels may be null later on and have
// to be tested.
void build(sample_editor_container* c, window_manager* wm) {
    window* win = c->win;
    const int iv = wm->interval, cs = wm->control_size;
    c->close_btn = new_window(wm_get_text(WT_CLOSE), iv, 0, wm->button_xsize, wm->text_ysize, wm->c_btn, win,
                              button_handler, wm);
    if (c->close_btn) {
        set_window_action_handler(c->close_btn, sample_editor_close_handler, c);
        set_window_controller(c->close_btn, 0, wm, {iv, CTL_END});
        set_window_controller(c->close_btn, 2, wm, {iv + wm->button_xsize, CTL_END});
        set_window_controller(c->close_btn, 1, wm, {CTL_FROM_END, iv + wm->text_ysize, CTL_END});
        set_window_controller(c->close_btn, 3, wm, {CTL_FROM_END, iv, CTL_END});
        show_window(c->close_btn);
    }
    wm->next.control_flags = uint8_t(wm->next.control_flags | 1);
    c->divider = new_window("Divider", win->xsize / 3, iv, cs, std::max(1, win->ysize - 2 * iv), wm->c_btn, win,
                            divider_handler, wm);
    if (c->divider) {
        divider_set_flags(c->divider, divider_get_flags(c->divider) | DIVIDER_THUMB);
        set_window_action_handler(c->divider, sample_editor_divider_handler, c);
        // The left edge gets only limits, 0 and control_size short of the right end, and no fixed
        // place, so the divider can be dragged. The right edge follows the left one at
        // control_size, which keeps its width constant.
        set_window_controller(c->divider, 0, wm, {CTL_MIN, CTL_FROM_END, cs, CTL_FROM_START, CTL_MAX, 0, CTL_END});
        set_window_controller(c->divider, 1, wm, {iv, CTL_END});
        set_window_controller(c->divider, 2, wm, {CTL_REF_WINDOW, wm_ref(c->divider), CTL_REF_X, CTL_ADD, cs, CTL_END});
        set_window_controller(c->divider, 3, wm, {CTL_FROM_END, wm->text_ysize + 2 * iv, CTL_END});
        show_window(c->divider);
    }
    // The order matters elsewhere: even entries are left panels, the first two belong to tab 0 and
    // the last two to tab 1. current_left, sample_editor_switch_tab and sample_editor_create rely
    // on it.
    const char* names[4] = {"Sample editor L", "Sample editor R", "Envelopes editor L", "Envelopes editor R"};
    window_handler handlers[4] = {sample_editor_handler_left, sample_editor_handler_right,
                                  envelope_editor_handler_left, envelope_editor_handler_right};
    for (int i = 0; i < 4; i++) {
        window* p = new_window(names[i], 0, 0, 1, 1, win->color, win, handlers[i], wm);
        c->panels[i] = p;
        if (!p) continue;
        if (c->divider) place_panel(p, c->divider, (i & 1) == 0, wm);
        show_window(p);
        if (i < 2) set_window_hidden(p);
    }
    // Has to agree with the loop above, which hid the first two panels: the editor opens on the
    // envelopes.
    c->tab = 1;
}

// The divider leaves the left panels the width the Samples tab's needs,
// and the window grows for it (within the screen) so that the waveform and
// the envelope graph keep the width they have beside a third of the usual
// window.  On a screen too narrow for both the right panels keep theirs.
void fit_left_panels(sample_editor_container* c, window_manager* wm) {
    if (!c->divider) return;
    const int iv = wm->interval, dw = c->divider->xsize;
    // Two intervals are added because the panel sits one interval from either side; with the
    // divider at this x the panel gets just its minimum width.
    const int left = sample_editor_left_min_xsize(c->win->font, wm) + 2 * iv;
    // The same split as in build, where the divider starts at a third. With large_window_xsize 900
    // and a divider of 20 the right side keeps 900 - 300 - 20 = 580. If left is 400, the window
    // must be 1000 wide.
    const int right = wm->large_window_xsize - wm->large_window_xsize / 3 - dw;
    if (c->win->xsize < left + dw + right) {
        resize_decorated_window(c->win, left + dw + right, 0);
        if (c->win->parent) decorator_layout(c->win->parent);
        recalc_regions(wm);
    }
    // Read after the resize, since the window may have got less than it asked for. In the example
    // above 1000 gives min(400, 400), while a window held at 950 gives 350 and the left panel
    // bears the loss. The divider is only ever moved right here.
    const int x = std::min(left, c->win->xsize - dw - right);
    if (c->divider->x < x) {
        c->divider->x = int16_t(x);
        recalc_regions(wm);
    }
}

}  // namespace

// ----------------------------------------------------------------- samples

sample_editor_container* sample_editor_container_of(window* win) {
    // The handler tells what type data has, so it is compared before the cast; a window of another
    // kind gives null.
    return win && win->handler == sample_editor_container_handler ? static_cast<sample_editor_container*>(win->data)
                                                                   : nullptr;
}

// Accepts null, and answers 0 for right panels too, so fit_height can pass its entries unchecked.
int sample_editor_panel_content_ysize(window* panel) {
    if (!panel || !panel->data) return 0;
    if (panel->handler == sample_editor_handler_left)
        return static_cast<sample_editor_left_data*>(panel->data)->content_ysize;
    if (panel->handler == envelope_editor_handler_left) return envelope_editor_content_ysize(panel);
    return 0;
}

void sample_editor_edited(int module, tembra_net* net) {
    sampler_changed(module, net);
    tembra_gui_count_change(net);
}

// Fills d with pointers into the net's chunks, not copies, so they hold only as long as nobody
// replaces the chunks; sample_rebuild calls this under the edit lock for that reason. A slot out
// of range or without a header leaves d at its defaults. A header without frames still yields
// format and channels, with a length of 0.
void sample_get_info(int module, int n, tembra_net* net, sample_descriptor* d) {
    *d = sample_descriptor{};
    if (n < 0 || n >= SAMPLER_SLOTS) return;
    d->header = static_cast<uint8_t*>(tembra_get_chunk(module, sampler_info_chunk(n), net));
    if (!d->header) return;
    d->frames = static_cast<uint8_t*>(tembra_get_chunk(module, sampler_data_chunk(n), net));
    uint32_t size = 0, flags = 0;
    int rate = 0;
    if (d->frames && tembra_get_chunk_info(module, sampler_data_chunk(n), net, &size, &flags, &rate) == 0) {
        d->byte_size = size;
        d->chunk_flags = flags;
        d->rate = rate;
    }
    uint8_t hf = tembra_shared(d->header[SS_FLAGS]).load(std::memory_order_relaxed);
    d->channels = (hf & SAMPLER_STEREO) ? 2 : 1;
    // Two bits give the format: 1 means 2 bytes per value, 2 means 4, and both 0 and 3 are treated
    // as 1 byte and reported as 0. made() must decode them the same way.
    d->format = (hf >> SAMPLER_FORMAT_SHIFT) & 3;
    int bytes = 1;
    if (d->format == 1) {
        bytes = 2;
    } else if (d->format == 2) {
        bytes = 4;
    } else {
        d->format = 0;
    }
    d->bits = bytes * 8;
    d->frame_bytes = bytes * d->channels;
    // Whole frames only, as the division rounds down: 16-bit stereo has 2 * 2 = 4 bytes a frame,
    // so 1003 bytes make 250 frames. frame_bytes is at least 1 here.
    d->length = d->byte_size / uint32_t(d->frame_bytes);
}

// The header is copied byte for byte between the info chunk and this array, so the two sizes must
// not drift apart.
static_assert(sizeof(sample_rebuild::header) == SAMPLER_INFO_SIZE);

// data stays null when the lock was not obtained, so the destructor never hands
// sampler_edit_unlock a sampler that this guard does not hold.
sample_edit_guard::sample_edit_guard(sampler_data* d) : data(sampler_edit_lock(d) == 0 ? d : nullptr) {}

sample_edit_guard::~sample_edit_guard() { sampler_edit_unlock(data); }

// The guard is a member, so the edit lock is held until the object is destroyed, commit included.
// The header copy is private: callers may change it, along with chunk_flags and rate, and nothing
// reaches the net before commit. An empty slot leaves the copy zeroed.
sample_rebuild::sample_rebuild(int module_, int n_, tembra_net* net_)
    : guard(sampler_get_data(module_, net_)), module(module_), n(n_), net(net_) {
    // Read with the writers' lock held: no take replaces the sample now.
    sample_get_info(module, n, net, &old);
    std::memset(header, 0, sizeof header);
    if (old.header) std::memcpy(header, old.header, sizeof header);
    chunk_flags = old.chunk_flags;
    rate = old.rate;
}

// Frees a buffer that was made but not committed; commit clears frames once the net has taken it
// over.
sample_rebuild::~sample_rebuild() { tmem_free(frames); }

// Works only on a slot that already has a header and frames. A second call frees the first buffer,
// so pointers from earlier make, copy or made calls go stale, whereas a refused call leaves it in
// place. The size is tested in 64 bits before it is narrowed: 3000000000 is refused, not cut.
uint8_t* sample_rebuild::make(uint64_t bytes) {
    // A chunk's size is a signed 32-bit number in the files.
    if (!old.header || !old.frames || bytes > uint64_t(INT32_MAX)) return nullptr;
    tmem_free(frames);
    frames = static_cast<uint8_t*>(tmem_new(uint32_t(bytes), "sample_rebuild"));
    return frames;
}

uint8_t* sample_rebuild::copy() {
    if (!make(old.byte_size)) return nullptr;
    std::memcpy(frames, old.frames, old.byte_size);
    return frames;
}

// Describes the pending sample as sample_get_info would after a commit, taking the size from the
// allocation and the format from the private header. For 32-bit stereo a frame is 32 / 8 * 2 = 8
// bytes, so 8000 bytes give a length of 1000. The result points into this object and must not
// outlive it.
sample_descriptor sample_rebuild::made() const {
    sample_descriptor d = old;
    d.header = const_cast<uint8_t*>(header);
    d.frames = frames;
    d.byte_size = tmem_get_size(frames);
    const uint8_t hf = header[SS_FLAGS];
    d.channels = (hf & SAMPLER_STEREO) ? 2 : 1;
    d.format = (hf >> SAMPLER_FORMAT_SHIFT) & 3;
    if (d.format == 3) d.format = 0;
    d.bits = d.format == 2 ? 32 : d.format == 1 ? 16 : 8;
    d.frame_bytes = d.bits / 8 * d.channels;
    d.length = d.byte_size / uint32_t(d.frame_bytes);
    d.chunk_flags = chunk_flags;
    d.rate = rate;
    return d;
}

// Frames, header, flags and rate change under one hold of the module mutex, so no other holder of
// it meets, say, 16-bit frames with an 8-bit header. On false the buffer still belongs to this
// object. After success old.frames points to freed memory, and a second commit fails until make or
// copy is called again.
bool sample_rebuild::commit() {
    if (!frames || !old.header) return false;
    tmutex* mx = tembra_get_module_mutex(module, net);
    if (const int r = tmutex_lock(mx); r != 0) {
        tlog_printf("sample_editor menu command: mutex lock error %d\n", r);
        return false;
    }
    void* gone = tembra_exchange_chunk_data(module, sampler_data_chunk(n), frames, net);
    if (gone) {
        uint32_t size = 0;
        tembra_get_chunk_info(module, sampler_info_chunk(n), net, &size, nullptr, nullptr);
        // size stays 0 if the query does not set it, and then nothing is copied; a chunk smaller
        // than the header is not overrun.
        std::memcpy(old.header, header, std::min<size_t>(size, sizeof header));
        tembra_set_chunk_info(module, sampler_data_chunk(n), net, chunk_flags, rate);
        // Notes take their pitch from the rate tables.
        if (rate != old.rate)
            if (sampler_data* sd = sampler_get_data(module, net)) sampler_rate_to_relnote(n, module, &sd->inst, net);
    }
    tmutex_unlock(mx);
    if (!gone) return false;
    frames = nullptr;
    // Freed only now that the exchange has taken the old buffer out of the chunk and the mutex is
    // released.
    tmem_free(gone);
    return true;
}

// --------------------------------------------------------------- container

int sample_editor_container_handler(window_event* ev, window_manager* wm) {
    // Answered before the target is looked at, because the reply is the size of the data that the
    // code below needs.
    if (ev->type == EV_QUERY_DATA_SIZE) return int(sizeof(sample_editor_container));
    window* win = ev->target;
    auto* c = win ? static_cast<sample_editor_container*>(win->data) : nullptr;
    if (!c) return 0;
    switch (ev->type) {
    case EV_INIT:
        c->win = win;
        c->net = static_cast<tembra_net*>(win->host_data);
        // Marks the container as not yet bound; sample_editor_create sets the real module.
        c->module = -1;
        build(c, wm);
        return 0;
    case EV_DRAW:
        draw_container(c, wm);
        return 1;
    case EV_SHOW:
        fit_height(c, wm);
        return 0;
    case EV_SCREEN_RESIZE:
        // A hidden window can wait, as EV_SHOW fits the height anyway.
        if (window_is_visible(win)) fit_height(c, wm);
        return 0;
    case EV_POINTER_DOWN: {
        int x = control_x(win, ev), y = control_y(win, ev);
        const int iv = wm->interval;
        if (y < win->ysize - wm->text_ysize - iv || x <= wm->button_xsize + 2 * iv) return 1;
        // With a window 600 wide, buttons of 80 and interval 4 the split is 88 + 510 / 2 = 343: a
        // press at x 200 picks the samples, one at 400 the envelopes. Presses above the bottom
        // row, or at 88 and less, were already dropped.
        int split = wm->button_xsize + 2 * iv + (win->xsize - 2 * iv - 2 - wm->button_xsize) / 2;
        sample_editor_switch_tab(c, x < split ? 0 : 1);
        return 1;
    }
    case EV_POINTER_MOVE:
    case EV_POINTER_UP: return 1;
    case EV_CLOSE_REQUEST:
        sample_editor_close_handler(c, c->close_btn, wm);
        return 1;
    default: return 0;
    }
}

// Ignores null, the current tab and numbers other than 0 and 1. Each tab keeps its own scroll
// position in divider_pos, which has to be saved before c->tab changes, since c->tab is its index.
// c->tab in turn changes before the layout, because sample_editor_set_scroll_range turns away a
// panel that is not the current left one.
void sample_editor_switch_tab(sample_editor_container* c, int tab) {
    if (!c || tab == c->tab || tab < 0 || tab > 1) return;
    window_manager* wm = c->win->wm;
    if (c->divider) c->divider_pos[c->tab] = divider_get_pos(c->divider);
    c->tab = tab;
    for (int i = 0; i < 4; i++) {
        window* p = c->panels[i];
        if (!p) continue;
        bool shown = (i < 2) == (tab == 0);
        if (shown) {
            clear_window_hidden(p);
        } else {
            set_window_hidden(p);
        }
    }
    recalc_regions(wm);
    draw_window(c->win->parent ? c->win->parent : c->win, wm);
    if (c->divider) {
        // The panel's top is then set from what the divider reports, not from the saved number, so
        // the two agree even if the divider does not take that number as it is.
        divider_set_pos(c->divider, c->divider_pos[tab]);
        if (window* left = current_left(c))
            set_window_controller(left, 1, wm, {divider_get_pos(c->divider) + wm->interval, CTL_END});
        recalc_regions(wm);
        draw_window(c->win, wm);
    }
}

int sample_editor_divider_handler(void* user_data, window* win, window_manager* wm) {
    auto* c = static_cast<sample_editor_container*>(user_data);
    window* left = c ? current_left(c) : nullptr;
    if (!left) return 0;
    // The range set for the divider runs from a negative number to 0, so scrolling lifts the top
    // above the window: interval 4 and position -60 give -56. The bottom edge is left alone and
    // the panel grows taller.
    set_window_controller(left, 1, wm, {divider_get_pos(win) + wm->interval, CTL_END});
    return 0;
}

// Hides the whole frame and destroys nothing, so tab, selection and scroll positions are kept for
// the next showing. Both the close button and EV_CLOSE_REQUEST end up here.
int sample_editor_close_handler(void* user_data, window*, window_manager* wm) {
    auto* c = static_cast<sample_editor_container*>(user_data);
    if (!c || !c->win->parent) return 0;
    set_window_hidden(c->win->parent);
    recalc_regions(wm);
    draw_window(wm->root, wm);
    return 0;
}

// Both tabs share the divider, so a report from the hidden tab's panel is ignored; it would
// replace the range of the visible one.
void sample_editor_set_scroll_range(window* panel, int content_ysize) {
    window* cw = panel ? panel->parent : nullptr;
    sample_editor_container* c = sample_editor_container_of(cw);
    if (!c || !c->divider || current_left(c) != panel) return;
    // The panel's bottom stays put while its top scrolls.
    int overflow = cw->wm->interval + content_ysize - (panel->y + panel->ysize);
    // With interval 4, content of 500 and a panel at y 4 that is 300 high, 504 - 304 gives a range
    // of -200 to 0. Scrolled by 56 the panel is at -52 and 356 high, which still ends at 304 and
    // gives the same range. Content that fits gives 0 to 0.
    divider_set_range(c->divider, -std::max(0, overflow), 0);
}

// Returns the frame hidden, for the caller to show; null means no frame, but a frame whose
// container is not found is returned unbound. The height of 200 is provisional until fit_height
// runs. data is kept by pointer in the container and the panels, so it must outlive the window,
// and it must not be null when the left envelope panel exists, since the address of its fx is
// taken.
window* sample_editor_create(int module, sampler_data* data, tembra_net* net, window_manager* wm) {
    uint32_t flags = wm->touch_control == 1 ? DECOR_TOUCH : DECOR_ORDINARY;
    const char* title = tembra_text(TT_INSTRUMENT_TITLE);
    window* frame = new_decorated_window_with_data(title ? title : "Multisample instrument", wm->large_window_xsize,
                                                   200, wm->c_dlg, wm->root, net,
                                                   sample_editor_container_handler, flags, wm);
    if (!frame) return nullptr;
    set_window_hidden(frame);
    window* inner = frame->children_count > 0 ? frame->children[0] : nullptr;
    sample_editor_container* c = sample_editor_container_of(inner);
    if (!c) return frame;
    c->data = data;
    c->module = module;
    c->net = net;
    if (window* p = c->panels[0]; p && p->data && p->handler == sample_editor_handler_left) {
        auto* l = static_cast<sample_editor_left_data*>(p->data);
        l->data = data;
        l->module = module;
        l->net = net;
        // Comes after the three assignments, since the call is given only l and has to find the
        // module and net there.
        sample_editor_select(l, l->selected);
    }
    auto* left = c->panels[0] ? static_cast<sample_editor_left_data*>(c->panels[0]->data) : nullptr;
    if (window* p = c->panels[1]; p && p->data && p->handler == sample_editor_handler_right) {
        auto* v = static_cast<sample_editor_view*>(p->data);
        v->data = data;
        v->module = module;
        v->net = net;
        v->left = left;
    }
    fit_left_panels(c, wm);
    envelope_editor_bind(c->panels[2], c->panels[3], module, data, net);
    if (window* p = c->panels[2]; p && p->data && p->handler == envelope_editor_handler_left)
        sampler_set_effect_view(static_cast<envelope_editor_left_data*>(p->data)->eff_module, module, SAMPLER_VOICES,
                                ZINTRA_NO_BUFFERS, &data->fx);
    recalc_regions(wm);
    return frame;
}

namespace {
// Takes the outer decorated frame that sample_editor_create returns; the container is its first
// child.
sample_editor_container* container_of_frame(window* frame) {
    window* inner = frame && frame->children_count > 0 ? frame->children[0] : nullptr;
    return sample_editor_container_of(inner);
}
}  // namespace

// Returns false and leaves parts untouched without a container. Otherwise parts is cleared first,
// so eff_module and envelope keep their defaults when the envelope panels are absent. The panels
// are borrowed pointers.
bool sample_editor_parts(window* frame, tembra_sample_editor_parts* parts) {
    sample_editor_container* c = container_of_frame(frame);
    if (!c || !parts) return false;
    *parts = {};
    for (int i = 0; i < 4; i++) parts->panels[i] = c->panels[i];
    if (window* p = c->panels[2]; p && p->data && p->handler == envelope_editor_handler_left)
        parts->eff_module = static_cast<envelope_editor_left_data*>(p->data)->eff_module;
    if (window* p = c->panels[3]; p && p->data && p->handler == envelope_editor_handler_right)
        parts->envelope = static_cast<envelope_editor_view*>(p->data)->current;
    return true;
}

// Only marks state and draws nothing. Any request resets peaks_columns in the right sample panel;
// request 2 also sets selection_source in the left one. The envelope panels are not touched.
void sample_editor_changed(window* frame, int request) {
    sample_editor_container* c = container_of_frame(frame);
    if (!c) return;
    if (window* p = c->panels[1]; p && p->data && p->handler == sample_editor_handler_right)
        static_cast<sample_editor_view*>(p->data)->peaks_columns = 0;
    if (window* p = c->panels[0]; request == 2 && p && p->data && p->handler == sample_editor_handler_left)
        static_cast<sample_editor_left_data*>(p->data)->selection_source = 2;
}

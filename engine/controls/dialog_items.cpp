/*
 * Keeps a dialog's list of value items and the child controls that show them in step.
 * dialog_items_make_controls walks the list row by row, makes the missing controls and pushes each
 * item's values into its control through dialog_item_update. Edits travel the other way: a
 * control's action lands in dialog_item_changed, which stores the new value in the item and may
 * pass the change on to the dialog's action handler. The height and width functions walk the same
 * rows, so measuring and layout agree. The list must end with a DITEM_END record, and
 * dialog_items_release detaches it when the dialog closes.
 */
#include "engine/controls/dialog_items.h"

#include <algorithm>
#include <cstring>

#include "engine/controls/button.h"
#include "engine/controls/label.h"
#include "engine/controls/scrollbar.h"
#include "engine/controls/text.h"
#include "engine/runtime/tmem.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "engine/wm/wm_layout.h"

namespace {

constexpr int TOGGLE_TINT = 90;

// Expects the dialog window itself, which is what dialog_items_make_controls stores in it->owner,
// and not the frame around it.
dialog_data* dialog_window_data(window* win) {
    return control_record<dialog_data>(win, dialog_handler, CK_DIALOG);
}

// The flags hold the count minus one, so ditem_row(3) stores 2 in the field and gives 3 back here.
// Zero bits mean a row of one, and the four bits allow at most 16.
int row_size(int32_t flags) { return ((flags & DITEM_ROW_MASK) >> DITEM_ROW_SHIFT) + 1; }

// Calls fn(item, index in row, items in row, ends row) for every item.
template <class F>
void for_each_in_rows(dialog_item* list, F fn) {
    // The first item of a row sets n, and the items after it may leave their row bits at zero.
    // With ditem_row(3) on the first item, j runs 0, 1, 2 and last is true at 2, after which n
    // falls back to 1. A list that ends before its row is full never reports last, so callers that
    // add up heights or widths then miss that row.
    int n = 1, j = 0;
    for (dialog_item* it = list; it->kind != DITEM_END; it++) {
        if (it->flags & DITEM_ROW_MASK) n = row_size(it->flags);
        bool last = j + 1 >= n;
        fn(it, j, n, last);
        if (last) {
            j = 0;
            n = 1;
        } else {
            j++;
        }
    }
}

// A toggle shows its state by colour alone, so whoever changes the value must also set the
// control's colour from here.
uint16_t toggle_color(const dialog_item* it, window_manager* wm) {
    return it->value ? blend_colors(wm->c_btn, wm->c_sel, TOGGLE_TINT) : wm->c_btn;
}

// Returns null for a gap or an unknown kind, which leaves the item without a control. The position
// 0 and width 1 are placeholders, since the window controllers set later fix the left and right
// edges.
window* make_control(dialog_item* it, window* dlg, int y, int h, window_manager* wm) {
    window_handler handler = nullptr;
    const char* name = it->text;
    uint16_t color = wm->c_txtback;
    switch (it->kind) {
    case DITEM_DECIMAL:
    case DITEM_HEX:
    case DITEM_FLOAT:
    case DITEM_TIME:
        // The wm->next fields are parameters for the window about to be made, so they must be set
        // before new_window.
        wm->next.text_mode = it->kind == DITEM_DECIMAL ? TEXT_DECIMAL
                             : it->kind == DITEM_HEX   ? TEXT_HEX
                             : it->kind == DITEM_FLOAT ? TEXT_FLOAT
                                                       : TEXT_TIME;
        name = "d.item.num";
        handler = text_handler;
        break;
    case DITEM_SLIDER:
        wm->next.scrollbar_flags = SCROLLBAR_COMPACT;
        name = "d.item.slider";
        color = wm->c_scroll;
        handler = scrollbar_handler;
        break;
    case DITEM_TEXT:
        name = "d.item.txt";
        handler = text_handler;
        break;
    case DITEM_LABEL:
        // A label takes the dialog's own background so that it does not stand out as a field.
        color = dlg->color;
        handler = label_handler;
        break;
    case DITEM_POPUP:
        wm->next.button_flags = BUTTON_NO_FRAME | BUTTON_MENU_CURRENT | BUTTON_VALUE;
        color = wm->c_btn;
        handler = button_handler;
        break;
    case DITEM_TOGGLE:
        wm->next.button_flags = BUTTON_NO_FRAME;
        color = wm->c_btn;
        handler = button_handler;
        break;
    default:
        return nullptr;
    }
    window* c = new_window(name, 0, y, 1, h, color, dlg, handler, wm);
    if (!c) return nullptr;
    // The option is added to the flags the field already has. dialog_item_changed then follows the
    // typing and filters out the actions that are not changes.
    if (handler == text_handler) text_set_flags(c, text_get_flags(c) | TEXT_OPT_EVERY_CHANGE);
    show_window(c);
    return c;
}

// Relies on the number kinds, decimal to time, having consecutive values 2 to 5. The slider (6)
// lies between them and the text kind (7), hence the separate test.
bool is_text_kind(int kind) { return (kind >= DITEM_DECIMAL && kind <= DITEM_TIME) || kind == DITEM_TEXT; }

}  // namespace

// The caller must set the kind of the returned item before adding another, because a slot whose
// kind is still DITEM_END counts as free and would be handed out again.
dialog_item* dialog_item_add(dialog_item** list) {
    if (!list) return nullptr;
    if (!*list) {
        *list = static_cast<dialog_item*>(tmem_znew(DITEM_GROWTH * sizeof(dialog_item)));
        return *list;
    }
    uint32_t cap = tmem_get_size(*list) / sizeof(dialog_item);
    uint32_t i = 0;
    while (i < cap && (*list)[i].kind != DITEM_END) i++;
    // One slot past the returned item must remain as the terminator. With room for 8, the items at
    // indexes 0 to 6 fit; asking for index 7 grows the list to 16 and clears slots 8 to 15.
    if (i + 1 < cap) return &(*list)[i];
    // Growing may move the list, so item pointers obtained earlier must be fetched again. On
    // failure *list is left as it was.
    auto* grown = static_cast<dialog_item*>(tmem_resize(*list, uint32_t((cap + DITEM_GROWTH) * sizeof(dialog_item))));
    if (!grown) return nullptr;
    std::memset(grown + cap, 0, DITEM_GROWTH * sizeof(dialog_item));
    *list = grown;
    return &grown[i];
}

// With duplicate ids the first match wins, and items whose id was left at zero all answer to 0.
dialog_item* dialog_item_find(dialog_item* list, int32_t id) {
    if (!list) return nullptr;
    for (dialog_item* it = list; it->kind != DITEM_END; it++)
        if (it->id == id) return it;
    return nullptr;
}

dialog_item* dialog_get_items(window* dialog) {
    dialog_data* d = dialog_get_data(dialog);
    return d ? d->items : nullptr;
}

int dialog_item_height(int kind, window* dialog) {
    dialog_data* d = dialog_get_data(dialog);
    if (!d) return 0;
    window_manager* wm = d->head.win->wm;
    switch (kind) {
    case DITEM_GAP: return wm->interval;
    case DITEM_DECIMAL:
    case DITEM_HEX:
    case DITEM_FLOAT:
    case DITEM_TIME: return wm->number_field_ysize;
    case DITEM_SLIDER: return wm->slider_ysize;
    case DITEM_TEXT:
    case DITEM_TOGGLE: return wm->text_field_ysize;
    case DITEM_LABEL: return font_char_y_size(d->head.win->font, wm);
    case DITEM_POPUP: return wm->dialog_button_ysize;
    default: return 0;
    }
}

int dialog_items_rows_ysize(const dialog_item* list, window* dialog) {
    if (!dialog) return 0;
    int total = 0;
    for_each_in_rows(const_cast<dialog_item*>(list), [&](dialog_item* it, int, int, bool last) {
        // A row counts once, with the height of its last item, just as dialog_items_make_controls
        // advances y. With an interval of 4, rows of 20 and 30 give 24 + 34 - 4 = 54.
        if (last) total += dialog->wm->interval + dialog_item_height(it->kind, dialog);
    });
    return total - dialog->wm->interval;
}

int dialog_items_xsize(const dialog_item* list, window* dialog) {
    if (!list || !dialog) return 0;
    window_manager* wm = dialog->wm;
    int widest = 0, row_need = 0;
    for_each_in_rows(const_cast<dialog_item*>(list), [&](dialog_item* it, int, int n, bool last) {
        const window* c = it->control;
        const int font = c ? c->font : dialog->font;
        int need = 0;
        switch (it->kind) {
        case DITEM_POPUP:
            // Its name above the current choice.
            need = it->text ? font_string_x_size(it->text, font, wm) : 0;
            // The choices are read from the button because dialog_item_update clears popup_items
            // once it has handed them over. Before the control exists, only the name is measured.
            if (c && c->handler == button_handler && c->data)
                if (const char* menu = static_cast<const button_data*>(c->data)->menu)
                    need = std::max(need, font_string_x_size(menu, font, wm));
            break;
        case DITEM_TOGGLE: need = it->text ? font_string_x_size(it->text, font, wm) : 0; break;
        case DITEM_SLIDER: need = c ? scrollbar_compact_xsize(it->control, it->text) : 0; break;
        default: break;
        }
        // The widest need in the row stands for all its items, since they share the width in equal
        // steps.
        row_need = std::max(row_need, need);
        if (last) {
            // The row's first item, the narrowest, takes `step` percent of
            // the width less two intervals (dialog_items_make_controls).
            const int step = 100 / n;
            // Rounds up so that the percentage taken later does not fall short. For two items, a
            // need of 100 and an interval of 4, (108 * 100 + 49) / 50 gives 216; half of that is
            // 108, less two intervals 100.
            widest = std::max(widest, ((row_need + 2 * wm->interval) * 100 + step - 1) / step);
            row_need = 0;
        }
    });
    return widest;
}

void dialog_item_update(dialog_item* it) {
    if (!it || !it->control) return;
    window* c = it->control;
    window_manager* wm = c->wm;
    switch (it->kind) {
    case DITEM_DECIMAL:
    case DITEM_HEX:
    case DITEM_FLOAT:
    case DITEM_TIME:
        if (it->text) text_set_caption(c, it->text);
        // The limits go in before the value, so the field has the item's range when the value
        // arrives.
        text_set_limits(c, it->min, it->max);
        // Decimal and hex, the two lowest number kinds, use value; float and time use float_value.
        if (it->kind <= DITEM_HEX) text_set_int(c, it->value, wm);
        else text_set_float(c, it->float_value);
        break;
    case DITEM_SLIDER:
        scrollbar_set_name(c, it->text);
        // The scrollbar counts from zero, so the minimum is subtracted here and added back in
        // dialog_item_changed. For a range of 10 to 20 and a value of 15 it gets position 5 of 10,
        // and the show offset of 10 is set beside it.
        scrollbar_set_params(c, it->value - it->min, it->max - it->min, 1, 1);
        scrollbar_set_show_offset(c, it->min);
        scrollbar_set_normal_value(c, it->normal_value - it->min);
        break;
    case DITEM_TEXT: {
        text_set_text(c, it->text, wm);
        dialog_data* d = dialog_window_data(it->owner);
        // items_built is still 0 throughout the first pass of dialog_items_make_controls, so the
        // copy is made then and not on later refreshes.
        if (d && !d->items_built) {
            // From here on the item holds the dialog's copies, never the
            // caller's string.
            it->own_text = tmem_strdup(it->text ? it->text : "");
            it->text = it->own_text;
        }
        break;
    }
    case DITEM_POPUP:
        if (it->popup_items) {
            button_set_menu(c, it->popup_items);
            // Cleared so that a later refresh sets only the selection. To change the choices, put
            // a new string here before refreshing.
            it->popup_items = nullptr;
        }
        button_set_selected(c, it->value);
        break;
    case DITEM_TOGGLE:
        c->color = toggle_color(it, wm);
        break;
    default:
        break;
    }
}

// Runs when the dialog is built and again on each refresh. Edges and action handlers are set in
// the first pass; after that an existing control keeps its place and only receives its item's
// values.
void dialog_items_make_controls(dialog_data* d, window_manager* wm) {
    window* dlg = d->head.win;
    if (!d->items) return;
    int y = wm->interval;
    for_each_in_rows(d->items, [&](dialog_item* it, int j, int n, bool last) {
        it->owner = dlg;
        int h = it->control && d->items_built ? it->control->ysize : dialog_item_height(it->kind, dlg);
        if (!it->control) it->control = make_control(it, dlg, y, h, wm);
        if (!d->items_built) {
            if (window* c = it->control) {
                // The step is a whole percentage: three items start at the left interval, 33 and
                // 66 percent. The last one's right edge is tied to 100 percent instead of 99, so
                // it takes up the remainder.
                int step = 100 / n;
                if (j == 0) set_window_controller(c, 0, wm, {wm->interval, CTL_END});
                else set_window_controller(c, 0, wm, {CTL_PERCENT, step * j, CTL_END});
                if (last) set_window_controller(c, 2, wm, {CTL_PERCENT, 100, CTL_SUB, wm->interval, CTL_END});
                else set_window_controller(c, 2, wm, {CTL_PERCENT, step * (j + 1), CTL_SUB, wm->interval, CTL_END});
                // The user data is the dialog record, not the item, so the handler still works
                // after the list has moved; it finds the item by its control.
                set_window_action_handler(c, dialog_item_changed, d);
            }
            if (last) y += wm->interval + h;
        }
        dialog_item_update(it);
        // When several items carry the flag, the last one gets the focus.
        if (it->flags & DITEM_FOCUS) d->focus_control = it->control;
    });
    // Set only after the loop, because dialog_item_update tests it to decide whether to copy
    // texts.
    d->items_built = 1;
}

void dialog_refresh_items(window* dialog, int show) {
    dialog_data* d = dialog_get_data(dialog);
    if (!d || !d->items) return;
    window_manager* wm = d->head.win->wm;
    dialog_items_make_controls(d, wm);
    if (show) {
        // The frame is what must be shown and raised; a dialog without a parent stands for itself.
        window* top = d->head.win->parent ? d->head.win->parent : d->head.win;
        show_window(top);
        move_window_to_top(top);
        recalc_regions(wm);
    }
    draw_window(d->head.win, wm);
}

int dialog_item_changed(void* user_data, window* control, window_manager* wm) {
    auto* d = static_cast<dialog_data*>(user_data);
    if (!d || !d->items) return 0;
    // The index counts gaps and labels too, since it is the position in the list that is reported
    // as DIALOG_ITEM_RESULT + index.
    int index = -1;
    dialog_item* it = d->items;
    for (int i = 0; it[i].kind != DITEM_END; i++)
        if (it[i].control == control) index = i;
    if (index < 0) return 0;
    it += index;
    // A text field also calls its action for events other than an edit, and those must not touch
    // the item.
    if (is_text_kind(it->kind) && text_get_last_action(control) != TEXT_CHANGED) return 0;
    bool changed = false;
    // Storing an equal value leaves changed false, so no report is sent for it.
    auto store = [&](int32_t v) {
        changed = v != it->value;
        it->value = v;
    };
    switch (it->kind) {
    case DITEM_DECIMAL:
    case DITEM_HEX: store(text_get_int(control, wm)); break;
    case DITEM_FLOAT:
    case DITEM_TIME: {
        double v = text_get_float(control);
        changed = v != it->float_value;
        it->float_value = v;
        break;
    }
    case DITEM_SLIDER: store(scrollbar_get_value(control) + it->min); break;
    case DITEM_TEXT: {
        char* copy = tmem_strdup(text_get_text(control) ? text_get_text(control) : "");
        if (it->own_text && it->text == it->own_text) tmem_free(it->own_text);
        // Each edit replaces the block, so a pointer read from it->text must not be kept across
        // changes.
        it->text = it->own_text = copy;
        changed = true;
        break;
    }
    case DITEM_POPUP: store(button_get_selected(control)); break;
    case DITEM_TOGGLE:
        it->value = !it->value;
        control->color = toggle_color(it, wm);
        draw_window(control, wm);
        changed = true;
        break;
    default: break;
    }
    window* dlg = d->head.win;
    if (changed && (it->flags & DITEM_REPORT) && dlg->action_handler) {
        // The item already holds its new value here, so the handler can read it from the list. A
        // result of 1003 means the item at index 3.
        dlg->result = DIALOG_ITEM_RESULT + index;
        dlg->action_handler(dlg->action_user_data, dlg, wm);
    }
    return 0;
}

// A list the dialog does not own stays with the caller, who can still read the values after
// closing. Its control pointers are cleared because the windows go away with the dialog.
void dialog_items_release(dialog_data* d) {
    if (!d->items) return;
    for (dialog_item* it = d->items; it->kind != DITEM_END; it++) {
        it->control = nullptr;
        if (it->flags & DITEM_FREE_TEXT) {
            tmem_free(const_cast<char*>(it->text));
            // Both fields may name the same block, so own_text is cleared with it and no dangling
            // pointer remains.
            if (it->own_text == it->text) it->own_text = nullptr;
            it->text = nullptr;
        }
    }
    if (d->flags & DIALOG_OWNS_ITEMS) tmem_free(d->items);
    d->items = nullptr;
}

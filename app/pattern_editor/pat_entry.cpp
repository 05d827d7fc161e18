// Note entry and the edit state (see pat_entry.h).
#include "app/pattern_editor/pat_entry.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "app/pattern_editor/pat_editor.h"
#include "app/core/brush.h"
#include "app/pattern_editor/pat_selection.h"
#include "app/core/zintra_icons.h"
#include "app/core/zintra_win.h"
#include "engine/runtime/tbytes.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_event.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_undo.h"

namespace {

// Turns key codes and keyboard events into a pattern edit at the cursor or an event for the
// engine, and writes the engine's echoes back into the pattern. send_kbd_event offers a code to
// edit_pattern while editing is on; what that declines goes through pc_note, which finds the note,
// and put_event, which hands it to the engine. The echo arrives later in handle_kbd_out_event.
// Both editing paths change a copy of the cell and pass it to add_pattern_action. They share
// edit_state in the main window data, the held-key slots in the body data and the button_origin
// flag in the frame data.
pat_editor_data* frame_of(zintra_win_data* d) { return d ? static_cast<pat_editor_data*>(d->pat_editor) : nullptr; }
pat_body_data* body_of(zintra_win_data* d) { return d ? static_cast<pat_body_data*>(d->pat_body) : nullptr; }

// The shift binds tighter than the mask, so the source is moved down first: flags 0x21 give 0x21
// >> 5 = 1, PAT_SRC_PIANO.
int source_of(const zintra_kbd_event* ev) { return int(ev->flags >> PAT_KBD_SOURCE_SHIFT & PAT_KBD_SOURCE_MASK); }
// Here the mask is already in place at bits 8..9, so it applies before the shift: 0x100 gives kind
// 1.
int kind_of(const zintra_kbd_event* ev) { return int((ev->flags & PAT_KBD_KIND_MASK) >> PAT_KBD_KIND_SHIFT); }
bool note_on(const zintra_kbd_event* ev) { return ev->flags & ZINTRA_KBD_ON; }

// The flag is up only while button_key is inside send_kbd_event, so it answers for the call in
// progress, not for an echo that comes later.
bool button_origin(zintra_win_data* d) {
    pat_editor_data* f = frame_of(d);
    return f && f->button_origin;
}

void focus_body(zintra_win_data* d) {
    pat_body_data* b = body_of(d);
    if (b && b->win && d->win) set_focus_window(b->win, d->win->wm);
}
// The focus follows typing into the body, not presses of the frame's buttons.
void focus_after_edit(zintra_win_data* d) {
    if (!button_origin(d)) focus_body(d);
}
// Pianos, the theremin and the brush leave the focus where it is, even when their event leads to
// an edit.
void focus_after_typing(zintra_win_data* d, const zintra_kbd_event* ev) {
    int s = source_of(ev);
    if ((s == PAT_SRC_PC || s == PAT_SRC_TYPED) && !button_origin(d)) focus_body(d);
}

// The current pattern's cell under the cursor; null when there is no
// current pattern or the cursor lies outside it (the project's handler
// addresses the cell without a check).
struct cursor_cell {
    int slot;
    int character;
    // Points at the live cell. Callers copy it and edit the copy, so that the change goes through
    // an undo action.
    zintra_pattern_event* ev;
};
bool cell_at_cursor(window* main_win, zintra_win_data* d, cursor_cell* c) {
    zintra_pattern* p = nullptr;
    int track = 0, line = 0;
    // Gives the slot a defined value before the query, which reports through pointers.
    c->slot = -1;
    get_pat_editor_info(&c->slot, &p, &track, &line, main_win);
    get_cursor_position(main_win, nullptr, &c->character, nullptr);
    c->ev = p ? pat_event_at(c->slot, track, line, d->engine) : nullptr;
    return c->ev != nullptr;
}

// One pattern undo action of its own level; types 0 and 1 carry the new event.
void add_pattern_action(window* main_win, zintra_win_data* d, int slot, uint32_t type,
                        const zintra_pattern_event* ev) {
    undo_action a{};
    create_pat_action(&a, slot, int(type), main_win);
    if (ev) {
        // The packed event is eight bytes: bytes 0..3 travel in p2 and 4..7 in p3, both
        // little-endian. Without an event nothing is packed and the action has only its slot and
        // type.
        uint8_t b[8];
        zintra_pattern_event_pack(*ev, b);
        a.p2 = int32_t(tbytes_get_le32(b));
        a.p3 = int32_t(tbytes_get_le32(b + 4));
    }
    undo_add_action(&a, &d->engine->undo);
    // Closing the level here makes each typed digit a separate undo step.
    undo_next_level(&d->engine->undo);
}

int hex_digit(int code) {
    if (code >= '0' && code <= '9') return code - '0';
    if (code >= 'a' && code <= 'f') return code - 'a' + 10;
    if (code >= 'A' && code <= 'F') return code - 'A' + 10;
    return -1;
}

// n counts hex digits from the right. with_nibble(0x1234, 2, 0xA) clears 0xF00 and sets 0xA00,
// giving 0x1A34.
int with_nibble(int v, int n, int digit) {
    int shift = n * 4;
    return (v & ~(0xF << shift)) | digit << shift;
}

// The event with a digit typed at position `digit` of its field.
void type_digit(zintra_pattern_event* ev, pat_field_pos f, int digit) {
    // The field counts its digits from the left, with_nibble from the right: digit 0 of a
    // four-digit field is nibble 3.
    int n = f.width - f.digit - 1;
    switch (f.field) {
    case PAT_FIELD_NOTE:
        // Only the last position, the octave, takes a digit, and only over an ordinary note.
        // Stored notes are one-based: note 50 with digit 2 becomes 2 * 12 + 49 % 12 + 1 = 26. Hex
        // digits above 9 count as 9, so the result is at most 120.
        if (f.digit == f.width - 1 && ev->note >= 1 && ev->note <= 127)
            ev->note = uint8_t(std::min(digit, 9) * 12 + (ev->note - 1) % 12 + 1);
        break;
    case PAT_FIELD_VEL: {
        // Velocity is stored plus one, with 0 for none, so an empty field is edited as 00. Stored
        // 0x41 reads as 40; a 5 in its low digit makes 45, stored as 0x46.
        int v = with_nibble(ev->velocity ? ev->velocity - 1 : 0, n, digit);
        // Typed values from 0x80 up all become 129, which reads back as 80.
        ev->velocity = uint8_t(v < 128 ? v + 1 : 129);
        break;
    }
    case PAT_FIELD_MOD: {
        // 0xFFFF + 1 would wrap to "no module".
        int m = with_nibble(ev->module ? ev->module - 1 : 0, n, digit) + 1;
        // Typing F over the last digit of FFFE gives 0x10000, which is held at 0xFFFF and so still
        // reads as FFFE.
        ev->module = uint16_t(std::min(m, 0xFFFF));
        break;
    }
    case PAT_FIELD_CTL:
    case PAT_FIELD_EFF:
    case PAT_FIELD_XX:
    case PAT_FIELD_YY:
        // These fields are edited as they are, without the plus-one offset of velocity and module.
        pat_event_set_field(ev, f.field, with_nibble(pat_event_get_field(ev, f.field), n, digit));
        break;
    default: break;
    }
}

// Fields cleared by Delete in each column (keep masks of pat_event_clear_fields).
constexpr uint32_t k_delete_keep[PAT_COLUMNS] = {
    0xFF & ~0x07u,  // note: note, velocity and module
    0xFF & ~0x02u,  // velocity
    0xFF & ~0x04u,  // module
    0xFF & ~0x18u,  // controller: the whole controller/effect word
    0xFF & ~0x18u,  // effect: likewise
    0xFF & ~0xE0u,  // XX: the whole value
    0xFF & ~0xE0u,  // YY: likewise
};

int special_note(int code) {
    switch (code) {
    case PAT_KEY_NOTE_OFF: return PAT_NOTE_OFF;
    case PAT_KEY_SET_PITCH: return PAT_NOTE_SET_PITCH;
    case PAT_KEY_PREV_TRACK: return PAT_NOTE_PREV_TRACK;
    case PAT_KEY_STOP_MODULE: return PAT_NOTE_STOP_MODULE;
    default: return -1;
    }
}

// Edits the pattern at the cursor.  False when the code is a note to play.
bool edit_pattern(window* main_win, zintra_win_data* d, zintra_kbd_event* ev, int code, const cursor_cell& c) {
    bool on = note_on(ev);
    zintra_pattern_event cell = *c.ev;
    int special = special_note(code);
    if (special >= 0) {
        // A release is consumed as well, so it is not passed on to be played.
        if (!on) return true;
        cell.note = uint8_t(special);
        // The module is stored plus one because 0 means no module. Of the special notes only set
        // pitch names a module; the others clear it.
        cell.module = special == PAT_NOTE_SET_PITCH ? uint16_t(ev->module + 1) : 0;
        add_pattern_action(main_win, d, c.slot, ZINTRA_ACT_PAT_EVENT_STEP, &cell);
        focus_after_edit(d);
        return true;
    }
    uint8_t fp[4];
    cursor2field(fp, main_win, c.character);
    pat_field_pos f{fp[0], fp[1], fp[2], fp[3]};
    if (code == PAT_KEY_DELETE || code == PAT_KEY_INSERT || code == PAT_KEY_BACKSPACE) {
        if (!on) return true;
        if (code == PAT_KEY_DELETE) {
            // A field number outside the table falls back to the note column's mask.
            pat_event_clear_fields(&cell, k_delete_keep[f.field < PAT_COLUMNS ? f.field : 0]);
            add_pattern_action(main_win, d, c.slot, ZINTRA_ACT_PAT_EVENT_STEP, &cell);
        } else {
            add_pattern_action(main_win, d, c.slot,
                               code == PAT_KEY_INSERT ? ZINTRA_ACT_PAT_INSERT : ZINTRA_ACT_PAT_BACKSPACE, nullptr);
        }
        focus_after_edit(d);
        return true;
    }
    // In the first place of the note column keys play instead of edit. The test comes after the
    // special and deleting codes, so those work in this column too.
    if (f.field == PAT_FIELD_NOTE && f.digit == 0) return false;
    int digit = hex_digit(code);
    // In the digit fields other keys are swallowed, and so are releases. That is why a note begun
    // in the note column needs force 1 to be released from here.
    if (digit < 0 || !on) return true;
    type_digit(&cell, f, digit);
    // Added even when nothing changed: the cursor still moves by the step.
    add_pattern_action(main_win, d, c.slot, ZINTRA_ACT_PAT_EVENT_STEP, &cell);
    focus_after_typing(d, ev);
    return true;
}

void put_event(zintra_win_data* d, const zintra_kbd_event* ev) {
    // A note with its top bit set reads as negative and is dropped, whatever the event's kind.
    if (int32_t(ev->note) < 0) return;
    // The limit of 120 holds for notes only; a pitch event uses the same member for larger values.
    if (kind_of(ev) == 0 && ev->note >= 120) return;
    if (note_on(ev) && d->edit_state) focus_after_typing(d, ev);
    zintra_put_kbd_event(ev, d->engine);
}

// A PC note key: its note from the octave, paired with its release through
// the channel slots.  False when nothing is to be sent.
bool pc_note(zintra_win_data* d, zintra_kbd_event* ev, int code) {
    int n = code - PAT_KEY_NOTE_FIRST;
    if (n < 0 || code > PAT_KEY_NOTE_LAST) return false;
    pat_body_data* b = body_of(d);
    if (!b) return false;
    // The event becomes kind 0, a plain note, whatever kind it came with.
    ev->flags &= ~PAT_KBD_KIND_MASK;
    // With octave 4, code 210 gives 12 + 48 = note 60.
    int note = n + d->octave * 12;
    if (note < 0 || note >= 120) return false;
    uint32_t* slots = b->pc_channels;
    if (note_on(ev)) {
        // A slot keeps the key code in its low half and the note plus one in its high half: code
        // 210 with note 60 packs to 0x003D00D2. As codes start at 198 a held slot is never 0,
        // which marks a free one.
        uint32_t c = uint32_t(code) | uint32_t(note + 1) << 16;
        int found = -1;
        for (int i = 0; i < PAT_PC_CHANNELS && found < 0; i++) {
            uint32_t s = slots[i];
            // The same key with the same note, as in auto-repeat, takes its old slot again and the
            // event is sent once more.
            if (s == c) {
                found = i;
            } else if (s && ((s >> 16) == c >> 16 || (s & 0xFFFF) == uint32_t(code))) {
                return false;  // the note is held by another key, or the key by another note
            }
        }
        // A new slot is looked for only after the loop has found no conflict among the held keys.
        if (found < 0) found = get_free_pc_kbd_channel(d->win);
        if (found < 0) return false;
        slots[found] = c;
        ev->note = uint32_t(note);
        return true;
    }
    for (uint32_t& s : std::span(slots, PAT_PC_CHANNELS)) {
        if (s && (s & 0xFFFF) == uint32_t(code)) {
            ev->note = (s >> 16) - 1;  // the note it started, whatever the octave is now
            s = 0;
            return true;
        }
    }
    // A release without a slot is not sent, for example after pat_editor_clean_pc_keys has emptied
    // the slots.
    return false;
}

}  // namespace

// An edit is tried first and ends the call when it takes the code. With no cell under the cursor,
// or with force set, the code goes on to be played.
void send_kbd_event(window* main_win, zintra_kbd_event* ev, int code, int force) {
    zintra_win_data* d = check_zintra_win(main_win, "send_kbd_event");
    if (!d || !ev || !d->engine) return;
    if (code != PAT_KEY_NONE) {
        cursor_cell c{};
        if (d->edit_state && !force && cell_at_cursor(main_win, d, &c) && edit_pattern(main_win, d, ev, code, c))
            return;
        // Codes outside the note keys end here: Delete, 145, does nothing when editing is off.
        if (!pc_note(d, ev, code)) return;
    }
    put_event(d, ev);
}

int get_free_pc_kbd_channel(window* main_win) {
    pat_body_data* b = body_of(check_zintra_win(main_win, "get_free_pc_kbd_channel"));
    if (!b) return -1;
    for (int i = 0; i < PAT_PC_CHANNELS; i++)
        if (!b->pc_channels[i]) return i;
    return -1;
}

// Only the records are dropped; no release goes to the engine from here.
void pat_editor_clean_pc_keys(window* main_win) {
    pat_body_data* b = body_of(check_zintra_win(main_win, "pat_editor_clean_pc_keys"));
    if (!b) return;
    std::fill(std::begin(b->pc_channels), std::end(b->pc_channels), 0u);
    b->brush_hl_track = -1;
    b->brush_hl_line = -1;
}

int get_edit_state(window* main_win) {
    zintra_win_data* d = check_zintra_win(main_win, "get_edit_state");
    return d ? d->edit_state : 0;
}

void set_edit_state(window* main_win, int state) {
    zintra_win_data* d = check_zintra_win(main_win, "set_edit_state");
    if (!d) return;
    // Stored before the frame is looked up, so the state is kept even when there is no frame to
    // show it.
    d->edit_state = state;
    pat_editor_data* f = frame_of(d);
    if (!f) return;
    window_manager* wm = main_win->wm;
    if (f->edit_btn) change_button_icon(f->edit_btn, state ? PAT_ICON_EDIT_ON : PAT_ICON_EDIT_OFF, main_win);
    window* buttons[] = {f->note_off_btn, f->special_btn,   f->delete_btn,
                         f->insert_btn,   f->backspace_btn, f->edit_step_btn};
    auto show = [state](window* w) {
        if (!w) return;
        if (state) {
            w->flags &= uint16_t(~WIN_HIDDEN);
            show_window(w);
        } else {
            set_window_hidden(w);
        }
    };
    for (window* w : buttons) show(w);
    // "J" and its six buttons only under touch control; hidden with the rest.
    if (wm->touch_control || !state) {
        show(f->touch_panel_btn);
        // Showing respects whether the panel was open, while hiding takes all six buttons.
        // touch_panel_shown is not changed, so an open panel returns with the next editing state.
        if (f->touch_panel_shown || !state)
            for (window* w : f->touch_btns) show(w);
    }
    if (state) {
        // -1 means no timer. The test keeps a repeated call with a non-zero state from starting a
        // second one.
        if (f->blink_timer < 0) {
            f->blink_timer = add_timer(edit_state_blink_timer, f, PAT_BLINK_MS, wm);
            f->blink_counter = 0;
        }
    } else if (f->blink_timer >= 0) {
        remove_timer(f->blink_timer, wm);
        f->blink_timer = -1;
    }
    // Runs once, after all the visibility changes above.
    recalc_regions(wm);
}

int edit_state_blink_timer(void* frame_data, wm_timer*, window_manager* wm) {
    auto* f = static_cast<pat_editor_data*>(frame_data);
    if (!f) return 0;
    f->blink_counter++;
    if (f->body) draw_window(f->body, wm);
    return 0;
}

int handle_kbd_out_event(window* main_win, const zintra_kbd_event* ev) {
    if (!ev) return 0;
    int source = source_of(ev);
    // The theremin's and the brush's echoes neither reach the pianos nor get recorded.
    if (source == PAT_SRC_THEREMIN || source == PAT_SRC_BRUSH) return 0;
    // Comes before the recording tests, so the pianos also see releases and events that are not
    // recorded.
    int result = piano_handle_kbd_evts(main_win, ev);
    zintra_win_data* d = check_zintra_win(main_win, "handle_kbd_out_event");
    if (!d || !d->engine || !note_on(ev) || !d->edit_state || (ev->flags & ZINTRA_KBD_NOT_RECORDED)) return result;
    cursor_cell c{};
    if (!cell_at_cursor(main_win, d, &c)) return result;
    zintra_pattern_event cell = *c.ev;
    cell.module = uint16_t(ev->module + 1);
    // Without keyboard data the scale is 128, which leaves the velocity as it is.
    int scale = d->engine->kbd ? int(d->engine->kbd->velocity_scale) : 128;
    int v = ev->velocity * scale / 128;
    // A scaled velocity of 128 or more leaves the cell's own velocity alone. Velocity 128 at scale
    // 64 gives 64, stored as 65.
    if (v < 128) cell.velocity = uint8_t(v + 1);
    int kind = kind_of(ev);
    if (kind == 0) {
        cell.note = uint8_t(ev->note + 1);
    } else if (kind == 1) {
        // A pitch event keeps its low 16 bits in the value field, and the note becomes the
        // set-pitch command.
        cell.value = uint16_t(ev->note & 0xFFFF);
        cell.note = PAT_NOTE_SET_PITCH;
    }
    add_pattern_action(main_win, d, c.slot, ZINTRA_ACT_PAT_EVENT_STEP, &cell);
    return result;
}

// Ctl2Note: the "Pitch" controller, scaled over a range of semitones, as
// one note played on the modules of the output links.
#include "synth/modules/common/tembra_fx.h"
#include "synth/modules/control/tembra_control.h"
#include "synth/modules/control/tembra_ctlout.h"
#include "synth/project/zintra_record.h"

namespace {

// Plays one note on the linked modules, driven by controller changes instead of incoming notes.
// set_ctl stores each new value and chooses which kind of note event follows from it, if any;
// send_note then computes the pitch from the current controllers and hands over to
// tembra_note_out_send. ctl[STATE] is both a controller and the record of whether the note is on.
// The shared sender updates it, and the stop and mute events consult it before sending a note off.
enum { PITCH, FIRST, RANGE, TRANSPOSE, FINETUNE, VELOCITY, STATE, NOTE_ON, NOTE_OFF, RECORD };

struct ctl2note_data {
    int32_t ctl[10];
    tembra_note_out out;
    void* window;
};

const tembra_fx_type k_type = {
    "Ctl2Note",
    "Ctl2Note converts the value of the \"Pitch\" controller to a note (Note ON/OFF commands at the output).",
    "Ctl2Note преобразует значение контроллера \"Тон\" в ноту (на выходе - команды вкл/выкл ноты).",
    "#FFC2BB", sizeof(ctl2note_data), 0, 0, 0x1820000, 3,
};

const tembra_fx_ctl k_ctls[] = {
    {272, -1, "", 0, 32768, 0, 0, -1, 0, 0, 0},     {428, -1, "", 0, 120, 0, 1, -1, 0, 0, 0},
    {442, -1, "", 0, 120, 120, 1, -1, 0, 0, 0},     {120, -1, "", 0, 256, 128, 1, 128, 1, -128, 0},
    {267, -1, "", 0, 512, 256, 0, 256, 1, -256, 0}, {266, -1, "", 0, 256, 256, 0, -1, 1, 0, 0},
    {435, 0, nullptr, 0, 1, 0, 1, -1, 2, 0, 0},     {440, 47, nullptr, 0, 1, 1, 1, -1, 3, 0, 0},
    {441, 48, nullptr, 0, 2, 1, 1, -1, 3, 0, 0},    {393, 0, nullptr, 0, 1, 0, 1, -1, 4, 0, 0},
};

// The bits are ORed with the slot to form the note's voice id, for example 0xFFFD0005 for slot 5.
constexpr tembra_note_out_type k_out = {0xFFFD0000u, ZINTRA_REC_CTL2NOTE};

int32_t value(const ctl2note_data* d, int c) { return tembra_fx_ctl_value(k_ctls[c], d->ctl[c]); }

// Passes the address of ctl[STATE] so that a note on or off updates the controller as well. The
// pitch is computed from the module, so the slot must be valid; the handler has checked it by
// then.
void send_note(ctl2note_data* d, int slot, tembra_net* net, int offset, int kind) {
    tembra_note_out_send(k_out, &d->out, &d->ctl[STATE], value(d, VELOCITY), value(d, RECORD) != 0, slot, net, offset,
                         kind, ctl2note_pitch(tembra_get_module(slot, net)));
}

intptr_t set_ctl(ctl2note_data* d, tembra_module* m, int slot, const tembra_event* e, tembra_net* net) {
    // Read before the new value is stored, since that overwrites ctl[STATE].
    const int32_t old_state = d->ctl[STATE];
    tembra_set_ctl_value(m, e);
    // A muted module still takes the new value but sends nothing.
    if (m->flags & TEMBRA_MUTE) return 1;
    int kind = -1;
    switch (e->arg1) {
    case STATE:
        // Writing the value State already has sends nothing, so the note is not struck twice.
        if (d->ctl[STATE] != old_state) kind = d->ctl[STATE] ? TEMBRA_NOTE_ON : TEMBRA_NOTE_OFF;
        break;
    case VELOCITY: kind = TEMBRA_NOTE_VELOCITY; break;
    case PITCH: case FIRST: case RANGE: case TRANSPOSE: case FINETUNE: {
        const int off = value(d, NOTE_OFF), pitch = value(d, PITCH);
        // The end of the Pitch range chosen by NOTE_OFF (1: value 0, 2: value 32768) ends the
        // note. It is tested before NOTE_ON so that reaching that end cannot start or slide a
        // note. Changing FIRST or RANGE while Pitch rests there also gives a note off.
        if ((off == 1 && pitch == 0) || (off == 2 && pitch == 32768)) {
            kind = TEMBRA_NOTE_OFF;
        } else if (value(d, NOTE_ON) == 1) {
            // The first movement strikes the note, which sets State; later ones only slide its
            // pitch.
            kind = d->ctl[STATE] ? TEMBRA_NOTE_PITCH : TEMBRA_NOTE_ON;
        }
        break;
    }
    default: break;
    }
    if (kind >= 0) send_note(d, slot, net, e->offset, kind);
    return 1;
}

}  // namespace

int32_t ctl2note_pitch(const tembra_module* m) {
    const auto* d = static_cast<const ctl2note_data*>(m->data);
    const int32_t first = value(d, FIRST) + value(d, TRANSPOSE) - 128 + m->relative_note;
    // Higher notes have lower pitch numbers. The start is 30720 plus 256, which cancels the middle
    // value 256 of FINETUNE. Full Pitch adds RANGE semitones, as 32768 / 128 is 256. With FIRST 0,
    // TRANSPOSE 128, RANGE 120, Pitch 16384 and no module offsets: 30976 - 256 - 15360 = 15360,
    // which is note 60.
    return 0x7900 - first * 256 - value(d, FINETUNE) - m->finetune - value(d, PITCH) * value(d, RANGE) / 128;
}

intptr_t tembra_ctl2note(int slot, const tembra_event* e, tembra_net* net) {
    intptr_t answer = 0;
    if (tembra_fx_meta(k_type, e->command, &answer)) return answer;
    tembra_module* m = tembra_get_module(slot, net);
    if (!m || !m->data) return 0;
    auto* d = static_cast<ctl2note_data*>(m->data);
    switch (e->command) {
    case TEMBRA_CMD_INIT:
        tembra_fx_register(slot, net, k_ctls, d->ctl);
        tembra_note_out_init(&d->out);
        return 1;
    // A State of 1 that came with the settings is dropped, as no note has been started yet.
    case TEMBRA_CMD_SETUP_FINISHED: d->ctl[STATE] = 0; return 1;
    case TEMBRA_CMD_CLEAN:
        d->ctl[STATE] = 0;
        tembra_ctl_changed(m);
        return 1;
    case TEMBRA_CMD_ALL_NOTES_OFF:
    case TEMBRA_CMD_STOP:
        if (d->ctl[STATE]) send_note(d, slot, net, e->offset, TEMBRA_NOTE_OFF);
        tembra_ctl_changed(m);
        return 1;
    case TEMBRA_CMD_MUTED:
        // The note has to end here: while the mute flag is set, set_ctl returns before it could
        // send a note off.
        if (d->ctl[STATE]) send_note(d, slot, net, e->offset, TEMBRA_NOTE_OFF);
        return 1;
    case TEMBRA_CMD_VOICE_CTL:
    case TEMBRA_CMD_CTL: return set_ctl(d, m, slot, e, net);
    case TEMBRA_CMD_CLOSE: return 1;
    default: return 0;
    }
}

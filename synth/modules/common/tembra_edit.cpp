#include "synth/modules/common/tembra_edit.h"

#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/project/zintra.h"
#include "synth/project/zintra_start.h"

tembra_gui_sound_lock::tembra_gui_sound_lock(tembra_net* net) : engine(net ? net->host : nullptr) {
    zintra_call_sound_ctl(static_cast<zintra_engine*>(engine), ZINTRA_SOUND_LOCK);
}

tembra_gui_sound_lock::~tembra_gui_sound_lock() {
    zintra_call_sound_ctl(static_cast<zintra_engine*>(engine), ZINTRA_SOUND_UNLOCK);
}

void tembra_gui_send_ctl(int slot, int ctl, int value, tembra_net* net) {
    tembra_gui_sound_lock lock(net);
    tembra_send_ctl(slot, ctl, value, net);
    // The user's setting stays when a play comes to rest.
    zintra_start_state_keep_ctl(slot, ctl, static_cast<zintra_engine*>(net ? net->host : nullptr));
}

void tembra_gui_count_change(tembra_net* net) {
    if (auto* e = net ? static_cast<zintra_engine*>(net->host) : nullptr)
        e->changes.fetch_add(1, std::memory_order_relaxed);
}

const char* tembra_gui_text(int id) {
    const char* t = tembra_text(id);
    return t ? t : "";
}

#include "synth/modules/common/tembra_app_services.h"

#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

tembra_app_services tembra_app{};

window_manager* tembra_gui_wm(tembra_net* net) {
    if (!net || !net->host || !tembra_app.owner_wm) return nullptr;
    auto* e = static_cast<zintra_engine*>(net->host);
    return e->owner ? tembra_app.owner_wm(e->owner) : nullptr;
}

const char* tembra_app_text(unsigned id) {
    const char* t = tembra_app.get_text ? tembra_app.get_text(id) : nullptr;
    return t ? t : "";
}

void tembra_app_status(unsigned id, int seconds, window_manager* wm) {
    if (wm && tembra_app.show_status_message) tembra_app.show_status_message(tembra_app_text(id), seconds, wm);
}

void tembra_app_status_hide(window_manager* wm) {
    if (wm && tembra_app.status_message_hide) tembra_app.status_message_hide(wm);
}

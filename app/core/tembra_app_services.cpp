/*
 * Reaches the application through a table of function pointers that starts out all null. The two
 * window lookups go from the network to its host engine and that engine's owner, then let the
 * table turn the owner into a window; a null at any step gives null.
 */
#include "app/core/tembra_app_services.h"

#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

tembra_app_services tembra_app{};

namespace {
// The owner of the network's host engine: null for inner and headless
// engines.
void* owner_of(tembra_net* net) { return net && net->host ? static_cast<zintra_engine*>(net->host)->owner : nullptr; }
}  // namespace

window_manager* tembra_gui_wm(tembra_net* net) {
    void* owner = tembra_app.owner_wm ? owner_of(net) : nullptr;
    return owner ? tembra_app.owner_wm(owner) : nullptr;
}

window* tembra_gui_main_window(tembra_net* net) {
    void* owner = tembra_app.owner_main_window ? owner_of(net) : nullptr;
    return owner ? tembra_app.owner_main_window(owner) : nullptr;
}

// A null text becomes "", so callers can print the result unchecked.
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

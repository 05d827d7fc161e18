// What the module types and their windows use of the application: texts,
// the status line, button icons, the session stack and the editors that a
// module window hosts.  The application fills `tembra_app` when its main
// window is made; without it (headless engines, most tests) every pointer is
// null and module windows are not made.
#pragma once

#include "engine/wm/wm.h"

struct tembra_net;
struct zintra_engine;
struct sampler_data;

struct tembra_app_services {
    // The window manager of an engine's owner (the application's main
    // window data), or null.
    window_manager* (*owner_wm)(void* owner);
    // The application's main window, or null.
    window* (*main_window)(window_manager* wm);
    const char* (*get_text)(unsigned id);
    void (*show_status_message)(const char* text, int seconds, window_manager* wm);
    void (*status_message_hide)(window_manager* wm);
    void (*set_button_icon)(int icon, window* main_win);
    // Enters a MetaModule's inner project for editing.
    int (*stack_push)(zintra_engine* inner, int module, window* main_win);
    // The file dialog's preview of sample files.
    window_handler sample_preview_handler;
    void (*module_ctl_scrollbar_setup)(int slot, int ctl, window* bar, zintra_engine* e, window_manager* wm);
    // The Sampler's hidden "Multisample instrument" window.
    window* (*sample_editor_create)(int module, sampler_data* data, tembra_net* net, window_manager* wm);
};
extern tembra_app_services tembra_app;

// The window manager that module windows of this network are made with:
// reached through the network's host engine and its owner; null for inner
// and headless engines.
window_manager* tembra_gui_wm(tembra_net* net);
// The application's text of that id, or "" without an application.
const char* tembra_app_text(unsigned id);

// What the module windows and the editors they host use of the application:
// texts, the status line, button icons, the session stack and the sample
// editor that a Sampler's window hosts.  The shell fills `tembra_app` when
// its main window is made; without it (headless engines, most tests) every
// pointer is null and module windows are not made.
#pragma once

#include "engine/controls/filedlg.h"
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
    // The main window of an engine's owner, or null.  Unlike main_window
    // it reads only the owner's record, so any thread may ask.
    window* (*owner_main_window)(void* owner);
    const char* (*get_text)(unsigned id);
    void (*show_status_message)(const char* text, int seconds, window_manager* wm);
    void (*status_message_hide)(window_manager* wm);
    void (*set_button_icon)(int icon, window* main_win);
    // Enters a MetaModule's inner project for editing.
    int (*stack_push)(zintra_engine* inner, int module, window* main_win);
    // The file dialog's preview of sample files.
    fdialog_preview_fn sample_preview_handler;
    void (*module_ctl_scrollbar_setup)(int slot, int ctl, window* bar, zintra_engine* e, window_manager* wm);
    // The Sampler's hidden "Multisample instrument" window.
    window* (*sample_editor_create)(int module, sampler_data* data, tembra_net* net, window_manager* wm);
    // What the Sampler's window reaches inside that editor (`frame` is the
    // window sample_editor_create made): its panels, the effect-module
    // panel and the envelope shown; false for any other window.
    bool (*sample_editor_parts)(window* frame, struct tembra_sample_editor_parts* parts);
    // The waveform cache is dropped; request 2 also asks the left panel to
    // show the whole new sample (after a load).
    void (*sample_editor_changed)(window* frame, int request);
};

struct tembra_sample_editor_parts {
    window* panels[4];   // samples left and right, envelopes left and right
    window* eff_module;  // the envelope editor's effect-module panel, or null
    int envelope;        // the envelope the graph shows, 0..6
};
extern tembra_app_services tembra_app;

// The window manager that module windows of this network are made with:
// reached through the network's host engine and its owner; null for inner
// and headless engines.
window_manager* tembra_gui_wm(tembra_net* net);
// The application's main window for that network, the same way; safe on any
// thread.
window* tembra_gui_main_window(tembra_net* net);
// The application's text of that id, or "" without an application.
const char* tembra_app_text(unsigned id);
// Shows the application's text of that id in the status line for `seconds`,
// and removes it; nothing happens without an application or a window manager.
void tembra_app_status(unsigned id, int seconds, window_manager* wm);
void tembra_app_status_hide(window_manager* wm);

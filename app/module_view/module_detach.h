// Structural operations on the selected modules of the module view: cutting
// the selection loose from the rest of the network, deleting it while the
// outside modules stay linked through it, and the link analysis they share
// (links crossing the selection border, reachability through the
// selection).  Each operation records its undo actions as one level.
#pragma once

#include <cstdint>
#include <vector>

struct tembra_net;
struct zintra_engine;

// A module counts as selected when it exists, is not hidden from the view
// (module flag 0x800) and has the selected flag.  Slot 0 (the
// Output module) is never inside the selection.
bool sound_net_is_selected(const tembra_net* net, int slot);

// (outside module, link index) pairs, two ints per pair.
struct sound_net_boundary {
    std::vector<int32_t> inputs;   // outside modules whose output list holds a selected module
    std::vector<int32_t> outputs;  // outside modules whose input list holds a selected module
};
// With `once` an outside module already in an array keeps its first index.
void sound_net_get_boundary_links(tembra_net* net, sound_net_boundary* b, bool once);

// Whether `to` is reached from `from` along links of one kind (1 audio,
// 2 controller), passing only through selected modules.
bool sound_net_module_reaches(tembra_net* net, int from, int to, int kind);

// Selected modules in slot order.
std::vector<int32_t> sound_net_selected_list(tembra_net* net);

// Detach: one remove-links action (35) with every link between the selection
// and the rest.  Returns the number of links removed (0: nothing recorded).
int sound_net_detach_selected(zintra_engine* e, int current);

// Delete the selection (action 37); with `retain_links` each outside source
// that reached an outside destination through the selection is linked to it
// (action 34).  Returns the number of modules deleted.
int sound_net_delete_selected(zintra_engine* e, int current, bool retain_links);

// Make MetaModule: moves the selection into a new MetaModule placed at the
// centre of the selection, on `layer`, linked where the selection was.  The
// selection is saved through the temporary project `tmp_name`, which is
// removed on every path.  One undo step (37, 39, 34).
enum sound_net_meta_result {
    SOUND_NET_META_DONE = 0,
    SOUND_NET_META_NO_SELECTION = 1,
    SOUND_NET_META_TOPOLOGY = 2,    // fed at two modules, or feeding two outside modules
    SOUND_NET_META_SAVE_ERROR = 3,  // nothing changed
    SOUND_NET_META_LOAD_ERROR = 4,  // the new module is removed again: nothing changed
};
constexpr const char* SOUND_NET_META_FILE = "3:/metamodule.zintra";
int sound_net_selection_to_metamodule(zintra_engine* e, int current, int layer,
                                      const char* tmp_name, int* new_module);

// ------------------------------------------------------ menu side

struct window;
struct window_manager;

// Detach (MODULE_MENU_DETACH) on the main window's module view.
void sound_net_detach(window* main_win);
// Make MetaModule (MODULE_MENU_MAKE_METAMODULE): shows the topology dialog or
// the error boxes on failure.  The pattern editor's key calls it too.
void sound_net_make_metamodule(window* main_win);
// Result of the delete dialog (buttons "Yes", "Retain the links", "No");
// user_data is the main window.  Answers 1: the dialog closes.
int del_mod_dialog_action_handler(void* user_data, window* dialog, window_manager* wm);

// TEMPORARY: weak stand-ins for the sample effects and their submenus,
// replaced at link time by the real ones; the merge deletes this file.
#include "app/sample_editor/sample_editor.h"

// TEMPORARY: replaced by the sample effects.
__attribute__((weak)) int sample_editor_effect(sample_editor_view*, int) { return 0; }
// TEMPORARY: replaced by the Effects submenu.
__attribute__((weak)) void sample_editor_effects_menu(sample_editor_view*) {}
// TEMPORARY: replaced by the Misc submenu.
__attribute__((weak)) void sample_editor_misc_menu(sample_editor_view*) {}

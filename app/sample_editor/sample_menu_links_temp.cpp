// TEMPORARY: stand-ins for the sample effects and their submenus until
// they are merged; the merge deletes this file.
#include "app/sample_editor/sample_editor.h"

// TEMPORARY: replaced by the sample effects.
int sample_editor_effect(sample_editor_view*, int) { return 0; }
// TEMPORARY: replaced by the Effects submenu.
void sample_editor_effects_menu(sample_editor_view*) {}
// TEMPORARY: replaced by the Misc submenu.
void sample_editor_misc_menu(sample_editor_view*) {}

// TEMPORARY: stand-ins for the panels, commands and previews that are
// built beside this container; each is a weak definition, so the real one
// replaces it at link time and the merge deletes this file.
#pragma once

#include "app/sample_editor/sample_editor.h"
#include "engine/controls/filedlg.h"

// TEMPORARY: the envelope panels' records get the module fields from the
// envelope editor itself once it lands.
void envelope_editor_bind(window* left, window* right, int module, sampler_data* data, tembra_net* net);
// TEMPORARY: the envelope left panel's content height, from its record.
int envelope_editor_content_ysize(window* panel);
// TEMPORARY: the load dialog's preview pane (module and sample previews).
int sample_preview_handler(fdialog_preview* preview, window_manager* wm);

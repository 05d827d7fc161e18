// TEMPORARY: stand-ins for the panels, commands and previews that are
// built beside this container; each is a weak definition, so the real one
// replaces it at link time and the merge deletes this file.
#pragma once

#include "app/sample_editor/sample_editor.h"
#include "engine/controls/filedlg.h"

// TEMPORARY: the load dialog's preview pane (module and sample previews).
int sample_preview_handler(fdialog_preview* preview, window_manager* wm);

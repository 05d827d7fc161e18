// TEMPORARY: what the module menu needs from the module pane and view and
// from the load dialog's module preview until they land.  The pane's own
// functions keep their names and parameters from sound_net.h; the view
// record is the one the main window's `sound_net` field points to.
#pragma once

#include "engine/controls/filedlg.h"

// TEMPORARY: the load dialog's preview of a module file; replaced by the
// module file preview.  Shows nothing.
int module_preview_handler(fdialog_preview* preview, window_manager* wm);

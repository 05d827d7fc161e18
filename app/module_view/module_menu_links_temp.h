// TEMPORARY: the load dialog's preview of a module file, until the module
// and sample file previews land.  Shows nothing.
#pragma once

#include "engine/controls/filedlg.h"

int module_preview_handler(fdialog_preview* preview, window_manager* wm);

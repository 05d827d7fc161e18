// TEMPORARY: the module file preview of the load dialog (see
// module_menu_links_temp.h); the file previews replace it.
#include "app/module_view/module_menu_links_temp.h"

int module_preview_handler(fdialog_preview*, window_manager*) { return 0; }

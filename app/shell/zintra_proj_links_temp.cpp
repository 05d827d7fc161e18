// TEMPORARY: stand-ins for the property windows, the module preview and
// timeline scroll (see zintra_proj_links_temp.h).
#include "app/shell/zintra_proj_links_temp.h"

zintra_proj_links_calls zintra_proj_links{};

void remove_preview_module(window*) { zintra_proj_links.preview_removed++; }

void timeline_reset_scroll(window*) { zintra_proj_links.timeline_scroll_reset++; }

// TEMPORARY: stand-in for the timeline scroll (see zintra_proj_links_temp.h).
#include "app/shell/zintra_proj_links_temp.h"

zintra_proj_links_calls zintra_proj_links{};

void timeline_reset_scroll(window*) { zintra_proj_links.timeline_scroll_reset++; }

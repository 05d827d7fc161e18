// TEMPORARY: the panel piano of the previews is the pattern editor's piano
// window; until the piano lands its stand-in handler (an empty window)
// serves.  The piano's own header replaces this include.
#pragma once

#include "app/pattern_editor/pat_frame_links_temp.h"

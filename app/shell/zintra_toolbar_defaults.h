// The toolbars' default widget lists, shared by the main window that builds
// the bars and the preference page that edits them.  The narrow lists are
// used on a desktop at most 12 control widths wide.
#pragma once

#include <algorithm>

#include "engine/wm/wm.h"

constexpr const char* ZINTRA_TB1_DEFAULT = "<,undo,redo,>,stop,play3,play,play2,rec,lev,vol";
constexpr const char* ZINTRA_TB1_NARROW = ">,stop,play3,play,play2,rec,lev,vol";
constexpr const char* ZINTRA_TB2_DEFAULT = "<,clock";
constexpr const char* ZINTRA_TB2_NARROW = ">,cpu,<,undo,redo,clock";
constexpr const char* ZINTRA_TB3_DEFAULT = "<,undo,redo,cut,copy,paste,dup";

// The default list of toolbar 1, 2 or 3 for a desktop of that width.
constexpr const char* zintra_toolbar_default(int bar, bool narrow) {
    switch (bar) {
    case 1: return narrow ? ZINTRA_TB1_NARROW : ZINTRA_TB1_DEFAULT;
    case 2: return narrow ? ZINTRA_TB2_NARROW : ZINTRA_TB2_DEFAULT;
    default: return ZINTRA_TB3_DEFAULT;
    }
}

// True on a desktop at most 12 control widths wide.
inline bool zintra_toolbar_narrow(const window_manager* wm) {
    int xsize = wm->desktop_xsize > 0 ? wm->desktop_xsize : wm->screen_xsize;
    return xsize / std::max(wm->control_size, 1) <= 12;
}

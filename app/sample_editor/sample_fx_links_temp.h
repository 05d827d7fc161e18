// TEMPORARY: stand-ins for the sample menu's range rule and command
// function and for the resample dialog and the frames/lines conversions,
// built beside the effects; each is a weak definition that the real one
// replaces at link time, and the merge deletes this file.
#pragma once

#include <cstdint>

#include "app/sample_editor/sample_editor.h"

// TEMPORARY: replaced by the sample menu's range rule (sample_menu.h).
bool sample_editor_view_range(const sample_editor_view* view, const sample_descriptor& d, bool paste, uint32_t* s,
                              uint32_t* e);

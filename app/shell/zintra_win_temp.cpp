// TEMPORARY: stand-ins for the panes, pianos, brush and tool windows of
// the main window (see zintra_win_temp.h).
#include "app/shell/zintra_win_temp.h"

#include <cstring>
#include <string_view>

#include "app/shell/zintra_app.h"
#include "engine/controls/button.h"
#include "engine/controls/divider.h"
#include "engine/runtime/tconfig.h"
#include "engine/wm/wm_draw.h"
#include "engine/wm/wm_layout.h"
#include "synth/project/zintra.h"

zintra_temp_calls zintra_temp{};

void zintra_brush_load(zintra_win_data* d) {
    if (d) d->octave = tconfig_get_int_value("octave", 3, nullptr);
}
void zintra_brush_save(zintra_win_data*) {}

void piano_clean(window*) { zintra_temp.piano_clean++; }
void piano_redraw_all(window*) { zintra_temp.piano_redraw++; }


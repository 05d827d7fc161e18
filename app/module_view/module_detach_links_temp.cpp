// TEMPORARY: see module_detach_links_temp.h.
#include "app/module_view/module_detach_links_temp.h"

#include "app/module_view/module_detach.h"
#include "app/shell/zintra_win.h"
#include "synth/net/tembra.h"
#include "synth/project/zintra.h"

// Every call returns the same static record, whatever the window; callers share it and must not
// free it.
sound_net_temp_view* sound_net_temp_get_view(window*) {
    static sound_net_temp_view view;
    return &view;
}

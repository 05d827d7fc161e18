// TEMPORARY: the controller group colours with their defaults, until the
// module pane that fills them from the theme and the configuration lands
// (it defines the table; this file then goes).
#include "app/module_view/sound_net.h"

uint16_t ctl_group_colors[32] = {0, 0x7C00, 0x221F, 0x7F20, 0x7C90, 0x03F9, 0x7F30, 0x433F, 0x7FFF};

// TEMPORARY: the module menu's text until the module menu lands.
#pragma once

struct sound_net_view;

void sound_net_make_menu(sound_net_view* view);

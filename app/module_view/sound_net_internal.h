// What the module pane's and module view's own files share.
#pragma once

#include <cstdint>

struct zintra_win_data;
struct zintra_engine;
struct tembra_net;
struct tembra_module;

// Module flag: the module is hidden from the view, the selection and the
// menu commands (not a layer matter).
constexpr uint32_t SOUND_NET_HIDDEN = 0x800;
constexpr int SOUND_NET_MIN_ZOOM = 32;
constexpr int SOUND_NET_ZOOM_STEP = 32;

// The project's module network, or null.
tembra_net* sound_net_net(zintra_win_data* d);
// Exists, is not hidden and carries the selected flag.
bool sound_net_is_shown_selected(tembra_module* m);
// The project's zoom, at least the minimum.
int sound_net_zoom(const zintra_engine* e);
// Reads the pane's state file from an open descriptor: the controllers
// pane's column count (1..4) and the snap flag (0 or 1); what the file does
// not hold is left as it was.
void sound_net_read_state(int fd, int* columns, int* snap);
// Writes the state file (columns kept in 1..4, snap 0 or 1): 0, or -1
// (logged) when it could not be written whole, the old file staying.
int sound_net_write_state(int columns, int snap);
// Records the link toggle from `from` to `to` as one undo step.
void sound_net_record_link(zintra_engine* e, int from, int to);

// The export dialog: import, WAV, FLAC or OGG export with its progress
// window, the speed test and MIDI.
#pragma once

struct window;

void export_project(window* main_win);

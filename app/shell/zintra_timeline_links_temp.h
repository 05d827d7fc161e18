// TEMPORARY: stand-ins for what the timeline calls in the pattern editor,
// the engine and the main menu's icon code before those land: pattern
// properties, the pattern-action head, the engine's follow flag and the
// button icons.  Each keeps the name and the arguments of the real one.
#pragma once

#include <cstdint>

struct window;
struct undo_action;
struct zintra_engine;

// The engine's follow flag: views follow the play line.
uint8_t zintra_get_follow(const zintra_engine* e);
void zintra_set_follow(zintra_engine* e, uint8_t on);

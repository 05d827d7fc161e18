// Helpers shared by the network's own files.
#pragma once

#include <cstdint>

// Empties every entry naming `slot` in a link list; true when one was found.
bool tembra_link_list_drop(int32_t* list, uint32_t count, int slot);

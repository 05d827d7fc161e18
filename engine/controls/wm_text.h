#pragma once
// The engine's numbered text table, in English and Russian.

#include <cstdint>

inline constexpr int WM_TEXT_COUNT = 145;

// The text of `id` in the language of the locale string ("ru_" anywhere in
// it selects Russian), or null for an id outside 0..144.  The text is
// constant and owned by the table.  The language is looked up on every
// call.
const char* wm_get_text(int id);

// The English or Russian text of `id` regardless of the locale; null for an
// id outside the table.  Id 0 is the same in both.
const char* wm_get_text_lang(int id, bool russian);


// The synth text table: texts by number, Russian when the locale's
// language string holds "ru_" and a Russian text exists, else English.
#pragma once

constexpr int TEMBRA_TEXT_COUNT = 493;

// Null for a number outside 0..492.
const char* tembra_text(int n);
// One language regardless of the locale (null where that language has no text).
const char* tembra_text_en(int n);
const char* tembra_text_ru(int n);

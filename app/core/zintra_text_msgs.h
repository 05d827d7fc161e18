// The messages the engine and the modules make from printf formats
// (engine/runtime/ttext.h), in the languages of the texts: the tables, and
// their installation by the window program.
#pragma once

#include "engine/runtime/ttext.h"

// English format -> Russian format, with the same conversions in the same
// order (zintra_text_msgs_ru.cpp).
extern const ttext_table zintra_msgs_ru;

// Installs the table of the runtime's language of the texts (none for
// English, nor while `english_only`: a render on the command line speaks
// English whatever the language).
void zintra_text_msgs_apply(bool english_only);

// Translations of the messages the code makes from printf formats (a
// decoder's refusal, a load's failure), as opposed to the numbered text
// tables.  The English format is the key: a call site only wraps its
// literal,
//
//     tell(ttext_tr("%s has %d channels; a Sampler takes 1 or 2"), name, n);
//
// and the format comes back in the language of the installed table, with
// the same conversions in the same order, or as given when the table has
// no entry or none is installed (the command line, the tests).  The
// application installs the table of its language at start; the table is
// never changed, only replaced whole.  No allocation, no lock, any thread.
#pragma once

#include <cstddef>

struct ttext_pair {
    const char* en;  // the English format, as the code writes it
    const char* tr;  // the same in the table's language
};
struct ttext_table {
    const ttext_pair* pairs;
    size_t count;
};

// Installs `table` (null: English).  The table must outlive its use.
void ttext_install(const ttext_table* table);
const ttext_table* ttext_installed();

// `english` in the language of the installed table.
const char* ttext_tr(const char* english) __attribute__((format_arg(1)));

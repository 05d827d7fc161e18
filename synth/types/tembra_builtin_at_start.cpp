// Linked into programs without a main of their own (test, bench and fuzz
// programs): installs the built-in module types before main runs.
#include "synth/types/tembra_builtin.h"

namespace {

[[maybe_unused]] const bool installed = (tembra_types_install(), true);

}  // namespace

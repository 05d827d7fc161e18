// The module types built into the program.
#pragma once

// Installs the table of built-in module types into the network's registry.
// Every program that makes networks calls it once at start (test, bench and
// fuzz programs get it from tembra_builtin_at_start.cpp).
void tembra_types_install();

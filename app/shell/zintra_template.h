// The built-in template project: a project file held in the program and
// opened as an in-memory file when no `template` file is configured.
#pragma once

#include <cstdint>
#include <span>

std::span<const uint8_t> zintra_builtin_template();

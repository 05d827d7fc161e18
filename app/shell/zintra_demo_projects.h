// The demonstration projects the project properties' hidden dialog loads:
// three project files back to back, packed with zlib into one block made
// by tools/gen_demo_projects.cpp (app/shell/zintra_demo_projects.cpp).
#pragma once

#include <cstdint>

constexpr int ZINTRA_DEMO_PROJECTS = 3;

struct zintra_demo_project {
    uint32_t offset;  // in the unpacked block
    uint32_t length;
};

extern const uint32_t zintra_demo_unpacked_bytes;
extern const uint32_t zintra_demo_packed_bytes;
extern const zintra_demo_project zintra_demo_projects[ZINTRA_DEMO_PROJECTS];
extern const uint8_t zintra_demo_block[];

// Fuzz target: PNG loading from memory in every pixel format.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return image_fuzz_one(tfs_load_png, data, size);
}

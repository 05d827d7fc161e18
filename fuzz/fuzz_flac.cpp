// Fuzz target: the FLAC reader through the sound decoder object.
#include "sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return sound_fuzz_one(SOUND_FORMAT_FLAC, data, size); }

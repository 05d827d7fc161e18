// Fuzz target: the OGG reader through the sound decoder object.
#include "sound_fuzz.h"
#include "vorbis_leaks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return sound_fuzz_one(SOUND_FORMAT_OGG, data, size); }

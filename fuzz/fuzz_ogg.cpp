// Fuzz target: the OGG reader through the sound decoder object.
#include "sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return sound_fuzz_one(SOUND_FORMAT_OGG, data, size); }

// libvorbisfile 1.3.7 (with the vorbis_info it fills through libvorbis)
// leaks inside ov_open_callbacks on some damaged chained streams; the
// leak is the libraries', not ours (inputs in corpus/ogg/leak-*).  Leak
// reports whose allocation was made by libvorbis or libvorbisfile itself
// are suppressed.  A suppression matches any frame of the allocation's
// stack, and libvorbisfile calls our read and seek callbacks: so that an
// allocation of ours made under libvorbisfile is still reported, this
// target keeps only the allocating frame (malloc and its direct caller).
// Run with ASAN_OPTIONS=malloc_context_size=30 for deeper allocation
// stacks (the suppression then also hides allocations made in callbacks).
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\nleak:libvorbisfile.so\n"; }
extern "C" const char* __asan_default_options() { return "malloc_context_size=2"; }

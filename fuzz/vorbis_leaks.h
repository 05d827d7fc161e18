// For the fuzz targets that reach the OGG Vorbis reader (include in one
// file of the target).  libvorbisfile 1.3.7 (with the vorbis_info it fills
// through libvorbis) leaks inside ov_open_callbacks on some damaged chained
// streams; the leak is the libraries', not ours (inputs in
// corpus/ogg/leak-*).  Leak reports whose allocation was made by libvorbis
// or libvorbisfile itself are suppressed.  A suppression matches any frame
// of the allocation's stack, and libvorbisfile calls our read and seek
// callbacks: so that an allocation of ours made under libvorbisfile is
// still reported, these targets keep only the allocating frame (malloc and
// its direct caller).  Run with ASAN_OPTIONS=malloc_context_size=30 for
// deeper allocation stacks (the suppression then also hides allocations
// made in callbacks).
#pragma once

extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\nleak:libvorbisfile.so\n"; }
extern "C" const char* __asan_default_options() { return "malloc_context_size=2"; }

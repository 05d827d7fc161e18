// Tracked memory blocks.
//
// Every dynamic allocation of the system is a block of the heap with a size
// header in front of the data.  Pointers handed out are the data address
// (16-byte aligned); the block knows its own size, so resize, clone and the
// text helpers take no size from the caller.  The runtime counts the bytes
// in use (data plus a nominal 4-byte header per block), the peak, and the
// size of the first allocation that failed, which the user interface shows
// once as an error.  Every operation accepts a null block.
#pragma once

#include <cstddef>
#include <cstdint>

// Header bytes counted per block in the statistics.
constexpr uint32_t TMEM_COUNTED_HEADER = 4;
// Real header in front of the data: keeps the data 16-byte aligned.
constexpr uint32_t TMEM_HEADER = 16;

void* tmem_new(uint32_t size, const char* tag);
void* tmem_znew(uint32_t size);
int tmem_free(void* block);
uint32_t tmem_get_size(const void* block);
void* tmem_zero(void* block);
void* tmem_clear(void* ptr, size_t len);
void tmem_copy(void* dest, const void* src, size_t len);
int tmem_memcmp(const void* a, const void* b, size_t len);
void* tmem_resize(void* block, uint32_t new_size);
void* tmem_resize2(void* block, uint32_t new_size);
void* tmem_ensure_size(void* block, uint32_t min_size, uint32_t reserve);
void* tmem_copy_at_offset(void* block, uint32_t offset, uint32_t reserve, const void* src, uint32_t len);
void* tmem_clone(const void* block);
char* tmem_strdup(const char* text);
// Arrays of 32-bit integers / pointers held in a caller's variable.
// Result 0, or 2 when no block could be had (the variable then keeps the
// old block, which stays valid).
int tmem_array_set_int(int32_t** array, int32_t value, uint32_t index);
int tmem_array_set_ptr(void*** array, void* ptr, int copy_flag, uint32_t index);

uint32_t tmem_get_allocated_bytes();
uint32_t tmem_get_peak_bytes();
// The size of the first failed allocation since the last clear (0: none).
uint32_t tmem_get_first_failed_size();
void tmem_clear_first_failed_size();
// How many allocations and resizes have failed in this process (it only
// grows; a difference tells whether memory ran short meanwhile).
uint32_t tmem_get_failure_count();
// Takes the block out of the statistics and hands its heap allocation to
// the caller (free it with free()).  *header_len receives the real header
// length.
void* tmem_get_header(void* block, int* header_len);

int tmem_global_init();
void tmem_print_stats();
int tmem_print_leaks();

// Test hook: when set, an allocation of `size` bytes asks it first and
// fails when it returns false.  Pass nullptr to remove.
void tmem_set_fail_hook(bool (*allow)(size_t size));

// Counts every C heap call of a thread marked as a sound thread
// (trealtime_mark), so marker tests see what libraries allocate too, not
// only the runtime's own allocator.  Linked into the programs that want it.
//
// Under AddressSanitizer or ThreadSanitizer the sanitizer owns malloc: its
// allocator hooks report each call (realloc as a free and a malloc).
// Otherwise this program's malloc family stands in front of the C
// library's.
#include <cstddef>

#include "engine/runtime/trealtime.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZINTRA_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZINTRA_HEAP_HOOKS 1
#endif
#endif

#ifdef ZINTRA_HEAP_HOOKS

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                        void (*free_hook)(const volatile void*));

namespace {

void on_malloc(const volatile void*, size_t) { trealtime_note_heap_call(); }
void on_free(const volatile void* p) {
    if (p) trealtime_note_heap_call();
}

const int g_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t align, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
    trealtime_note_heap_call();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    trealtime_note_heap_call();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    trealtime_note_heap_call();
    return __libc_realloc(p, size);
}

void free(void* p) {
    if (p) trealtime_note_heap_call();
    __libc_free(p);
}

void* memalign(size_t align, size_t size) {
    trealtime_note_heap_call();
    return __libc_memalign(align, size);
}

void* aligned_alloc(size_t align, size_t size) { return memalign(align, size); }

int posix_memalign(void** out, size_t align, size_t size) {
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return 22;  // EINVAL
    void* p = memalign(align, size);
    if (!p && size) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}

#endif

/*
 * Stores item texts back to back in one growing byte block, with an array of offsets that gives
 * their order. Moving, swapping and sorting change only the offsets, so the order in the block can
 * differ from the order in the list. Removing an item closes its gap in the block and corrects the
 * offsets behind it. Saving writes the items in list order after a 16-byte header, and loading
 * finds them again by their NULs. Text pointers handed out point into the block, so adding,
 * removing or loading can make them stale.
 */
#include "engine/controls/tlist.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/runtime/tfs.h"
#include "engine/runtime/tlog.h"
#include "engine/runtime/tmem.h"

namespace {

constexpr char k_magic[8] = {'T', 'L', 'V', 'N', 'L', 'I', 'S', 'T'};

// Rounds up to a power of two, at least 16: 17 gives 32. Growing in such steps keeps a run of
// additions from resizing the block each time.
uint32_t next_pow2(uint32_t n) {
    uint32_t p = 16;
    while (p < n && p < 0x80000000u) p <<= 1;
    return p;
}

bool valid(const tlist* l, int n) { return l && l->buffer && l->index && n >= 0 && n < l->count; }

// Grows a block to at least `bytes` (a power of two); false on failure.
template <class T>
bool grow(T** block, uint32_t bytes) {
    if (*block && tmem_get_size(*block) >= bytes) return true;
    uint32_t size = next_pow2(bytes);
    void* grown = *block ? tmem_resize(*block, size) : tmem_znew(size);
    // The caller's pointer is replaced only after success.
    if (!grown) return false;
    *block = static_cast<T*>(grown);
    return true;
}

}  // namespace

// Doesn't free anything, so it is for a new list or one whose blocks are already freed. A
// selection of -1 means none.
void tlist_init(tlist* list) {
    if (!list) return;
    *list = tlist{};
    list->selected = -1;
}

// With both pointers null, lookups and the count treat the list as empty. used and count keep
// their old values, so initialise or reset the list before adding to it again.
void tlist_free(tlist* list) {
    if (!list) return;
    tmem_free(list->buffer);
    tmem_free(list->index);
    list->buffer = nullptr;
    list->index = nullptr;
}

// Returns the new item's index, or -1. text must not point into this list's own buffer, because
// growing may move it.
int tlist_add_item(const char* text, int attr, tlist* list) {
    if (!list || !text) return -1;
    if (!list->buffer != !list->index) return -1;
    uint32_t len = uint32_t(std::strlen(text));
    // An item needs its text plus two bytes, for the attribute and the NUL: "abc" takes 5, so in
    // an empty list the next item starts at offset 5.
    if (!grow(&list->buffer, list->used + len + 2) ||
        !grow(&list->index, uint32_t(list->count + 1) * 4))
        return -1;
    list->index[list->count] = int32_t(list->used);
    // The high bit keeps the attribute byte non-zero, so attribute 0 can't be mistaken for the NUL
    // that ends an item when a file is loaded.
    list->buffer[list->used] = char(0x80 | (attr & 0x7F));
    std::memcpy(list->buffer + list->used + 1, text, len + 1);
    list->used += len + 2;
    return list->count++;
}

const char* tlist_get_item(int n, tlist* list) {
    return valid(list, n) ? list->buffer + list->index[n] + 1 : nullptr;
}

// Returns 0 for an invalid index too, so that result doesn't prove the item exists.
int tlist_get_attr(int n, tlist* list) {
    return valid(list, n) ? uint8_t(list->buffer[list->index[n]]) & 0x7F : 0;
}

int tlist_get_count(tlist* list) {
    return list && list->buffer && list->index && list->used ? list->count : 0;
}

// With "ab", "c" and "de" at offsets 0, 4 and 7, removing item 1 drops 3 bytes and moves the last
// 4 down, and offset 7 becomes 4.
void tlist_remove_item(int n, tlist* list) {
    if (!valid(list, n)) return;
    int32_t start = list->index[n];
    uint32_t len = uint32_t(std::strlen(list->buffer + start + 1)) + 2;
    std::memmove(list->buffer + start, list->buffer + start + len, list->used - uint32_t(start) - len);
    list->used -= len;
    // Offsets are compared rather than list positions, because after reordering a later item may
    // lie earlier in the block.
    for (int i = 0; i < list->count; ++i)
        if (list->index[i] > start) list->index[i] -= int32_t(len);
    std::memmove(list->index + n, list->index + n + 1, size_t(list->count - n - 1) * 4);
    list->count--;
    // A selection past the end moves to the last item; -1 stays as it is.
    if (list->selected >= list->count) list->selected = list->count > 0 ? list->count - 1 : 0;
}

// Shifts the items in between by one: moving 0 to 2 turns A B C into B C A. The selected index is
// left alone.
void tlist_move_item(int from, int to, tlist* list) {
    if (!valid(list, from) || !valid(list, to) || from == to) return;
    int32_t v = list->index[from];
    if (from < to)
        std::memmove(list->index + from, list->index + from + 1, size_t(to - from) * 4);
    else
        std::memmove(list->index + to + 1, list->index + to, size_t(from - to) * 4);
    list->index[to] = v;
}

void tlist_swap_items(int i, int j, tlist* list) {
    if (!valid(list, i) || !valid(list, j)) return;
    std::swap(list->index[i], list->index[j]);
}

// The selection stays with its item, whichever of the two it is on.
void tlist_move_down(int n, tlist* list) {
    if (!valid(list, n) || !valid(list, n + 1)) return;
    tlist_swap_items(n, n + 1, list);
    if (list->selected == n)
        list->selected = n + 1;
    else if (list->selected == n + 1)
        list->selected = n;
}

void tlist_move_item_up(int n, tlist* list) {
    if (n < 1 || !valid(list, n) || !list->used) return;
    tlist_swap_items(n, n - 1, list);
    if (list->selected == n) list->selected = n - 1;
}

// Keeps both blocks for reuse and leaves the selection unchanged.
void tlist_reset(tlist* list) {
    if (!list) return;
    list->used = 0;
    list->count = 0;
    list->scroll = 0;
}

void tlist_clear(tlist* list) {
    if (!list) return;
    list->count = 0;
    list->used = 0;
}

void tlist_reset_selection(tlist* list) {
    if (list) list->selected = -1;
}

namespace {

// True when the second text sorts before the first: bytes compared as
// signed values; a text that ends first keeps the pair as it is.
bool second_smaller(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        // As signed values, bytes from 0x80 up sort before ASCII: 0xC3 is -61, below 'a' at 97.
        auto x = int8_t(*a), y = int8_t(*b);
        if (x != y) return y < x;
    }
    return false;
}

}  // namespace

void tlist_sort_files(tlist* list) {
    if (!list || !list->buffer || !list->index) return;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < list->count; ++i) {
            int a1 = tlist_get_attr(i, list), a2 = tlist_get_attr(i + 1, list);
            // With different attributes, a pair is swapped only if the second is a folder; other
            // attributes keep their relative order. Equal texts must not swap, or the loop would
            // never end.
            bool swap = a1 == a2 ? second_smaller(tlist_get_item(i, list), tlist_get_item(i + 1, list)) : a2 == 1;
            if (swap) {
                std::swap(list->index[i], list->index[i + 1]);
                swapped = true;
            }
        }
    }
}

int tlist_save(const char* name, tlist* list) {
    if (!list || !list->buffer || !list->index || list->count <= 0 || !list->used) return -1;
    const int saved = tfs_save_file_with(name, [list](int fd) {
        const uint8_t zeros[8] = {};
        if (tfs_write(k_magic, 1, 8, fd) != 8 || tfs_write(zeros, 1, 8, fd) != 8) return 1;
        // Writing through the offsets puts the file in list order, so loading restores the order
        // the user saw.
        for (int i = 0; i < list->count; ++i) {
            const char* item = list->buffer + list->index[i];
            const size_t n = std::strlen(item + 1) + 2;
            if (tfs_write(item, 1, n, fd) != n) return 1;
        }
        return 0;
    });
    if (saved == TFS_SAVE_OK) return 0;
    tlog_printf("Can't save the list %s\n", name ? name : "");
    return -1;
}

int tlist_load_fd(int fd, int64_t size, tlist* list) {
    if (!list) return -1;
    list->used = 0;
    list->count = 0;
    list->scroll = 0;
    char magic[8];
    if (size < 16 || tfs_read(magic, 1, 8, fd) != 8 || std::memcmp(magic, k_magic, 8) != 0) {
        if (size >= 8) tlog_printf("List loading error: unknown signature\n");
        return -1;
    }
    uint8_t reserved[8];
    if (tfs_read(reserved, 1, 8, fd) != 8) return -1;
    int64_t len = size - 16;
    // Keeps every offset within int32_t and the rounded block size within uint32_t.
    if (len >= 0x40000000) return -1;
    if (len > 0 && !grow(&list->buffer, uint32_t(len))) return -1;
    if (!list->buffer) return -1;
    if (tfs_read(list->buffer, 1, size_t(len), fd) != size_t(len)) return -1;
    list->used = uint32_t(len);
    // Items end at each NUL; an item with no attribute byte (an empty run)
    // is skipped so that every item's text lies inside the data.
    int items = 0;
    // Counting first lets the offset array be sized once; skipped empty runs only make it larger
    // than needed.
    for (uint32_t i = 0; i < list->used; ++i) items += list->buffer[i] == 0;
    if (!grow(&list->index, uint32_t(std::max(items, 1)) * 4)) return -1;
    uint32_t start = 0;
    for (uint32_t i = 0; i < list->used; ++i) {
        if (list->buffer[i] != 0) continue;
        // For the bytes 0x80 'a' 0 0, the first NUL records offset 0 and the second, at its own
        // start, is skipped. Bytes after the last NUL get no offset.
        if (i > start) list->index[list->count++] = int32_t(start);
        start = i + 1;
    }
    return 0;
}

int tlist_load(const char* name, tlist* list) {
    if (!list) return -1;
    // Emptied here as well as in tlist_load_fd, because a missing file returns before that call.
    list->used = 0;
    list->count = 0;
    list->scroll = 0;
    int64_t size = tfs_get_file_size(name);
    if (size <= 0) return -1;
    int fd = tfs_open(nullptr, name, "rb");
    if (fd <= 0) return -1;
    int r = tlist_load_fd(fd, size, list);
    tfs_close(fd);
    return r;
}

// String lists: item texts, each behind a one-byte attribute, in one
// buffer grown in powers of two, indexed by an offset array; saved to and
// loaded from "TLVNLIST" list files.
#pragma once

#include <cstdint>

struct tlist {
    char* buffer;     // owned block: per item 0x80|attr, text, NUL
    uint32_t used;
    int32_t* index;   // owned block: offset of each item's attribute byte
    int32_t count;
    int32_t selected;
    int32_t scroll;
};

void tlist_init(tlist* list);
void tlist_free(tlist* list);
int tlist_add_item(const char* text, int attr, tlist* list);
const char* tlist_get_item(int n, tlist* list);
int tlist_get_attr(int n, tlist* list);
int tlist_get_count(tlist* list);
void tlist_remove_item(int n, tlist* list);
void tlist_move_item(int from, int to, tlist* list);
void tlist_swap_items(int i, int j, tlist* list);
void tlist_move_down(int n, tlist* list);
// Swaps item n with item n - 1; a selection on item n moves with it.
void tlist_move_item_up(int n, tlist* list);
void tlist_clear(tlist* list);
// Empties the list and scrolls it back to the top.
void tlist_reset(tlist* list);
void tlist_reset_selection(tlist* list);
// Folders (attribute 1) first; texts of equal attribute in byte order.
void tlist_sort_files(tlist* list);
// 0, or -1 for an empty list and for a file that could not be written
// whole (logged; the old file stays).
int tlist_save(const char* name, tlist* list);
int tlist_load(const char* name, tlist* list);
// Loads from an open file of `size` bytes (the file stays open).
int tlist_load_fd(int fd, int64_t size, tlist* list);

// Hashed symbol tables: a name maps to an item that carries a pointer value
// and an integer value.  Chained buckets; new items go to the head of their
// chain.  Names are the table's own copies and may be null (a null name
// matches only a null name).
#pragma once

#include <cstdint>

struct tsymtab_item {
    char* name;          // own copy, may be null
    void* ptr;           // pointer value
    int32_t val;         // integer value
    tsymtab_item* next;  // next item of the chain
};

struct tsymtab {
    uint32_t size;           // bucket count
    tsymtab_item** buckets;  // first item of each chain, null when empty
};

// One record of tsymtab_get_list (four words; the fourth is not filled).
struct tsymtab_list_record {
    const char* name;  // the item's own name (owned by the table)
    void* ptr;
    int32_t val;
    int32_t reserved;
};

// Walks every item bucket by bucket, each chain in order.  Items must not
// be added or removed while a walk is under way.
struct tsymtab_iter {
    const tsymtab* table;
    uint32_t bucket;     // next bucket to enter
    tsymtab_item* item;  // next item to hand out, null: enter the next bucket
};

// A size below 16 picks a prime bucket count from a table (5 -> 1543);
// 16 or more is taken as the bucket count.  Null on failure or a negative size.
tsymtab* tsymtab_new(int size);
// h = h * 31 + byte over the unsigned bytes, modulo the bucket count.
// A null or empty name gives 0, and so does a bucket count of 0.
uint32_t tsymtab_hash(const char* name, uint32_t bucket_count);
// The item of `name`, or null.  A hash below 0 is computed from the name.
// With `create` a missing name gets a new item holding ptr and val and
// *created (when given) becomes 1; it is set to 0 first in any case.
tsymtab_item* tsymtab_lookup(const char* name, int hash, int create, void* ptr, int32_t val,
                             int* created, tsymtab* table);
tsymtab_item* tsymtab_lookup_simple(const char* name, int create, int32_t val, tsymtab* table);
int32_t tsymtab_get_int(const char* name, int32_t def, const tsymtab* table);
// Adds or updates the name with the integer value (new items get a null
// pointer value).  0, or -1 for a missing table or a failed allocation.
int tsymtab_set_int(const char* name, int32_t val, tsymtab* table);
// Spreads the items over `bucket_count` buckets (hashes given by a caller
// for the old count no longer hold).  0, or -1 for a missing table, a
// count of 0 or a failed allocation (the table then stays as it was).
int tsymtab_resize(tsymtab* table, uint32_t bucket_count);
// A new memory block of records, one per item, in walk order; the record
// count is its size / sizeof(tsymtab_list_record).  Null for an empty table.
tsymtab_list_record* tsymtab_get_list(const tsymtab* table);
// Frees every item, its name, the buckets and the table.  0, -1 for null.
int tsymtab_remove(tsymtab* table);

void tsymtab_iter_init(tsymtab_iter* iter, const tsymtab* table);
tsymtab_item* tsymtab_iter_next(tsymtab_iter* iter);

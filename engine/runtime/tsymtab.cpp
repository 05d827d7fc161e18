/*
 * Keeps name-to-value items in an array of singly linked chains, the name's hash choosing the
 * chain. One lookup routine does both the finding and the inserting, and the integer getter and
 * setter go through it. Resizing relinks the same items into a new array, and the iterator
 * supplies the listing. Block sizes are checked in 64 bits before they are narrowed to the
 * allocator's 32-bit size. The table itself is not locked here, so callers must keep changes apart
 * from other uses.
 */
#include "engine/runtime/tsymtab.h"

#include <cstring>

#include "engine/runtime/tmem.h"

namespace {

constexpr uint32_t k_primes[16] = {53,    97,    193,    389,    769,    1543,   3079,   6151,
                                   12289, 24593, 49157,  98317,  196613, 393241, 786433, 1572869};

bool names_match(const char* a, const char* b) {
    if (a && b) return std::strcmp(a, b) == 0;
    return a == b;
}

char* copy_name(const char* name) {
    if (!name) return nullptr;
    size_t len = std::strlen(name);
    // The terminator needs one more byte, and len + 1 must still fit the 32-bit size.
    if (len >= UINT32_MAX) return nullptr;
    char* copy = static_cast<char*>(tmem_new(uint32_t(len + 1), "tsymtab_lookup"));
    if (copy) std::memcpy(copy, name, len + 1);
    return copy;
}

}  // namespace

tsymtab* tsymtab_new(int size) {
    if (size < 0) return nullptr;
    // Sizes 0 to 15 index the primes, so 3 gives 389 buckets, while 16 gives just 16.
    uint32_t count = size < 16 ? k_primes[size] : uint32_t(size);
    // With 8-byte pointers 536870911 buckets pass (4294967288 bytes) and 536870912 are refused.
    if (uint64_t(count) * sizeof(tsymtab_item*) >= UINT32_MAX) return nullptr;
    auto* t = static_cast<tsymtab*>(tmem_new(sizeof(tsymtab), "tsymtab_new"));
    if (!t) return nullptr;
    auto* buckets =
        static_cast<tsymtab_item**>(tmem_new(uint32_t(count * sizeof(tsymtab_item*)), "tsymtab_new"));
    if (!buckets) {
        tmem_free(t);
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++) buckets[i] = nullptr;
    t->size = count;
    t->buckets = buckets;
    return t;
}

// For "ab" h is 97 * 31 + 98 = 3105, which in 53 buckets gives 31.
uint32_t tsymtab_hash(const char* name, uint32_t bucket_count) {
    if (!name || bucket_count == 0) return 0;
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) h = h * 31u + *p;
    return h % bucket_count;
}

tsymtab_item* tsymtab_lookup(const char* name, int hash, int create, void* ptr, int32_t val,
                             int* created, tsymtab* table) {
    if (created) *created = 0;
    if (!table || !table->buckets || table->size == 0) return nullptr;
    // A caller's hash must reduce to the bucket the name itself hashes to. Otherwise the search
    // walks the wrong chain and may add a second item for a name already present.
    uint32_t b = hash < 0 ? tsymtab_hash(name, table->size) : uint32_t(hash) % table->size;
    // An item found is returned as it is; ptr and val serve only a new one.
    for (tsymtab_item* it = table->buckets[b]; it; it = it->next)
        if (names_match(it->name, name)) return it;
    if (!create) return nullptr;
    auto* item = static_cast<tsymtab_item*>(tmem_new(sizeof(tsymtab_item), "tsymtab_lookup"));
    if (!item) return nullptr;
    item->name = copy_name(name);
    // A null copy is a failure only when a name was given. The item is not linked yet, so freeing
    // it is enough.
    if (name && !item->name) {
        tmem_free(item);
        return nullptr;
    }
    item->ptr = ptr;
    item->val = val;
    item->next = table->buckets[b];
    table->buckets[b] = item;
    if (created) *created = 1;
    return item;
}

tsymtab_item* tsymtab_lookup_simple(const char* name, int create, int32_t val, tsymtab* table) {
    return tsymtab_lookup(name, -1, create, nullptr, val, nullptr, table);
}

int32_t tsymtab_get_int(const char* name, int32_t def, const tsymtab* table) {
    if (!name) return def;
    // With create 0 the lookup writes nothing to the table, which is why the const can be cast
    // away.
    tsymtab_item* it = tsymtab_lookup(name, -1, 0, nullptr, 0, nullptr, const_cast<tsymtab*>(table));
    return it ? it->val : def;
}

int tsymtab_set_int(const char* name, int32_t val, tsymtab* table) {
    if (!table) return -1;
    tsymtab_item* it = tsymtab_lookup(name, -1, 1, nullptr, val, nullptr, table);
    if (!it) return -1;
    // Needed for an item that existed already, since the lookup leaves its value alone.
    it->val = val;
    return 0;
}

int tsymtab_resize(tsymtab* table, uint32_t bucket_count) {
    if (!table || bucket_count == 0 || uint64_t(bucket_count) * sizeof(tsymtab_item*) >= UINT32_MAX) return -1;
    auto* buckets = static_cast<tsymtab_item**>(
        tmem_new(uint32_t(bucket_count * sizeof(tsymtab_item*)), "tsymtab_resize"));
    if (!buckets) return -1;
    for (uint32_t i = 0; i < bucket_count; i++) buckets[i] = nullptr;
    for (uint32_t b = 0; table->buckets && b < table->size; b++) {
        tsymtab_item* it = table->buckets[b];
        while (it) {
            // Saved first, because relinking overwrites it->next. Items are moved, not copied, so
            // pointers to them stay valid, but two from one chain that meet again in a new bucket
            // swap their order.
            tsymtab_item* next = it->next;
            const uint32_t to = tsymtab_hash(it->name, bucket_count);
            it->next = buckets[to];
            buckets[to] = it;
            it = next;
        }
    }
    tmem_free(table->buckets);
    table->buckets = buckets;
    table->size = bucket_count;
    return 0;
}

void tsymtab_iter_init(tsymtab_iter* iter, const tsymtab* table) {
    if (!iter) return;
    iter->table = table;
    iter->bucket = 0;
    iter->item = nullptr;
}

tsymtab_item* tsymtab_iter_next(tsymtab_iter* iter) {
    if (!iter || !iter->table || !iter->table->buckets) return nullptr;
    // Skips empty buckets. After the last item the bucket index stays at the size, so further
    // calls keep returning null.
    while (!iter->item) {
        if (iter->bucket >= iter->table->size) return nullptr;
        iter->item = iter->table->buckets[iter->bucket++];
    }
    tsymtab_item* it = iter->item;
    iter->item = it->next;
    return it;
}

tsymtab_list_record* tsymtab_get_list(const tsymtab* table) {
    tsymtab_iter iter;
    // The first walk counts and the second fills, so the table must not change in between. A null
    // table counts as empty.
    tsymtab_iter_init(&iter, table);
    uint64_t count = 0;
    while (tsymtab_iter_next(&iter)) count++;
    if (count == 0 || count * sizeof(tsymtab_list_record) >= UINT32_MAX) return nullptr;
    auto* list = static_cast<tsymtab_list_record*>(
        tmem_new(uint32_t(count * sizeof(tsymtab_list_record)), "tsymtab_get_list"));
    if (!list) return nullptr;
    tsymtab_iter_init(&iter, table);
    size_t i = 0;
    for (tsymtab_item* it; (it = tsymtab_iter_next(&iter)) != nullptr; i++)
        list[i] = tsymtab_list_record{it->name, it->ptr, it->val, 0};
    return list;
}

int tsymtab_remove(tsymtab* table) {
    if (!table) return -1;
    if (table->buckets) {
        for (uint32_t b = 0; b < table->size; b++) {
            tsymtab_item* it = table->buckets[b];
            while (it) {
                // Read before the item that holds it is freed.
                tsymtab_item* next = it->next;
                tmem_free(it->name);
                tmem_free(it);
                it = next;
            }
        }
        tmem_free(table->buckets);
    }
    tmem_free(table);
    return 0;
}

/*
 * Exercises a hash table from names to a pointer and an integer, whose buckets are chains of
 * items. A lookup hashes the name modulo the bucket count, walks that chain and, if asked, puts a
 * new item at its head; the integer calls, the walk and the list are checked against the same
 * items. Because a bucket number depends on the table's size, a resize has to place the items
 * anew. The table owns its items and its copies of the names until tsymtab_remove, while a list is
 * a separate block that the caller frees.
 */
#include "engine/runtime/tsymtab.h"

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/runtime/tmem.h"

namespace {

TEST(Tsymtab, BucketCountFromSizeClassOrTakenAsIs) {
    struct Case {
        // 0, 5 and 15 choose a size class, while 16 and 389 are the bucket counts themselves.
        // tsymtab_resize has no such classes and takes 7 as it stands.
        int size;
        uint32_t buckets;
    } cases[] = {{0, 53}, {5, 1543}, {15, 1572869}, {16, 16}, {389, 389}};
    for (const Case& c : cases) {
        tsymtab* t = tsymtab_new(c.size);
        ASSERT_NE(t, nullptr) << c.size;
        EXPECT_EQ(t->size, c.buckets) << c.size;
        tsymtab_remove(t);
    }
    EXPECT_EQ(tsymtab_new(-1), nullptr);
}

TEST(Tsymtab, HashIsTimes31OverUnsignedBytes) {
    EXPECT_EQ(tsymtab_hash("", 53), 0u);
    EXPECT_EQ(tsymtab_hash(nullptr, 53), 0u);
    EXPECT_EQ(tsymtab_hash("ab", 1000), (97u * 31u + 98u) % 1000u);
    // Bytes above 127 count as 128..255, not negative.
    EXPECT_EQ(tsymtab_hash("\xff", 1000), 255u);
    // The 32-bit product wraps before the modulo.
    uint32_t h = 0;
    // The cast matters where char is signed: a high byte would otherwise be added as a negative
    // number.
    for (char c : std::string("a_long_configuration_key_name")) h = h * 31u + uint8_t(c);
    EXPECT_EQ(tsymtab_hash("a_long_configuration_key_name", 1543), h % 1543u);
}

TEST(Tsymtab, LookupCreatesOnceAndFindsByTextOrNull) {
    uint32_t before = tmem_get_allocated_bytes();
    tsymtab* t = tsymtab_new(16);  // few buckets: chains are exercised
    int created = 7;
    // -1 makes the lookup compute the bucket itself, and the 0 after it forbids creating. A miss
    // then returns null and still writes created, which was preset to 7.
    EXPECT_EQ(tsymtab_lookup("key", -1, 0, nullptr, 0, &created, t), nullptr);
    EXPECT_EQ(created, 0);
    int dummy = 0;
    tsymtab_item* a = tsymtab_lookup("key", -1, 1, &dummy, 42, &created, t);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(a->ptr, &dummy);
    EXPECT_EQ(a->val, 42);
    std::string other = "key";  // a different pointer with the same text
    EXPECT_EQ(tsymtab_lookup(other.c_str(), -1, 1, nullptr, 0, &created, t), a);
    EXPECT_EQ(created, 0);
    EXPECT_NE(a->name, other.c_str());  // the table keeps its own copy

    // A null name is an item of its own, found only by null.
    tsymtab_item* n = tsymtab_lookup(nullptr, -1, 1, nullptr, 5, nullptr, t);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->name, nullptr);
    EXPECT_EQ(tsymtab_lookup(nullptr, -1, 0, nullptr, 0, nullptr, t), n);
    // Null and "" both hash to 0 and so share a bucket; only the name comparison keeps them apart.
    EXPECT_EQ(tsymtab_lookup("", -1, 0, nullptr, 0, nullptr, t), nullptr);

    // Newer items of one bucket stand at the head of the chain.
    uint32_t b = tsymtab_hash("key", 16);
    std::string twin;
    // Searches for another name that falls into the bucket of "key", so that the chain order can
    // be seen.
    for (int i = 0; twin.empty(); i++) {
        std::string s = "k" + std::to_string(i);
        if (tsymtab_hash(s.c_str(), 16) == b) twin = s;
    }
    tsymtab_item* second = tsymtab_lookup(twin.c_str(), -1, 1, nullptr, 1, nullptr, t);
    EXPECT_EQ(t->buckets[b], second);
    EXPECT_EQ(second->next, a);
    // A bucket worked out beforehand can be passed in, but it must come from the same name and the
    // table's present size.
    EXPECT_EQ(tsymtab_lookup("key", int(b), 0, nullptr, 0, nullptr, t), a);

    EXPECT_EQ(tsymtab_remove(t), 0);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
    EXPECT_EQ(tsymtab_remove(nullptr), -1);
}

TEST(Tsymtab, IntegerValues) {
    tsymtab* t = tsymtab_new(0);
    EXPECT_EQ(tsymtab_get_int("x", -3, t), -3);
    EXPECT_EQ(tsymtab_set_int("x", 9, t), 0);
    EXPECT_EQ(tsymtab_set_int("x", 11, t), 0);
    EXPECT_EQ(tsymtab_get_int("x", -3, t), 11);
    EXPECT_EQ(tsymtab_lookup_simple("x", 0, 0, t)->ptr, nullptr);
    EXPECT_EQ(tsymtab_lookup_simple("y", 1, 4, t)->val, 4);
    EXPECT_EQ(tsymtab_get_int("x", -3, nullptr), -3);
    // Null is a valid name, so this is an ordinary miss and gives the default.
    EXPECT_EQ(tsymtab_get_int(nullptr, -3, t), -3);
    EXPECT_EQ(tsymtab_set_int("x", 1, nullptr), -1);
    tsymtab_remove(t);
}

TEST(Tsymtab, WalkAndListVisitEveryItemInBucketOrder) {
    tsymtab* t = tsymtab_new(16);
    tsymtab_iter it;
    tsymtab_iter_init(&it, t);
    EXPECT_EQ(tsymtab_iter_next(&it), nullptr);
    // An empty table also gives null, so null alone doesn't mean a failure.
    EXPECT_EQ(tsymtab_get_list(t), nullptr);

    std::set<std::string> names;
    for (int i = 0; i < 100; i++) {
        std::string s = "name" + std::to_string(i);
        names.insert(s);
        tsymtab_set_int(s.c_str(), i, t);
    }
    tsymtab_list_record* list = tsymtab_get_list(t);
    ASSERT_NE(list, nullptr);
    // The list carries no count, so its length comes from the size of its block.
    ASSERT_EQ(tmem_get_size(list) / sizeof(tsymtab_list_record), 100u);

    tsymtab_iter_init(&it, t);
    std::set<std::string> seen;
    uint32_t last_bucket = 0;
    size_t i = 0;
    for (tsymtab_item* item; (item = tsymtab_iter_next(&it)) != nullptr; i++) {
        uint32_t bucket = tsymtab_hash(item->name, t->size);
        EXPECT_GE(bucket, last_bucket);
        last_bucket = bucket;
        seen.insert(item->name);
        // This compares addresses: the records point at the table's own names, so a list must not
        // be read after the table is removed.
        EXPECT_EQ(list[i].name, item->name);
        EXPECT_EQ(list[i].val, item->val);
    }
    EXPECT_EQ(seen, names);
    EXPECT_EQ(tsymtab_iter_next(&it), nullptr);
    tmem_free(list);
    tsymtab_remove(t);
}

// A resize keeps every item (with its null name) findable in its new
// bucket, frees nothing it should keep, and a failed one changes nothing.
TEST(Tsymtab, ResizeKeepsEveryItemInItsNewBucket) {
    const auto before = tmem_get_allocated_bytes();
    tsymtab* t = tsymtab_new(0);
    for (int i = 0; i < 500; i++) tsymtab_set_int(std::to_string(i).c_str(), i, t);
    tsymtab_set_int(nullptr, -7, t);
    // Growing to 1021 spreads the items out; shrinking to 7 packs 501 of them into long chains.
    for (uint32_t count : {1021u, 7u}) {
        ASSERT_EQ(tsymtab_resize(t, count), 0);
        EXPECT_EQ(t->size, count);
        tsymtab_iter it;
        tsymtab_iter_init(&it, t);
        int items = 0;
        // The lookup inside doesn't create, so the chains stay unchanged during the walk, and it
        // must return the very same item.
        for (tsymtab_item* item; (item = tsymtab_iter_next(&it)) != nullptr; items++)
            EXPECT_EQ(tsymtab_lookup_simple(item->name, 0, 0, t), item);
        EXPECT_EQ(items, 501);
        for (int i = 0; i < 500; i++) EXPECT_EQ(tsymtab_get_int(std::to_string(i).c_str(), -1, t), i);
    }
    EXPECT_EQ(tsymtab_resize(t, 0), -1);
    EXPECT_EQ(tsymtab_resize(nullptr, 5), -1);
    EXPECT_EQ(t->size, 7u);
    EXPECT_EQ(tsymtab_get_int("499", -1, t), 499);
    tsymtab_remove(t);
    EXPECT_EQ(tmem_get_allocated_bytes(), before);
}

}  // namespace

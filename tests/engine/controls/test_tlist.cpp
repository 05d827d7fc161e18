/*
 * Checks the list container by comparing its whole contents, texts with attributes, after each
 * operation. Items go in through tlist_add_item or a file written byte by byte, and items() copies
 * them out for comparison. Besides order and content, the tests follow the selected index, which
 * has to stay valid as items move or vanish. SetUp and TearDown initialise and free the shared
 * list, so a test that swaps or reloads it must leave it in a state that can be freed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/controls/tlist.h"
#include "engine/runtime/tlog.h"
#include "tests/support/testsupport.h"

namespace {

// Owns a copy of the text, so a snapshot stays valid after the list changes or is freed.
struct item {
    std::string text;
    int attr;
    bool operator==(const item&) const = default;
};

class TList : public ::testing::Test {
protected:
    // Logging is switched off for the test, and TearDown switches it on again with the same
    // arguments.
    void SetUp() override {
        tlog_disable(1, 1);
        tlist_init(&list);
        dir = testsupport::make_temp_dir("tlist");
    }
    void TearDown() override {
        tlist_free(&list);
        tlog_enable(1, 1);
    }
    std::vector<item> items() {
        std::vector<item> out;
        for (int i = 0; i < tlist_get_count(&list); i++) out.push_back({tlist_get_item(i, &list), tlist_get_attr(i, &list)});
        return out;
    }
    void add(std::initializer_list<item> its) {
        for (const item& i : its) ASSERT_GE(tlist_add_item(i.text.c_str(), i.attr, &list), 0);
    }
    // Every call overwrites the same file. The temporary stream closes at the end of its
    // statement, so the bytes are on disk before the path is returned.
    std::string write(const std::string& bytes) {
        std::string path = dir + "/l.list";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    tlist list;
    std::string dir;
};

TEST_F(TList, SaveWritesTheExactBytesAndLoadsBack) {
    add({{"a", 1}, {"bc", 0}});
    std::string path = dir + "/out.list";
    ASSERT_EQ(tlist_save(path.c_str(), &list), 0);
    // Eight magic bytes and eight zeros, then per item a byte 0x80 + attribute, the text and a
    // zero: 16 + 3 + 4 = 23. The literal is split because "a" and "b" would otherwise extend the
    // hex escapes, and the length is given because of the inner zeros.
    EXPECT_EQ(read(path), std::string("TLVNLIST\0\0\0\0\0\0\0\0\x81" "a\0\x80" "bc\0", 23));
    tlist other;
    tlist_init(&other);
    ASSERT_EQ(tlist_load(path.c_str(), &other), 0);
    // The swap lets items() read the loaded list. The original now sits in other and is freed
    // here, the loaded one in TearDown, so each is freed once.
    std::swap(list, other);
    EXPECT_EQ(items(), (std::vector<item>{{"a", 1}, {"bc", 0}}));
    tlist_free(&other);
    // An empty list is not saved.
    tlist empty;
    tlist_init(&empty);
    EXPECT_EQ(tlist_save(path.c_str(), &empty), -1);
}

TEST_F(TList, DamagedFilesLoadWhatIsWhole) {
    struct Case {
        const char* what;
        std::string bytes;
        int result;
        std::vector<item> items;
    };
    const Case cases[] = {
        {"cut item", std::string("TLVNLIST\0\0\0\0\0\0\0\0\x81x\0\x80yz", 21), 0, {{"x", 1}}},
        {"empty runs", std::string("TLVNLIST\0\0\0\0\0\0\0\0\0\0\x82q\0\0", 22), 0, {{"q", 2}}},
        {"header only", std::string("TLVNLIST\0\0\0\0\0\0\0\0", 16), -1, {}},
        {"short header", std::string("TLVNLIST\0\0", 10), -1, {}},
        {"other magic", std::string("TLVNLISX\0\0\0\0\0\0\0\0\x81x\0", 19), -1, {}},
        {"empty file", std::string(), -1, {}},
    };
    // An item without its closing zero is dropped and stray zeros between items are skipped. A
    // file that yields no item counts as failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tlist_free(&list);
        tlist_init(&list);
        EXPECT_EQ(tlist_load(write(c.bytes).c_str(), &list), c.result);
        EXPECT_EQ(items(), c.items);
    }
    EXPECT_EQ(tlist_load((dir + "/missing").c_str(), &list), -1);
}

TEST_F(TList, SortPutsFoldersFirstThenByBytes) {
    // Attribute 1 sorts first. The two-byte letter comes before "a" because bytes compare as
    // signed: 0xD0 is -48, "a" is 97.
    add({{"b", 0}, {"a", 0}, {"z", 1}, {"\xd0\x96", 0}, {"A", 1}});
    tlist_sort_files(&list);
    EXPECT_EQ(items(), (std::vector<item>{{"A", 1}, {"z", 1}, {"\xd0\x96", 0}, {"a", 0}, {"b", 0}}));
}

TEST_F(TList, RemoveAndMoveKeepTextsAndSelection) {
    add({{"one", 0}, {"two", 0}, {"three", 0}});
    // The selection is on the last item, so removing that item has to pull it back to 1.
    list.selected = 2;
    tlist_remove_item(2, &list);
    EXPECT_EQ(list.selected, 1);
    tlist_remove_item(0, &list);
    EXPECT_EQ(items(), (std::vector<item>{{"two", 0}}));
    add({{"four", 3}});
    tlist_move_item(1, 0, &list);
    EXPECT_EQ(items(), (std::vector<item>{{"four", 3}, {"two", 0}}));
    tlist_move_item(0, 5, &list);
    tlist_remove_item(0, &list);
    tlist_remove_item(0, &list);
    // An emptied list keeps selection 0, not -1, and asking for item 0 gives null.
    EXPECT_EQ(list.selected, 0);
    EXPECT_EQ(tlist_get_item(0, &list), nullptr);
    // Growing past the first blocks keeps every text.
    std::vector<item> many;
    // Lengths run from 1 to 7 and attributes from 0 to 2, so a misplaced text or attribute shows
    // up in the comparison.
    for (int i = 0; i < 100; i++) many.push_back({std::string(size_t(i % 7 + 1), char('a' + i % 26)), i % 3});
    tlist_clear(&list);
    for (const item& i : many) tlist_add_item(i.text.c_str(), i.attr, &list);
    EXPECT_EQ(items(), many);
}

TEST_F(TList, MoveUpAndReset) {
    add({{"one", 0}, {"two", 1}, {"three", 0}});
    list.selected = 2;
    tlist_move_item_up(2, &list);
    EXPECT_EQ(items(), (std::vector<item>{{"one", 0}, {"three", 0}, {"two", 1}}));
    EXPECT_EQ(list.selected, 1) << "the selection moves with its item";
    tlist_move_item_up(2, &list);  // the item above the selection: the selection stays
    EXPECT_EQ(items(), (std::vector<item>{{"one", 0}, {"two", 1}, {"three", 0}}));
    EXPECT_EQ(list.selected, 1);
    for (int n : {0, 3, -1}) tlist_move_item_up(n, &list);  // no item above, or no item
    EXPECT_EQ(items(), (std::vector<item>{{"one", 0}, {"two", 1}, {"three", 0}}));
    list.scroll = 2;
    // After a reset the list takes items again without another tlist_init.
    tlist_reset(&list);
    EXPECT_EQ(tlist_get_count(&list), 0);
    EXPECT_EQ(list.used, 0u);
    EXPECT_EQ(list.scroll, 0);
    add({{"again", 2}});
    EXPECT_EQ(items(), (std::vector<item>{{"again", 2}}));
}

}  // namespace

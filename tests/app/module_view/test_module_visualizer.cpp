// The visualizer word, its dialog and its clipboard file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "app/module_view/module_visualizer.h"
#include "engine/controls/dialog.h"
#include "engine/controls/dialog_items.h"
#include "engine/runtime/tconfig.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "props_fixture.h"

namespace {

// The order matters: the first test compares it with the order of the items in the dialog. The
// round-trip test uses it to go through the fields.
constexpr int32_t IDS[] = {VIS_ID_SHADOW, VIS_ID_BACKGROUND,  VIS_ID_BG_OPTIONS, VIS_ID_LEVEL,
                           VIS_ID_LEVEL_ORIENT, VIS_ID_LEVEL_SCALE, VIS_ID_PEAK, VIS_ID_OSC,
                           VIS_ID_OSC_OPTIONS, VIS_ID_OSC_SIZE};

// Owns the item list made from a word and frees it at the end of the scope. Each list must have
// just one holder, or it would be freed twice.
struct items_holder {
    dialog_item* list;
    explicit items_holder(int32_t word) : list(visualizer_make_items(word)) {}
    ~items_holder() { tmem_free(list); }
    // The found item is used without a check, so the id must be one that the list contains.
    int value(int32_t id) const { return dialog_item_find(list, id)->value; }
    void set(int32_t id, int v) { dialog_item_find(list, id)->value = v; }
};

TEST(ModuleVisualizerWord, ItemsInDialogOrderWithTheirIds) {
    items_holder h(MODULE_VISUALIZER_DEFAULT);
    ASSERT_NE(h.list, nullptr);
    std::vector<int32_t> ids;
    // The list has no count; it ends at the DITEM_END entry. Gaps are only layout and are skipped.
    for (dialog_item* it = h.list; it->kind != DITEM_END; it++)
        if (it->kind != DITEM_GAP) ids.push_back(it->id);
    EXPECT_EQ(ids, std::vector<int32_t>(std::begin(IDS), std::end(IDS)));
    // The value of a multi-character constant is left to the compiler. These numbers pin the form
    // the ids rely on, with the first character in the highest byte.
    EXPECT_EQ(VIS_ID_LEVEL, 0x6C6576) << "'lev' as a multi-character constant";
    EXPECT_EQ(VIS_ID_SHADOW, 0x73686F70);
    EXPECT_EQ(dialog_item_find(h.list, VIS_ID_BACKGROUND)->flags, ditem_row(2));
    EXPECT_EQ(dialog_item_find(h.list, VIS_ID_OSC_SIZE)->kind, DITEM_SLIDER);
    EXPECT_EQ(dialog_item_find(h.list, VIS_ID_OSC_SIZE)->max, 50);
}

TEST(ModuleVisualizerWord, DefaultDecodes) {
    items_holder h(MODULE_VISUALIZER_DEFAULT);
    // The default word is 0x000C0101: level 1 in the low bits, oscilloscope 1 from bit 8 and size
    // 12 from bit 16. The background bits are 0 but show as choice 3, because that field is stored
    // in reverse, as 3 minus the choice.
    const std::pair<int32_t, int> expected[] = {
        {VIS_ID_LEVEL, 1},  {VIS_ID_LEVEL_ORIENT, 0}, {VIS_ID_LEVEL_SCALE, 0}, {VIS_ID_PEAK, 0},
        {VIS_ID_OSC, 1},    {VIS_ID_OSC_OPTIONS, 0},  {VIS_ID_OSC_SIZE, 12},   {VIS_ID_BACKGROUND, 3},
        {VIS_ID_SHADOW, 0}, {VIS_ID_BG_OPTIONS, 0},
    };
    for (auto [id, v] : expected) EXPECT_EQ(h.value(id), v) << std::hex << id;
    EXPECT_EQ(visualizer_items_word(h.list), MODULE_VISUALIZER_DEFAULT);
}

// Each field alone: the choice sets exactly its bits, and they read back.
TEST(ModuleVisualizerWord, EachFieldPacksAndUnpacks) {
    struct Case {
        int32_t id;
        int choice;
        uint32_t bits;  // the word's bits beyond those of the zero choices
    };
    // Two fields are split. The level scale has its low bit at 6 and its high bit at 31, so choice
    // 2 sets bit 31 alone. The peak field uses bit 7 for choice 1 and adds bit 30 for choice 2.
    const Case cases[] = {
        {VIS_ID_LEVEL, 4, 4},
        {VIS_ID_LEVEL_ORIENT, 1, 1u << 5},
        {VIS_ID_LEVEL_SCALE, 1, 1u << 6},
        {VIS_ID_LEVEL_SCALE, 2, 1u << 31},
        {VIS_ID_LEVEL_SCALE, 3, 1u << 6 | 1u << 31},
        {VIS_ID_PEAK, 1, 1u << 7},
        {VIS_ID_PEAK, 2, 1u << 7 | 1u << 30},
        {VIS_ID_OSC, 7, 7u << 8},
        {VIS_ID_OSC_OPTIONS, 1, 1u << 13},
        {VIS_ID_OSC_SIZE, 50, 50u << 16},
        {VIS_ID_BACKGROUND, 0, 3u << 24},  // OFF stores 3
        {VIS_ID_BACKGROUND, 2, 1u << 24},
        {VIS_ID_SHADOW, 3, 3u << 26},
        {VIS_ID_BG_OPTIONS, 2, 2u << 28},
    };
    // Zero choices everywhere except the buffer (1 ms) and the background
    // (Normal, stored as 0).
    const uint32_t base = 1u << 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " choice " << c.choice);
        items_holder h{int32_t(base)};
        h.set(c.id, c.choice);
        uint32_t w = uint32_t(visualizer_items_word(h.list));
        // The size replaces the 1 that base holds in the same bits, so it cannot be combined with
        // base by OR: 50 | 1 would give 51.
        uint32_t expected = c.id == VIS_ID_OSC_SIZE ? c.bits : base | c.bits;
        EXPECT_EQ(w, expected);
        items_holder back{int32_t(w)};
        EXPECT_EQ(back.value(c.id), c.choice);
    }
    items_holder rms{int32_t(base)};
    rms.set(VIS_ID_LEVEL_SCALE, 3);
    // Bit 31 is the sign bit of the int32_t word, so a valid word can be negative and code must
    // not take a negative value for an error.
    EXPECT_LT(visualizer_items_word(rms.list), 0) << "RMS dB sets bit 31";
}

// Fields beyond their choices (from a file or the configuration) show the
// nearest choice, so no popup ever gets an index it cannot show.
TEST(ModuleVisualizerWord, OutOfRangeFieldsFillValidChoices) {
    struct Case {
        uint32_t word;
        int32_t id;
        int choice;
    };
    // The bit fields are wider than their choices. The level has five bits but only goes up to 4,
    // so both 5 and 31 show as 4. The size has eight bits and is kept within 1 to 50, so 0 shows
    // as 1 and 255 as 50.
    const Case cases[] = {
        {31u, VIS_ID_LEVEL, 4},          {5u, VIS_ID_LEVEL, 4},
        {31u << 8, VIS_ID_OSC, 7},       {8u << 8, VIS_ID_OSC, 7},
        {7u << 13, VIS_ID_OSC_OPTIONS, 1}, {0u, VIS_ID_OSC_SIZE, 1},
        {255u << 16, VIS_ID_OSC_SIZE, 50}, {51u << 16, VIS_ID_OSC_SIZE, 50},
        {1u << 30, VIS_ID_PEAK, 0},      // bit 30 alone: no peak meter
    };
    for (const Case& c : cases) {
        items_holder h(int32_t(c.word));
        EXPECT_EQ(h.value(c.id), c.choice) << std::hex << c.word;
    }
}

// Random words: decoding then encoding gives the normalised word, which
// itself round-trips unchanged; a word of valid fields is its own normal form.
TEST(ModuleVisualizerWord, RandomWordsRoundTrip) {
    // The fixed seed gives the same words on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int i = 0; i < 2000; i++) {
        int32_t w = int32_t(rng());
        items_holder h(w);
        int32_t once = visualizer_items_word(h.list);
        EXPECT_EQ(once, visualizer_word_normalize(w));
        items_holder again(once);
        EXPECT_EQ(visualizer_items_word(again.list), once);
        // Normalising may change the bits but not what the dialog shows, so both lists must hold
        // equal values.
        for (int32_t id : IDS) EXPECT_EQ(again.value(id), h.value(id));
    }
}

TEST(ModuleVisualizerWord, ReadWordNeedsFourBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        int result;
        int32_t word;
    };
    // The word is stored with its low byte first: 01 01 0C 00 reads as 0x000C0101. Bytes after the
    // fourth are ignored. With fewer than four the call returns -1 and leaves the preset 7 in
    // place.
    const Case cases[] = {
        {{0x01, 0x01, 0x0C, 0x00}, 0, MODULE_VISUALIZER_DEFAULT},
        {{0x78, 0x56, 0x34, 0x12, 0xFF}, 0, 0x12345678},
        {{0x00, 0x00, 0x00, 0x80}, 0, INT32_MIN},
        {{0x01, 0x02, 0x03}, -1, 7},
        {{}, -1, 7},
    };
    for (const Case& c : cases) {
        // The extra byte keeps the allocation above zero for the empty case, while the file below
        // is still opened with the true size.
        void* block = tmem_new(uint32_t(c.bytes.size() + 1), "test");
        if (!c.bytes.empty()) std::memcpy(block, c.bytes.data(), c.bytes.size());
        int fd = tfs_open_in_memory(nullptr, block, uint32_t(c.bytes.size()));
        int32_t word = 7;
        EXPECT_EQ(module_visualizer_read_word(fd, &word), c.result);
        EXPECT_EQ(word, c.word);
        // The file reads from the block, so it is closed before the block is freed.
        tfs_close(fd);
        tmem_free(block);
    }
}

// ------------------------------------------------------------- the dialog

class ModuleVisualizer : public mvprops::PropsWin {
protected:
    int a = 0, b = 0;
    void SetUp() override {
        PropsWin::SetUp();
        a = add("Analog generator");
        b = add("Amplifier");
        e->sel_module = a;
    }
    // Mode 0 edits the current module's word and mode 1 the configured default. The result is the
    // dialog on top, or null if none opened.
    window* open(int mode) {
        open_module_visualizer_settings(main_win, mode, &wm);
        return top_dialog();
    }
    // Looks in the dialog on top at each call, so it follows a dialog that was closed and opened
    // again. A dialog must be open.
    dialog_item* item(int32_t id) const { return dialog_item_find(dialog_get_items(top_dialog()), id); }
    std::string title() const { return top_dialog() ? dialog_get_data(top_dialog())->head.win->name : ""; }
    // Reads the file that Copy writes, byte for byte; a missing file gives an empty vector.
    std::vector<uint8_t> clipboard() const {
        std::ifstream f(mainwin::private_dir() + ".zintra_clipboard.modvis", std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
};

TEST_F(ModuleVisualizer, OkIsOneUndoStepAndCancelNone) {
    mod(a)->visualizer_pars = MODULE_VISUALIZER_DEFAULT;
    char expected_title[96];
    std::snprintf(expected_title, sizeof expected_title, "Module visualization parameters (%02X.%s)", a, mod(a)->name);
    ASSERT_NE(open(0), nullptr);
    EXPECT_EQ(title(), expected_title);
    // The tests answer by button index. For a module the order is OK, Cancel, All, Reset, Apply,
    // Copy, Paste, from 0 to 6.
    EXPECT_EQ(dialog_get_data(top_dialog())->button_count, 7);
    EXPECT_EQ(open(0), top_dialog()) << "one at a time";
    item(VIS_ID_BACKGROUND)->value = 0;
    answer(1);  // Cancel
    EXPECT_EQ(top_dialog(), nullptr);
    EXPECT_EQ(mod(a)->visualizer_pars, MODULE_VISUALIZER_DEFAULT);

    uint32_t l0 = levels();
    open(0);
    item(VIS_ID_BACKGROUND)->value = 0;
    answer(0);  // OK
    EXPECT_EQ(top_dialog(), nullptr);
    // Choice 0 is stored as 3 in bits 24 and 25. Those bits are 0 in the default word, so OR is
    // enough to build the expected value.
    const int32_t off = MODULE_VISUALIZER_DEFAULT | 3 << 24;
    EXPECT_EQ(mod(a)->visualizer_pars, off);
    EXPECT_EQ(levels(), l0 + 1);
    undo();
    EXPECT_EQ(mod(a)->visualizer_pars, MODULE_VISUALIZER_DEFAULT);
    redo();
    EXPECT_EQ(mod(a)->visualizer_pars, off);
}

TEST_F(ModuleVisualizer, ApplyStaysOpenAndResetRefillsFromTheDefault) {
    // 0x20203 means level 3, oscilloscope 2 and size 2. It differs from both the built-in default
    // and the module's 0, so the values after Reset can only come from the configuration.
    tconfig_set_int_value(MODULE_VISUALIZER_KEY, 0x20203, nullptr);
    mod(a)->visualizer_pars = 0;
    open(0);
    answer(3);  // Reset: items only
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_EQ(item(VIS_ID_LEVEL)->value, 3);
    EXPECT_EQ(item(VIS_ID_OSC)->value, 2);
    // Reset changes only the dialog's items; the module keeps its word until Apply.
    EXPECT_EQ(mod(a)->visualizer_pars, 0);
    answer(4);  // Apply
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_EQ(mod(a)->visualizer_pars, 0x20203);
    answer(1);
}

TEST_F(ModuleVisualizer, AllSetsEveryVisibleModuleInOneLevel) {
    int hidden = add("Amplifier");
    // This flag is what keeps the module out of All. Its word 5 differs from the one applied, so a
    // change would show.
    mod(hidden)->flags |= 0x800;
    mod(hidden)->visualizer_pars = 5;
    uint32_t l0 = levels();
    open(0);
    item(VIS_ID_OSC)->value = 3;
    answer(2);  // All
    EXPECT_EQ(top_dialog(), nullptr);
    // The old oscilloscope choice is cleared before the new one is put in, giving 0x000C0301. The
    // rest is the default because a newly added module starts with that word.
    int32_t w = (MODULE_VISUALIZER_DEFAULT & ~(31 << 8)) | 3 << 8;
    for (int m : {0, a, b}) EXPECT_EQ(mod(m)->visualizer_pars, w) << m;
    EXPECT_EQ(mod(hidden)->visualizer_pars, 5);
    EXPECT_EQ(levels(), l0 + 1);
    undo();
    for (int m : {0, a, b}) EXPECT_NE(mod(m)->visualizer_pars, w) << m;
}

TEST_F(ModuleVisualizer, CopyInOneModulePasteInAnother) {
    // Every field here is within its choices: level 4, oscilloscope 3 with option 1, size 15,
    // shadow 3, background option 1 and level scale 2 through bit 31. Normalising therefore leaves
    // the word unchanged, and the two modules can be compared exactly at the end.
    mod(a)->visualizer_pars = int32_t(0x9C0F2304u);
    mod(b)->visualizer_pars = MODULE_VISUALIZER_DEFAULT;
    open(0);
    answer(5);  // Copy
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_EQ(clipboard(), (std::vector<uint8_t>{0x04, 0x23, 0x0F, 0x9C}));
    answer(1);
    e->sel_module = b;
    open(0);
    answer(6);  // Paste
    ASSERT_NE(top_dialog(), nullptr);
    EXPECT_EQ(item(VIS_ID_LEVEL)->value, 4);
    EXPECT_EQ(item(VIS_ID_PEAK)->value, 0);
    answer(0);
    // Paste only fills the items; it is OK that stores the word in the second module.
    EXPECT_EQ(mod(b)->visualizer_pars, mod(a)->visualizer_pars);
}

TEST_F(ModuleVisualizer, PasteWithoutClipboardChangesNothing) {
    mod(a)->visualizer_pars = MODULE_VISUALIZER_DEFAULT;
    open(0);
    // 2 differs from the default level 1, so a Paste that refilled the items would be noticed.
    item(VIS_ID_LEVEL)->value = 2;
    answer(6);
    EXPECT_EQ(item(VIS_ID_LEVEL)->value, 2);
    answer(1);
}

TEST_F(ModuleVisualizer, DefaultsModeWritesTheKey) {
    // The fallback text cannot be mistaken for a stored number, so it shows that the key is
    // absent.
    auto key = [] { return std::string(tconfig_get_str_value(MODULE_VISUALIZER_KEY, "<none>", nullptr)); };
    tconfig_remove_key(MODULE_VISUALIZER_KEY, nullptr);
    ASSERT_NE(open(1), nullptr);
    EXPECT_EQ(title(), "Module visualization parameters");
    answer(0);  // OK without a change
    // OK writes the key only after a change; otherwise the built-in default would become a stored
    // setting.
    EXPECT_EQ(key(), "<none>");
    open(1);
    item(VIS_ID_SHADOW)->value = 2;
    answer(0);
    EXPECT_EQ(key(), std::to_string(MODULE_VISUALIZER_DEFAULT | 2 << 26));
    open(1);
    // Button 2 is Reset in this mode, where the module's dialog has All. It also closes the
    // dialog, unlike the module's Reset.
    answer(2);  // Reset removes the key
    EXPECT_EQ(top_dialog(), nullptr);
    EXPECT_EQ(key(), "<none>");
}

TEST_F(ModuleVisualizer, NoCurrentModuleOpensNothing) {
    // No module is in this slot, so there is no word to edit and no dialog to return.
    e->sel_module = 999;
    EXPECT_EQ(open(0), nullptr);
}

}  // namespace

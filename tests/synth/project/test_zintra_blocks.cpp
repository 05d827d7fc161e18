// Block framing, the block-ID table and the load-time number maps.
#include "engine/runtime/tsymtab.h"
#include "files_fixture.h"

namespace {

using namespace files;

// One expected outcome of a load_block call. A result of 0 with kind -1 is the clean end of the
// file, a result of -1 a block or ID cut short, and a cut inside a block still leaves that block's
// kind set.
struct step {
    int result;
    int kind;
    uint32_t size;
    bool has_data;
};

// The steps run in order on one load context, so a later step also shows what the context keeps
// from the one before: has_data stays true at the end of the file because the last block's data is
// still held.
struct read_case {
    const char* name;
    bytes data;
    std::vector<step> steps;
    std::string error = "";  // the reason the last step leaves
};

// Gives a block as the file holds it: four ID bytes, the size as four little-endian bytes, then
// the data.
bytes block(const char* id, bytes d) {
    bytes b;
    blk(b, id, d);
    return b;
}

TEST(Blocks, ReadCases) {
    zintra_init_block_ids();
    bytes bpm = block("BPM ", {0x7D, 0, 0, 0});
    std::vector<read_case> cases = {
        {"clean end after a block", bpm, {{0, ZB_BPM, 4, true}, {0, -1, 4, true}}},
        // Part of an ID is a file cut short, not its end.
        {"1 byte of a further ID", bpm + bytes{'S'}, {{0, ZB_BPM, 4, true}, {-1, -1, 4, true}},
         "cut short after block BPM "},
        {"3 bytes of a further ID", bpm + bytes{'S', 'E', 'N'}, {{0, ZB_BPM, 4, true}, {-1, -1, 4, true}},
         "cut short after block BPM "},
        {"size cut", bytes{'S', 'E', 'N', 'D', 1, 0}, {{-1, ZB_SEND, 0, false}}, "cut short in block SEND"},
        {"data shorter than size", bytes{'N', 'A', 'M', 'E', 5, 0, 0, 0, 'a', 'b'}, {{-1, ZB_NAME, 5, false}},
         "cut short in block NAME"},
        {"size far beyond the file", bytes{'P', 'D', 'T', 'A', 0xFC, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4},
         {{-1, ZB_PDTA, 0xFFFFFFFC, false}}, "cut short in block PDTA"},
        {"zero size", block("PEND", {}) + block("SEND", {}), {{0, ZB_PEND, 0, false}, {0, ZB_SEND, 0, false}}},
        {"IDs are case-sensitive",
         block("SLNk", {}) + block("SLnk", {}) + block("SLnK", {}) + block("SLNK", {}) + block("SlNK", {}),
         {{0, ZB_SLNK_OUT, 0, false},
          {0, ZB_SLNK_OUT_POS, 0, false},
          {0, ZB_SLNK_POS, 0, false},
          {0, ZB_SLNK, 0, false},
          {0, ZB_COUNT, 0, false}}},
    };
    for (const read_case& rc : cases) {
        SCOPED_TRACE(rc.name);
        with_memory_file(rc.data, [&](int fd) {
            zintra_load_ctx* c = zintra_load_ctx_new(nullptr, fd);
            for (const step& s : rc.steps) {
                EXPECT_EQ(load_block(c), s.result);
                EXPECT_EQ(c->kind, s.kind);
                // With kind -1 there is no block to measure, so the 4 those rows repeat from BPM
                // goes unchecked. ZB_COUNT is not negative, so the size of the block with the
                // unknown ID SlNK is still compared.
                if (s.kind >= 0) {
                    EXPECT_EQ(c->size, s.size);
                }
                EXPECT_EQ(c->data != nullptr, s.has_data);
            }
            // Compared once after the last step; rows that name no error expect an empty string,
            // also after a clean end or an unknown ID.
            EXPECT_EQ(c->error, rc.error);
            zintra_load_ctx_free(c);
        });
    }
}

TEST(Blocks, ValueAndDataReuse) {
    zintra_init_block_ids();
    bytes data = block("BPM ", {0x7D, 0, 0, 0}) + block("SPED", {6, 0, 0, 0}) + block("PFGC", {1, 2}) +
                 block("PATT", {3, 0, 0, 0}) + block("PATL", {4, 0, 0, 0});
    with_memory_file(data, [](int fd) {
        zintra_load_ctx* c = zintra_load_ctx_new(nullptr, fd);
        ASSERT_EQ(load_block(c), 0);
        // 0x7D is 125, the first data byte being the lowest.
        EXPECT_EQ(c->value, 125u);
        void* first = c->data;
        ASSERT_EQ(load_block(c), 0);
        EXPECT_EQ(c->value, 6u);
        EXPECT_EQ(c->data, first);  // same size: one block serves both
        // A block too short for a number does not keep the last one.
        ASSERT_EQ(load_block(c), 0);
        EXPECT_EQ(c->value, 0u);
        ASSERT_EQ(load_block(c), 0);
        // Emptying c->data hands the memory to the test: the next load has to allocate again, and
        // the test frees the old block itself. Without that line the PATL block, also four bytes,
        // could be read over the data just taken.
        void* taken = c->data;
        c->data = nullptr;  // a reader takes it over
        ASSERT_EQ(load_block(c), 0);
        EXPECT_NE(c->data, nullptr);
        EXPECT_EQ(c->value, 4u);
        tmem_free(taken);
        zintra_load_ctx_free(c);
    });
}

TEST(Blocks, WriteWithAndWithoutData) {
    bytes out = written([](int fd) {
        zintra_save_ctx* c = zintra_save_ctx_new(nullptr, fd);
        // A size with null data writes that many zero bytes, so the block keeps its full length.
        EXPECT_EQ(save_block(ZB_STMT, 8, nullptr, c), 0);
        EXPECT_EQ(save_block_u32(ZB_BPM, 0x1234, c), 0);
        EXPECT_EQ(save_block(ZB_SEND, 0, nullptr, c), 0);
        zintra_save_ctx_free(c);
    });
    bytes want = block("STMT", bytes(8, 0)) + block("BPM ", {0x34, 0x12, 0, 0}) + block("SEND", {});
    EXPECT_EQ(out, want);
    // Checks the helper that builds the expected bytes: 4 for the ID, 4 for the size and 8 of data
    // make 16.
    EXPECT_EQ(block("STMT", bytes(8, 0)).size(), 16u);
}

TEST(Blocks, WriteFailureIsReported) {
    zintra_save_ctx* c = zintra_save_ctx_new(nullptr, 0);  // no file
    EXPECT_EQ(save_block_u32(ZB_BPM, 1, c), 1);
    zintra_save_ctx_free(c);
}

TEST(Blocks, TableCheck) {
    const char* ids[ZB_COUNT];
    // Works on a copy of the pointers, so the entries spoilt below leave zintra_block_ids as it
    // is.
    for (int i = 0; i < ZB_COUNT; i++) ids[i] = zintra_block_ids[i];
    EXPECT_EQ(zintra_init_block_ids_from(ids, ZB_COUNT), 0);
    ids[ZB_SLNK_OUT_POS] = "SLNK";  // out of order
    EXPECT_EQ(zintra_init_block_ids_from(ids, ZB_COUNT), -1);
    // Put back before the next entry is spoilt, so that -3 can come from the short ID alone.
    ids[ZB_SLNK_OUT_POS] = "SLnk";
    ids[ZB_BPM] = "BPM";  // three characters
    EXPECT_EQ(zintra_init_block_ids_from(ids, ZB_COUNT), -3);
    // The short ID is still in the array, yet a wrong count gives -1, not -3.
    EXPECT_EQ(zintra_init_block_ids_from(ids, ZB_COUNT - 1), -1);
    // A failed check leaves the working table in place.
    with_memory_file(block("BPM ", {1, 0, 0, 0}), [](int fd) {
        zintra_load_ctx* c = zintra_load_ctx_new(nullptr, fd);
        EXPECT_EQ(load_block(c), 0);
        EXPECT_EQ(c->kind, ZB_BPM);
        zintra_load_ctx_free(c);
    });
    EXPECT_EQ(zintra_global_init(), 0);
}

TEST(Blocks, NumberMaps) {
    tsymtab* map = tsymtab_new(3);
    // A number that is not in the map gives the default, here 5. The later lookups use -7, which
    // is never stored, so a miss can't pass for a hit.
    EXPECT_EQ(zintra_load_remap_id(5, 5, map), 5);
    EXPECT_EQ(zintra_load_remap_set(0, 9, map), 0);
    EXPECT_EQ(zintra_load_remap_set(0x1AF, 3, map), 0);
    // The number is keyed by its 32-bit pattern, so -1 becomes FFFFFFFF.
    EXPECT_EQ(zintra_load_remap_set(-1, 4, map), 0);
    EXPECT_EQ(zintra_load_remap_id(0, -7, map), 9);
    EXPECT_EQ(zintra_load_remap_id(0x1AF, -7, map), 3);
    EXPECT_EQ(zintra_load_remap_id(-1, -7, map), 4);
    EXPECT_EQ(tsymtab_get_int("1AF", -7, map), 3);  // keys: upper-case hex, no leading zeros
    EXPECT_EQ(tsymtab_get_int("0", -7, map), 9);
    EXPECT_EQ(tsymtab_get_int("FFFFFFFF", -7, map), 4);
    EXPECT_EQ(zintra_load_remap_id(0x1B0, -7, map), -7);
    // Without a map a lookup falls back to the default, while storing fails with -1.
    EXPECT_EQ(zintra_load_remap_id(3, -7, nullptr), -7);
    EXPECT_EQ(zintra_load_remap_set(3, 1, nullptr), -1);
    tsymtab_remove(map);
}

}  // namespace

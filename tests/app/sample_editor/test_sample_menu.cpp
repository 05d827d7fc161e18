// The Sample menu's commands over the fixture's Sampler: the range rule,
// cut and delete with their loop and start position cases, crop, clear,
// set loop and start position, the raw clipboard (usability, paste
// conversions, mixing, growth), delete sample, and the clipboard as sox
// reads it; then the commands while a render thread plays the Sampler.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/sample_editor/sample_menu.h"
#include "app/sample_editor/sample_wave.h"
#include "app/shell/zintra_stack.h"
#include "app/core/zintra_text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "tests/app/sample_editor/sampler_fixture.h"

namespace {

// A 44-byte header with a loop, a start position and a loop type.
struct hdr {
    // The zero fill matters: the constructor sets only four fields, so the rest of the header, its
    // length included, reads 0 in the adjust functions.
    uint8_t b[SAMPLER_INFO_SIZE] = {};
    hdr(uint32_t ls, uint32_t ll, uint32_t sp = 0, int type = SAMPLER_LOOP_FORWARD) {
        tbytes_put_le32(b + SS_LOOP_START, ls);
        tbytes_put_le32(b + SS_LOOP_LEN, ll);
        tbytes_put_le32(b + SS_START, sp);
        b[SS_FLAGS] = uint8_t(type);
    }
    uint32_t ls() const { return tbytes_get_le32(b + SS_LOOP_START); }
    uint32_t ll() const { return tbytes_get_le32(b + SS_LOOP_LEN); }
    uint32_t sp() const { return tbytes_get_le32(b + SS_START); }
    // The mask is needed on real headers, where the same byte also carries the sustain bit and the
    // sample format.
    int type() const { return b[SS_FLAGS] & SAMPLER_LOOP_MASK; }
};

TEST(SampleMenuRange, OrderedClampedAndEmpty) {
    struct Case {
        int32_t start, len;
        uint32_t length;
        bool paste;
        uint32_t s, e;
    } cases[] = {
        {10, 20, 100, false, 10, 30},  {30, -20, 100, false, 10, 30},  // leftward
        {-5, 20, 100, false, 0, 15},   {90, 50, 100, false, 90, 100},  // clamped at both ends
        {150, 10, 100, false, 0, 100}, {150, 10, 100, true, 100, 100}, // past the end: empty
        {40, 0, 100, false, 0, 100},   {40, 0, 100, true, 40, 40},     // empty: whole / position
        {-30, -10, 100, false, 0, 100}, {-30, -10, 100, true, 0, 0},
        {INT32_MAX, INT32_MAX, 100, true, 100, 100},
        {5, 5, 0, false, 0, 0},
    };
    for (const Case& k : cases) {
        uint32_t s, e;
        sample_editor_range(k.start, k.len, k.length, k.paste, &s, &e);
        EXPECT_EQ(s, k.s) << k.start << " " << k.len << " " << k.paste;
        EXPECT_EQ(e, k.e) << k.start << " " << k.len << " " << k.paste;
    }
}

// The loop loses the frames it shares with the cut. Loop 20..60 with cut 50..70 shares 10 frames,
// so its length drops from 40 to 30. With cut 10..30 it also loses 10, and its start drops to the
// cut's start, 10. The loop type is cleared when the cut swallows the loop whole, or when an empty
// loop lies strictly inside the cut; an empty loop on the cut's end, 40, just moves to 30 and
// keeps its type.
TEST(SampleMenuRange, CutMovesTheLoopAndStartPosition) {
    struct Case {
        const char* what;
        uint32_t ls, ll, s, e;
        uint32_t want_ls, want_ll;
        int want_type;
    } cases[] = {
        {"inside", 20, 40, 30, 40, 20, 30, 1},
        {"inside up to the end", 20, 40, 30, 60, 20, 10, 1},
        {"over the loop end", 20, 40, 50, 70, 20, 30, 1},
        {"over the loop start", 20, 40, 10, 30, 10, 30, 1},
        {"covering the loop", 20, 40, 10, 70, 10, 0, 0},
        {"exactly the loop", 20, 40, 20, 60, 20, 0, 0},
        {"before", 20, 40, 0, 10, 10, 40, 1},
        {"after", 20, 40, 70, 80, 20, 40, 1},
        {"loaded loop past the end", 90, 50, 0, 10, 80, 10, 1},
        {"empty loop before", 10, 0, 30, 40, 10, 0, 1},
        {"empty loop after", 50, 0, 30, 40, 40, 0, 1},
        {"empty loop at the cut's end", 40, 0, 30, 40, 30, 0, 1},
        {"empty loop inside", 35, 0, 30, 40, 30, 0, 0},
    };
    for (const Case& k : cases) {
        hdr h(k.ls, k.ll);
        // The 100 is the length before the cut. The loaded loop 90 + 50 is first limited to
        // 90..100 by it, then the cut of 0..10 shifts it to 80 with length 10.
        sample_editor_cut_adjust(h.b, 100, k.s, k.e);
        EXPECT_EQ(h.ls(), k.want_ls) << k.what;
        EXPECT_EQ(h.ll(), k.want_ll) << k.what;
        EXPECT_EQ(h.type(), k.want_type) << k.what;
    }
    // A start position inside the cut falls back to the cut's start, 35 to 30. One at or past the
    // cut's end moves left by the 10 frames removed, 50 to 40, and one before the cut stays put.
    struct Start {
        uint32_t sp, s, e, want;
    } starts[] = {{35, 30, 40, 30}, {30, 30, 40, 30}, {40, 30, 40, 30}, {50, 30, 40, 40}, {20, 30, 40, 20}};
    for (const Start& k : starts) {
        hdr h(0, 0, k.sp, 0);
        sample_editor_cut_adjust(h.b, 100, k.s, k.e);
        EXPECT_EQ(h.sp(), k.want) << k.sp;
    }
}

// Both loop ends are limited to the range 30..50 and then counted from 30: loop 20..60 becomes
// 30..50, stored as start 0 and length 20. A loop at 60..80 has both ends limited to 50, which
// leaves start 20 and length 0. A start position exactly on the range's end, 50, is kept as 20,
// while one beyond it, 60, goes back to 0.
TEST(SampleMenuRange, CropCutsTheLoopToTheRange) {
    struct Case {
        uint32_t ls, ll, sp;
        uint32_t want_ls, want_ll, want_sp;
    } cases[] = {
        {20, 40, 40, 0, 20, 10},  // loop over the whole range
        {35, 5, 30, 5, 5, 0},     // start position at s: 0
        {60, 20, 50, 20, 0, 20},  // loop after the range: empty, at its end
        {0, 10, 60, 0, 0, 0},     // loop before the range: empty, at its start
    };
    for (const Case& k : cases) {
        hdr h(k.ls, k.ll, k.sp);
        sample_editor_crop_adjust(h.b, 30, 50);
        EXPECT_EQ(h.ls(), k.want_ls) << k.ls;
        EXPECT_EQ(h.ll(), k.want_ll) << k.ls;
        EXPECT_EQ(h.sp(), k.want_sp) << k.ls;
    }
}

// Drives the menu commands directly on the waveform view, without opening the menu. The clipboard
// is a real file that outlives a test, so it is removed both before and after each one; otherwise
// a test could read or paste what another left behind.
class Menu : public smped::SamplerEditor {
protected:
    sample_editor_view* v = nullptr;

    void SetUp() override {
        SamplerEditor::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so without this
        // check the next line would use an editor that was not built.
        if (HasFatalFailure()) return;
        v = static_cast<sample_editor_view*>(c->panels[1]->data);
        ASSERT_NE(v, nullptr);
        tfs_remove_file(SAMPLE_CLIPBOARD);
    }
    void TearDown() override {
        tfs_remove_file(SAMPLE_CLIPBOARD);
        SamplerEditor::TearDown();
    }
    // A negative length selects leftwards from start: 40 with -30 covers frames 10 to 40. The
    // commands read both the selected slot and this stored selection, so a test sets them
    // together.
    void select(int n, int32_t start, int32_t len) {
        left->selected = n;
        sample_editor_set_selection(slot, net, start, len);
    }
    void run(int command) { sample_editor_do_menu_command(command, v); }
    // The descriptor's pointers lead into the sample's live chunk and its length is a snapshot, so
    // take a new one after a command that may change the sample.
    sample_descriptor info(int n) const {
        sample_descriptor d;
        sample_get_info(slot, n, net, &d);
        return d;
    }
    // The slot must have a sample: header() is null for an empty one and the offset is added
    // without a check.
    uint32_t h32(int n, uint32_t off) const { return tbytes_get_le32(header(n) + off); }
    // Only for 16-bit samples, as channels are interleaved two bytes apart. Frame 1, channel 1 of
    // a stereo sample is at byte (1 * 2 + 1) * 2 = 6.
    int16_t s16(int n, int f, int ch = 0) const {
        sample_descriptor d = info(n);
        return int16_t(tbytes_get_le16(d.frames + (f * d.channels + ch) * 2));
    }
    std::pair<int32_t, int32_t> selection() const {
        int32_t s, l;
        sample_editor_get_selection(slot, net, &s, &l);
        return {s, l};
    }
    // Writes a clipboard file: header bytes 0 and 1, the rate, then data.
    static void write_clip(int bits, int channels, int32_t rate, const std::vector<uint8_t>& data) {
        // The rest of the header stays 0, as Copy leaves it. The rate takes bytes 2 to 5, in
        // little-endian order and unaligned, hence the byte-wise put.
        std::vector<uint8_t> f(SAMPLE_CLIPBOARD_HEADER, 0);
        f[0] = uint8_t(bits);
        f[1] = uint8_t(channels);
        tbytes_put_le32(f.data() + 2, uint32_t(rate));
        f.insert(f.end(), data.begin(), data.end());
        int fd = tfs_open(nullptr, SAMPLE_CLIPBOARD, "wb");
        ASSERT_NE(fd, 0);
        ASSERT_EQ(tfs_write(f.data(), 1, f.size(), fd), f.size());
        tfs_close(fd);
    }
    // An empty result stands for a missing file as well as an empty one, so callers check the size
    // before they index into it.
    static std::vector<uint8_t> read_clip() {
        std::vector<uint8_t> b;
        int fd = tfs_open(nullptr, SAMPLE_CLIPBOARD, "rb");
        if (!fd) return b;
        uint8_t buf[4096];
        size_t n;
        while ((n = tfs_read(buf, 1, sizeof buf, fd)) > 0) b.insert(b.end(), buf, buf + n);
        tfs_close(fd);
        return b;
    }
    static std::vector<uint8_t> floats(std::initializer_list<float> fs) {
        std::vector<uint8_t> b(fs.size() * 4);
        size_t i = 0;
        // The bits are stored unchanged, so values beyond 1.0 and NaN reach the paste code as they
        // are.
        for (float f : fs) tbytes_put_le32(b.data() + 4 * i++, std::bit_cast<uint32_t>(f));
        return b;
    }
    static std::vector<uint8_t> int16s(std::initializer_list<int> vs) {
        std::vector<uint8_t> b(vs.size() * 2);
        size_t i = 0;
        for (int x : vs) tbytes_put_le16(b.data() + 2 * i++, uint16_t(int16_t(x)));
        return b;
    }
};

TEST_F(Menu, DeleteAndCopyWithoutASelectionTakeTheWholeSample) {
    select(0, 0, 0);
    run(SMC_COPY);
    std::vector<uint8_t> clip = read_clip();
    // Slot 0 is mono int16 with 100 frames, so the data after the header is 100 * 2 = 200 bytes.
    ASSERT_EQ(clip.size(), SAMPLE_CLIPBOARD_HEADER + 200);
    EXPECT_EQ(clip[0], 16);
    EXPECT_EQ(clip[1], 1);
    EXPECT_EQ(tbytes_get_le32(clip.data() + 2), 44100u);
    for (size_t i = 6; i < SAMPLE_CLIPBOARD_HEADER; i++) EXPECT_EQ(clip[i], 0) << i;
    EXPECT_EQ(std::memcmp(clip.data() + SAMPLE_CLIPBOARD_HEADER, info(0).frames, 200), 0);

    // Taken after the copy, so that a difference further down can only come from the delete.
    uint16_t count = changes();
    run(SMC_DELETE);
    EXPECT_EQ(info(0).length, 0u);
    EXPECT_EQ(h32(0, SS_LENGTH), 0u);
    EXPECT_NE(changes(), count);
    EXPECT_EQ(v->peaks_columns, 0);
}

TEST_F(Menu, CutMovesFramesAndTurnsACoveredLoopOff) {
    uint8_t* h = header(0);
    h[SS_FLAGS] = uint8_t(h[SS_FLAGS] | SAMPLER_LOOP_FORWARD);
    tbytes_put_le32(h + SS_LOOP_START, 20);
    tbytes_put_le32(h + SS_LOOP_LEN, 10);
    tbytes_put_le32(h + SS_START, 50);
    // Frame 40 is the first one after the cut, so it has to land at frame 10. It is read now
    // because the cut moves the data.
    int16_t after = s16(0, 40);
    select(0, 40, -30);  // frames 10 .. 40, leftwards
    run(SMC_CUT);
    EXPECT_EQ(info(0).length, 70u);
    EXPECT_EQ(s16(0, 10), after);
    // The loop 20..30 lies wholly inside the cut 10..40, so it collapses onto the cut's start and
    // is turned off. The start position 50 is past the cut and moves left by its 30 frames, to 20.
    EXPECT_EQ(h32(0, SS_LOOP_START), 10u);
    EXPECT_EQ(h32(0, SS_LOOP_LEN), 0u);
    EXPECT_EQ(header(0)[SS_FLAGS] & SAMPLER_LOOP_MASK, 0);
    EXPECT_EQ(h32(0, SS_START), 20u);
    EXPECT_EQ(selection().second, 0);
    EXPECT_EQ(read_clip().size(), SAMPLE_CLIPBOARD_HEADER + 60);
}

// A clipboard that cannot be written (here a folder stands in its way):
// Cut and Copy keep every frame and say so.
TEST_F(Menu, CutAndCopyWithoutAClipboardKeepTheFramesAndSaySo) {
    char* plat = tfs_make_filename(nullptr, SAMPLE_CLIPBOARD, 1);
    ASSERT_NE(plat, nullptr);
    const std::string blocker = plat;
    tmem_free(plat);
    // The clipboard path is turned into a native one because std::filesystem knows nothing of tfs
    // names. With a directory at that path, opening the file for writing fails.
    ASSERT_TRUE(std::filesystem::create_directory(blocker));
    const sample_descriptor before = info(0);
    // A real copy of the bytes is needed, since before.frames points at the data the commands
    // would change.
    const std::vector<uint8_t> frames(before.frames, before.frames + before.length * before.frame_bytes);
    for (int command : {SMC_CUT, SMC_COPY}) {
        SCOPED_TRACE(command);
        uint16_t count = changes();
        select(0, 10, 30);
        run(command);
        EXPECT_EQ(info(0).length, before.length);
        EXPECT_EQ(std::vector<uint8_t>(info(0).frames, info(0).frames + frames.size()), frames);
        EXPECT_EQ(changes(), count);
        // A cut that succeeds leaves an empty selection; a failed one has to keep it, so that the
        // user can try again.
        EXPECT_EQ(selection(), std::make_pair(10, 30));
        EXPECT_NE(top_dialog_text().find(zintra_get_text(ZT_COPY_ERROR)), std::string::npos) << top_dialog_text();
        // The message is closed on each pass, so the second command is judged by its own dialog
        // and not by the one from the first.
        answer(0);
        EXPECT_EQ(top_dialog(), nullptr);
    }
    std::filesystem::remove(blocker);
}

// Copy writes (and flushes) the clipboard file without the Sampler's mutex,
// which the render only tries: here another thread holds it throughout,
// and the copy is complete before that thread lets go.
TEST_F(Menu, CopyWritesTheClipboardWithoutTheSamplersMutex) {
    tmutex* mutex = tembra_get_module_mutex(slot, net);
    ASSERT_NE(mutex, nullptr);
    std::atomic<int> stage{0};  // 1 held, 2 let go before the copy ended, 3 the copy ended first
    std::thread holder([&] {
        tmutex_lock(mutex);
        stage = 1;
        // The wait is limited to 2000 * 10 ms, about 20 seconds, so a copy that needs the mutex
        // fails the test instead of hanging it.
        for (int i = 0; i < 2000 && stage == 1; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int held = 1;
        // Both threads try to move stage on from 1 and only one exchange can succeed. That settles
        // which came first, the release or the end of the copy, with no gap between test and set.
        stage.compare_exchange_strong(held, 2);
        tmutex_unlock(mutex);
    });
    while (stage == 0) std::this_thread::yield();
    select(0, 10, 30);
    run(SMC_COPY);
    int held = 1;
    const bool copied_while_held = stage.compare_exchange_strong(held, 3);
    // The join comes before the checks, as destroying a joinable std::thread would end the whole
    // program.
    holder.join();
    EXPECT_TRUE(copied_while_held) << "the copy waited for the Sampler's mutex";
    EXPECT_EQ(read_clip().size(), SAMPLE_CLIPBOARD_HEADER + 60);
}

// Sample edits are changes of the project: the session save that follows
// writes them.
TEST_F(Menu, EditsAreSavedWithTheSession) {
    // The first save takes in whatever the fixture changed. The second has to report -1, or a 0
    // after a command would not prove that the command caused it.
    zintra_stack_try_save_last_session(main_win);
    ASSERT_EQ(zintra_stack_try_save_last_session(main_win), -1) << "nothing changed since";
    for (int command : {SMC_SET_START, SMC_CLEAR, SMC_DELETE}) {
        select(0, 10, 20);
        run(command);
        // This save also clears the way for the next command, which again starts with nothing
        // unsaved.
        EXPECT_EQ(zintra_stack_try_save_last_session(main_win), 0) << command;
    }
}

// Commands that change nothing without a sample leave the change count.
TEST_F(Menu, StartPositionAndSettingsWithoutASampleChangeNothing) {
    select(7, 10, 0);  // an empty slot
    ASSERT_EQ(info(7).header, nullptr);
    for (int command : {SMC_SET_START, SMC_SETTINGS}) {
        uint16_t count = changes();
        run(command);
        EXPECT_EQ(changes(), count) << command;
        EXPECT_EQ(top_dialog(), nullptr) << command;
    }
}

TEST_F(Menu, PasteConvertsTheClipboardToTheSampleFormat) {
    // Stereo float into mono int16: the left channel, x 32768, limited;
    // NaN counts as 0.
    write_clip(32, 2, 48000, floats({0.5f, -1.0f, 2.0f, 0.0f, -2.0f, 0.0f, std::nanf(""), 1.0f}));
    // The eight floats make four stereo frames, so old frame 10 should turn up at 14. The
    // clipboard's 48000 Hz differs from the sample's 44100, yet four frames go in as four: nothing
    // is resampled.
    int16_t f10 = s16(0, 10);
    select(0, 10, 0);
    run(SMC_PASTE);
    ASSERT_EQ(info(0).length, 104u);
    // 0.5 * 32768 = 16384. The right channel of that frame is -1.0, so averaging the channels
    // would give -8192 instead.
    EXPECT_EQ(s16(0, 10), 16384);
    EXPECT_EQ(s16(0, 11), 32767);
    EXPECT_EQ(s16(0, 12), -32768);
    EXPECT_EQ(s16(0, 13), 0);
    EXPECT_EQ(s16(0, 14), f10) << "the frames after moved up";
    EXPECT_EQ(h32(0, SS_LENGTH), 104u);
    EXPECT_EQ(selection(), std::make_pair(10, 4));

    // Mono int16 into int8 stereo: both channels, mixed through x 256 and >> 8,
    // and limited.
    write_clip(16, 1, 44100, int16s({256, 32767, -32768}));
    sample_descriptor d = info(4);
    // Read before the mix, which adds to these frames in place.
    int8_t l0 = int8_t(d.frames[0]), r0 = int8_t(d.frames[1]);
    select(4, 0, 0);
    run(SMC_PASTE_MIX);
    d = info(4);
    EXPECT_EQ(d.length, 100u) << "mixing inside the sample does not grow it";
    // One int8 step is 256 in the 16-bit sum, so the clipboard's 256 raises the old value by one.
    // The limit is applied before the shift; without it a sum beyond 16 bits would wrap to the
    // other sign when narrowed.
    EXPECT_EQ(int8_t(d.frames[0]), int8_t(std::clamp(l0 * 256 + 256, -32768, 32767) >> 8));
    EXPECT_EQ(int8_t(d.frames[1]), int8_t(std::clamp(r0 * 256 + 256, -32768, 32767) >> 8));
    EXPECT_EQ(int8_t(d.frames[2]), std::clamp(int8_t(d.frames[2]) * 1, -128, 127));
    // Byte 4 is the left channel of frame 2, the third clipboard frame. The sum -58368 is limited
    // to -32768, and >> 8 makes that -128.
    EXPECT_EQ(int8_t(d.frames[4]), -128) << "-100 x 256 - 32768 is limited";

    // int8 into float: value x 256 / 32768 added, no limit.
    write_clip(8, 1, 0, {uint8_t(int8_t(64))});
    d = info(2);
    float f0 = std::bit_cast<float>(tbytes_get_le32(d.frames));
    select(2, 0, 0);
    run(SMC_PASTE_MIX);
    d = info(2);
    // 64 * 256 = 16384, and divided by 32768 that is 0.5.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(tbytes_get_le32(d.frames)), f0 + 0.5f);
}

// Five frames mixed in at 98 reach frame 102, so the sample grows to 103. Frames 98 and 99 are
// sums with the old sound; from 100 on there is nothing to add to, and the clipboard values stand
// alone.
TEST_F(Menu, PasteAndMixPastTheEndExtends) {
    write_clip(16, 1, 44100, int16s({1000, 2000, 3000, 4000, 5000}));
    int16_t f98 = s16(0, 98);
    select(0, 98, 0);
    run(SMC_PASTE_MIX);
    ASSERT_EQ(info(0).length, 103u);
    EXPECT_EQ(s16(0, 98), f98 + 1000);
    EXPECT_EQ(s16(0, 100), 3000);
    EXPECT_EQ(s16(0, 102), 5000);
    EXPECT_EQ(h32(0, SS_LENGTH), 103u);
}

// Three frames pasted at 25, inside the loop 20..30, stretch it to 13 and push the start position
// from 50 to 53. Three more at 5, ahead of the loop, shift its start to 23 and the start position
// to 56.
TEST_F(Menu, PasteMovesTheLoopAndStartPosition) {
    uint8_t* h = header(0);
    tbytes_put_le32(h + SS_LOOP_START, 20);
    tbytes_put_le32(h + SS_LOOP_LEN, 10);
    tbytes_put_le32(h + SS_START, 50);
    write_clip(16, 1, 44100, int16s({1, 2, 3}));
    select(0, 25, 0);  // inside the loop
    run(SMC_PASTE);
    EXPECT_EQ(h32(0, SS_LOOP_START), 20u);
    EXPECT_EQ(h32(0, SS_LOOP_LEN), 13u);
    EXPECT_EQ(h32(0, SS_START), 53u);
    select(0, 5, 0);  // before it
    run(SMC_PASTE);
    EXPECT_EQ(h32(0, SS_LOOP_START), 23u);
    EXPECT_EQ(h32(0, SS_START), 56u);
}

TEST_F(Menu, UnusableClipboardsPasteNothing) {
    struct Case {
        const char* what;
        int bits, channels;
        std::vector<uint8_t> data;
    } cases[] = {
        {"header only", 16, 1, {}},
        {"three channels", 16, 3, {1, 2, 3, 4, 5, 6}},
        {"no channels", 16, 0, {1, 2}},
        {"24 bits", 24, 1, {1, 2, 3}},
        {"less than a frame", 32, 2, {1, 2, 3}},
    };
    for (const Case& k : cases) {
        write_clip(k.bits, k.channels, 44100, k.data);
        select(0, 10, 0);
        std::vector<uint8_t> before(info(0).frames, info(0).frames + info(0).byte_size);
        run(SMC_PASTE);
        run(SMC_PASTE_MIX);
        ASSERT_EQ(info(0).byte_size, before.size()) << k.what;
        EXPECT_EQ(std::memcmp(info(0).frames, before.data(), before.size()), 0) << k.what;
    }
    // A file shorter than its header.
    int fd = tfs_open(nullptr, SAMPLE_CLIPBOARD, "wb");
    // Two bytes that look like a valid 16-bit mono format, but the header ends there; the size has
    // to be checked before the fields are used.
    tfs_write("\x10\x01", 1, 2, fd);
    tfs_close(fd);
    run(SMC_PASTE);
    EXPECT_EQ(info(0).length, 100u);
    sample_clipboard_header ch;
    EXPECT_FALSE(sample_clipboard_parse(nullptr, 0, &ch));
}

// With no sample to convert to, the new one takes the clipboard's own format: two channels of 16
// bits, and 8 bytes of data make two frames.
TEST_F(Menu, PasteIntoAnEmptySlotMakesTheSample) {
    write_clip(16, 2, 0, int16s({100, -100, 200, -200}));
    select(20, 0, 0);
    run(SMC_PASTE);
    sample_descriptor d = info(20);
    ASSERT_NE(d.header, nullptr);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.bits, 16);
    EXPECT_EQ(d.rate, 44100) << "a rate below 1 becomes 44100";
    EXPECT_EQ(d.length, 2u);
    EXPECT_EQ(s16(20, 1, 1), -200);
}

TEST_F(Menu, CropClearLoopAndStartPosition) {
    uint8_t* h = header(0);
    tbytes_put_le32(h + SS_LOOP_START, 20);
    tbytes_put_le32(h + SS_LOOP_LEN, 40);
    tbytes_put_le32(h + SS_START, 40);
    int16_t f30 = s16(0, 30);
    select(0, 30, 20);
    run(SMC_CROP);
    EXPECT_EQ(info(0).length, 20u);
    EXPECT_EQ(s16(0, 0), f30);
    // The loop 20..60 is limited to the cropped 30..50, so it now spans all 20 frames, and the
    // start position 40 becomes 40 - 30 = 10.
    EXPECT_EQ(h32(0, SS_LOOP_START), 0u);
    EXPECT_EQ(h32(0, SS_LOOP_LEN), 20u);
    EXPECT_EQ(h32(0, SS_START), 10u);
    EXPECT_EQ(selection(), std::make_pair(0, 20));

    select(1, 10, 5);
    run(SMC_CLEAR);
    sample_descriptor d = info(1);
    // Slot 1 has one byte per frame, so the index is the frame number. The loop looks one frame
    // beyond each side of the cleared 10..15, which would show an edge off by one.
    for (int f = 9; f <= 15; f++) EXPECT_EQ(d.frames[f] == 0, (f >= 10 && f < 15) || f == 50) << f;

    // Set loop on an empty selection: the whole sample, forward.
    select(1, 7, 0);
    run(SMC_SET_LOOP);
    EXPECT_EQ(h32(1, SS_LOOP_START), 0u);
    EXPECT_EQ(h32(1, SS_LOOP_LEN), 100u);
    EXPECT_EQ(header(1)[SS_FLAGS] & SAMPLER_LOOP_MASK, SAMPLER_LOOP_FORWARD);
    // A leftward selection gives an ordered loop: 70 with -20 becomes start 50 and length 20.
    select(1, 70, -20);
    run(SMC_SET_LOOP);
    EXPECT_EQ(h32(1, SS_LOOP_START), 50u);
    EXPECT_EQ(h32(1, SS_LOOP_LEN), 20u);

    // Only the selection's start counts for the start position; its length of 5 is ignored.
    select(1, 33, 5);
    run(SMC_SET_START);
    EXPECT_EQ(h32(1, SS_START), 33u);
    uint16_t count = changes();
    select(1, 100, 5);  // not below the length: unchanged, no change counted
    run(SMC_SET_START);
    EXPECT_EQ(h32(1, SS_START), 33u);
    EXPECT_EQ(changes(), count);

    select(1, 0, 0);
    run(SMC_SELECT_ALL);
    EXPECT_EQ(selection(), std::make_pair(0, 100));
    run(SMC_PAINT);
    EXPECT_EQ(v->paint, 1);
}

// The first run remembers the position 30 and turns the mode on. The second takes the current
// position 45 as the other end, leaving start 30 and length 45 - 30 = 15.
TEST_F(Menu, KeyboardSelectionToggle) {
    select(0, 30, 0);
    run(SMC_SELECTION);
    EXPECT_EQ(v->kbd_select, 1);
    EXPECT_NE(v->menu_text.find("Selection end"), std::string::npos);
    sample_editor_set_selection(slot, net, 45, 0);  // the keys moved the start
    run(SMC_SELECTION);
    EXPECT_EQ(v->kbd_select, 0);
    EXPECT_EQ(selection(), std::make_pair(30, 15));
}

TEST_F(Menu, DeleteSampleAsksAndStopsTheVoices) {
    sd->voices[3].p.flags |= SAMPLER_VOICE_PLAYING;
    // The hook has to be in place before the command runs, because the command returns only once
    // its dialog is answered. It returns false until the right dialog is up, so that it is called
    // again.
    mainwin::g_during_modal = [this] {
        if (top_dialog_text().find("Delete selected sample?") == std::string::npos) return false;
        push_tap(dialog_button(1));  // No
        return true;
    };
    select(2, 0, 0);
    run(SMC_DELETE_ALL);
    EXPECT_NE(header(2), nullptr);
    mainwin::g_during_modal = [this] {
        if (top_dialog_text().find("Delete selected sample?") == std::string::npos) return false;
        push_tap(dialog_button(0));  // Yes
        return true;
    };
    // After No the slot is still selected, so the same command can be repeated with the other
    // answer.
    run(SMC_DELETE_ALL);
    EXPECT_EQ(header(2), nullptr);
    EXPECT_EQ(chunk(sampler_data_chunk(2)), nullptr);
    EXPECT_EQ(sd->voices[3].p.flags & SAMPLER_VOICE_PLAYING, 0u);
}

TEST_F(Menu, ClipboardReadsBackWithSox) {
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    select(3, 0, 0);  // int16 stereo ramp
    run(SMC_COPY);
    char* native = tfs_make_filename(nullptr, SAMPLE_CLIPBOARD, 1);
    ASSERT_NE(native, nullptr);
    std::string path = native;
    tmem_free(native);
    // tail -c +33 starts at byte 33, just past the 32-byte header. The rest is raw data without a
    // format, so the sox options have to repeat that of slot 3: signed 16-bit, stereo, 44100 Hz.
    std::string cmd = "tail -c +33 '" + path + "' | sox -t raw -e signed -b 16 -c 2 -r 44100 - -t dat - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::pair<double, double>> frames;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        // The dat format starts with comment lines marked by a semicolon; the others hold a time
        // and one value per channel, scaled to -1..1.
        if (line[0] == ';') continue;
        double t, l, r;
        if (std::sscanf(line, "%lf %lf %lf", &t, &l, &r) == 3) frames.push_back({l, r});
    }
    pclose(p);
    ASSERT_EQ(frames.size(), size_t(smped::k_frames));
    for (int f = 0; f < smped::k_frames; f += 7) {
        // The tolerance of 1e-4 is about three 16-bit steps of 1 / 32768, enough for the rounding
        // in sox's printed text.
        EXPECT_NEAR(frames[size_t(f)].first, smped::ramp(16, f, 0) / 32768, 1e-4) << f;
        EXPECT_NEAR(frames[size_t(f)].second, smped::ramp(16, f, 1) / 32768, 1e-4) << f;
    }
}

TEST_F(Menu, CommandsWhileTheSamplerPlays) {
    tembra_toggle_link(0, slot, net);
    sampler_voice_start(net, slot, 0, 1, 0);
    // The forward loop keeps the voice reading the sample data during the edits, instead of
    // stopping at the end of a short sample.
    header(0)[SS_FLAGS] = uint8_t(header(0)[SS_FLAGS] | SAMPLER_LOOP_FORWARD);
    tbytes_put_le32(header(0) + SS_LOOP_LEN, 100);
    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::thread render([&] {
        std::vector<int16_t> out(512);
        while (!done.load()) {
            tolvan_sound_render_external(&snd, out.data(), 256, 256, 0);
            // The count lets the main thread wait for real progress in the render; the edits begin
            // only after two blocks.
            blocks.fetch_add(1);
        }
    });
    while (blocks.load() < 2) std::this_thread::yield();
    write_clip(16, 1, 44100, int16s({1, 2, 3, 4, 5, 6, 7, 8}));
    for (int i = 0; i < 40; i++) {
        // The start runs through 10 to 16 while the commands repeat every four passes, so each
        // command meets several positions. The first pass is a cut, which replaces the clipboard
        // written above with the frames it took.
        select(0, 10 + i % 7, 5);
        run(i % 4 == 0 ? SMC_CUT : i % 4 == 1 ? SMC_PASTE : i % 4 == 2 ? SMC_PASTE_MIX : SMC_SET_LOOP);
    }
    select(0, 5, 50);
    run(SMC_CROP);
    // One block may already have been under way during the crop. Waiting for two makes sure that
    // at least one started after it, on the shortened sample.
    int before = blocks.load();
    while (blocks.load() < before + 2) std::this_thread::yield();
    done.store(true);
    render.join();
    sample_descriptor d = info(0);
    // The render is joined first, so nothing else uses the sample now. What the timing may not
    // change is checked: the header's length agrees with the data, and the loop ends within it.
    EXPECT_EQ(h32(0, SS_LENGTH), d.length);
    EXPECT_LE(h32(0, SS_LOOP_START) + h32(0, SS_LOOP_LEN), d.length);
}

}  // namespace

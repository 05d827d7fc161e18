/*
 * Drives text fields as a user would, with taps and key presses sent through the window manager,
 * and checks the text, the number read from it and the reports sent to the action handler. A test
 * builds a field with its mode and limits, gives it text by a setter or by focusing it and typing,
 * then reads it back through the text_get calls. Reports collect in one log per test, so counts
 * cover all fields made in it. The time formatter and parser are also called directly, without a
 * window.
 */
#include <string>

#include "engine/controls/text.h"
#include "engine/runtime/tfs.h"
#include "engine/runtime/tmem.h"
#include "ctl_fixture.h"

namespace {

using namespace ctltest;

class Text : public CtlTest {
protected:
    // The mode and limits go into wm.next before control() creates the window. The handler is
    // attached after creation, so only later actions are logged, and recalc_regions runs last so
    // that taps can find the new field.
    window* field(int mode, int min, int max, int x = 10, int y = 10, int w = 200, int h = 24, window* parent = nullptr) {
        wm.next.text_mode = mode;
        wm.next.text_min = min;
        wm.next.text_max = max;
        window* f = control(nullptr, x, y, w, h, text_handler, parent);
        set_window_action_handler(f, log_action, &actions);
        recalc_regions(&wm);
        return f;
    }
    text_data* data(window* f) { return static_cast<text_data*>(f->data); }
    void focus(window* f) { tap(f->screen_x + 2, f->screen_y + 2); }
    // Sends one key per byte. The cast keeps bytes above 0x7F from turning into negative key
    // codes.
    void type(const char* s) {
        for (; *s; ++s) key(uint8_t(*s));
    }
    action_log actions;
};

TEST_F(Text, DecimalFieldClampsReadsAndSteps) {
    window* f = field(TEXT_DECIMAL, 0, 100);
    text_set_text(f, "250", &wm);
    EXPECT_EQ(text_get_int(f, &wm), 100);
    window* plus = data(f)->plus_button;
    window* minus = data(f)->minus_button;
    ASSERT_NE(plus, nullptr);
    EXPECT_FALSE(plus->flags & WIN_HIDDEN);
    // The plus button steps from the limited value, not from the typed 250: 100 cannot rise, so
    // the text becomes "100", and minus then gives "99". The press at the limit is still reported,
    // hence two actions.
    tap(plus->screen_x + 1, plus->screen_y + 1);
    EXPECT_STREQ(text_get_text(f), "100");
    tap(minus->screen_x + 1, minus->screen_y + 1);
    EXPECT_STREQ(text_get_text(f), "99");
    EXPECT_EQ(actions.count(), 2);
    // Default limits 0..0 read every numeric field as 0.
    window* g = field(TEXT_HEX, 0, 0, 10, 50);
    text_set_text(g, "7F", &wm);
    EXPECT_EQ(text_get_int(g, &wm), 0);
}

// Numbers beyond every whole type, as a paste may bring them, read as the
// field's nearest limit; not-a-number reads as 0.
TEST_F(Text, OutOfRangeNumbersReadAsTheNearestLimit) {
    struct Case {
        int mode;
        const char* text;
        int whole;
    } cases[] = {
        {TEXT_FLOAT, "1e308", 500}, {TEXT_FLOAT, "-1e308", -500}, {TEXT_FLOAT, "inf", 500},
        {TEXT_FLOAT, "-inf", -500}, {TEXT_FLOAT, "nan", 0},       {TEXT_FLOAT, "12.9", 12},
        {TEXT_TIME, "1e30", 500},   {TEXT_TIME, "-1e30", -500},   {TEXT_TIME, "1:1e30", 500},
        {TEXT_TIME, "nan", 0},      {TEXT_TIME, "01:02", 62},
    };
    // Time texts count in seconds, so "01:02" is 1 * 60 + 2 = 62. Fractions are cut and not
    // rounded: "12.9" reads as 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window* f = field(c.mode, -500, 500);
        text_set_text(f, c.text, &wm);
        EXPECT_EQ(text_get_int(f, &wm), c.whole);
        // The float reader must keep the limits too. A NaN fails both comparisons, so this also
        // proves that "nan" does not come through.
        const double v = text_get_float(f);
        EXPECT_TRUE(v >= -500 && v <= 500) << v;
        remove_window(f, &wm);
    }
    // The parser knows no field limits, so a product too large for int64_t stops at 2^62.
    EXPECT_EQ(parse_time_value("1e300", 1000), int64_t(1) << 62);
}

TEST_F(Text, ZeroShownEmptyAndNarrowFieldsHideTheirButtons) {
    wm.next.text_flags = 1;
    window* f = field(TEXT_DECIMAL, -5, 5);
    text_set_int(f, 0, &wm);
    EXPECT_STREQ(text_get_text(f), "");
    EXPECT_EQ(text_get_int(f, &wm), 0);
    // text_set_int limits the value before writing it: 9 is shown as "5".
    text_set_int(f, 9, &wm);
    EXPECT_STREQ(text_get_text(f), "5");
    // Two control sizes are too narrow for the buttons. They are still created, so their pointers
    // can be read, but they carry WIN_HIDDEN.
    window* narrow = field(TEXT_DECIMAL, 0, 9, 10, 50, 2 * wm.control_size, 24);
    EXPECT_TRUE(data(narrow)->plus_button->flags & WIN_HIDDEN);
    EXPECT_TRUE(data(narrow)->minus_button->flags & WIN_HIDDEN);
}

TEST_F(Text, TimeTexts) {
    struct Case {
        int64_t value;
        int units;
        const char* text;
    };
    // The units argument is the number of steps per second: 61250 at 1000 is 61.25 s, shown as
    // "01:01.250". Leading hours and minutes are left out when zero, and each text must parse back
    // to its value.
    for (const Case& c : {Case{3725, 1, "01:02:05"}, Case{61, 1, "01:01"}, Case{5, 1, "05"},
                          Case{61250, 1000, "01:01.250"}, Case{3725005, 1000, "01:02:05.005"}}) {
        char buf[32];
        format_time_value(buf, sizeof buf, c.value, c.units, 0);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(parse_time_value(c.text, c.units), c.value) << c.text;
    }
    char buf[32];
    format_time_value(buf, sizeof buf, 3725, 1, 1);
    EXPECT_STREQ(buf, "01h:02m:05s");
    // Parsing is looser than formatting: a lone number is seconds and may pass 59, and parts need
    // no leading zero.
    EXPECT_EQ(parse_time_value("90", 1), 90);
    EXPECT_EQ(parse_time_value("1:30", 1), 90);
    EXPECT_EQ(parse_time_value("1:00:00", 1), 3600);

    window* f = field(TEXT_TIME, 0, 10000);
    text_set_int(f, 3725, &wm);
    EXPECT_STREQ(text_get_text(f), "01:02:05");
    // 3600 + 2 * 60 + 5.5 = 3725.5: the half second survives in the float reading.
    text_set_text(f, "1:02:05.5", &wm);
    EXPECT_NEAR(text_get_float(f), 3725.5, 1e-9);
    text_set_float(f, 61.25);
    EXPECT_STREQ(text_get_text(f), "01:01.250");
}

TEST_F(Text, TypingGrowsTheBlockAndEditsAtTheCursor) {
    window* f = field(TEXT_PLAIN, 0, 0);
    text_set_flags(f, TEXT_OPT_EVERY_CHANGE);
    focus(f);
    // Block sizes are compared in units of four bytes. Seventeen characters leave the block at 32
    // units, and the next one adds 16.
    type("abcdefghijklmnopq");  // 17
    EXPECT_EQ(tmem_get_size(data(f)->text) / 4, 32u);
    key('r', KEYMOD_SHIFT);
    EXPECT_EQ(tmem_get_size(data(f)->text) / 4, 48u) << "the 18th grows the block";
    key('1', KEYMOD_SHIFT);
    EXPECT_STREQ(text_get_text(f), "abcdefghijklmnopqR!");
    // Home and Delete drop the "a", End and Backspace drop the "!", and Left puts the cursor
    // before the "R", where the dash goes in.
    key(KEY_HOME);
    key(KEY_DELETE);
    key(KEY_END);
    key(KEY_BACKSPACE);
    key(KEY_LEFT);
    key('-');
    EXPECT_STREQ(text_get_text(f), "bcdefghijklmnopq-R");
    int before = actions.count();
    key(KEY_HOME);
    key(KEY_BACKSPACE);
    EXPECT_EQ(actions.count(), before + 1) << "backspace at 0 still reports";
    // Inserting past the end does nothing.
    text_insert_text(f, "zz", 19);
    EXPECT_STREQ(text_get_text(f), "bcdefghijklmnopq-R");
    // The text is 18 characters long, so 18 is the end position and appends, while 19 was refused.
    text_insert_text(f, "zz", 18);
    EXPECT_STREQ(text_get_text(f), "bcdefghijklmnopq-Rzz");
}

TEST_F(Text, CursorIsClampedBeforeEditing) {
    window* f = field(TEXT_PLAIN, 0, 0);
    text_set_text(f, "abc", &wm);
    focus(f);
    // The cursor stops at the text length, 3, so "d" is appended and Delete finds nothing behind
    // it. Likewise -4 becomes 0, where Backspace has nothing to remove.
    text_set_cursor(f, 1000, &wm);
    EXPECT_EQ(text_get_cursor(f), 3);
    key('d');
    key(KEY_DELETE);
    EXPECT_STREQ(text_get_text(f), "abcd");
    text_set_cursor(f, -4, &wm);
    key(KEY_BACKSPACE);
    EXPECT_STREQ(text_get_text(f), "abcd");
}

TEST_F(Text, EnterEscapeAndTheirReports) {
    window* other = control("other", 250, 10, 40, 40, nullptr);
    struct Case {
        uint32_t options;
        uint32_t key;
        int calls;
        int last;
    };
    // Without TEXT_OPT_REPORT_ESCAPE, Escape ends editing silently, so the last action is still
    // the TEXT_CHANGED left by typing "x". That typing is not logged either, as
    // TEXT_OPT_EVERY_CHANGE is off.
    for (const Case& c : {Case{0, KEY_ENTER, 1, TEXT_ENTER}, Case{0, KEY_ESCAPE, 0, TEXT_CHANGED},
                          Case{TEXT_OPT_REPORT_ESCAPE, KEY_ESCAPE, 1, TEXT_ESCAPE}}) {
        SCOPED_TRACE(c.key);
        window* f = field(TEXT_PLAIN, 0, 0);
        text_set_flags(f, c.options);
        actions = {};
        // The other control must hold the focus before the tap, since ending the edit returns the
        // focus to the previous holder.
        set_focus_window(other, &wm);
        focus(f);
        type("x");
        EXPECT_TRUE(text_is_editing(f));
        key(c.key);
        EXPECT_EQ(actions.count(), c.calls);
        EXPECT_EQ(text_get_last_action(f), c.last);
        EXPECT_FALSE(text_is_editing(f));
        EXPECT_EQ(wm.focus, other) << "the focus goes back";
        remove_window(f, &wm);
        recalc_regions(&wm);
    }
}

TEST_F(Text, TabWalksEditableFieldsByPosition) {
    window* a = field(TEXT_PLAIN, 0, 0, 10, 10, 80);
    window* b = field(TEXT_PLAIN, 0, 0, 100, 10, 80);
    // The flag makes only the next field read-only: the field created after it can be edited again
    // without a reset.
    wm.next.control_flags = 2;
    window* ro = field(TEXT_PLAIN, 0, 0, 10, 40, 80);
    window* c = field(TEXT_PLAIN, 0, 0, 10, 70, 80);
    (void)ro;
    focus(a);
    key(KEY_TAB);
    EXPECT_EQ(wm.focus, b);
    EXPECT_EQ(text_get_last_action(a), TEXT_TAB);
    key(KEY_TAB);
    EXPECT_EQ(wm.focus, c) << "the read-only field is skipped";
    key(KEY_TAB);
    EXPECT_EQ(wm.focus, c) << "no wrap-around";
    // Going back also skips the read-only field between the two.
    key(KEY_TAB, KEYMOD_SHIFT);
    EXPECT_EQ(wm.focus, b);
    key(KEY_TAB, KEYMOD_SHIFT);
    EXPECT_EQ(wm.focus, a);
}

TEST_F(Text, CopyAndCutLeaveTheClipboardFile) {
    window* f = field(TEXT_PLAIN, 0, 0);
    text_set_text(f, "héllo", &wm);
    focus(f);
    key('c', KEYMOD_CTRL);
    int fd = tfs_open(nullptr, TEXT_CLIPBOARD_FILE, "rb");
    ASSERT_GT(fd, 0);
    char buf[16] = {};
    // The accented letter takes two bytes in UTF-8, so six bytes are read. The length is passed on
    // to the string instead of relying on a terminator.
    size_t n = tfs_read(buf, 1, sizeof buf - 1, fd);
    tfs_close(fd);
    EXPECT_EQ(std::string(buf, n), "héllo");
    key(KEY_DELETE, KEYMOD_SHIFT);
    EXPECT_STREQ(text_get_text(f), "");
    key('v', KEYMOD_CTRL);  // no system clipboard: nothing comes back
    EXPECT_STREQ(text_get_text(f), "");
    // Ctrl+X cuts as Shift+Delete does; other Ctrl keys type nothing.
    text_set_text(f, "abc", &wm);
    // Control combinations without a meaning here must not insert their letter.
    for (uint32_t k : {uint32_t('a'), uint32_t('s'), uint32_t('z')}) key(k, KEYMOD_CTRL);
    EXPECT_STREQ(text_get_text(f), "abc");
    key('x', KEYMOD_CTRL);
    EXPECT_STREQ(text_get_text(f), "");
}

}  // namespace

// The toolbars: the list grammar, where the widgets of a bar go (with the
// "Main menu ghost" on the top bar), what each widget kind is made of, and
// the built-in icon sheets with the icons cut from them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/zintra_menu.h"
#include "app/core/zintra_text.h"
#include "app/shell/zintra_toolbar.h"
#include "app/shell/zintra_widgets.h"
#include "engine/codecs/image/tfs_image.h"
#include "engine/controls/divider.h"
#include "engine/runtime/tfs.h"
#include "engine/wm/wm_font.h"
#include "engine/wm/wm_image.h"
#include "mainwin_fixture.h"
#include "tests/support/testsupport.h"

using mainwin::MainWin;

namespace {

void collect(void* user, int kind) { static_cast<std::vector<int>*>(user)->push_back(kind); }

std::vector<int> parse(const char* list) {
    std::vector<int> kinds;
    int n = zintra_toolbar_parse(list, collect, &kinds);
    EXPECT_EQ(size_t(n), kinds.size());
    return kinds;
}

TEST(ToolbarGrammar, ListsGiveTheirWidgetKinds) {
    const std::string long_name(40, 'p');
    const std::string cut_at_31 = std::string("undo") + std::string(27, 'x') + "yyyy";
    struct Case {
        std::string list;
        std::vector<int> kinds;
    } cases[] = {
        {" play ,bogus,stop", {ZW_PLAY, ZW_STOP}},
        {"play stop,redo", {ZW_PLAY, ZW_REDO}},  // a name ends at its space
        {"<,undo,redo,>,stop,lev,vol", {ZW_LEFT, ZW_UNDO, ZW_REDO, ZW_RIGHT, ZW_STOP, ZW_LEV, ZW_VOL}},
        {",,play2,,", {ZW_PLAY2}},
        {"play2x,cpu2,cpu", {ZW_CPU2, ZW_CPU}},
        {long_name + ",clock", {ZW_CLOCK}},
        {cut_at_31 + ",bpmtpl", {ZW_BPMTPL}},
        {"\tplay,svol", {ZW_SVOL}},  // only spaces are skipped
        {"", {}},
    };
    // The same before the global init makes the name table and after.
    for (bool table : {false, true}) {
        if (table) {
            ASSERT_EQ(make_zintra_widget_names(), 0);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.list + (table ? " (table)" : " (no table)"));
            EXPECT_EQ(parse(c.list.c_str()), c.kinds);
        }
        EXPECT_TRUE(parse(nullptr).empty());
    }
    // The preferences' list of every name parses back to every kind in order.
    char* all = get_zintra_widget_names_str();
    ASSERT_NE(all, nullptr);
    EXPECT_STREQ(all, "<,>,play,play2,play3,stop,rec,vol,svol,lev,undo,redo,cut,copy,paste,dup,bpm,bpmtpl,clock,cpu,cpu2");
    std::vector<int> every;
    for (int k = 0; k < ZW_KINDS; k++) every.push_back(k);
    EXPECT_EQ(parse(all), every);
    tmem_free(all);
    free_zintra_widget_names();
}

class Toolbar : public MainWin {
protected:
    void SetUp() override {
        MainWin::SetUp();
        ASSERT_NE(open_with_timeline(), nullptr);
        cs = wm.control_size;
        iv = wm.interval;
    }
    // A plain (non-divider) bar on the main window.
    window* plain_bar(int y, int width) {
        window* bar = new_window("Bar", 0, y, width, cs, wm.c_btn, main_win, nullptr, &wm);
        show_window(bar);
        return bar;
    }
    int text_w(const char* t) { return font_string_x_size(t, main_win->font, &wm); }
    int cs = 0, iv = 0;
};

TEST_F(Toolbar, LeftAndRightPackingWithLevelGaps) {
    window* bar = plain_bar(60, 300);
    int lw = toolbar_widget_size(&wm);
    int used = add_zintra_widgets(main_win, bar, 5, 7, "<,play,lev,stop,>,rec,lev,undo");
    recalc_regions(&wm);
    // The ghost first, then the widgets in list order.
    ASSERT_EQ(bar->children_count, 7);
    EXPECT_STREQ(bar->children[0]->name, "Main menu ghost");
    EXPECT_EQ(bar->children[0]->xsize, 0) << "no room for the menu button on a plain bar";
    struct Want {
        const char* name;
        int x, w;
    } want[] = {
        {"Play", 5, cs},
        {"Level indicator", 5 + cs + iv, lw},
        {"Stop", 5 + cs + iv + lw + iv, cs},
        {"Rec", 300 - 7 - cs, cs},
        {"Level indicator", 300 - (7 + cs + iv + lw), lw},
        {"Undo", 300 - (7 + cs + iv + lw + iv + cs), cs},
    };
    for (int i = 0; i < 6; i++) {
        window* w = bar->children[i + 1];
        SCOPED_TRACE(i);
        EXPECT_STREQ(w->name, want[i].name);
        EXPECT_EQ(w->x, want[i].x);
        EXPECT_EQ(w->xsize, want[i].w);
        EXPECT_EQ(w->y, 0);
        EXPECT_EQ(w->ysize, cs);
    }
    EXPECT_EQ(used, (5 + 2 * cs + 2 * iv + lw) + (7 + 2 * cs + 2 * iv + lw));
    // The bar grows: the right-aligned widgets keep to its right edge.
    bar->xsize = 400;
    recalc_regions(&wm);
    EXPECT_EQ(bar->children[4]->x, 400 - 7 - cs);
    EXPECT_EQ(bar->children[1]->x, 5);

    // Nothing after a trailing ">": the left width comes back.  An empty
    // list, or no bar, builds nothing at all.
    window* bar2 = plain_bar(100, 300);
    EXPECT_EQ(add_zintra_widgets(main_win, bar2, 0, 0, "play,stop,>"), 2 * cs);
    window* bar3 = plain_bar(140, 300);
    EXPECT_EQ(add_zintra_widgets(main_win, bar3, 3, 4, ""), 0);
    EXPECT_EQ(add_zintra_widgets(main_win, bar3, 3, 4, nullptr), 0);
    EXPECT_EQ(add_zintra_widgets(main_win, nullptr, 3, 4, "play"), 0);
    EXPECT_EQ(bar3->children_count, 0);
}

TEST_F(Toolbar, GhostMakesRoomForTheMenuButtonOnlyAtTheTop) {
    // Toolbar 1 (the wide default) on "Divider": undo and redo from the left.
    window* undo = find_window(d->hdiv1, "Undo", button_handler);
    window* ghost = find_window(d->hdiv1, "Main menu ghost", nullptr);
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(ghost, nullptr);
    struct Case {
        int y;
        int ghost_w;
    } cases[] = {{0, cs}, {100, 0}, {cs - 1 - cs / 4, cs}, {cs - cs / 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        d->hdiv1->y = int16_t(c.y);
        recalc_regions(&wm);
        EXPECT_EQ(ghost->xsize, c.ghost_w);
        EXPECT_EQ(undo->x, c.ghost_w);
        // On a divider the widgets keep half an interval from its edges.
        EXPECT_EQ(undo->y, wm.half_interval);
        EXPECT_EQ(undo->ysize, cs - 2 * wm.half_interval);
    }
    // A plain bar at the very top never makes room.
    window* bar = plain_bar(0, 200);
    add_zintra_widgets(main_win, bar, 0, 0, "stop");
    recalc_regions(&wm);
    EXPECT_EQ(bar->children[0]->xsize, 0);
    EXPECT_EQ(bar->children[1]->x, 0);
}

TEST_F(Toolbar, WidgetKindsAndTheirRecords) {
    d->play_btn = d->play3_btn = d->rec_btn = d->level_win = d->clock_win = d->bpm_win = d->bpmtpl_win = nullptr;
    window* bar = plain_bar(60, 320);
    add_zintra_widgets(main_win, bar, 0, 0, "play,play3,rec,lev,clock,bpm,bpmtpl,undo,dup,cut,cpu,cpu2");
    window* const* w = bar->children + 1;
    EXPECT_EQ(d->play_btn, w[0]);
    EXPECT_EQ(d->play3_btn, w[1]);
    EXPECT_EQ(d->rec_btn, w[2]);
    EXPECT_EQ(d->level_win, w[3]);
    EXPECT_EQ(d->clock_win, w[4]);
    EXPECT_EQ(d->bpm_win, w[5]);
    EXPECT_EQ(d->bpmtpl_win, w[6]);
    // Idle transport buttons show the bar's colour; active, their own.
    EXPECT_EQ(w[0]->color, blend_colors(wm.c_btn, wm.c_sel, 90));
    EXPECT_EQ(w[2]->color, wm.c_red);
    for (int i : {0, 1, 2, 7, 8, 9}) {
        SCOPED_TRACE(w[i]->name);
        EXPECT_EQ(w[i]->handler, button_handler);
        EXPECT_EQ(w[i]->xsize, cs);
        uint16_t f = button_get_flags(w[i]);
        EXPECT_EQ(f & (BUTTON_NO_FRAME | BUTTON_PARENT_BG), BUTTON_NO_FRAME | BUTTON_PARENT_BG);
        bool repeats = i == 7 || i == 8;  // Undo, Duplicate
        EXPECT_EQ((f & BUTTON_AUTO_REPEAT) != 0, repeats);
        EXPECT_EQ((w[i]->flags & WIN_CAPTURE) != 0, repeats);
        EXPECT_EQ(w[i]->action_user_data, d);
    }
    // Text widgets are as wide as their widest text and two intervals.
    EXPECT_EQ(w[4]->xsize, text_w("00:00") + 2 * iv);
    EXPECT_EQ(w[5]->xsize, text_w("0000") + 2 * iv);
    EXPECT_EQ(w[6]->xsize, text_w("0000/00") + 2 * iv);
    // The BPM/TPL switches: bit 0 of each value, the other option bits kept.
    auto* bt = static_cast<zintra_bpmtpl_data*>(w[6]->data);
    bt->mode = 0x84;
    bpmtpl_set_options(w[6], 3, 0);
    EXPECT_EQ(bt->mode, 0x85);
    bpmtpl_set_options(w[6], 2, 1);
    EXPECT_EQ(bt->mode, 0x86);
    bpmtpl_set_options(nullptr, 1, 1);
    bpmtpl_set_options(w[5], 1, 1);  // not a BPM/TPL widget
    EXPECT_EQ(w[10]->xsize, text_w("100%") + 2 * iv);
    // Only "cpu" lets pointer events fall through to its bar.
    EXPECT_STREQ(w[10]->name, "CPU");
    EXPECT_TRUE(w[10]->flags & WIN_PASS_POINTER);
    EXPECT_FALSE(w[11]->flags & WIN_PASS_POINTER);
}

TEST_F(Toolbar, VolumeWidth) {
    wm.desktop_xsize = 1600;
    int least = text_w(zintra_get_text(ZT_VOLUME_SHORT)) + text_w("100%") + 2 * iv;
    int narrow = std::max(2 * cs, least), wide = std::max(400, least);
    ASSERT_NE(narrow, wide);
    struct Case {
        const char* list;
        bool divider, touch;
        int width;
    } cases[] = {
        {"vol", true, false, wide},
        {"vol", true, true, narrow},
        {"vol", false, false, narrow},
        {"svol", true, false, narrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list << " divider " << c.divider << " touch " << c.touch);
        wm.flags = c.touch ? (wm.flags | WM_FLAG_TOUCHCONTROL) : (wm.flags & ~WM_FLAG_TOUCHCONTROL);
        window* bar = c.divider ? d->hdiv2 : plain_bar(60, 300);
        int before = bar->children_count;
        add_zintra_widgets(main_win, bar, 0, 0, c.list);
        ASSERT_EQ(bar->children_count, before + 2);
        window* vol = bar->children[bar->children_count - 1];
        EXPECT_STREQ(vol->name, "Volume");
        EXPECT_EQ(vol->xsize, c.width);
    }
}

// ------------------------------------------------------------ icon sheets

// The embedded sheet decoded as grey bytes.
std::vector<uint8_t> decode(const uint8_t* png, uint32_t size, int* w) {
    void* block = tmem_new(size, "test");
    std::memcpy(block, png, size);
    int fd = tfs_open_in_memory(nullptr, block, size);
    tfs_image img{nullptr, TFS_PIXEL_GRAY8, 0, 0};
    EXPECT_EQ(tfs_load_png(nullptr, nullptr, fd, &img), 0);
    tfs_close(fd);
    tmem_free(block);
    *w = img.width;
    std::vector<uint8_t> px(static_cast<uint8_t*>(img.pixels), static_cast<uint8_t*>(img.pixels) + img.width * img.height);
    tmem_free(img.pixels);
    return px;
}

TEST_F(Toolbar, SheetFollowsTheControlSize) {
    int w32 = 0, w16 = 0;
    std::vector<uint8_t> s32 = decode(zintra_icon_sheet32_png, zintra_icon_sheet32_png_size, &w32);
    std::vector<uint8_t> s16 = decode(zintra_icon_sheet16_png, zintra_icon_sheet16_png_size, &w16);
    ASSERT_EQ(w32, 256);
    ASSERT_EQ(w16, 128);
    struct Case {
        int control_size;
        int source;  // 0 none, else the sheet's icon size
        int scale;
    } cases[] = {{12, 0, 0}, {15, 0, 0}, {16, 16, 1}, {31, 16, 1}, {32, 32, 1}, {40, 32, 1}, {64, 32, 2}, {96, 32, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control_size);
        wm.control_size = c.control_size;
        load_button_icons(main_win);
        int x = -1, y = -1;
        get_button_icon(43, &x, &y, main_win);
        if (!c.source) {
            EXPECT_EQ(d->icon_sheet, nullptr);
            set_button_icon(13, main_win);
            EXPECT_EQ(wm.next.button_icon_normal.image, nullptr) << "without a sheet buttons show their text";
            continue;
        }
        ASSERT_NE(d->icon_sheet, nullptr);
        int icon = c.source * c.scale;
        EXPECT_EQ(d->icon_xsize, icon);
        EXPECT_EQ(d->icon_ysize, icon);
        EXPECT_EQ(d->icon_sheet->xsize, 8 * icon);
        EXPECT_EQ(d->icon_sheet->ysize, 8 * icon);
        EXPECT_TRUE(d->icon_sheet->flags & IMAGE_ALPHA);
        EXPECT_EQ(d->icon_sheet->color, wm.c_3);
        // Icon 43: column 3, row 5.
        EXPECT_EQ(x, 3 * icon);
        EXPECT_EQ(y, 5 * icon);
        // Nearest neighbour: each source pixel becomes a square of scale².
        const std::vector<uint8_t>& src = c.source == 32 ? s32 : s16;
        int sw = c.source == 32 ? w32 : w16;
        auto* px = static_cast<const uint8_t*>(d->icon_sheet->pixels);
        int side = d->icon_sheet->xsize, wrong = 0;
        for (int yy = 0; yy < side; yy++)
            for (int xx = 0; xx < side; xx++)
                wrong += px[yy * side + xx] != src[(yy / c.scale) * sw + xx / c.scale];
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Toolbar, IconsInTheSheetAndOnButtons) {
    // Every icon the shell and the editors use has something drawn; the
    // numbers no window uses are empty.
    int w = 0, w16 = 0;
    std::vector<uint8_t> s = decode(zintra_icon_sheet32_png, zintra_icon_sheet32_png_size, &w);
    std::vector<uint8_t> s16 = decode(zintra_icon_sheet16_png, zintra_icon_sheet16_png_size, &w16);
    for (int n = 0; n < 64; n++) {
        int ink = 0, ink16 = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) ink += s[((n / 8) * 32 + y) * w + (n % 8) * 32 + x] > 128;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) ink16 += s16[((n / (w16 / 16)) * 16 + y) * w16 + (n % (w16 / 16)) * 16 + x] > 128;
        bool unused = n == 44;
        EXPECT_EQ(ink == 0, unused) << "icon " << n;
        EXPECT_EQ(ink16 == 0, unused) << "16-pixel icon " << n;
    }
    // Stop (13) is a filled square: opaque in the middle, clear at the corner.
    EXPECT_EQ(s[(32 + 16) * w + 5 * 32 + 16], 255);
    EXPECT_EQ(s[(32 + 1) * w + 5 * 32 + 1], 0);

    // On the screen: the toolbar's Stop shows its icon tinted c_3 in the
    // middle, the bar's colour at its corner.
    ASSERT_NE(d->icon_sheet, nullptr) << "control size " << wm.control_size;
    const int icon = d->icon_xsize;
    window* stop = find_window(d->hdiv1, "Stop", button_handler);
    ASSERT_NE(stop, nullptr);
    change_button_icon(stop, 13, main_win);
    auto* b = static_cast<button_data*>(stop->data);
    EXPECT_EQ(b->icon.image, d->icon_sheet);
    EXPECT_EQ(b->icon.src_x, 5 * icon * 2048);
    EXPECT_EQ(b->icon.src_y, 1 * icon * 2048);
    EXPECT_EQ(b->icon.src_xsize, icon * 2048);
    EXPECT_EQ(b->icon.xsize, icon);
    draw_window(stop, &wm);
    EXPECT_EQ(centre(stop), wm.c_3);
    EXPECT_EQ(px(stop->screen_x + 1, stop->screen_y + 1), d->hdiv1->color);

    // The next button made after set_button_icon shows that icon.
    set_button_icon(10, main_win);
    window* made = new_window("Made", 0, 0, 32, 32, wm.c_btn, main_win, button_handler, &wm);
    auto* mb = static_cast<button_data*>(made->data);
    EXPECT_EQ(mb->icon.src_x, 2 * icon * 2048);
    EXPECT_EQ(mb->icon.src_y, 1 * icon * 2048);
    EXPECT_EQ(wm.next.button_icon_normal.image, nullptr) << "the template is used once";
}

// The committed sheets and application icons are what the script draws,
// the program holds the sheets byte for byte, and all are well-formed PNG
// files.
TEST(IconSheets, RegeneratedAndEmbeddedAsCommitted) {
    REQUIRE_TOOL("python3");
    std::string out = testsupport::make_temp_dir("icons");
    ASSERT_EQ(testsupport::run_tool({"python3", testsupport::source_path("tools/make-icon-sheets"), "--out", out}), 0);
    struct File {
        const char* committed;
        const char* made;
        const uint8_t* embedded;
        uint32_t size;
    } files[] = {
        {"app/shell/icons/icons32.png", "icons32.png", zintra_icon_sheet32_png, zintra_icon_sheet32_png_size},
        {"app/shell/icons/icons16.png", "icons16.png", zintra_icon_sheet16_png, zintra_icon_sheet16_png_size},
        {"app/shell/zintra_toolbar_icons.cpp", "zintra_toolbar_icons.cpp", nullptr, 0},
        {"app/shell/icons/zintra-16.png", "zintra-16.png", nullptr, 0},
        {"app/shell/icons/zintra-32.png", "zintra-32.png", nullptr, 0},
        {"app/shell/icons/zintra-48.png", "zintra-48.png", nullptr, 0},
        {"app/shell/icons/zintra-64.png", "zintra-64.png", nullptr, 0},
        {"app/shell/icons/zintra-128.png", "zintra-128.png", nullptr, 0},
        {"app/shell/icons/zintra-256.png", "zintra-256.png", nullptr, 0},
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.committed);
        std::vector<uint8_t> committed = testsupport::read_file(testsupport::source_path(f.committed));
        ASSERT_FALSE(committed.empty());
        EXPECT_EQ(testsupport::read_file(out + f.made), committed) << "run tools/make-icon-sheets again";
        if (f.embedded) {
            EXPECT_EQ(std::vector<uint8_t>(f.embedded, f.embedded + f.size), committed);
        }
    }
    REQUIRE_TOOL("pngcheck");
    for (const File& f : files) {
        if (std::string_view(f.committed).ends_with(".png")) {
            EXPECT_EQ(testsupport::run_tool({"pngcheck", "-q", testsupport::source_path(f.committed)}), 0);
        }
    }
}

}  // namespace

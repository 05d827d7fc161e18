/*
 * Checks the application's English and Russian text tables by id: that a translation keeps the
 * marks callers parse, that ids computed from a named one land on the right text, that the locale
 * decides the language at each call, and that the fonts can draw the characters. Two lookups are
 * compared: zintra_get_text_lang takes the language as an argument and returns an empty Russian
 * entry as it is, while zintra_get_text follows the locale and gives the English text in its
 * place. Helpers at the top reduce a text to its marks and test its encoding, and the first test
 * also tries them on bad input.
 */
#include "app/core/zintra_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "app/core/zintra_text_msgs.h"
#include "engine/controls/wm_text.h"
#include "engine/runtime/tstring.h"
#include "engine/wm/wm_font.h"
#include "synth/net/tembra.h"
#include "synth/net/tembra_text.h"
#include "synth/types/tembra_builtin.h"
#include "tests/app/shell/shell_locale.h"

namespace {

// What callers parse out of a text: the leading "!", every ";", "\n" and
// 0x14 bullet in order, every "%" and the printf conversions in order.
std::string marks(const char* s) {
    static const std::regex conv(R"(%[-+ #0]*\d*(\.\d+)?[hlLqjzt]*[diouxXeEfFgGaAcspn%])");
    // Only a "!" in first place counts; one later in the text is ordinary punctuation and may
    // differ between languages.
    std::string m = *s == '!' ? "!" : "";
    for (const char* p = s; *p; ++p)
        if (*p == ';' || *p == '\n' || *p == '\x14' || *p == '%') m += *p;
    // Separates the single marks from the conversions. "%s: %d" gives "%%|%s %d " and "%d: %s"
    // gives "%%|%d %s ", so a swap shows up only in the second half.
    m += '|';
    // The regex iterators point into this string, so it has to outlive the loop.
    const std::string text = s;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conv); it != std::sregex_iterator(); ++it)
        m += it->str() + ' ';
    return m;
}

bool valid_utf8(const char* s) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    // Without a converter nothing can be judged, so the answer is false and the test fails instead
    // of passing unchecked.
    if (cd == iconv_t(-1)) return false;
    // A UTF-8 byte yields at most one character, and a UTF-32 character takes four bytes, so the
    // output can't run out of room: 3 bytes of "abc" need 12 of the 16 reserved. The extra 4 keep
    // the buffer from being empty for an empty text.
    std::vector<char> in(s, s + std::strlen(s)), out(in.size() * 4 + 4);
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    // iconv returns -1 for a malformed sequence and for one cut off at the end; success also
    // requires that no input is left.
    bool ok = iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && il == 0;
    iconv_close(cd);
    return ok;
}

TEST(Text, RussianKeepsEveryMarkAndBothTablesAreUtf8) {
    int empty_ru = 0;
    for (unsigned id = 0; id < ZINTRA_TEXT_COUNT; id++) {
        const char* en = zintra_get_text_lang(id, false);
        const char* ru = zintra_get_text_lang(id, true);
        ASSERT_NE(en, nullptr) << id;
        ASSERT_NE(ru, nullptr) << id;
        EXPECT_TRUE(valid_utf8(en)) << id;
        EXPECT_TRUE(valid_utf8(ru)) << id;
        // Id 559 is the one text that is empty in English too. The comparison fails if another
        // text becomes empty, and also if 559 gets words.
        EXPECT_EQ(*en == '\0', id == 559) << id;
        // An empty entry is counted and left out of the marks comparison, which it could fail:
        // English text 21 alone holds fifteen line breaks.
        if (!*ru) {
            empty_ru++;
            EXPECT_TRUE(id == 11 || id == 21 || id == 56 || id == 559) << "Russian text missing at " << id;
            continue;
        }
        EXPECT_EQ(marks(en), marks(ru)) << id << ": " << en << " / " << ru;
    }
    // With the four ids allowed above, this count means that each of them is still empty.
    EXPECT_EQ(empty_ru, 4);
    // The checker itself sees a conversion that moved, and a lost separator.
    EXPECT_NE(marks("%s: %d"), marks("%d: %s"));
    EXPECT_NE(marks("Yes;No"), marks("Yes No"));
    EXPECT_NE(marks("50% done"), marks("50 done"));
    // 0xC3 opens a two-byte character, but "(" is no continuation byte.
    EXPECT_FALSE(valid_utf8("\xC3("));
    EXPECT_FALSE(valid_utf8("\xC0\xAF"));  // overlong "/"
}

TEST(Text, SharedEnglishTextsAndComputedRows) {
    const std::vector<std::vector<unsigned>> shared = {
        {8, 128, 129}, {106, 108}, {147, 148}, {154, 155}, {164, 168}, {186, 299}, {187, 300},
        {193, 437},    {212, 213}, {219, 220}, {273, 311}, {425, 428}, {426, 429}, {427, 430},
        {460, 469, 470}, {471, 472}, {473, 474}, {501, 502}, {534, 535},
    };
    for (const auto& ids : shared)
        for (unsigned id : ids) EXPECT_STREQ(zintra_get_text_lang(id, false), zintra_get_text_lang(ids[0], false)) << id;
    // Why ids with one English text are kept apart: 154 and 155 are both "Scale", but "Размер" and
    // "Масштаб" in Russian.
    for (auto [a, b] : {std::pair{154u, 155u}, {212u, 213u}, {273u, 311u}})
        EXPECT_STRNE(zintra_get_text_lang(a, true), zintra_get_text_lang(b, true)) << a;

    // Ids reached by arithmetic depend on the order of the table, so a text inserted inside a run
    // would shift those after it. Notes go in twelves: ZT_NOTE_FIRST + 47 is 3 octaves and 11
    // semitones, B-3.
    struct Row {
        unsigned id;
        const char* en;
    } rows[] = {
        {ZT_OCTAVE_FIRST, "Octave 0"}, {ZT_OCTAVE_FIRST + 8, "Octave 8"}, {ZT_NOTE_FIRST, "Note C-0"},
        {ZT_NOTE_FIRST + 1, "Note C#0"}, {ZT_NOTE_FIRST + 11, "Note B-0"}, {ZT_NOTE_FIRST + 12, "Note C-1"},
        {ZT_NOTE_FIRST + 47, "Note B-3"}, {ZT_UNDO_NAME_FIRST + 46, "toggle supertrack mute"},
        {ZT_EFFECT_FIRST, "Slide up: speed XXYY"}, {ZT_EFFECT_DELAY, "Delay"}, {326, "Octave +"},
        {380, "Pattern edit ON/OFF"},
        // Families the code reaches by adding to a named id.
        {ZT_EXPORT_OGG + (ZT_EXPORTING_WAV - ZT_EXPORT_WAV), "Exporting to OGG (Vorbis)..."},
        {ZT_TOOLBAR1 + 2, "Floating toolbar buttons:"}, {ZT_SYNC_FIRST_TOGGLE + 2, "Position"},
        {ZT_SIZE_UNIT_FIRST + 2, "mb"}, {ZT_TOOL_NAME_FIRST, "Draw"}, {ZT_GROUP_PATTERN_EDITOR, "Pattern editor"},
    };
    for (const Row& r : rows) EXPECT_STREQ(zintra_get_text_lang(r.id, false), r.en) << r.id;
    const std::string help = zintra_get_text_lang(565, false);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(help.rfind("\x14 The Main Zintra Menu", 0), 0u);
    EXPECT_NE(help.find("\n\x14 Two ways"), std::string::npos);
    // The help repeats default keys in prose, so a change to the default key map has to be made
    // here as well.
    EXPECT_NE(help.find("\n\x14 F9 plays and stops, F12 stops, Shift+F9 records. Space turns pattern editing on and "
                        "off. Escape asks to quit."),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("\n\x14 Z S X D C ... and Q 2 W 3 E ... play notes on the current generator"), std::string::npos)
        << help;
    EXPECT_NE(std::string(zintra_get_text_lang(ZT_CREDITS, false)).find("Zintra"), std::string::npos);
}

TEST(Text, LanguageIsReadOnEveryCall) {
    // Russian is chosen when the locale string contains "ru_" anywhere, in lower case: "xx ru_"
    // counts, "RU_RU" doesn't.
    struct Case {
        const char* lang;  // null: no locale string
        bool russian;
    } cases[] = {
        {"ru_RU", true}, {"xx ru_", true}, {"RU_RU", false}, {"en_US", false}, {"uk_UA", false}, {nullptr, false},
    };
    struct Sample {
        unsigned id;
        const char* en;
        const char* ru;  // the Russian locale's answer
    } samples[] = {
        {0, "Export;Cancel", "Экспорт;Отмена"},
        {3, "Template;Empty;Cancel", "Шаблон;Пустой;Отмена"},
        {6, "Main", "Основные"},
        {8, "Timeline", "Таймлиния"},
        {548, "!Exit to OS?", "!Выйти из программы?"},
        {556, "!Create new project?", "!Создать новый проект?"},
        {564, "!Restore previous session?", "!Восстановить предыдущую сессию?"},
        {570, "Project loading error", "Ошибка загрузки проекта"},
        {154, "Scale", "Размер"},
        {155, "Scale", "Масштаб"},
        // Empty Russian entries give the English text.
        {11, "MIDI", "MIDI"},
        {56, "Bluetooth MIDI", "Bluetooth MIDI"},
        {21, "1   \n2   \n3   \n4   \n5   \n6   \n7   \n8   \n9   \n10   \n11   \n12   \n13   \n14   \n15   \n16   ",
         "1   \n2   \n3   \n4   \n5   \n6   \n7   \n8   \n9   \n10   \n11   \n12   \n13   \n14   \n15   \n16   "},
    };
    for (const Case& c : cases) {
        // The locale changes between rounds with no other call in between, so a language
        // remembered from an earlier lookup would fail here.
        shelltest::set_locale(c.lang);
        SCOPED_TRACE(c.lang ? c.lang : "(none)");
        for (const Sample& s : samples) EXPECT_STREQ(zintra_get_text(s.id), c.russian ? s.ru : s.en) << s.id;
        EXPECT_NE(zintra_get_text(ZINTRA_TEXT_COUNT - 1), nullptr);
        EXPECT_EQ(zintra_get_text(ZINTRA_TEXT_COUNT), nullptr);
        // Ids are unsigned, so -1 arrives as the largest value and must be refused like any other
        // id past the end.
        EXPECT_EQ(zintra_get_text(unsigned(-1)), nullptr);
        EXPECT_EQ(zintra_get_text_lang(ZINTRA_TEXT_COUNT, c.russian), nullptr);
    }
    shelltest::clear_locale();
}

// Every character of every text the program shows, in either language, has
// a glyph with ink in every font (or an ASCII look-alike): none is drawn as
// the "*" that stands for a missing one, nor left blank.  The texts: the
// application's, the engine's and the synth's tables, and the module
// types' names and descriptions.
TEST(Text, EveryCharacterHasAGlyphInEveryFont) {
    // Fills the registry that tembra_module_types() lists below; without it there would be no
    // module types to go through.
    tembra_types_install();
    // Holds pointers, not copies, so the texts must stay readable after the locale is switched and
    // cleared.
    std::vector<std::pair<std::string, const char*>> texts;  // where, text
    for (bool ru : {false, true}) {
        const std::string lang = ru ? " (ru)" : " (en)";
        for (unsigned id = 0; id < ZINTRA_TEXT_COUNT; id++)
            texts.emplace_back("application text " + std::to_string(id) + lang, zintra_get_text_lang(id, ru));
        for (int id = 0; id < WM_TEXT_COUNT; id++)
            texts.emplace_back("engine text " + std::to_string(id) + lang, wm_get_text_lang(id, ru));
        for (int n = 0; n < TEMBRA_TEXT_COUNT; n++)
            texts.emplace_back("synth text " + std::to_string(n) + lang, ru ? tembra_text_ru(n) : tembra_text_en(n));
        for (size_t i = 0; i < zintra_msgs_ru.count; i++)
            texts.emplace_back("message " + std::to_string(i) + lang,
                               ru ? zintra_msgs_ru.pairs[i].tr : zintra_msgs_ru.pairs[i].en);
        // Type names and descriptions are asked for without a language argument, so here the
        // locale has to select it.
        shelltest::set_locale(ru ? "ru_RU" : "en_US");
        for (tembra_handler h : tembra_module_types()) {
            // The table of types has null entries among its handlers.
            if (!h) continue;
            const char* name = tembra_type_name(h, nullptr);
            texts.emplace_back("module type" + lang, name);
            texts.emplace_back(std::string("description of ") + (name ? name : "?") + lang,
                               reinterpret_cast<const char*>(tembra_ask_type(h, TEMBRA_CMD_DESCRIPTION, nullptr)));
        }
    }
    shelltest::clear_locale();
    const uint8_t* fonts[3] = {wm_font_data_8x8, wm_font_data_12, wm_font_data_8};
    // Byte 0 of a font is the number of rows in a glyph, and the glyphs start at byte 257 with one
    // byte per row. In a font of 8 rows, glyph 65 begins at 257 + 65 * 8 = 777. A glyph whose rows
    // are all zero in even one font fails.
    auto has_ink = [&](int glyph) {
        for (const uint8_t* f : fonts) {
            int ink = 0;
            for (int r = 0; r < f[0]; r++) ink |= f[257 + glyph * f[0] + r];
            if (!ink) return false;
        }
        return true;
    };
    // Gathers every failure before reporting, so that one run shows all the characters to be
    // drawn.
    std::string missing;
    size_t characters = 0;
    for (const auto& [where, text] : texts) {
        if (!text) continue;
        for (const char* p = text; *p;) {
            uint32_t c = 0;
            const int n = utf8_to_utf32_char(p, &c);
            // The step forward is n bytes, so a result of 0 would keep the loop on the same byte
            // for ever.
            ASSERT_GT(n, 0) << where;
            p += n;
            characters++;
            const int g = glyph_index(c);
            if (c == '\n' || g == ' ') continue;  // spaces, the no-break one too, have no ink
            // A "*" glyph means a missing character unless the text itself has a "*".
            if ((g == '*' && c != '*') || !has_ink(g)) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
                missing += "\n  " + std::string(code) + " in " + where + ": " + text;
            }
        }
    }
    // Empty tables would leave nothing missing and pass, so a minimum amount of text is required.
    EXPECT_GT(characters, 10000u) << "the tables were read";
    EXPECT_TRUE(missing.empty()) << missing;
}

}  // namespace

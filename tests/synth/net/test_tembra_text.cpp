/*
 * Checks the interface texts in English and Russian: which language the configured locale selects,
 * what happens for a missing translation or an id out of range, and whether both languages share
 * one structure. The locale is shared state, so tests that depend on it set it first.
 */
#include <string>

#include <gtest/gtest.h>

#include "engine/runtime/tconfig.h"
#include "synth/net/tembra_text.h"

namespace {

void set_locale(const char* lang) {
    // The language must be stored before tlocale_init for it to take effect.
    tconfig_init(nullptr);
    tconfig_set_str_value("locale_lang", lang, nullptr);
    tlocale_init();
}

int count(const char* s, const std::string& what) {
    int n = 0;
    // A failed find returns npos, and adding 1 wraps it to 0, which ends the loop.
    for (std::string t(s); size_t p = t.find(what) + 1; t.erase(0, p)) n++;
    return n;
}

TEST(Text, EveryIdHasATextAndNoneBeyond) {
    set_locale("en_US");
    for (int n = 0; n < TEMBRA_TEXT_COUNT; n++) {
        ASSERT_NE(tembra_text(n), nullptr) << n;
        EXPECT_STREQ(tembra_text(n), tembra_text_en(n)) << n;
    }
    EXPECT_EQ(tembra_text(TEMBRA_TEXT_COUNT), nullptr);
    EXPECT_EQ(tembra_text(-1), nullptr);
}

TEST(Text, RussianByLocaleWithEnglishWhereMissing) {
    set_locale("ru_RU");
    EXPECT_STRNE(tembra_text(0), tembra_text_en(0));
    EXPECT_STREQ(tembra_text(0), tembra_text_ru(0));
    EXPECT_STREQ(tembra_text(482), tembra_text_en(482));
    EXPECT_EQ(tembra_text(TEMBRA_TEXT_COUNT), nullptr);
    set_locale("uk_UA");
    EXPECT_STREQ(tembra_text(0), tembra_text_en(0));
    // Leaves English in place for whichever test runs next.
    set_locale("en_US");
}

// Item counts of value lists and menus are value numbers saved in projects:
// every Russian text keeps the English text's separators.
TEST(Text, RussianKeepsTheStructureOfEveryText) {
    for (int n = 0; n < TEMBRA_TEXT_COUNT; n++) {
        const char* en = tembra_text_en(n);
        const char* ru = tembra_text_ru(n);
        if (n == 482) {
            EXPECT_EQ(ru, nullptr);
            continue;
        }
        ASSERT_NE(ru, nullptr) << n;
        for (const char* sep : {";", "\n", "%"}) EXPECT_EQ(count(ru, sep), count(en, sep)) << n << " " << en;
        EXPECT_EQ(en[0] == '!', ru[0] == '!') << n;  // message boxes
        EXPECT_NE(ru[0], 0) << n;
    }
}

}  // namespace

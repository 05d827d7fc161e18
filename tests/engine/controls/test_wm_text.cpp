#include <gtest/gtest.h>

#include <string>

#include "engine/controls/wm_text.h"
#include "engine/runtime/tconfig.h"

namespace {

// The marks that callers parse out of a text: the leading "!", every ";"
// and "\n" in order, and every printf conversion.
std::string marks(const char* s) {
    std::string m;
    if (*s == '!') m += '!';
    for (const char* p = s; *p; ++p) {
        if (*p == ';' || *p == '\n') m += *p;
        if (*p == '%') {
            m += '%';
            if (p[1]) m += *++p;
        }
    }
    return m;
}

TEST(WmText, EveryIdHasBothLanguagesWithTheSameMarks) {
    for (int id = 0; id < WM_TEXT_COUNT; ++id) {
        const char* en = wm_get_text_lang(id, false);
        const char* ru = wm_get_text_lang(id, true);
        ASSERT_NE(en, nullptr) << id;
        ASSERT_NE(ru, nullptr) << id;
        EXPECT_NE(*en, '\0') << id;
        EXPECT_NE(*ru, '\0') << id;
        EXPECT_EQ(marks(en), marks(ru)) << id;
        if (id > 0) {
            EXPECT_STRNE(en, ru) << id;
        }
    }
    EXPECT_STREQ(wm_get_text_lang(0, true), "OK");
    // The wide and narrow pairs differ in Russian only.
    for (auto [wide, narrow] : {std::pair{25, 26}, {27, 28}, {30, 31}, {47, 48}, {89, 90}}) {
        EXPECT_STREQ(wm_get_text_lang(wide, false), wm_get_text_lang(narrow, false));
        EXPECT_STRNE(wm_get_text_lang(wide, true), wm_get_text_lang(narrow, true));
    }
}

TEST(WmText, LanguageFollowsTheLocaleStringOnEveryCall) {
    struct Case {
        const char* lang;  // null: no locale string
        bool russian;
    };
    const Case cases[] = {
        {"ru_RU", true}, {"xru_Y", true}, {"en_US", false}, {"uk_UA", false}, {nullptr, false},
    };
    tconfig_init(nullptr);
    for (const Case& c : cases) {
        tlocale_deinit();
        if (c.lang) {
            tconfig_set_str_value("locale_lang", c.lang, nullptr);
            tlocale_init();
        }
        SCOPED_TRACE(c.lang ? c.lang : "(none)");
        EXPECT_STREQ(wm_get_text(1), c.russian ? "OK;Отмена" : "OK;Cancel");
        EXPECT_STREQ(wm_get_text(0), "OK");
        EXPECT_EQ(wm_get_text(WM_TEXT_COUNT), nullptr);
        EXPECT_EQ(wm_get_text(-1), nullptr);
    }
    tlocale_deinit();
    tconfig_clear(nullptr);
}

}  // namespace

// The messages made from printf formats in the language of the texts: the
// Russian table against the source tree, and a Sampler's load that shows
// one.
#include "app/core/zintra_text_msgs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "tests/app/shell/shell_locale.h"
#include "tests/synth/modules/generators/sampler_rig.h"

namespace {

namespace fs = std::filesystem;

// The printf conversions of a format, in order.
std::vector<std::string> conversions(const char* format) {
    static const std::regex conv(R"(%[-+ #0]*\d*(\.\d+)?[hlLqjzt]*[diouxXeEfFgGaAcspn%])");
    std::vector<std::string> out;
    const std::string s = format;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), conv); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

TEST(TextMsgs, RussianKeepsEveryConversionInOrder) {
    std::set<std::string> keys;
    for (size_t i = 0; i < zintra_msgs_ru.count; i++) {
        const ttext_pair& p = zintra_msgs_ru.pairs[i];
        SCOPED_TRACE(p.en);
        EXPECT_TRUE(keys.insert(p.en).second) << "twice in the table";
        ASSERT_NE(p.tr, nullptr);
        EXPECT_NE(*p.tr, '\0');
        EXPECT_EQ(conversions(p.en), conversions(p.tr)) << p.tr;
        // A stray "%" too, outside any conversion.
        EXPECT_EQ(std::count(p.tr, p.tr + std::strlen(p.tr), '%'), std::count(p.en, p.en + std::strlen(p.en), '%'));
    }
    // The checker itself sees a conversion that moved or changed.
    EXPECT_NE(conversions("%s: %d"), conversions("%d: %s"));
    EXPECT_NE(conversions("%u frames"), conversions("%d frames"));
    EXPECT_EQ(conversions("%.2f s, 0x%04X, %llu, 50%%"), (std::vector<std::string>{"%.2f", "%04X", "%llu", "%%"}));
}

// The literal a ttext_tr( at `at` wraps (adjacent literals joined, escapes
// read), or false when its argument is no literal.
bool wrapped_literal(const std::string& src, size_t at, std::string* out) {
    size_t i = at;
    auto blanks = [&] {
        while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) i++;
    };
    blanks();
    out->clear();
    bool any = false;
    while (i < src.size() && src[i] == '"') {
        any = true;
        for (i++; i < src.size() && src[i] != '"'; i++) {
            if (src[i] != '\\') {
                *out += src[i];
                continue;
            }
            const char e = src[++i];
            if (e == 'n') *out += '\n';
            else if (e == 't') *out += '\t';
            else if (e == 'x') {
                size_t n = 0;
                *out += char(std::stoi(src.substr(i + 1, 2), &n, 16));
                i += n;
            } else *out += e;
        }
        i++;
        blanks();
    }
    return any && i < src.size() && src[i] == ')';
}

// Every literal the program's sources wrap in ttext_tr has a Russian entry,
// and every entry is wrapped somewhere: a new message without its Russian,
// or an English text changed on one side only, fails here.  The argument
// is always a literal, which is what makes the sources checkable.
TEST(TextMsgs, EveryWrappedLiteralOfTheSourcesHasItsRussian) {
    std::map<std::string, std::string> wrapped;  // literal -> where
    std::vector<std::string> not_literal;
    const std::string root = testsupport::source_path("");
    for (const char* dir : {"engine", "synth", "app", "platform"}) {
        for (const auto& e : fs::recursive_directory_iterator(root + dir)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
            if (e.path().stem() == "ttext" && e.path().parent_path().filename() == "runtime") continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string src = text.str();
            static const std::string call = "ttext_tr(";
            for (size_t at = src.find(call); at != std::string::npos; at = src.find(call, at + 1)) {
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(src[at - 1])) || src[at - 1] == '_')) continue;
                const std::string where = fs::relative(e.path(), root).string();
                std::string literal;
                if (wrapped_literal(src, at + call.size(), &literal)) wrapped.emplace(literal, where);
                else not_literal.push_back(where);
            }
        }
    }
    EXPECT_TRUE(not_literal.empty()) << "ttext_tr of no literal in " << not_literal.front();
    EXPECT_TRUE(wrapped.count("%s has %d channels; a Sampler takes 1 or 2")) << "the scan found nothing";
    std::set<std::string> keys;
    for (size_t i = 0; i < zintra_msgs_ru.count; i++) keys.insert(zintra_msgs_ru.pairs[i].en);
    for (const auto& [literal, where] : wrapped)
        EXPECT_TRUE(keys.count(literal)) << "no Russian for \"" << literal << "\" (" << where << ")";
    for (const std::string& key : keys) EXPECT_TRUE(wrapped.count(key)) << "no source wraps \"" << key << "\"";
}

// The window installs the Russian table in Russian only; a render never.
TEST(TextMsgs, TheTableFollowsTheLanguageButNotARender) {
    const struct {
        const char* lang;
        bool english_only;
        const ttext_table* installed;
    } cases[] = {
        {"ru_RU", false, &zintra_msgs_ru},
        {"ru_RU", true, nullptr},
        {"en_US", false, nullptr},
        {nullptr, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang ? c.lang : "(none)") + (c.english_only ? ", render" : ""));
        ttext_install(&zintra_msgs_ru);
        shelltest::set_locale(c.lang);
        zintra_text_msgs_apply(c.english_only);
        EXPECT_EQ(ttext_installed(), c.installed);
        const char* format = "%s has %d channels; a Sampler takes 1 or 2";
        EXPECT_STREQ(ttext_tr(format), c.installed ? "%s: каналов — %d, а сэмплер принимает только 1 или 2" : format);
    }
    EXPECT_STREQ(ttext_tr("no such message"), "no such message");
    ttext_install(nullptr);
    shelltest::clear_locale();
}

std::vector<std::string> g_reports;
int record_report(tembra_net*, int, const char* text, const char* detail) {
    g_reports.push_back(std::string(text) + (detail ? std::string(" | ") + detail : ""));
    return 1;
}

// A 16-bit WAV of `channels` channels and a few frames.
std::vector<uint8_t> wav_of(uint32_t channels) {
    std::vector<uint8_t> w;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) w.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint32_t v) { w.push_back(uint8_t(v)); w.push_back(uint8_t(v >> 8)); };
    const uint32_t data = 64 * channels * 2;
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16), u16(1), u16(channels), u32(44100), u32(44100 * channels * 2), u16(channels * 2), u16(16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    u32(data);
    w.resize(w.size() + data, 0x11);
    return w;
}

// What a Sampler's load tells its user, in the language of the installed
// table: its own messages, a decoder's refusal after the file's name, a
// picture's reason.
TEST(TextMsgs, ASamplerLoadTellsWhyInTheInstalledLanguage) {
    const std::string dir = testsupport::make_temp_dir("msgs");
    std::vector<uint8_t> layer2;  // MPEG-1 Layer II frame headers
    for (int i = 0; i < 8; i++) {
        layer2.insert(layer2.end(), {0xFF, 0xFD, 0xA0, 0xC0});
        layer2.resize(layer2.size() + 622, 0);
    }
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H'};
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char *en, *ru;
    } cases[] = {
        {"six.wav", wav_of(6), "six.wav has 6 channels; a Sampler takes 1 or 2",
         "six.wav: каналов — 6, а сэмплер принимает только 1 или 2"},
        {"layer2.mp2", layer2, "layer2.mp2 is MPEG audio of Layer 2; only Layer III (MP3) is read",
         "layer2.mp2 — звук MPEG Layer 2; читается только Layer III (MP3)"},
        {"cut.png", png, "PNG loading error: the file is damaged (unexpected end of data) | cut.png",
         "Ошибка загрузки PNG: файл повреждён (unexpected end of data) | cut.png"},
    };
    static const tembra_view_hooks hooks = {nullptr, nullptr, nullptr, record_report};
    tembra_set_view_hooks(&hooks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::write_file(dir + c.name, c.file));
        for (const ttext_table* table : {&zintra_msgs_ru, static_cast<const ttext_table*>(nullptr)}) {
            ttext_install(table);
            g_reports.clear();
            smp::rig r;
            EXPECT_EQ(sampler_load_copy((dir + c.name).c_str(), r.slot, r.net, -1), -2);
            EXPECT_EQ(g_reports, std::vector<std::string>{table ? c.ru : c.en});
        }
    }
    ttext_install(nullptr);
    tembra_set_view_hooks(nullptr);
}

}  // namespace

// The outside-file guards: a quiet skip when the corpus or a tool may be
// missing, a failure when the run requires them.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <string>

#include "tests/support/testsupport.h"

namespace {

void needs_missing_file() { REQUIRE_CORPUS("no/such/file.bin"); }
void needs_missing_tool() { REQUIRE_TOOL("zintra-no-such-tool"); }
void needs_present_tool() { REQUIRE_TOOL("sh"); }
void asks_missing_file() { (void)testsupport::corpus_path("no/such/file.bin"); }
void asks_missing_tool() { (void)testsupport::have_tool("zintra-no-such-tool"); }

struct outcome {
    int fatal = 0, nonfatal = 0, skipped = 0;
    std::string text;
};

// Runs a guard with ZINTRA_REQUIRE_CORPUS set to `required` (nullptr:
// unset) and collects what it reported.
outcome run_guard(void (*guard)(), const char* required)
{
    const char* old = getenv("ZINTRA_REQUIRE_CORPUS");
    std::string saved = old ? old : "";
    if (required) setenv("ZINTRA_REQUIRE_CORPUS", required, 1);
    else unsetenv("ZINTRA_REQUIRE_CORPUS");
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        guard();
    }
    if (old) setenv("ZINTRA_REQUIRE_CORPUS", saved.c_str(), 1);
    else unsetenv("ZINTRA_REQUIRE_CORPUS");
    outcome o;
    for (int i = 0; i < results.size(); i++) {
        const testing::TestPartResult& r = results.GetTestPartResult(i);
        o.fatal += r.fatally_failed();
        o.nonfatal += r.nonfatally_failed();
        o.skipped += r.skipped();
        o.text += r.message();
    }
    return o;
}

}  // namespace

TEST(OutsideFiles, MissingIsASkipOrAFailureAsTheRunRequires)
{
    struct {
        const char* name;
        void (*guard)();
        const char* required;
        int fatal, nonfatal, skipped;
        const char* names;  // the message names what is missing
    } cases[] = {
        {"file, not required", needs_missing_file, nullptr, 0, 0, 1, "no/such/file.bin"},
        {"file, required", needs_missing_file, "1", 1, 0, 0, "no/such/file.bin"},
        {"file, required 0", needs_missing_file, "0", 0, 0, 1, "no/such/file.bin"},
        {"tool, not required", needs_missing_tool, nullptr, 0, 0, 1, "zintra-no-such-tool"},
        {"tool, required", needs_missing_tool, "1", 1, 0, 0, "zintra-no-such-tool"},
        {"present tool, required", needs_present_tool, "1", 0, 0, 0, ""},
        // Plain look-ups: callers that test the answer themselves still
        // fail when the run requires the outside files.
        {"corpus_path, not required", asks_missing_file, nullptr, 0, 0, 0, ""},
        {"corpus_path, required", asks_missing_file, "1", 0, 1, 0, "no/such/file.bin"},
        {"have_tool, not required", asks_missing_tool, nullptr, 0, 0, 0, ""},
        {"have_tool, required", asks_missing_tool, "1", 0, 1, 0, "zintra-no-such-tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        outcome o = run_guard(c.guard, c.required);
        EXPECT_EQ(o.fatal, c.fatal);
        EXPECT_EQ(o.nonfatal, c.nonfatal);
        EXPECT_EQ(o.skipped, c.skipped);
        EXPECT_NE(o.text.find(c.names), std::string::npos) << o.text;
    }
}

#include "platform/platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/testsupport.h"

TEST(PlatformClock, MonotonicAndNanosecondRate) {
    EXPECT_EQ(plat_counter_frequency(), 1000000000ull);
    uint64_t a = plat_counter();
    plat_sleep_ms(5);
    uint64_t b = plat_counter();
    EXPECT_GE(b - a, 5000000ull);
    EXPECT_GT(plat_realtime_ns(), 1600000000ull * 1000000000ull);
}

namespace {
void bump(void* p) { static_cast<std::atomic<int>*>(p)->fetch_add(1); }
void wait_for_flag(void* p) {
    while (!static_cast<std::atomic<bool>*>(p)->load()) plat_sleep_ms(1);
}
}  // namespace

TEST(PlatformThreads, StartJoinTimeoutAndDetach) {
    std::atomic<int> n{0};
    plat_thread* t = plat_thread_start(bump, &n, 16 * 1024, PLAT_PRIORITY_TIME_CRITICAL);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(plat_thread_join(t, -1), 0);
    EXPECT_EQ(n.load(), 1);

    std::atomic<bool> go{false};
    plat_thread* s = plat_thread_start(wait_for_flag, &go, 0, PLAT_PRIORITY_NORMAL);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(plat_thread_join(s, 20), 1);  // still running: the handle stays valid
    go = true;
    EXPECT_EQ(plat_thread_join(s, 60000), 0);
    EXPECT_EQ(plat_thread_join(nullptr, 0), -1);

    std::atomic<int> m{0};
    plat_thread* d = plat_thread_start(bump, &m, 0, PLAT_PRIORITY_NORMAL);
    ASSERT_NE(d, nullptr);
    plat_thread_detach(d);
    EXPECT_TRUE(testsupport::wait_until([&] { return m.load() == 1; })) << "the detached thread never ran";
}

namespace {
void record_policy(void* p) {
    sched_param sp{};
    pthread_getschedparam(pthread_self(), static_cast<int*>(p), &sp);
}
}  // namespace

// A thread never inherits its creator's scheduling: started from a thread
// in another class (batch here, which any process may take; the sound
// thread's real-time class in the program), it runs in the normal class.
// A refused real-time request is reported once.
TEST(PlatformThreads, NewThreadsTakeTheirOwnSchedulingAndRefusalsAreReported) {
    int child = -1;
    std::thread creator([&] {
        sched_param sp{};
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &sp), 0);
        plat_thread* t = plat_thread_start(record_policy, &child, 0, PLAT_PRIORITY_NORMAL);
        ASSERT_NE(t, nullptr);
        plat_thread_join(t, -1);
    });
    creator.join();
    EXPECT_EQ(child, SCHED_OTHER);

    int rt = -1;
    plat_thread* t = plat_thread_start(record_policy, &rt, 0, PLAT_PRIORITY_TIME_CRITICAL);
    ASSERT_NE(t, nullptr) << "a refused priority still gives a thread";
    plat_thread_join(t, -1);
    if (rt == SCHED_FIFO) {
        EXPECT_FALSE(plat_thread_priority_refused());
    } else {
        EXPECT_EQ(rt, SCHED_OTHER);
        EXPECT_TRUE(plat_thread_priority_refused());
        EXPECT_FALSE(plat_thread_priority_refused()) << "told once";
    }
}

TEST(PlatformFolders, AppDataAndPrivateTempFollowEnvironment) {
    std::string base = testsupport::make_temp_dir("dirs");
    setenv("XDG_CONFIG_HOME", (base + "cfg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (base + "run").c_str(), 1);
    char buf[1024];
    ASSERT_EQ(plat_app_data_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), base + "cfg/zintra/");
    ASSERT_EQ(plat_private_temp_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), base + "run/zintra/");
    struct stat st;
    ASSERT_EQ(stat(buf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder of ours left open to others is closed again.
    chmod(buf, 0777);
    ASSERT_EQ(plat_private_temp_dir(buf, sizeof buf), 0);
    ASSERT_EQ(stat(buf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted in place of the private folder is refused.
    std::string other = base + "other";
    setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    mkdir(other.c_str(), 0700);
    mkdir((base + "elsewhere").c_str(), 0700);
    ASSERT_EQ(symlink((base + "elsewhere").c_str(), (other + "/zintra").c_str()), 0);
    EXPECT_EQ(plat_private_temp_dir(buf, sizeof buf), -1);

    // The state folder: below $XDG_STATE_HOME, else ~/.local/state, private.
    setenv("XDG_STATE_HOME", (base + "state").c_str(), 1);
    ASSERT_EQ(plat_app_state_dir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), base + "state/zintra/");
    ASSERT_EQ(stat(buf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const char* home = getenv("HOME");
    const std::string kept_home = home ? home : "";
    setenv("HOME", (base + "home").c_str(), 1);
    for (const char* unset : {"", "relative/state"}) {
        setenv("XDG_STATE_HOME", unset, 1);
        ASSERT_EQ(plat_app_state_dir(buf, sizeof buf), 0) << unset;
        EXPECT_EQ(std::string(buf), base + "home/.local/state/zintra/") << unset;
        // So for the settings and the private folder: a relative name would
        // lead into the current folder.
        setenv("XDG_CONFIG_HOME", unset, 1);
        ASSERT_EQ(plat_app_data_dir(buf, sizeof buf), 0) << unset;
        EXPECT_EQ(std::string(buf), base + "home/.config/zintra/") << unset;
        setenv("XDG_RUNTIME_DIR", unset, 1);
        ASSERT_EQ(plat_private_temp_dir(buf, sizeof buf), 0) << unset;
        EXPECT_EQ(buf[0], '/') << unset;
    }
    // A relative home is no home: the account's own is taken.
    setenv("HOME", "relative/home", 1);
    if (plat_home_dir(buf, sizeof buf) == 0) {
        EXPECT_EQ(buf[0], '/') << buf;
    }
    // A state folder that cannot be made is a failure.
    testsupport::write_file(base + "plainfile", "x", 1);
    setenv("XDG_STATE_HOME", (base + "plainfile").c_str(), 1);
    EXPECT_EQ(plat_app_state_dir(buf, sizeof buf), -1);
    setenv("HOME", kept_home.c_str(), 1);

    // Too small a buffer is a failure, never a cut path.
    setenv("XDG_CONFIG_HOME", (base + "cfg").c_str(), 1);
    EXPECT_EQ(plat_app_data_dir(buf, 4), -1);

    std::string pd = testsupport::process_dir();
    setenv("XDG_CONFIG_HOME", (pd + "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (pd + "run").c_str(), 1);
    setenv("XDG_STATE_HOME", (pd + "state").c_str(), 1);
}

// The program's own folder, whatever the current folder: the one that
// holds this test program.
TEST(PlatformFolders, ProgramDirHoldsTheRunningProgram) {
    char buf[4096];
    ASSERT_EQ(plat_program_dir(buf, sizeof buf), 0);
    const std::string dir = buf;
    ASSERT_TRUE(dir.starts_with("/") && dir.ends_with("/tests/platform/")) << dir;
    EXPECT_EQ(access((dir + "platform_test_platform").c_str(), X_OK), 0) << dir;
    EXPECT_EQ(plat_program_dir(buf, dir.size()), -1) << "too small a buffer is a failure, never a cut path";
}

TEST(PlatformLocale, LanguageFromEnvironment) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* want;
    } cases[] = {
        {"", "", "ru_RU.UTF-8", "ru_RU"},
        {"uk_UA.UTF-8@euro", "", "en_US.UTF-8", "uk_UA"},
        {"", "be_BY", "en_US", "be_BY"},
        {"C", "", "ru_RU", ""},
        {"", "", "POSIX", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        setenv("LC_ALL", c.lc_all, 1);
        setenv("LC_MESSAGES", c.lc_messages, 1);
        setenv("LANG", c.lang, 1);
        char buf[32];
        plat_locale_lang(buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.lc_all << "|" << c.lc_messages << "|" << c.lang;
    }
    setenv("LC_ALL", "", 1);
    setenv("LANG", "en_US.UTF-8", 1);
}

TEST(PlatformFloat, DenormalsFlushOnAndOff) {
    ASSERT_EQ(plat_fp_flush_denormals(1), 0);
    volatile float tiny = 1e-39f;  // a denormal
    volatile float r = tiny * 1.0f;
    EXPECT_EQ(r, 0.0f);
    ASSERT_EQ(plat_fp_flush_denormals(0), 0);
    r = tiny * 1.0f;
    EXPECT_NE(r, 0.0f);
}

// The windowed program's ending signals: each is noted once for the frame
// step to act on, and a hang-up or interrupt the program was started with
// ignored (nohup, a background job) stays ignored.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "app/shell/zintra_signals.h"

namespace {

// Sets a signal's disposition for one test and gives the old one back.
struct disposition {
    int sig;
    struct sigaction kept {};
    disposition(int s, void (*handler)(int)) : sig(s) {
        struct sigaction sa {};
        sa.sa_handler = handler;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, &kept);
    }
    ~disposition() { sigaction(sig, &kept, nullptr); }
};

TEST(Signals, EachEndingSignalIsNoted) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        disposition d(sig, SIG_DFL);
        zintra_signals_install();
        EXPECT_EQ(zintra_signal_noted(), 0);
        raise(sig);
        EXPECT_EQ(zintra_signal_noted(), sig);
        zintra_signals_remove();
    }
}

TEST(Signals, IgnoredHangUpAndInterruptStayIgnored) {
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        disposition d(sig, SIG_IGN);
        zintra_signals_install();
        raise(sig);
        EXPECT_EQ(zintra_signal_noted(), 0) << "the signal was ignored when the program started";
        zintra_signals_remove();
        struct sigaction now {};
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << "the removal gives the ignored state back";
    }
}

// A render that has not begun its file ends at the signal itself, from
// the handler: the line on standard error and the status 128 + the signal.
// Off again, the signal is only noted.
TEST(Signals, BeforeTheRenderWritesASignalEndsItAtOnce) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(err[1], STDERR_FILENO);
            signal(sig, SIG_DFL);
            zintra_signals_install();
            zintra_signals_end_at_once(true);
            raise(sig);
            _exit(0);  // the signal did not end it
        }
        close(err[1]);
        std::string said;
        char buf[256];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
        close(err[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
        const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "SIGINT";
        EXPECT_EQ(said, std::string("zintra: stopped by ") + name + "; nothing was written\n");
    }
    disposition d(SIGTERM, SIG_DFL);
    zintra_signals_install();
    zintra_signals_end_at_once(true);
    zintra_signals_end_at_once(false);
    raise(SIGTERM);
    EXPECT_EQ(zintra_signal_noted(), SIGTERM);
    zintra_signals_remove();
}

}  // namespace

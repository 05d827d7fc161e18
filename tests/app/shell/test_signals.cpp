// The windowed program's ending signals: each is noted once for the frame
// step to act on, and a hang-up or interrupt the program was started with
// ignored (nohup, a background job) stays ignored.
#include <gtest/gtest.h>
#include <signal.h>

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

}  // namespace

// Ending signals of the program.
#include "app/shell/zintra_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "engine/runtime/tlog.h"
#include "engine/wm/wm.h"

namespace {

constexpr int k_signals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> g_noted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores without a lock");
std::atomic<bool> g_at_once{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads without a lock");
struct sigaction g_previous[sizeof k_signals / sizeof k_signals[0]];
bool g_installed = false;

// Async-signal-safe: write(2) of constant texts, then _exit(2).
[[noreturn]] void end_at_once(int sig) {
    const char* name = sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
    for (const char* part : {"zintra: stopped by ", name, "; nothing was written\n"})
        if (write(STDERR_FILENO, part, std::strlen(part)) < 0) break;
    _exit(128 + sig);
}

// Async-signal-safe: a lock-free store; a second signal while the first is
// still unanswered ends the program the default way.
void on_signal(int sig) {
    if (g_at_once.load()) end_at_once(sig);
    int none = 0;
    if (g_noted.compare_exchange_strong(none, sig)) return;
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void zintra_signals_install() {
    if (g_installed) return;
    g_noted.store(0);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(k_signals); i++) {
        sigaction(k_signals[i], nullptr, &g_previous[i]);
        // A hang-up or interrupt ignored by whoever started the program
        // (nohup, a background job) stays ignored: the window stays open
        // when that terminal closes.  A shutdown's SIGTERM always ends it.
        if (k_signals[i] != SIGTERM && g_previous[i].sa_handler == SIG_IGN) continue;
        sigaction(k_signals[i], &sa, nullptr);
    }
    g_installed = true;
}

void zintra_signals_end_at_once(bool on) { g_at_once.store(on); }

void zintra_signals_remove() {
    g_at_once.store(false);
    if (!g_installed) return;
    for (size_t i = 0; i < std::size(k_signals); i++) sigaction(k_signals[i], &g_previous[i], nullptr);
    g_installed = false;
}

int zintra_signal_noted() { return g_noted.load(); }

bool zintra_signals_check(window_manager* wm) {
    const int sig = g_noted.load(std::memory_order_relaxed);
    if (!sig || !wm || wm->exit_request) return false;
    tlog_printf("Signal %d: ending as a confirmed exit\n", sig);
    wm->exit_request = WM_EXIT;
    return true;
}

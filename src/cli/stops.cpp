#include "cli/stops.h"

#include <cmath>
#include <csignal>
#include <ctime>
#include <thread>
#include <pthread.h>
#include <unistd.h>

namespace mcis::cli {

cancel_token interrupt;

namespace {

// A second signal ends the process at once only when the stop itself is
// slow: `timeout` and a shell's job control send two signals microseconds
// apart (one to the process, one to its group), and the second must not cut
// off the report the first one asked for.
//
// Two signals may run the handler on two threads at once (a signal to the
// process goes to any thread that does not block it): the first is claimed
// by one exchange, and its time is known a moment later (0 until then, which
// a second signal takes for "just now").
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free,
              "the signal handler's atomics must be lock-free");
std::atomic<int> first_signal{0};
std::atomic<long long> first_signal_ns{0};
constexpr long long grace_ns = 1000000000LL;

extern "C" void on_signal(int sig)
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    int none = 0;
    if (first_signal.compare_exchange_strong(none, sig)) {
        first_signal_ns.store(ns);
        interrupt.cancel();
        return;
    }
    const long long at = first_signal_ns.load();
    if (at != 0 && ns - at >= grace_ns)
        _exit(128 + first_signal.load());
}

// The signal that wakes a blocked read: its handler does nothing, and is
// installed without SA_RESTART, so the system call fails with EINTR.
int wake_signal()
{
    return SIGRTMIN;
}

extern "C" void on_wake(int) {}

} // namespace

// SIGHUP (a terminal closed, a scheduler's stop) is a stop like SIGTERM.
// SA_RESTART: a signal that arrives while the report is written into a full
// pipe must not cut the write short (the second signal of a pair is
// ignored so that the report is written whole); blocked reads are woken by
// the wake signal instead. Installed before anything else, so that a signal
// in the first milliseconds stops the run as any other does. A SIGHUP that
// the program was started ignoring stays ignored (nohup); SIGINT and SIGTERM
// are always caught, so that `mcis ... & kill -INT $!` stops a background
// run as it always has.
void install_signal_handlers()
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) // the handler never runs inside itself
        sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before = {};
        if (sig == SIGHUP && sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &sa, nullptr);
    }
    struct sigaction wake = {};
    wake.sa_handler = on_wake;
    sigemptyset(&wake.sa_mask);
    sigaction(wake_signal(), &wake, nullptr);
}

int exit_status(int normal)
{
    const int sig = first_signal.load();
    return sig ? 128 + sig : normal;
}

bool signalled()
{
    return first_signal.load() != 0;
}

bool run_limit::limited() const
{
    return seconds_ > 0 && std::isfinite(seconds_);
}

double run_limit::left() const
{
    if (!limited())
        return seconds_;
    const double rest = seconds_ - std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return rest > 0 ? rest : -1;
}

read_result run_limit::reading(bool may_block, const std::function<read_result(const std::atomic<bool>*)>& read) const
{
    if (!limited() && !may_block)
        return read(&interrupt.flag());
    std::atomic<bool> stop{interrupt.cancelled() || left() < 0}, done{false};
    const pthread_t reader = pthread_self();
    // Until the read returns: raise the flag at a stop, then keep waking
    // the reader (a wake that comes just before it blocks would be lost).
    std::thread watch([&] {
        while (!done.load()) {
            if (!stop.load() && (interrupt.cancelled() || left() < 0))
                stop.store(true);
            if (stop.load() && may_block)
                pthread_kill(reader, wake_signal());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    read_result r = read(&stop);
    done.store(true);
    watch.join();
    if (!r.ok && stop.load()) {
        // Whatever the read met once woken (a failed open, a cut stream),
        // it was stopped.
        const size_t colon = r.message.find(": ");
        const std::string name = r.message.substr(0, colon);
        r.message = name + ": the read was stopped"
                    + (interrupt.cancelled() ? std::string(".") : std::string(" by the time limit (-t).")) + "\n";
    }
    return r;
}

} // namespace mcis::cli

// How a run of the program stops: signals and the time limit.
//
// The first SIGINT, SIGTERM or SIGHUP cancels the run (`interrupt`), which
// then reports the best mapping found, with the signal's status. The time
// limit counts from the start of the run, reading included. A read blocked
// in the system (a FIFO without a writer, a terminal) is woken when either
// stop comes, so that neither waits for input that may never arrive.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "mcis/mcis.h"

namespace mcis::cli {

// Raised by the first stop signal.
extern cancel_token interrupt;

// Installs the handlers; the program's first step.
void install_signal_handlers();

// `normal`, or 128 plus the number of the signal that stopped the run.
int exit_status(int normal);

// Whether a stop signal has come.
bool signalled();

class run_limit {
  public:
    explicit run_limit(double seconds, std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
        : seconds_(seconds), start_(start)
    {
    }

    // The search's time limit: what is left, 0 for none, -1 to stop at once.
    double left() const;

    // Reads a graph with `read(stop_flag)`; the flag rises at a signal or at
    // the limit, and then a read blocked in a system call is woken.
    // `may_block`: the input is no regular file.
    read_result reading(bool may_block, const std::function<read_result(const std::atomic<bool>*)>& read) const;

  private:
    bool limited() const;
    double seconds_;
    std::chrono::steady_clock::time_point start_;
};

} // namespace mcis::cli

#include "source/InterruptRequest.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void note(int signal)
{
    received.store(signal, std::memory_order_relaxed);
}

} // namespace

void InterruptRequest::install()
{
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // The handler gives way to the default one: a second signal ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequest::requested()
{
    return received.load(std::memory_order_relaxed) != 0;
}

int InterruptRequest::signalNumber()
{
    return received.load(std::memory_order_relaxed);
}

// The signal hold, by the process's signal mask.
#include "signals_held.h"

#include <initializer_list>

SignalsHeld::SignalsHeld() noexcept
{
    sigset_t held;
    sigfillset(&held);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&held, fault);
    }
    // Fails only for a bad argument, which these are not.
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld()
{
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

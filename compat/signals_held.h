#ifndef REN_COMPAT_SIGNALS_HELD_H
#define REN_COMPAT_SIGNALS_HELD_H

#include <csignal>

// Holds back every signal that would end the process from outside, while a
// rename that takes several steps is under way: a signal sent meanwhile takes
// its default effect once the steps are done. The faults a program raises on
// itself (SEGV, BUS, FPE, ILL, TRAP, SYS) stay unblocked, so that a fault
// still ends it at once; KILL and STOP cannot be blocked at all.
class SignalsHeld {
public:
    SignalsHeld() noexcept
    {
        sigset_t held;
        sigfillset(&held);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
            sigdelset(&held, fault);
        }
        sigprocmask(SIG_BLOCK, &held, &previous_);
    }

    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

#endif

// The signal hold: what keeps a rename of several steps from being ended
// between them.
#ifndef REN_COMPAT_SIGNALS_HELD_H
#define REN_COMPAT_SIGNALS_HELD_H

#include <signal.h>

// Holds back, for as long as it lives, every signal that would end the
// process from outside; a signal sent meanwhile takes its default effect once
// it is gone. The faults a program raises on itself (SEGV, BUS, FPE, ILL,
// TRAP, SYS) stay unblocked, so that a real fault still ends it at once, and
// KILL and STOP cannot be blocked at all.
class SignalsHeld {
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();

    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

#endif

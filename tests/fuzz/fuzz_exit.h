// The engine ends the program on a fatal error (exit_with_handlers). A fuzz
// target runs its road again and again in one process, so an exit handler
// turns that end into an exception the target catches: a clean end with the
// engine's message is an ordinary outcome, while crashes and sanitizer
// reports still stop the fuzzer.
#pragma once

#include "support/diag.h"

struct engine_exit {
    int status;
};

namespace fuzz_detail {
inline void throw_engine_exit(int code, void *) { throw engine_exit{code}; }
}  // namespace fuzz_detail

// Runs body; returns -1 when it returned, else the status the engine ended with.
template <class Body>
int run_until_exit(Body &&body)
{
    // The list drops each handler before calling it: after an end this one
    // is registered again.
    if (!exit_handler_registered(fuzz_detail::throw_engine_exit))
        register_exit_handler(fuzz_detail::throw_engine_exit, nullptr);
    try {
        body();
    } catch (const engine_exit &e) {
        return e.status;
    }
    return -1;
}

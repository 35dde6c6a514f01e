// Linked into every unit test binary: each test starts from the default
// options and a fresh run state, whatever ran before it in the process (a
// test binary runs whole, shuffled and repeated as well as one test per
// process under CTest). A test sets the options it needs and leaves them.
#include <gtest/gtest.h>

#include "engine/run/runreset.h"
#include "engine/state/options.h"

namespace {

struct fresh_state_listener : testing::EmptyTestEventListener {
    // Before the fixture is made: its constructor and SetUp start fresh too.
    // The options first, so that the run state is cleared as it was before
    // any test: with the default options.
    void OnTestStart(const testing::TestInfo &) override
    {
        reset_options();
        reset_run_state();
    }
};

// Installed before main runs; GoogleTest owns the listener from here on.
const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new fresh_state_listener);
    return true;
}();

}  // namespace

// Names that select nothing: on the tar and pax command lines a name
// argument that matched no member fails the run (status 254), in listing,
// extraction and comparison alike; the cpio command line only says it, as
// cpio does. An argument that selected a member has matched, also a
// directory name whose own member the archive lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"

using namespace harness;
using sample::count_of;
using sample::run_vesk;

namespace {

struct unmatched_case {
    const char *program;
    std::vector<std::string> args;  // the archive is "a.tar" in the working directory
    int status;
};

// "d" has members d/a and d/b but none of its own; "nothere" matches nothing.
const unmatched_case cases[] = {
    {"welmot", {"-xf", "a.tar", "d", "nothere"}, 254},
    {"welmot", {"-tf", "a.tar", "nothere"}, 254},
    {"welmot", {"-d", "-f", "a.tar", "nothere"}, 254},
    {"welmot", {"-xf", "a.tar", "d"}, 0},
    {"ronth", {"-r", "-f", "a.tar", "d", "nothere"}, 254},
    {"ronth", {"-f", "a.tar", "n*"}, 254},
    {"pelkis", {"xf", "a.tar", "d", "nothere"}, 254},
    {"dusket", {"-i", "-I", "a.tar", "d*", "nothere"}, 0},
};

}  // namespace

TEST(Unmatched, NameThatSelectsNothingFailsTheRunButOnTheCpioCommandLine)
{
    REQUIRE_PEER("tar");
    for (const unmatched_case &c : cases) {
        temp_dir dir;
        write_file(dir / "d/a", "a\n");
        write_file(dir / "d/b", "b\n");
        ASSERT_EQ(sample::shell_in(dir.path, "tar --format=ustar -cf a.tar d/a d/b"), 0);
        std::string what = std::string(c.program) + " " + c.args[0] + " " + c.args.back();
        run_result r = run_vesk(c.program, dir.path, c.args);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "did not match"), c.args.back() == "d" ? 0u : 1u) << what << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "'d' did not match"), 0u) << what;
        EXPECT_EQ(count_of(r.err, "Names that matched no member: 1."), c.status ? 1u : 0u) << what;
    }
}

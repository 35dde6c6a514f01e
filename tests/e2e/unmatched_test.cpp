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
    const char *reported;  // the argument said to match nothing, or null
};

// "d" has members d/a and d/b but none of its own; "nothere" matches nothing.
// "d/" selects what "d" selects, but on the cpio command line, where a
// pattern matches whole names, its slash included.
const unmatched_case cases[] = {
    {"welmot", {"-xf", "a.tar", "d", "nothere"}, 254, "nothere"},
    {"welmot", {"-tf", "a.tar", "nothere"}, 254, "nothere"},
    {"welmot", {"-d", "-f", "a.tar", "nothere"}, 254, "nothere"},
    {"welmot", {"-xf", "a.tar", "d"}, 0, nullptr},
    {"welmot", {"-xf", "a.tar", "d/"}, 0, nullptr},
    {"ronth", {"-r", "-f", "a.tar", "d", "nothere"}, 254, "nothere"},
    {"ronth", {"-r", "-f", "a.tar", "d/"}, 0, nullptr},
    {"ronth", {"-f", "a.tar", "n*"}, 254, "n*"},
    {"pelkis", {"xf", "a.tar", "d", "nothere"}, 254, "nothere"},
    {"pelkis", {"xf", "a.tar", "d/"}, 0, nullptr},
    {"dusket", {"-i", "-I", "a.tar", "d*", "nothere"}, 0, "nothere"},
    {"dusket", {"-i", "-I", "a.tar", "d/"}, 0, "d/"},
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
        EXPECT_EQ(count_of(r.err, "did not match"), c.reported ? 1u : 0u) << what << "\n" << r.err;
        if (c.reported) {
            EXPECT_EQ(count_of(r.err, "'" + std::string(c.reported) + "' did not match"), 1u) << what;
        }
        EXPECT_EQ(count_of(r.err, "Names that matched no member: 1."), c.status ? 1u : 0u) << what;
    }
}

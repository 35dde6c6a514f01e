// Names that select nothing: on the tar and pax command lines a name
// argument that matched no member fails the run (status 254), in listing,
// extraction and comparison alike; the cpio command line only says it, as
// cpio does. An argument that selected a member has matched, also a
// directory name whose own member the archive lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/archive_builder.h"

using namespace harness;
using sample::count_of;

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
        run_result r = run_program(c.program, c.args, {.cwd = dir.path});
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "did not match"), c.reported ? 1u : 0u) << what << "\n" << r.err;
        if (c.reported) {
            EXPECT_EQ(count_of(r.err, "'" + std::string(c.reported) + "' did not match"), 1u) << what;
        }
        EXPECT_EQ(count_of(r.err, "Names that matched no member: 1."), c.status ? 1u : 0u) << what;
    }
}

// A member stored with a leading "/" is extracted and compared without it:
// the argument that names it with its "/" selects it on every command line,
// as tar and bsdtar take it. With absolute names kept, the names keep it.
TEST(Unmatched, ArgumentWithALeadingSlashSelectsTheMemberThatLosesIt)
{
    struct row {
        const char *program;
        std::vector<std::string> args;  // the archive and the argument follow
        bool made_below;                // else the file is compared or stands
    } rows[] = {
        {"welmot", {"-xf"}, true},     {"welmot", {"-d", "-f"}, false}, {"welmot", {"-x", "-P", "-f"}, false},
        {"ronth", {"-r", "-f"}, true}, {"pelkis", {"xf"}, true},        {"dusket", {"-i", "-I"}, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.program) + " " + r.args[0]);
        temp_dir dir;
        write_file(dir / "abs/f", "data\n");
        tar_header h;
        h.name = dir / "abs/f";
        write_file(dir / "a.tar", tar_member(h, "data\n") + tar_end());
        make_dir(dir / "x");
        std::vector<std::string> args = r.args;
        args.push_back(dir / "a.tar");
        args.push_back(dir / "abs/f");
        // A comparison is made from the root, where the file stands.
        run_result res = run_program(r.program, args, {.cwd = r.args[0] == "-d" ? "/" : dir / "x"});
        // The comparison may find the times apart; nothing is missing.
        EXPECT_EQ(res.status, r.args[0] == "-d" ? res.status & 1 : 0) << res.err;
        EXPECT_EQ(count_of(res.err, "did not match"), 0u) << res.err;
        std::string made = dir / "x" + dir.path + "/abs/f";
        EXPECT_EQ(exists(made), r.made_below);
        if (r.made_below && exists(made)) {
            EXPECT_EQ(read_file(made), "data\n");
        }
    }
}

// Name selection on the welmot command line: exclude patterns are compiled
// while the command line is read, so a bad one or one too many ends the run
// before the archive is opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

using namespace harness;

namespace {

const std::string missing = "/nonexistent-dir/archive.tar";

}  // namespace

TEST(WelmotSelect, BadOrTooManyExcludePatternsEndTheRunAtOnce)
{
    run_result r = run_program("welmot", {"-t", "-f", missing, "--exclude={a", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "welmot: Bad pattern: '{a'.\n");

    std::vector<std::string> args = {"-t", "-f", missing};
    for (int i = 0; i < 101; i++)
        args.push_back("--exclude=p" + std::to_string(i));
    r = run_program("welmot", args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "welmot: Too many patterns (max is 100).\n");

    // A hundred are taken: the run goes on to open the archive.
    args.pop_back();
    r = run_program("welmot", args);
    EXPECT_EQ(r.status, ENOENT);
    EXPECT_NE(r.err.find("Cannot open '" + missing + "'."), std::string::npos) << r.err;
}

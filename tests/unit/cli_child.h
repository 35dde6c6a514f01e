// For the unit tests of a command line: its conversion and parse run on a
// vector in a forked child (they change the option state and may end the
// program), and a check of the option state decides the child's status.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "tests/unit/read_util.h"

// argv0 and args as the program gets them; VESK_FIFOSIZE is unset, and so is
// TAPE unless tape gives its value.
inline void parse_command_line_as(const command_line &cli, const std::string &argv0,
                                  const std::vector<std::string> &args, const char *tape = nullptr)
{
    if (tape)
        setenv("TAPE", tape, 1);
    else
        unsetenv("TAPE");
    unsetenv("VESK_FIFOSIZE");
    std::vector<std::string> text = args;
    text.insert(text.begin(), argv0);
    static std::optional<rtest::words> held;  // the run's values point into it
    held.emplace(std::move(text));
    int argc = held->argc();
    char **argv = held->argv();
    active_command_line = &cli;
    opt_option_table = cli.option_table;
    remember_arguments(argc, argv);
    cli.convert_compat_args(&argc, &argv);
    static char **run_argv;  // the converted vector lives for the run, as in a program
    run_argv = argv;
    cli.parse_command_line(argc, run_argv);
}

// The parse is accepted and check holds afterwards.
inline void expect_state(const command_line &cli, const std::string &argv0,
                         const std::vector<std::string> &args, const std::function<bool()> &check,
                         const char *tape = nullptr)
{
    EXPECT_EXIT(
        {
            parse_command_line_as(cli, argv0, args, tape);
            exit(check() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << argv0 << " " << testing::PrintToString(args);
}

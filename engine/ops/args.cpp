// The file arguments of a run.
#include "engine/ops/args.h"

#include <cstring>
#include <string>

#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/getargs.h"
#include "support/stream.h"

int count_file_args(int argc, char **argv, const char *table)
{
    int count = 0;
    while (argc > 0) {
        if (skip_to_file_argument(&argc, &argv, table) == 0 || argc <= 0)
            break;
        count++;
        argc--;
        argv++;
    }
    return count;
}

namespace {

// skip_to_file_argument with the table without "C*": it stops at a file
// argument, at the end, or at a word that table does not know. A word of one
// character other than C, which the parse gave to the catch-all entry (a device
// digit), is stepped over as well, so that only a "-C" word stops the skip.
option_result skip_to_dir_option(int *argc, char ***argv, const char *table, bool catch_all)
{
    for (;;) {
        option_result r = skip_to_file_argument(argc, argv, table);
        const char *word = *argc > 0 ? **argv : nullptr;
        if (r >= 0 || !catch_all || !word || word[0] != '-' || !word[1] || word[2] || word[1] == 'C')
            return r;
        (*argc)--;
        (*argv)++;
    }
}

}  // namespace

int take_dir_arg(int *argc, char ***argv, const char **dir)
{
    // The table without its first entry "C*," and without a trailing catch-all
    // ",?": a "-C" word is then unknown and the skip stops at it.
    std::string rest = opt_option_table + 3;
    bool catch_all = rest.size() >= 2 && rest.compare(rest.size() - 2, 2, ",?") == 0;
    if (catch_all)
        rest.resize(rest.size() - 2);

    option_result r = skip_to_dir_option(argc, argv, rest.c_str(), catch_all);
    if (opt_debug)
        error_code(-1, "Flag/File: '%s'.\n", shown(*argc > 0 ? **argv : ""));
    // Stopped at a file argument or the end: no "-C" stands here. A word after
    // "--" is not looked at again, whatever it looks like.
    if (r < 0) {
        r = parse_options(argc, argv, "C*", dir);
        if (r < 0)
            r = skip_to_dir_option(argc, argv, rest.c_str(), catch_all);
        if (r < 0) {
            error_code(-1, "Badly placed Option: %s.\n", *argc > 0 ? **argv : "");
            print_usage(-1);
        }
    }
    if (opt_debug)
        error_code(-1, "Dir: '%s'.\n", shown(*dir));
    return r == OPTION_FILE && *argc > 0 ? OPTION_FILE : OPTION_END;
}

int next_name_arg(int *argc, char ***argv)
{
    // take_dir_arg already stands at a file argument; parsing that word again
    // would take a name protected by "--" for an option.
    for (;;) {
        option_result r = opt_directory ? take_dir_arg(argc, argv, &current_dir_arg)
                                        : skip_to_file_argument(argc, argv, opt_option_table);
        if (r >= 0 || *argc <= 0)
            return r == OPTION_FILE && *argc > 0 ? OPTION_FILE : OPTION_END;
        (*argc)--;  // a word the command line would have refused
        (*argv)++;
    }
}

void open_list_file()
{
    if (strcmp(opt_files_from, "-") == 0) {
        list_file_stream = stdin;
        list_file_name = "stdin";
        return;
    }
    list_file_name = opt_files_from;
    list_file_stream = open_file_stream(opt_files_from, "r");
    if (!list_file_stream)
        fatal_errno("Cannot open '%s'.\n", shown(opt_files_from));
}

// The creation driver: the archive-wide records, every name to archive, and
// the end of the archive.
#include "engine/ops/create.h"

#include <cstring>

#include "engine/fs/chdir.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/buffer.h"
#include "engine/io/volhdr.h"
#include "engine/io/volinfo.h"
#include "engine/ops/args.h"
#include "engine/ops/dumpdate.h"
#include "engine/ops/object.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/getargs.h"

int last_dump_level = 0;

void forget_dump_level() { last_dump_level = 0; }

namespace {

// The checks and settings of dump mode for its one argument.
void prepare_dump(const char *arg, int argc_left)
{
    if (argc_left > 1)
        fatal_code(-1, "Only one file type arg allowed in dump mode.\n");
    if (current_dir_arg == nullptr)
        fatal_code(-1, "Need '-C dir' in dump mode.\n");
    if (current_dir_arg[0] != '/')
        fatal_code(-1, "Need absolute path with '-C dir' in dump mode.\n");
    if (strcmp(arg, ".") != 0)
        fatal_code(-1, "File type arg must be '.' in dump mode.\n");
    volume_info *own = own_volinfo_ptr;
    own->vi_filesys = current_dir_arg;
    own->vi_flags |= VI_FILESYS;
    if (const dump_date_entry *ref = find_reference_dump(current_dir_arg, opt_dump_level)) {
        last_dump_level = own->vi_reflevel = ref->level;
        newer_time = ref->date;
        own->vi_refdate = ref->date.sec;
        own->vi_refdate_usec = ref->date.usec;
        own->vi_flags |= VI_REFLEVEL | VI_REFDATE;
    }
    record_dump_date(current_dir_arg, opt_dump_level, run_timestamp, true);
    print_stderr("Date of this level %d dump: %s\n", opt_dump_level, dump_date_text(run_timestamp));
    print_stderr("Date of last level %d dump: %s\n", last_dump_level, dump_date_text(newer_time));
    write_volume_label(opt_label, true);
}

// A directory that cannot be entered (a "-C" directory, or the initial one
// to go back to) ends the taking of arguments; the names it would have given
// are not archived, which is a problem of the run.
// The vector stands at a file argument (at_file) or before the next one.
void stop_at_directory(int argc, char **argv, bool at_file)
{
    count_problem(EC_OPEN);
    while (argc > 0 && (at_file || skip_to_file_argument(&argc, &argv, opt_option_table) == OPTION_FILE) &&
           argc > 0) {
        error_code(-1, "'%s' not archived: archiving stopped at a directory that could not be entered.\n",
                   shown(*argv));
        argc--;
        argv++;
        at_file = false;
    }
}

void archive_arguments(int argc, char **argv)
{
    const char *entered = nullptr;
    for (;;) {
        // take_dir_arg leaves the vector at the file argument itself: a word
        // after "--" must not be parsed again.
        int at_file = opt_directory ? take_dir_arg(&argc, &argv, &current_dir_arg)
                                    : skip_to_file_argument(&argc, &argv, opt_option_table);
        if (current_dir_arg != nullptr && current_dir_arg != entered) {
            if (!dochdir(initial_dir, false) || !dochdir(current_dir_arg, false)) {
                stop_at_directory(argc, argv, at_file == OPTION_FILE);
                return;
            }
            entered = current_dir_arg;
        }
        if (at_file != OPTION_FILE || argc <= 0)
            return;
        if (opt_dump_level >= 0)
            prepare_dump(*argv, count_file_args(argc, argv, opt_option_table));
        if (interrupt_count != 0)
            return;
        first_device = NO_DEVICE;
        archive_argument(*argv, opt_follow_args != 0);
        argc--;
        argv++;
        if (opt_return_to_initial_dir && initial_dir != nullptr && !dochdir(initial_dir, false)) {
            stop_at_directory(argc, argv, false);
            return;
        }
    }
}

}  // namespace

void run_create_mode(int argc, char **argv)
{
    allow_write_batches();
    xhdr_add_release();
    xhdr_add_archtype();
    if (opt_dump_level < 0)
        write_volume_label(opt_label, true);
    if (opt_files_from) {
        open_list_file();
        current_dir_arg = opt_directory;
        if (opt_directory)
            dochdir(opt_directory, true);
        archive_from_list_file();
    } else {
        archive_arguments(argc, argv);
    }
    // Global records that no member header carried out yet.
    write_pending_volume_records();
    write_archive_end();
    create_done_hook();
}

// The state one operation leaves in the process, cleared for the next.
#include "engine/run/runreset.h"

#include <cstdlib>

#include "engine/format/cpiohdr.h"
#include "engine/format/header.h"
#include "engine/format/volrecord.h"
#include "engine/format/xheader.h"
#include "engine/fs/beneath.h"
#include "engine/fs/chdir.h"
#include "engine/fs/names.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/hole.h"
#include "engine/io/longnames.h"
#include "engine/io/readhdr.h"
#include "engine/io/volinfo.h"
#include "engine/ops/dumpdate.h"
#include "engine/ops/extpath.h"
#include "engine/ops/lhash.h"
#include "engine/ops/match.h"
#include "engine/ops/namelist.h"
#include "engine/ops/restore.h"
#include "engine/ops/runmade.h"
#include "engine/ops/subst.h"
#include "engine/ops/walkpath.h"
#include "engine/state/checkerr.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"

namespace {

void reset_counts()
{
    problem_counters = {};
    vesk_exit_code = 0;
    members_differing = 0;
    interrupt_count = 0;
    clear_error_control_list();
}

// What reading headers learned and warned about once.
void reset_headers()
{
    forget_header_warnings();
    forget_layout_hint();
    warned_old_sparse = 0;
    warned_leading_slash = false;
    signed_checksums = 0;
    forget_bin_byte_order();
    forget_unknown_keywords();
    clear_refused_names();
    xhdr_bad_records = 0;
    reset_xattr_list();
    global_header_pending = 0;
    init_global_info();
    clear_volume_info();
    forget_own_volume_info();
}

void reset_files()
{
    archive_identity = archive_identity_record{};
    forget_start_dir();
    first_device = NO_DEVICE;
    free(initial_dir);
    initial_dir = nullptr;
    beneath_reset();
    clear_name_caches();
}

void reset_tables()
{
    clear_link_table();
    reset_open_dir_budget();
    reset_substitutions();
    reset_name_selection();
    free_name_list();
    forget_directories_made();
    forget_objects_made();
    clear_dump_dates();
    clear_imap();
}

}  // namespace

void reset_run_state()
{
    // The buffer first: releasing it clears the archive's counts.
    release_archive_buffer();
    reset_counts();
    reset_headers();
    reset_files();
    reset_tables();
}

// The state one operation leaves in the process, cleared for the next: one
// forget call per module that keeps state for a run, from the top layer down.
// A module that gains such state adds its forget call here; the snapshot test
// (tests/unit/runreset_test.cpp) finds one that is missing.
#include "engine/run/runreset.h"

#include "engine/format/cpiohdr.h"
#include "engine/format/device.h"
#include "engine/format/header.h"
#include "engine/format/props.h"
#include "engine/format/volrecord.h"
#include "engine/format/xheader.h"
#include "engine/fs/beneath.h"
#include "engine/fs/chdir.h"
#include "engine/fs/names.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/compress.h"
#include "engine/io/hole.h"
#include "engine/io/longnames.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/io/syncq.h"
#include "engine/io/volchange.h"
#include "engine/io/volinfo.h"
#include "engine/ops/append.h"
#include "engine/ops/create.h"
#include "engine/ops/diff.h"
#include "engine/ops/dirtime.h"
#include "engine/ops/dumpdate.h"
#include "engine/ops/extobj.h"
#include "engine/ops/extpath.h"
#include "engine/ops/extract.h"
#include "engine/ops/lhash.h"
#include "engine/ops/match.h"
#include "engine/ops/namelist.h"
#include "engine/ops/remove.h"
#include "engine/ops/replace.h"
#include "engine/ops/restore.h"
#include "engine/ops/runmade.h"
#include "engine/ops/subst.h"
#include "engine/ops/walkpath.h"
#include "engine/run/vesk.h"
#include "engine/state/checkerr.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/default.h"
#include "support/diag.h"

namespace {

// The operations: what a driver held when the run ended, and its tables.
void forget_operations()
{
    forget_extraction_driver();  // before the file layer: it releases places
    forget_extraction_objects();
    forget_replacement();
    forget_extraction_paths();
    forget_objects_made();
    forget_directory_times();
    forget_removal_budget();
    forget_comparison();
    forget_update_cache();
    forget_dump_level();
    forget_walk_path();
    clear_link_table();
    reset_substitutions();
    reset_name_selection();
    free_name_list();
    clear_dump_dates();
    clear_imap();
}

// The archive: its record buffer first, whose release clears its counts.
void forget_archive()
{
    release_archive_buffer();
    forget_volume_change();
    forget_sync_windows();
    forget_own_volume_info();
    forget_sparse_warning();
    forget_layout_hint();
    forget_header_warnings();
    forget_pending_layout();
    forget_compression();
    forget_archive_file();
    forget_medium_plans();
}

void forget_files()
{
    forget_beneath();
    forget_directory_changes();
    clear_name_caches();
    forget_archive_identity();
}

// What reading and writing headers learned and warned about once.
void forget_formats()
{
    forget_keyword_state();
    forget_xhdr_buffers();
    clear_volume_info();
    forget_bin_byte_order();
    forget_checksum_signedness();
    forget_properties();
    forget_minor_bits();
}

void forget_run()
{
    forget_run_values();
    forget_statistics();
    clear_error_control_list();
    (void)close_default_file();
    forget_run_diagnostics();
}

}  // namespace

void reset_run_state()
{
    forget_terminal();  // the main flow's
    forget_operations();
    forget_archive();
    forget_files();
    forget_formats();
    forget_run();
}

// Defaults of the option state (options.h).
#include "engine/state/options.h"

// Commands.
int opt_create = 0;
int opt_update = 0;
int opt_append = 0;
int opt_extract = 0;
int opt_list = 0;
int opt_diff = 0;
int opt_copy = 0;
int opt_no_extract = 0;
int opt_print_archive_type = 0;

// Archive, records and volumes.
const char *opt_archive_names[MAX_ARCHIVE_NAMES] = {};
int opt_archive_count = 0;
int current_archive_index = 0;
int opt_blocks = 20;
int64_t opt_block_size = 0;
uint64_t opt_tape_size = 0;
int opt_multi_volume = 0;
const char *opt_new_volume_script = nullptr;
const char *opt_label = nullptr;
int opt_force_local = 0;
int opt_not_tape = 0;
int opt_read_full_records = 0;
int opt_ignore_zeros = 0;
int opt_no_pad_record = 0;
int opt_nullout = 0;
int opt_retry_open = 0;
int64_t opt_fifo_size = 0;
int opt_use_fifo = 0;
FILE *opt_tty_file = nullptr;
char opt_archive_key[10] = "archive0=";

// Header type and format.
header_type hdrtype = HT_XVESK;
header_type opt_forced_header_type = 0;
int opt_old_tar = 0;
int opt_no_dirslash = 0;
int opt_no_xheader = 0;
int opt_mode_type_bits = 0;
int opt_dump_level = -1;
int opt_dump_mode = 0;
const char *opt_dumpdates_path = "/etc/tardumps";
int opt_write_dump_dates = 0;
int opt_lowmem = 0;

// Listing and messages.
int opt_verbose = 0;
int opt_verbose_names_only = 0;
int opt_ls_listing = 0;
int opt_block_number = 0;
int opt_numeric = 0;
int opt_time = 0;
int opt_no_statistics = 0;
int opt_fifostats = 0;
int opt_debug = 0;
int opt_xdebug = 0;
int opt_quiet = 0;
int opt_no_warnings = 0;
int opt_ctime = 0;
int opt_list_newest = 0;
int opt_list_newest_file = 0;
int opt_diffopts = 0;

// Extraction.
const char *opt_directory = nullptr;
int opt_keep_old_files = 0;
int opt_refresh_old_files = 0;
int opt_unconditional = 0;
int opt_unlink_first = 0;
int opt_recursive_unlink = 0;
int opt_ask_remove = 0;
int opt_no_remove_prompt = 0;
int opt_overwrite_dirs = 0;
int opt_overwrite_top_dir = 0;
int opt_no_dirs = 0;
int opt_no_dirs_extract = 0;
int opt_to_stdout = 0;
int opt_force_holes = 0;
int opt_no_restore_mtime = 0;
int opt_no_same_owner = 0;
int opt_same_permissions = 0;
int opt_absolute_names = 0;
int opt_allow_dotdot = 0;
int opt_secure_links = 0;
int opt_interactive = 0;
int opt_interactive_rename = 0;
int opt_restore = 0;
int opt_metadata_only = 0;
int opt_no_missing_links = 0;

// Creation and selection.
const char *opt_files_from = nullptr;
int opt_no_recursion = 0;
int opt_one_file_system = 0;
int opt_dereference = 0;
int opt_follow_symlinks = 0;
int opt_follow_args = 0;
int opt_atime_preserve = 0;
int opt_sparse = 0;
int opt_sccs_skip_level = 0;
int opt_return_to_initial_dir = 0;
const char *opt_newer_file = nullptr;
uint64_t opt_max_file_size = 0;
int opt_dir_headers_last = 0;
int opt_skip_flagged_files = 0;
int opt_dir_hardlinks = 0;
int opt_copylinks = 0;
int opt_hardlinks = 0;
int opt_symlinks = 0;
int opt_patterns_exclude = 0;
int opt_pattern_args = 0;
int opt_invert_match = 0;
int opt_count_unmatched = 1;
int opt_args_keep_slash = 0;
int opt_one_match = 0;
int opt_subst = 0;
const char *opt_error_control_file = nullptr;

// Compression, attributes and the rest.
int opt_gzip = 0;
int opt_bzip2 = 0;
int opt_compress = 0;
const char *opt_compress_program = nullptr;
int opt_acl = 0;
int opt_xattr = 0;
int opt_xfflags = 0;
int opt_no_fsync = 0;
int opt_invoked_as_tar = 0;
int opt_compat_f = 0;
const char *opt_option_table = nullptr;

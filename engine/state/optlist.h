// The option state, one row per variable: OPTION(type, name, default).
// options.h declares the variables from it, options.cpp defines them and puts
// them back to their defaults (reset_options); a variable added anywhere but
// here is missed by both. Included there and by the test of the reset, each
// time with OPTION defined; no include guard on purpose.
#ifndef OPTION
#error "define OPTION(type, name, value) before including the option list"
#endif

// Commands.
OPTION(int, opt_create, 0)
OPTION(int, opt_update, 0)
OPTION(int, opt_append, 0)
OPTION(int, opt_extract, 0)
OPTION(int, opt_list, 0)
OPTION(int, opt_diff, 0)
OPTION(int, opt_copy, 0)
OPTION(int, opt_no_extract, 0)
OPTION(int, opt_print_archive_type, 0)  // no command line sets it

// Archive, records and volumes.
OPTION(archive_name_list, opt_archive_names, {})
OPTION(int, opt_archive_count, 0)
OPTION(int, current_archive_index, 0)
OPTION(int, opt_blocks, 20)         // record size in 512-byte blocks
OPTION(int64_t, opt_block_size, 0)  // record size in bytes (0: not given)
OPTION(uint64_t, opt_tape_size, 0)  // bytes from the command line, 512-byte blocks after the checks
OPTION(int, opt_multi_volume, 0)
OPTION(const char *, opt_new_volume_script, nullptr)
OPTION(const char *, opt_label, nullptr)
OPTION(int, opt_force_local, 0)
OPTION(int, opt_not_tape, 0)
OPTION(int, opt_read_full_records, 0)
OPTION(int, opt_ignore_zeros, 0)
OPTION(int, opt_no_pad_record, 0)  // copy mode only, which is refused
OPTION(int, opt_nullout, 0)
OPTION(int, opt_retry_open, 0)     // no command line sets it
OPTION(int64_t, opt_fifo_size, 0)  // read and checked, without effect: there is no FIFO process
OPTION(int, opt_use_fifo, 0)       // always 0, for the same reason
OPTION(FILE *, opt_tty_file, nullptr)
OPTION(archive_key_text, opt_archive_key, "archive0=")  // index ARCHIVE_KEY_DIGIT is the drive character

// Header type and format.
OPTION(header_type, hdrtype, HT_XVESK)
OPTION(header_type, opt_forced_header_type, 0)  // negative: byte-swapped
// The type named for an update or append (H=, the old-format option, the
// cpio header options), 0 when none: kept by the checks before they make
// opt_forced_header_type the type to write.
OPTION(header_type, requested_header_type, 0)
OPTION(int, opt_old_tar, 0)
OPTION(int, opt_no_dirslash, 0)
OPTION(int, opt_no_xheader, 0)      // no command line sets it
OPTION(int, opt_mode_type_bits, 0)  // no command line sets it
OPTION(int, opt_dump_level, -1)     // -1: no dump; no command line sets it
OPTION(int, opt_dump_mode, 0)       // from a dump level or copy mode only: neither is reached
OPTION(const char *, opt_dumpdates_path, "/etc/tardumps")
OPTION(int, opt_write_dump_dates, 0)  // no command line sets it
OPTION(int, opt_lowmem, 0)            // no command line sets it

// Listing and messages.
OPTION(int, opt_verbose, 0)
OPTION(int, opt_verbose_names_only, 0)
OPTION(int, opt_ls_listing, 0)
OPTION(int, opt_block_number, 0)
OPTION(int, opt_numeric, 0)
OPTION(int, opt_time, 0)
OPTION(int, opt_no_statistics, 0)
OPTION(int, opt_fifostats, 0)  // accepted, without effect (no FIFO)
OPTION(int, opt_debug, 0)
OPTION(int, opt_xdebug, 0)
OPTION(int, opt_quiet, 0)             // no command line sets it
OPTION(int, opt_no_warnings, 0)       // no command line sets it
OPTION(int, opt_ctime, 0)             // no command line sets it
OPTION(int, opt_list_newest, 0)       // no command line sets it
OPTION(int, opt_list_newest_file, 0)  // no command line sets it
OPTION(int, opt_diffopts, 0)          // bit set of compared attributes

// Extraction.
OPTION(const char *, opt_directory, nullptr)
OPTION(int, opt_keep_old_files, 0)
OPTION(int, opt_refresh_old_files, 0)  // no command line sets it
OPTION(int, opt_unconditional, 0)
OPTION(int, opt_newest_copy_wins, 0)  // a later copy of a name replaces the run's own only when newer
OPTION(int, opt_unlink_first, 0)
OPTION(int, opt_recursive_unlink, 0)
OPTION(int, opt_ask_remove, 0)         // no command line sets it
OPTION(int, opt_no_remove_prompt, 0)   // no command line sets it
OPTION(int, opt_overwrite_dirs, 0)     // no command line sets it
OPTION(int, opt_overwrite_top_dir, 0)  // no command line sets it
OPTION(int, opt_no_dirs, 0)            // no command line sets it
OPTION(int, opt_no_dirs_extract, 0)
OPTION(int, opt_to_stdout, 0)
OPTION(int, opt_force_holes, 0)  // no command line sets it
OPTION(int, opt_no_restore_mtime, 0)
OPTION(int, opt_no_same_owner, 0)
OPTION(int, opt_same_permissions, 0)
OPTION(int, opt_absolute_names, 0)
OPTION(int, opt_allow_dotdot, 0)
OPTION(int, opt_secure_links, 0)
OPTION(int, opt_interactive, 0)
OPTION(int, opt_interactive_rename, 0)
OPTION(int, opt_restore, 0)        // no command line sets it
OPTION(int, opt_metadata_only, 0)  // no command line sets it
OPTION(int, opt_no_missing_links, 0)

// Creation and selection.
OPTION(const char *, opt_files_from, nullptr)  // "-": standard input
OPTION(int, opt_no_recursion, 0)
OPTION(int, opt_one_file_system, 0)
OPTION(int, opt_dereference, 0)
OPTION(int, opt_follow_symlinks, 0)
OPTION(int, opt_follow_args, 0)
OPTION(int, opt_atime_preserve, 0)
OPTION(int, opt_sparse, 0)
OPTION(int, opt_sccs_skip_level, 0)
OPTION(int, opt_return_to_initial_dir, 0)
OPTION(const char *, opt_newer_file, nullptr)
OPTION(uint64_t, opt_max_file_size, 0)  // 0: no limit; no command line sets it
OPTION(int, opt_dir_headers_last, 0)    // no command line sets it
OPTION(int, opt_skip_flagged_files, 0)  // no command line sets it
OPTION(int, opt_dir_hardlinks, 0)       // no command line sets it
OPTION(int, opt_copylinks, 0)           // no command line sets it
OPTION(int, opt_hardlinks, 0)           // no command line sets it
OPTION(int, opt_symlinks, 0)            // no command line sets it
OPTION(int, opt_patterns_exclude, 0)
OPTION(int, opt_pattern_args, 0)
OPTION(int, opt_invert_match, 0)
OPTION(int, opt_count_unmatched, 1)  // a name argument that selects nothing is a problem of the run
OPTION(int, opt_args_keep_slash, 0)  // a name argument's final "/" is part of what it matches (cpio)
OPTION(int, opt_one_match, 0)
OPTION(int, opt_subst, 0)
OPTION(const char *, opt_error_control_file, nullptr)

// Compression, attributes and the rest.
OPTION(int, opt_gzip, 0)
OPTION(int, opt_bzip2, 0)
OPTION(int, opt_compress, 0)
OPTION(const char *, opt_compress_program, nullptr)
OPTION(int, opt_acl, 0)
OPTION(int, opt_xattr, 0)
OPTION(int, opt_xfflags, 0)
OPTION(int, opt_no_fsync, 0)
OPTION(int, opt_invoked_as_tar, 0)
OPTION(int, opt_compat_f, 0)
OPTION(const char *, opt_option_table, nullptr)  // the build's option table

// The Solaris tar variant of the common checks (the other command lines
// leave both alone): the defaults file of the archive entries (null: the
// engine's), and the link-report flag turned over by a call under a tar name.
OPTION(const char *, archive_entry_file, nullptr)
OPTION(int, toggle_link_report_as_tar, 0)

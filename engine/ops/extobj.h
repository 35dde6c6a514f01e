// Creating the file-system object of one extracted member at its place (the
// directory that holds its last component, opened beneath the directory the
// extraction writes into). Each operation retries a failed creation after
// making the missing parent directories and after removing what is in the
// way (when removal is allowed), and reports a final failure itself. The
// rules on existing files (rules, when given) decide whenever the creation
// finds the member's name taken, whatever the type: they may not have
// looked yet (a regular file of little data), or the name may have been
// taken since they let the member through. What stands there goes only as
// they allow: a non-directory in the way of a member that is no directory
// is then replaced, as a regular file replaces one, by the new object made
// under a name of its own and exchanged for it in one rename, so that the
// name holds the old object or the new one at every moment; what the
// exchange brings back is judged by the rules again (it may have taken the
// name after they looked), and goes back to its name when they keep it.
// Only where the file system cannot exchange names does a plain rename
// replace what stands there after the rules looked (replace). A symbolic
// link, a FIFO or a device is always made under a name of its own and gets
// its attributes there before its member's name (FI_ATTRIBUTES_SET). True
// when the object exists afterwards (or nothing was to be made): the caller
// then sets the attributes still due, marked FI_MADE_BY_RUN when this run
// made the object at the name. False after a reported (or hidden) failure, or when the rules kept
// what stands at the name (they said why; nothing more is said): the
// member's data has then been dealt with.
#pragma once

#include "engine/ops/replace.h"

struct file_info;
struct fs_place;

// Start and end of an extraction run; end_extraction finishes everything
// still kept (files in flight, directory times and modes).
void begin_extraction();
void end_extraction();
// Changes directory while the archive is read (dochdir): what extraction
// keeps for names relative to the current directory is finished there first.
bool change_directory(const char *dir, bool exit_on_failure);

// Members of every type but regular files: any data they carry is skipped
// first, so the next header is read where it is. A place whose directory is
// missing (dir -1) is made by the retries.
// A new directory is made with its member's permission bits and its owner's
// own rights, under the umask: never more open than the member. Without
// opt_same_permissions a directory this run made (also on the way to
// earlier members) gets the member's bits under the umask; what it needs
// after its contents is left in f_mode, marked FI_DIR_MODE_DUE. A directory
// that stood before the run keeps its mode.
// A directory standing at the name is no taken name: it takes the member's
// attributes, without the rules.
bool extract_directory(file_info *info, fs_place *place, existing_rules_fn rules = nullptr);
// A hard link creates a name and sets no attribute; source is the place of
// the file it links to. For a copy in place of a link the rules are applied
// as for extract_regular_file.
bool extract_hardlink(file_info *info, fs_place *place, fs_place *source, existing_rules_fn rules = nullptr);
bool extract_symlink(file_info *info, fs_place *place, existing_rules_fn rules = nullptr);
bool extract_fifo(file_info *info, fs_place *place, existing_rules_fn rules = nullptr);
bool extract_special(file_info *info, fs_place *place, existing_rules_fn rules = nullptr);
// The data follows through write_file_descriptor (write_file_data to
// standard output with opt_to_stdout). The file is made without a name (or,
// where the file system cannot make such files, under a name of its own),
// never more open than the member's permission bits and without set-id bits,
// and gets the member's name once its data is written: a complete file after
// its attributes (its member's times may wait until its data is on the disk:
// write_file_descriptor); a file whose data could not be written, or that an
// archive ending early (or any other end of the run through the exit
// handlers) cut short, with times 0, which the next run replaces. Only a run
// killed meanwhile, or a power loss, leaves no file under the member's name:
// a nameless file is gone, one under a name of its own stays under that
// name. No cut file ever looks current, and none takes the place of what
// stands at its name: it stays, which is said (the failure was said and
// counted already). Descriptors that run out while files wait for
// their sync are won back by landing the sync window. The data is skipped
// when the file cannot be made. rules: applied when the name turns out to
// be taken, whether or not they were applied before (null: what stands
// there goes, as a file in the way of any member). A file that takes its
// name is the run's own from then on (runmade); an object replaced there
// that had no other name is no longer.
bool extract_regular_file(file_info *info, fs_place *place, existing_rules_fn rules = nullptr);

// True when the member's place and the place of the file it links to
// (source) already hold one file, without following a last symbolic link:
// a hard link that is already there.
bool already_linked(const fs_place *place, const fs_place *source);
// True (reported, counted as "SAMEFILE") when the member's name and the file
// it links to already are the same file, looked at through symbolic links
// (the member's name as far as its place's reach lets it lead): a copy in
// place of a link would copy the file onto itself.
bool check_same_file(const file_info *info, const fs_place *place);
// A copy of the file f_lname names in place of a link (opt_copylinks).
bool extract_link_as_copy(file_info *info, fs_place *place, bool symlink, existing_rules_fn rules = nullptr);
bool symlinks_not_implemented(const file_info *info);
bool hardlinks_not_implemented(const file_info *info);

// For tests: make regular files under names of their own, as on file
// systems without nameless files.
void extract_force_named_files(bool on);
// Forgets what one extraction learned of the file system it wrote to (the
// calls it lacks), its names of their own and the file it was writing
// (reset_run_state).
void forget_extraction_objects();

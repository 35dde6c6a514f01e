// The extraction driver.
#include "engine/ops/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/format/header.h"
#include "engine/fs/beneath.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/buffer.h"
#include "engine/io/fromhdr.h"
#include "engine/io/listline.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/io/syncq.h"
#include "engine/io/volhdr.h"
#include "engine/ops/dirtime.h"
#include "engine/ops/extobj.h"
#include "engine/ops/extpath.h"
#include "engine/ops/lhash.h"
#include "engine/ops/match.h"
#include "engine/ops/remove.h"
#include "engine/ops/restore.h"
#include "engine/ops/runmade.h"
#include "engine/ops/subst.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// What the driver keeps for the whole run.
struct extraction_state {
    tar_header_block block;
    char name[NAME_BUFFER_BYTES];
    char lname[NAME_BUFFER_BYTES];
    file_info info;
    file_info disk;
    fs_place place;   // the member's place, afresh for each member
    fs_place source;  // the file a hard link names
    // Directory members are extracted over what exists (opt_overwrite_dirs);
    // with opt_overwrite_top_dir the first one ends that, and only "." is
    // extracted then.
    bool overwrite_dirs;
};

extraction_state state;

// A refusal in a security class, counted and reported unless hidden; the
// format takes the names as "%s".
[[gnu::format(printf, 2, 0)]] void refuse(int error_class, const char *format, const char *name,
                                          const char *other = nullptr)
{
    if (count_file_error(error_class, name))
        error_code(-1, format, shown(name), shown(other));
}

// Which name checks refuse the member (reported); true when it may go on.
bool names_allowed(file_info *info, bool confirmed)
{
    if (!opt_allow_dotdot) {
        if (!confirmed && has_dotdot_component(info->f_name)) {
            refuse(EC_SECURITY, "'%s' contains '..', skipping ...\n", info->f_name);
            return false;
        }
        // A hard link's target is a name in the same tree.
        if (info->f_xftype == XFT_HARDLINK && info->f_lname && has_dotdot_component(info->f_lname)) {
            refuse(EC_LSECURITY, "'%s' links to '%s' that contains '..', skipping ...\n", info->f_name,
                   info->f_lname);
            return false;
        }
    }
    if (opt_secure_links && (info->f_xftype == XFT_HARDLINK || info->f_filetype == FTYPE_SYMLINK) &&
        info->f_lname && (info->f_lname[0] == '/' || has_dotdot_component(info->f_lname))) {
        if (count_file_error(EC_LSECURITY, info->f_lname))
            error_code(-1, "'%s' potentially insecure link, skipping ...\n", shown(info->f_name));
        return false;
    }
    return true;
}

// A regular member with more data than this has its name looked at before
// its data is written: data that the rules then leave out is never written
// (a current file extracted again costs no writes, and no room on a full
// disk). The look is one status call, against a few for a small file; a
// smaller member is looked at only if its name turns out to be taken.
constexpr int64_t LOOK_FIRST_BYTES = 64 << 10;

// Whether the rules on existing files wait until the new file's name turns
// out to be taken, or a write of its data fails (the common case, with no
// look before): only for a regular file of little data, and only when
// nothing said or done before its data depends on them. A sparse member's
// data goes through a stream, whose failures they are not asked about: it
// is looked at first. At a taken name they decide in any case.
bool rules_wait(const file_info *info)
{
    return info->f_filetype == FTYPE_FILE && info->f_xftype != XFT_HARDLINK && info->f_xftype != XFT_META &&
           info->f_xftype != XFT_SPARSE && info->f_rsize <= LOOK_FIRST_BYTES && !opt_verbose &&
           !opt_interactive && !opt_keep_old_files && !opt_refresh_old_files && !opt_unlink_first &&
           !opt_metadata_only && !opt_to_stdout;
}

// The rules on existing files, before the member is made or at a name
// taken since (a directory member is made over what exists when the run
// overwrites directories): true when they keep what stands there.
bool rules_keep_existing(file_info *info, const fs_place *place)
{
    if (!check_existing_file(info, place, &state.disk))
        return false;
    errno = 0;
    return !(state.overwrite_dirs && info->f_filetype == FTYPE_DIR);
}

bool is_directory_at(const fs_place *place)
{
    struct stat st;
    return place->dir != -1 && fstatat(place->dir, place->leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

// Makes the member's object; false when the creating operation dealt with
// the member's data itself, true when the attributes follow. *skip asks the
// caller to pass over the data instead.
bool create_member(extraction_state &s, bool *skip)
{
    file_info *info = &s.info;
    fs_place *place = &s.place;
    if (info->f_filetype == FTYPE_DIR) {
        if (s.overwrite_dirs && opt_overwrite_top_dir) {
            s.overwrite_dirs = false;
            if (strcmp(info->f_name, ".") != 0 && strcmp(info->f_name, "./") != 0) {
                *skip = true;
                return false;
            }
        }
        return extract_directory(info, place, rules_keep_existing);
    }
    if (info->f_xftype == XFT_HARDLINK)
        return extract_hardlink(info, place, &s.source, rules_keep_existing);
    if (info->f_filetype == FTYPE_SYMLINK)
        return extract_symlink(info, place, rules_keep_existing);
    if (info->f_filetype == FTYPE_SPECIAL) {
        if (info->f_xftype == XFT_DOOR) {
            if (!opt_no_warnings)
                error_code(-1, "WARNING: Extracting door '%s' as plain file.\n", shown(info->f_name));
            return extract_regular_file(info, place, rules_keep_existing);
        }
        return info->f_xftype == XFT_FIFO ? extract_fifo(info, place, rules_keep_existing)
                                          : extract_special(info, place, rules_keep_existing);
    }
    if (info->f_xftype == XFT_META) {
        // Only the attributes of the file on disk change.
        (void)skip_member_data(info);
        return true;
    }
    return extract_regular_file(info, place, rules_keep_existing);
}

}  // namespace

bool existing_file_refuses(file_info *info)
{
    // The name is the user's answer: its ".." is the user's own choice.
    fs_place place;
    bool refuses = member_place(info->f_name, true, &place) == place_found::yes &&
                   check_existing_file(info, &place, &state.disk);
    release_place(&place);
    return refuses;
}

namespace {

// The name changes of the run: substitutions, then the user's answer in
// interactive mode. False to pass over the member; *confirmed when the user
// accepted the name at the prompt.
bool final_name(extraction_state &s, bool *confirmed)
{
    file_info *info = &s.info;
    if (opt_subst) {
        subst_result r = apply_substitutions(info);
        if (r == SUBST_OVERFLOW)
            return false;  // said and counted
        if (r == SUBST_RENAMED && !info->f_name[0]) {
            if (opt_verbose)
                print_to_stream(verbose_stream, "'%s' substitutes to null string, skipping ...\n",
                                shown(s.name));
            return false;
        }
    }
    if (!opt_interactive)
        return true;
    if (!ask_rename(&s.block, info, existing_file_refuses)) {
        if (!opt_no_extract)
            print_to_stream(verbose_stream, "Skipping ...\n");
        return false;
    }
    *confirmed = true;
    return true;
}

// The places of the member and of the file a hard link names; false when
// the member is refused (reported). confirmed: the user accepted the name.
bool find_places(extraction_state &s, bool confirmed)
{
    file_info *info = &s.info;
    bool shares = shares_directory(info);
    if (!shares)
        drop_kept_place();
    if (member_place(info->f_name, confirmed, &s.place, shares) == place_found::refused)
        return false;
    if (info->f_xftype != XFT_HARDLINK || !info->f_lname || opt_copylinks)
        return true;
    return link_source_place(info->f_lname, info->f_name, &s.source) != place_found::refused;
}

// Whether the file on disk lets the member through: the rules on existing
// files, a hard link that already is its target, a link already made.
// *done: nothing more is to be done for the member (and no data to pass).
bool disk_allows(extraction_state &s, bool *done)
{
    file_info *info = &s.info;
    // Two names that already are one file need nothing, whatever their
    // times: the link is done (a rerun of a restore finds it so).
    if (info->f_xftype == XFT_HARDLINK && !opt_metadata_only && !opt_copylinks &&
        already_linked(&s.place, &s.source))
        return false;
    if (!rules_wait(info) && rules_keep_existing(info, &s.place))
        return false;
    if (info->f_filetype == FTYPE_SYMLINK && symlink_already_same(info, &s.place)) {
        *done = true;
        return false;
    }
    return true;
}

// The attributes of the member's object. One the run made there is the
// run's own from now on: a later member of its name replaces it. (A regular
// file is noted as it takes its name, a directory never.)
void set_attributes(extraction_state &s)
{
    (void)set_file_attributes_at(&s.place, &s.info, dirtime_from_info);
}

// One member, read and described in s.info: false to pass over its data.
bool extract_member(extraction_state &s)
{
    file_info *info = &s.info;
    if (!member_selected(info->f_name))
        return false;
    if (opt_to_stdout && info->f_filetype != FTYPE_FILE)
        return false;
    if (opt_old_tar && info->f_filetype == FTYPE_SPECIAL) {
        refuse(EC_SPECIALFILE, "'%s' is not a file. Not created.\n", info->f_name);
        return true;  // nothing to pass over
    }
    // The name is final before anything on disk is looked at.
    bool confirmed = false;
    if (!final_name(s, &confirmed))
        return false;
    // A name the user accepted at the prompt is the user's own choice: its
    // place says so to every step on its way.
    if (!names_allowed(info, confirmed))
        return false;
    // With -O the disk is not consulted at all.
    if (!opt_to_stdout) {
        if (!find_places(s, confirmed))
            return false;
        bool done = false;
        if (!disk_allows(s, &done))
            return done;
    }
    print_verbose_line(info);
    // The user's removal option; a directory standing where a directory
    // member goes is not in its way.
    if (opt_unlink_first && !opt_metadata_only && !opt_to_stdout && s.place.dir != -1 &&
        !(info->f_filetype == FTYPE_DIR && is_directory_at(&s.place)))
        (void)remove_before_extract(&s.place, info->f_name, true);
    bool skip = false;
    // A hard link creates a name: the attributes are those of its file.
    bool link = info->f_xftype == XFT_HARDLINK && !opt_copylinks;
    if (create_member(s, &skip) && !opt_to_stdout && !link) {
        if (s.place.dir != -1)
            set_attributes(s);
        if (opt_restore)
            imap_record_new(info);
    }
    return !skip;
}

}  // namespace

void forget_extraction_driver()
{
    release_place(&state.place);
    release_place(&state.source);
    state = extraction_state{};
}

void extract_archive(const char *label)
{
    extraction_state &s = state;
    if (opt_restore)
        read_symtable();
    if (opt_to_stdout)
        verbose_stream = stderr;  // standard output carries only the data
    begin_extraction();
    s.overwrite_dirs = opt_overwrite_dirs != 0;
    for (;;) {
        s.info = file_info{};
        s.info.f_header = &s.block;
        if (read_next_header(&s.block) != 0)
            break;
        if (opt_block_number)
            tblocks();
        s.info.f_name = s.name;
        s.info.f_lname = s.lname;
        if (fill_info_from_header(&s.block, &s.info) != 0)
            break;
        link_cpio_member(&s.info, &s.block);
        if (opt_xdebug > 0)
            dump_file_info(&s.info);
        if (s.info.f_xftype == XFT_VOLHEADER) {
            if (!volume_label_matches(&s.info, label))
                error_exit_summary(-1, "Volume Header '%s' does not match '%s'.\n", shown(s.info.f_name),
                                   shown(label));
            (void)skip_member_data(&s.info);
            continue;
        }
        if (!opt_absolute_names &&
            (s.info.f_name[0] == '/' || (s.info.f_xftype == XFT_HARDLINK && s.info.f_lname[0] == '/')))
            strip_leading_slash(&s.info);
        if (opt_restore) {
            imap_register_old(&s.info);
            if (s.info.f_filetype == FTYPE_DIR)
                imap_dir_hook(&s.info);
        }
        if (!extract_member(s))
            (void)pass_member_data(&s.info);
        if (shares_directory(&s.info))
            keep_place(&s.place);
        release_place(&s.place);
        release_place(&s.source);
    }
    end_extraction();
    if (opt_restore)
        write_symtable();
}

namespace {

// A regular file with times 0 while files wait in the sync window may be one
// of them, which gets its member's times only as the window lands: a file
// the run made is known as its own, but one the record of its files had no
// room for (out of memory) is not. The rules must see those times, wherever
// the window's bounds fall, so the window lands first and the file is looked
// at again. Only such a file (or one an earlier run left cut) costs that.
bool may_wait_for_its_times(const file_info *disk)
{
    return (disk->f_type & S_IFMT) == S_IFREG && disk->f_mtime == 0 && disk->f_mtime_nsec == 0 &&
           files_in_flight();
}

// The last copy of a name wins over what the run made of an earlier one,
// unless the command line asks for the newest copy. Only an object whose
// number the run gave out is looked at again, for its birth: one that got
// the number after the run's object went is not the run's.
bool replaces_what_the_run_made(const file_info *info, const fs_place *place, const file_info *disk)
{
    if (opt_newest_copy_wins || !number_made_by_this_run(disk->f_dev, disk->f_ino))
        return false;
    object_birth birth;
    return object_birth_at(place->dir, place->leaf, &birth) && birth.dev == disk->f_dev &&
           birth.ino == disk->f_ino &&
           made_by_this_run({birth.dev, birth.ino, birth.known, birth.sec, birth.nsec, info->f_name});
}

}  // namespace

bool check_existing_file(file_info *info, const fs_place *place, file_info *disk)
{
    errno = 0;
    if (opt_unconditional)
        return false;
    bool found = place->dir != -1 && lstat_to_info_at(place->dir, place->leaf, info->f_name, disk);
    bool own = found && replaces_what_the_run_made(info, place, disk);
    if (found && !own && may_wait_for_its_times(disk)) {
        sync_all_now();
        found = lstat_to_info_at(place->dir, place->leaf, info->f_name, disk);
    }
    if (!found) {
        if (!opt_refresh_old_files) {
            errno = place->dir == -1 ? ENOENT : errno;
            return false;
        }
        error_code(-1, "file '%s' does not exists.\n", shown(info->f_name));
        return true;
    }
    if (opt_keep_old_files) {
        if (!opt_no_warnings)
            error_code(-1, "file '%s' exists.\n", shown(info->f_name));
        return true;
    }
    // An existing directory is never replaced: it takes the member's
    // attributes, whatever its times.
    errno = 0;
    if (info->f_filetype == FTYPE_DIR && disk->f_filetype == FTYPE_DIR)
        return false;
    // The last copy of a name in the archive wins over what the run made of
    // an earlier one, whatever the times.
    if (own)
        return false;
    if (disk->f_mtime < info->f_mtime)
        return false;  // the member is newer
    if (state.overwrite_dirs && info->f_filetype == FTYPE_DIR)
        return true;
    if (!opt_no_warnings)
        error_code(-1, "current '%s' newer.\n", shown(info->f_name));
    return true;
}

bool symlink_already_same(const file_info *info, const fs_place *place)
{
    if (opt_unconditional || !info->f_lname || place->dir == -1)
        return false;
    struct stat st;
    if (fstatat(place->dir, place->leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return false;
    std::string target(st.st_size > 0 ? (size_t)st.st_size + 1 : 4096, '\0');
    ssize_t n = readlinkat(place->dir, place->leaf, target.data(), target.size());
    if (n < 0 || (size_t)n >= target.size())
        return false;
    target.resize((size_t)n);
    if (target != info->f_lname)
        return false;
    if (!opt_no_warnings)
        error_code(-1, "current '%s' is same symlink.\n", shown(info->f_name));
    return true;
}

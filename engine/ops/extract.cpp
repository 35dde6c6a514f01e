// The extraction driver.
#include "engine/ops/extract.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/format/header.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/buffer.h"
#include "engine/io/fromhdr.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/io/volhdr.h"
#include "engine/ops/extobj.h"
#include "engine/ops/extpath.h"
#include "engine/ops/list.h"
#include "engine/ops/match.h"
#include "engine/ops/remove.h"
#include "engine/ops/restore.h"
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
    char name[1040];
    char lname[1040];
    file_info info;
    file_info disk;
};

// A refusal in a security class, counted and reported unless hidden.
void refuse(int error_class, const char *format, const char *name)
{
    if (count_file_error(error_class, name))
        error_code(-1, format, name);
}

// Which name checks refuse the member (reported); true when it may go on.
bool names_allowed(file_info *info, bool confirmed)
{
    if (!opt_allow_dotdot) {
        if (!confirmed && has_dotdot_component(info->f_name)) {
            refuse(EC_SECURITY, "'%N' contains '..', skipping ...\n", info->f_name);
            return false;
        }
        // A hard link's target is a name in the same tree.
        if (info->f_xftype == XFT_HARDLINK && info->f_lname && has_dotdot_component(info->f_lname)) {
            refuse(EC_SECURITY, "'%N' contains '..', skipping ...\n", info->f_lname);
            return false;
        }
    }
    if (opt_secure_links && (info->f_xftype == XFT_HARDLINK || info->f_filetype == FTYPE_SYMLINK) &&
        info->f_lname && (info->f_lname[0] == '/' || has_dotdot_component(info->f_lname))) {
        if (count_file_error(EC_LSECURITY, info->f_lname))
            error_code(-1, "'%N' potentially insecure link, skipping ...\n", info->f_name);
        return false;
    }
    return true;
}

bool is_directory(const char *name)
{
    struct stat st;
    return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the member's object; false when the creating operation dealt with
// the member's data itself, true when the attributes follow. *skip asks the
// caller to pass over the data instead.
bool create_member(file_info *info, bool *skip)
{
    if (info->f_filetype == FTYPE_DIR) {
        if (opt_overwrite_dirs && opt_overwrite_top_dir) {
            opt_overwrite_dirs = 0;
            if (strcmp(info->f_name, ".") != 0 && strcmp(info->f_name, "./") != 0) {
                *skip = true;
                return false;
            }
        }
        return extract_directory(info);
    }
    if (info->f_xftype == XFT_HARDLINK)
        return extract_hardlink(info);
    if (info->f_filetype == FTYPE_SYMLINK)
        return extract_symlink(info);
    if (info->f_filetype == FTYPE_SPECIAL) {
        if (info->f_xftype == XFT_DOOR) {
            if (!opt_no_warnings)
                error_code(-1, "WARNING: Extracting door '%N' as plain file.\n", info->f_name);
            return extract_regular_file(info);
        }
        return info->f_xftype == XFT_FIFO ? extract_fifo(info) : extract_special(info);
    }
    if (info->f_xftype == XFT_META) {
        // Only the attributes of the file on disk change.
        (void)skip_member_data(info);
        return true;
    }
    return extract_regular_file(info);
}

extraction_state state;

// In extract mode an existing file may refuse the name the user typed.
bool existing_refuses(file_info *info) { return check_existing_file(info, &state.disk); }

// The name changes of the run: substitutions, then the user's answer in
// interactive mode. False to pass over the member; *confirmed when the user
// accepted the name at the prompt.
bool final_name(extraction_state &s, bool *confirmed)
{
    file_info *info = &s.info;
    if (opt_subst && apply_substitutions(info) && !info->f_name[0]) {
        if (opt_verbose)
            print_to_stream(verbose_stream, "'%N' substitutes to null string, skipping ...\n", s.name);
        return false;
    }
    if (!opt_interactive)
        return true;
    if (!ask_rename(&s.block, info)) {
        if (!opt_no_extract)
            print_to_stream(verbose_stream, "Skipping ...\n");
        return false;
    }
    *confirmed = true;
    return true;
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
        refuse(EC_SPECIALFILE, "'%N' is not a file. Not created.\n", info->f_name);
        return true;  // nothing to pass over
    }
    // The name is final before anything on disk is looked at.
    bool confirmed = false;
    if (!final_name(s, &confirmed))
        return false;
    // A name the user accepted at the prompt is the user's own choice.
    confirmed_name = confirmed ? info->f_name : nullptr;
    if (!names_allowed(info, confirmed))
        return false;
    // With -O the disk is not consulted at all; otherwise never through a
    // link that leads outside.
    if (!opt_to_stdout) {
        if (!member_path_allowed(info->f_name))
            return false;
        if (!create_regular_file_early(info) && check_existing_file(info, &s.disk) &&
            !(opt_overwrite_dirs && info->f_filetype == FTYPE_DIR))
            return false;
        if (info->f_filetype == FTYPE_SYMLINK && symlink_already_same(info))
            return true;
    }
    print_verbose_line(info);
    // The user's removal option; a directory standing where a directory
    // member goes is not in its way.
    if (opt_unlink_first && !opt_metadata_only && !opt_to_stdout &&
        !(info->f_filetype == FTYPE_DIR && is_directory(info->f_name)))
        (void)remove_before_extract(info->f_name, true);
    bool skip = false;
    if (create_member(info, &skip) && !opt_to_stdout) {
        set_file_attributes(info);
        if (opt_restore)
            imap_record_new(info);
    }
    return !skip;
}

}  // namespace

void extract_archive(const char *label)
{
    extraction_state &s = state;
    if (opt_restore)
        read_symtable();
    if (opt_to_stdout)
        verbose_stream = stderr;  // standard output carries only the data
    rename_existing_refuses = existing_refuses;
    begin_extraction();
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
        if (opt_xdebug > 0)
            dump_file_info(&s.info);
        if (s.info.f_xftype == XFT_VOLHEADER) {
            if (!volume_label_matches(&s.info, label))
                error_exit_summary(-1, "Volume Header '%N' does not match '%N'.\n", s.info.f_name, label);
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
            (void)skip_member_data(&s.info);
        confirmed_name = nullptr;
    }
    end_extraction();
    rename_existing_refuses = nullptr;
    if (opt_restore)
        write_symtable();
}

bool check_existing_file(file_info *info, file_info *disk)
{
    if (opt_unconditional)
        return false;
    if (!stat_to_info_plain(info->f_name, disk)) {
        if (!opt_refresh_old_files)
            return false;
        error_code(-1, "file '%N' does not exists.\n", info->f_name);
        return true;
    }
    if (opt_keep_old_files) {
        if (!opt_no_warnings)
            error_code(-1, "file '%N' exists.\n", info->f_name);
        return true;
    }
    if (disk->f_mtime < info->f_mtime)
        return false;  // the member is newer
    if (opt_overwrite_dirs && info->f_filetype == FTYPE_DIR)
        return true;
    if (!opt_no_warnings)
        error_code(-1, "current '%N' newer.\n", info->f_name);
    return true;
}

bool symlink_already_same(const file_info *info)
{
    if (opt_unconditional || !info->f_lname)
        return false;
    struct stat st;
    if (lstat(info->f_name, &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    std::string target(st.st_size > 0 ? (size_t)st.st_size + 1 : 4096, '\0');
    ssize_t n = readlink(info->f_name, target.data(), target.size());
    if (n < 0 || (size_t)n >= target.size())
        return false;
    target.resize((size_t)n);
    if (target != info->f_lname)
        return false;
    if (!opt_no_warnings)
        error_code(-1, "current '%N' is same symlink.\n", info->f_name);
    return true;
}

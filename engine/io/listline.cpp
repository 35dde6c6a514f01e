// The listing lines of members: the long line of list mode, compare mode and
// the prompts, and the one-line report of a member an operation handles.
#include "engine/io/listline.h"

#include <cstring>
#include <ctime>

#include "engine/format/fileinfo.h"
#include "engine/format/header.h"
#include "engine/format/table.h"
#include "engine/io/buffer.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "support/checked.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// f_uname and f_gname may be pointed at these buffers, so the text stays valid only until the next
// listing line overwrites it.
char listing_uid_text[16];
char listing_gid_text[16];

// The date columns of a listing line: "Mmm dd hh:mm" (12 characters) and the
// year (4). A time the host cannot break down, or whose year has more than
// four digits, shows as its whole number in place of the date.
struct date_text {
    char day_time[32];
    char year[16];
    int width;     // characters of day_time shown where the date goes
    bool numeric;  // day_time holds the number
};

date_text listing_date(int64_t seconds)
{
    date_text d;
    time_t t = (time_t)seconds;
    struct tm tm;
    // The date form is used only when time_t holds the value unchanged, the host can break it
    // down, and the year lies between 0 and 9999.
    if ((int64_t)t == seconds && localtime_r(&t, &tm) != nullptr && tm.tm_year >= -1900 &&
        tm.tm_year <= 9999 - 1900) {
        // Produces text such as "Mar  5 14:07". %e pads the day with a space, which keeps the
        // column at exactly 12 characters.
        strftime(d.day_time, sizeof d.day_time, "%b %e %H:%M", &tm);
        strftime(d.year, sizeof d.year, "%Y", &tm);
        d.width = 12;
        d.numeric = false;
    } else {
        // The number is right-aligned in 12 characters. A 13-digit value widens the column to 13,
        // and the year stays empty.
        format_to_buffer(d.day_time, sizeof d.day_time, "%12lld", (long long)seconds);
        d.year[0] = '\0';
        d.width = (int)strlen(d.day_time);
        d.numeric = true;
    }
    return d;
}

int64_t shown_time(const file_info *info)
{
    // The shown time follows a fixed priority: atime first, then ctime, otherwise mtime.
    if (opt_atime_preserve)
        return info->f_atime;
    if (opt_ctime)
        return info->f_ctime;
    return info->f_mtime;
}

bool needs_dir_suffix(const file_info *info)
{
    if (!opt_create || info->f_filetype != FTYPE_DIR || opt_no_dirslash)
        return false;
    // An empty name also gets the slash, because no last character exists to already be one.
    size_t len = info->f_namelen ? info->f_namelen : strlen(info->f_name);
    return len == 0 || info->f_name[len - 1] != '/';
}

const char *link_word(bool ls_form) { return ls_form ? "==" : "link to"; }

// The type letter, after mending a member without a type.
char type_letter(file_info *info)
{
    // The missing type is rebuilt from the four mode bits above bit 12 through the table and
    // reported. This is why type_letter takes a non-const info.
    if (info->f_xftype == XFT_UNALLOCATED || info->f_xftype == XFT_BAD) {
        info->f_xftype = modetype_to_xftype_table[(info->f_type >> 12) & 15];
        unsigned char tf = (unsigned char)info->f_typeflag;
        char tf_text[2] = {(char)tf, '\0'};
        error_code(-1, "\aXXXXX xftype == 0 (typeflag = '%s' 0x%02X)\n", shown(tf_text), tf);
    }
    // A hard link shows the letter of the type it links to. Out-of-range types fall back to the
    // letter for XFT_BAD.
    uint32_t xft = info->f_xftype == XFT_HARDLINK ? info->f_rxftype : info->f_xftype;
    return xftype_letter_table[xft < (uint32_t)XFT_COUNT ? xft : XFT_BAD];
}

void print_attributes(file_info *info)
{
    FILE *out = verbose_stream;
    date_text date = listing_date(shown_time(info));
    // When names are numeric or missing, the ids are printed as decimal into the static buffers
    // and shown up to 10 characters wide.
    if (opt_numeric || info->f_uname == nullptr) {
        format_to_buffer(listing_uid_text, sizeof listing_uid_text, "%llu", (unsigned long long)info->f_uid);
        info->f_uname = listing_uid_text;
        info->f_umaxlen = 10;
    }
    if (opt_numeric || info->f_gname == nullptr) {
        format_to_buffer(listing_gid_text, sizeof listing_gid_text, "%llu", (unsigned long long)info->f_gid);
        info->f_gname = listing_gid_text;
        info->f_gmaxlen = 10;
    }
    char size[64];
    // Device files show their major and minor numbers where other members show the size.
    if (info->f_filetype == FTYPE_SPECIAL)
        format_to_buffer(size, sizeof size, "%3u %3u", info->f_rdevmaj, info->f_rdevmin);
    else
        format_to_buffer(size, sizeof size, "%7lld", (long long)info->f_size);
    char mode[16];
    format_mode_string(info, mode, info->f_mode);
    // In ls form, a hard link with no known link count is shown as having 2 links.
    if (opt_ls_listing && info->f_nlink == 0 && info->f_xftype == XFT_HARDLINK)
        info->f_nlink = 2;
    char links[32] = "";
    if (opt_ls_listing || info->f_nlink != 0)
        format_to_buffer(links, sizeof links, " %2lld", (long long)info->f_nlink);
    char letter[2] = {type_letter(info), '\0'};
    // The tar form prints the size, the type letter with the mode and link count, owner/group,
    // then the date width plus a 4-character year.
    if (!opt_ls_listing) {
        print_to_stream(out, "%s %s%s%s %3s/%-3s %.*s %4.4s ", size, letter, mode, links,
                        shown_n(info->f_uname, info->f_umaxlen), shown_n(info->f_gname, info->f_gmaxlen),
                        date.width, date.day_time, date.year);
        return;
    }
    print_to_stream(out, "%s%s%s %-8s %-8s ", letter, mode, links, shown_n(info->f_uname, info->f_umaxlen),
                    shown_n(info->f_gname, info->f_gmaxlen));
    print_to_stream(out, "%s", size);
    uint64_t t = (uint64_t)shown_time(info);
    // In ls form, a time outside the recent window shows "Mmm dd" (the first 6 characters) plus
    // the year. A time inside the window shows the full "Mmm dd hh:mm".
    if (date.numeric)
        print_to_stream(out, " %s ", date.day_time);
    else if (t < (uint64_t)recent_window_begin || t > (uint64_t)recent_window_end)
        print_to_stream(out, " %.6s  %4.4s ", date.day_time, date.year);
    else
        print_to_stream(out, " %.12s ", date.day_time);
}

void print_notes(const file_info *info)
{
    FILE *out = verbose_stream;
    if (info->f_xftype == XFT_HARDLINK) {
        print_to_stream(out, "%s %s %s", info->f_filetype == FTYPE_DIR ? " directory" : "",
                        link_word(opt_ls_listing), shown(info->f_lname));
    }
    if (info->f_filetype == FTYPE_SYMLINK)
        print_to_stream(out, " -> %s", shown(info->f_lname));
    if (info->f_xftype == XFT_VOLHEADER)
        print_to_stream(out, " --Volume Header--");
    if (info->f_xftype == XFT_MULTIVOL_CONTINUATION)
        print_to_stream(out, " --Continued at byte %lld--", (long long)info->f_contoffset);
}

}  // namespace

void format_mode_string(const file_info *info, char *buffer, uint32_t mode)
{
    static const char letters[] = "rwxrwxrwx";
    // The loop checks bits 0400 down to 0001 in order. For example, mode 0754 gives "rwxr-xr--".
    for (int i = 0; i < 9; i++)
        buffer[i] = (mode & (0400u >> i)) ? letters[i] : '-';
    if (mode & 01000)
        buffer[8] = (mode & 0001) ? 't' : 'T';
    // With setgid but no group execute, directories show 'S' and other files show 'l'.
    if (mode & 02000)
        buffer[5] = (mode & 0010) ? 's' : info->f_filetype == FTYPE_DIR ? 'S' : 'l';
    if (mode & 04000)
        buffer[2] = (mode & 0100) ? 's' : 'S';
    // After the nine mode characters comes '+' for ACLs and/or '@' for xattrs, or a single space.
    // Two NULs follow, so at most 13 bytes are used.
    int at = 9;
    bool acl = info->f_xflags & (XFLAG_ACL_ACCESS | XFLAG_ACL_DEFAULT);
    bool xattr = info->f_xflags & XFLAG_XATTR;
    if (acl)
        buffer[at++] = '+';
    if (xattr)
        buffer[at++] = '@';
    if (!acl && !xattr)
        buffer[at++] = ' ';
    buffer[at] = '\0';
    buffer[at + 1] = '\0';
}

void print_long_listing(file_info *info)
{
    FILE *out = verbose_stream;
    if (opt_block_number)
        print_to_stream(out, "block %9lld: ", (long long)record_buf.last_tblocks);
    if (opt_create)
        print_to_stream(out, "a ");
    else if (opt_extract)
        print_to_stream(out, "x ");
    // Owner, size and date columns appear only in verbose mode. The name is always printed.
    if (opt_verbose != 0)
        print_attributes(info);
    print_to_stream(out, "%s%s", shown(info->f_name), needs_dir_suffix(info) ? "/" : "");
    if (!opt_verbose_names_only)
        print_notes(info);
    print_to_stream(out, "\n");
}

void print_verbose_line(file_info *info)
{
    // Interactive mode with verbose 0 still reaches the short line below.
    if (opt_verbose == 0 && !opt_interactive)
        return;
    // A verbose level above 1 prints the long listing instead.
    if (opt_verbose > 1) {
        print_long_listing(info);
        return;
    }
    FILE *out = verbose_stream;
    if (opt_block_number)
        print_to_stream(out, "block %9lld: ", (long long)record_buf.last_tblocks);
    const char *prefix = opt_create ? "a " : opt_extract ? "x " : "";
    const char *suffix = needs_dir_suffix(info) ? "/" : "";
    const char *name = info->f_name;
    // The branches are checked in order, so a hard-linked directory is caught before a plain
    // directory or a plain hard link.
    if (opt_verbose_names_only)
        print_to_stream(out, "%s%s\n", shown(name), suffix);
    else if (info->f_filetype == FTYPE_DIR && info->f_xftype == XFT_HARDLINK)
        print_to_stream(out, "%s%s%s directory %s %s\n", prefix, shown(name), suffix,
                        link_word(opt_ls_listing), shown(info->f_lname));
    else if (info->f_filetype == FTYPE_DIR)
        print_to_stream(out, "%s%s%s directory\n", prefix, shown(name), suffix);
    else if (info->f_xftype == XFT_HARDLINK)
        print_to_stream(out, "%s%s %s %s\n", prefix, shown(name), link_word(opt_ls_listing),
                        shown(info->f_lname));
    else if (info->f_filetype == FTYPE_SYMLINK)
        print_to_stream(out, "%s%s %s %s\n", prefix, shown(name), opt_ls_listing ? "->" : "symbolic link to",
                        shown(info->f_lname));
    else if (info->f_filetype == FTYPE_SPECIAL)
        print_to_stream(out, "%s%s special\n", prefix, shown(name));
    else {
        // The header readers refuse sizes that do not round.
        int64_t rounded = 0;
        (void)round_up_checked(info->f_rsize, TAR_BLOCK_SIZE, &rounded);
        // The size column shows f_size, but the block count comes from the stored bytes, f_rsize,
        // rounded up. One byte more than a block counts as 2 tape blocks.
        print_to_stream(out, "%s%s %lld bytes, %lld tape blocks\n", prefix, shown(name),
                        (long long)info->f_size, (long long)(rounded / TAR_BLOCK_SIZE));
    }
}

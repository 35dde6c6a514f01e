// Debug dump of the member record.
#include "engine/format/fileinfo.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "engine/format/table.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// A null pointer (an unknown owner name, no link target) prints as an empty name, so %s is never
// given a null.
const char *text_or_empty(const char *text) { return text ? text : ""; }

// Precision for a name that may fill its field without a NUL (0: terminated).
int name_room(uint32_t maxlen) { return maxlen ? (int)maxlen : 1024; }

// Any code at or past XFT_COUNT prints as "?" instead of indexing past xftype_name_table.
const char *xftype_long_name(uint32_t code)
{
    return code < (uint32_t)XFT_COUNT ? xftype_name_table[code] : "?";
}

// One line through the engine's formatter, written by its length: a NUL
// typeflag is printed as the byte it is.
[[gnu::format(printf, 1, 2)]] void dump_line(const char *format, ...)
{
    // Formatting into a std::string first puts the newline into the same single write as the
    // field.
    va_list args;
    va_start(args, format);
    std::string line = vformat_to_string(format, args);
    va_end(args);
    line += '\n';
    write_to_stream(stderr, line.data(), line.size());
}

// ctime_r fills at most 26 bytes ending in a newline, and %.24s cuts that newline off. If ctime_r
// fails, the seconds go out as a plain number. %9.9u pads nanoseconds to nine digits, so 5 prints
// as +0.000000005 s.
void dump_time(const char *label, int64_t seconds, uint32_t nsec)
{
    time_t value = (time_t)seconds;
    char text[32];
    if (!ctime_r(&value, text))
        format_to_buffer(text, sizeof text, "%lld", (long long)seconds);
    dump_line("%s%.24s +0.%9.9u s", label, text, (unsigned)nsec);
}

}  // namespace

// f_header, the ACL texts and the extended-attribute list are not printed.
void dump_file_info(const file_info *info)
{
    dump_line("f_name:      '%s'", shown(text_or_empty(info->f_name)));
    dump_line("f_namelen:   %u", (unsigned)info->f_namelen);
    dump_line("f_lname:     '%s'", shown(text_or_empty(info->f_lname)));
    dump_line("f_lnamelen:  %u", (unsigned)info->f_lnamelen);
    // A name taken from a header field need not be terminated inside it.
    dump_line("f_uname:     '%s'", shown_n(text_or_empty(info->f_uname), name_room(info->f_umaxlen)));
    dump_line("f_umaxlen:   %u", (unsigned)info->f_umaxlen);
    dump_line("f_gname:     '%s'", shown_n(text_or_empty(info->f_gname), name_room(info->f_gmaxlen)));
    dump_line("f_gmaxlen:   %u", (unsigned)info->f_gmaxlen);
    dump_line("f_dir:       %p", (void *)info->f_dir);
    dump_line("f_dirinos:   %p", (void *)info->f_dirinos);
    dump_line("f_dirlen:    %d", info->f_dirlen);
    dump_line("f_dirents:    %d", info->f_dirents);
    dump_line("f_dev:       0x%llX", (unsigned long long)info->f_dev);
    dump_line("f_ino:       %llu", (unsigned long long)info->f_ino);
    dump_line("f_nlink:     %llu", (unsigned long long)info->f_nlink);
    // Mode and S_IFMT bits print in octal, and flag words in hexadecimal.
    dump_line("f_mode:      0%o", (unsigned)info->f_mode);
    dump_line("f_uid:       %llu", (unsigned long long)info->f_uid);
    dump_line("f_gid:       %llu", (unsigned long long)info->f_gid);
    dump_line("f_size:      %lld", (long long)info->f_size);
    dump_line("f_rsize:     %lld", (long long)info->f_rsize);
    dump_line("f_contoffset:%lld", (long long)info->f_contoffset);
    dump_line("f_flags:     0x%X", (unsigned)info->f_flags);
    dump_line("f_xflags:    0x%X", (unsigned)info->f_xflags);
    dump_line("f_xftype:    %u (%s)", (unsigned)info->f_xftype, xftype_long_name(info->f_xftype));
    dump_line("f_rxftype:   %u (%s)", (unsigned)info->f_rxftype, xftype_long_name(info->f_rxftype));
    // f_filetype holds -1 after a failed status; cast to uint32_t it prints as 4294967295.
    dump_line("f_filetype:  %u", (unsigned)(uint32_t)info->f_filetype);
    // A NUL typeflag, as every disk-filled record has, would give shown an empty string, so it
    // goes through %c and the byte itself lands between the quotes.
    char typeflag[2] = {info->f_typeflag, '\0'};
    if (typeflag[0] == '\0')
        dump_line("f_typeflag:  '%c'", 0);
    else
        dump_line("f_typeflag:  '%s'", shown(typeflag));
    dump_line("f_type:      0%o", (unsigned)info->f_type);
    dump_line("f_rdev:      %llu", (unsigned long long)info->f_rdev);
    dump_line("f_rdevmaj:   %u", (unsigned)info->f_rdevmaj);
    dump_line("f_rdevmin:   %u", (unsigned)info->f_rdevmin);
    // Under FI_NO_ATIME or FI_NO_CTIME the time shown is the modification time that the reader put
    // in its place.
    dump_time("f_atime:     ", info->f_atime, info->f_atime_nsec);
    dump_time("f_mtime:     ", info->f_mtime, info->f_mtime_nsec);
    dump_time("f_ctime:     ", info->f_ctime, info->f_ctime_nsec);
    dump_line("f_fflags:    0x%X", (unsigned)info->f_fflags);
}

// The volume record: the values that describe an archive volume.
#include "engine/io/volinfo.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/format/datetext.h"
#include "engine/format/props.h"
#include "engine/format/xheader.h"
#include "engine/io/medium.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

volume_info own_volinfo;
volume_info read_volinfo;

// The texts adopted into the own record, which may also point to the
// program's strings; kept for the run (a later label replaces the pointer).
std::string adopted_texts[5];

void adopt_text(const char *&field, std::string &keep, const char *value, int valid)
{
    if (!valid)
        return;
    keep = value ? value : "";
    field = value ? keep.c_str() : nullptr;
}

void set_text(const char *&field, int bit, const char *value)
{
    free((void *)field);
    field = strdup_or_exit(value);  // an empty text is stored as well
    read_volinfo.vi_flags |= bit;
}

void vkw_label(file_info *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_label, VI_LABEL, value);
}
void vkw_hostname(file_info *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_hostname, VI_HOSTNAME, value);
}
void vkw_filesys(file_info *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_filesys, VI_FILESYS, value);
}
void vkw_device(file_info *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_device, VI_DEVICE, value);
}

void vkw_dumptype(file_info *, const char *, size_t, char *value, size_t len)
{
    volume_info &v = read_volinfo;
    v.vi_flags &= ~VI_DUMPTYPE;
    v.vi_dumptype = 0;
    if (len == 0)
        return;
    for (int type : {DT_NONE, DT_FULL, DT_PARTIAL}) {
        if (strcmp(value, dump_type_name(type)) == 0) {
            v.vi_dumptype = type;
            v.vi_flags |= VI_DUMPTYPE;
            return;
        }
    }
    error_code(-1, "Unknown dump type '%s'\n", shown(value));
    v.vi_dumptype = DT_UNKNOWN;
}

// A number record: its bit only when the value parses and fits the field;
// an empty value withdraws it.
void take_number(const char *keyword, const char *value, size_t len, int &field, int bit)
{
    volume_info &v = read_volinfo;
    v.vi_flags &= ~bit;
    field = 0;
    uint64_t n;
    if (len == 0 || !parse_xhdr_unsigned(keyword, value, len, INT_MAX, &n))
        return;
    field = (int)n;
    v.vi_flags |= bit;
}

void take_offset(const char *keyword, const char *value, size_t len, int64_t &field, int bit)
{
    volume_info &v = read_volinfo;
    v.vi_flags &= ~bit;
    field = 0;
    int64_t n;
    if (len == 0 || !parse_xhdr_number(keyword, value, len, &n))
        return;
    field = n;
    v.vi_flags |= bit;
}

void take_date(const char *keyword, const char *value, size_t len, int64_t &sec, int64_t &usec, int bit)
{
    volume_info &v = read_volinfo;
    v.vi_flags &= ~bit;
    sec = usec = 0;
    uint32_t nsec = 0;
    if (len == 0 || !parse_xhdr_timespec(keyword, value, len, &sec, &nsec))
        return;
    usec = nsec / 1000;
    v.vi_flags |= bit;
}

void vkw_dumplevel(file_info *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_dumplevel, VI_DUMPLEVEL);
}
void vkw_reflevel(file_info *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_reflevel, VI_REFLEVEL);
}
void vkw_dumpdate(file_info *, const char *k, size_t, char *value, size_t len)
{
    take_date(k, value, len, read_volinfo.vi_dumpdate, read_volinfo.vi_dumpdate_usec, VI_DUMPDATE);
}
void vkw_refdate(file_info *, const char *k, size_t, char *value, size_t len)
{
    take_date(k, value, len, read_volinfo.vi_refdate, read_volinfo.vi_refdate_usec, VI_REFDATE);
}
void vkw_volno(file_info *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_volno, VI_VOLNO);
}
void vkw_blockoff(file_info *, const char *k, size_t, char *value, size_t len)
{
    take_offset(k, value, len, read_volinfo.vi_blockoff, VI_BLOCKOFF);
}
void vkw_blocksize(file_info *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_blocksize, VI_BLOCKSIZE);
}

#define VOLHDR_ROW(word, handler)                                                                            \
    {                                                                                                        \
        word, sizeof word - 1, handler, 0                                                                    \
    }

}  // namespace

const xhdr_keyword_entry volhdr_keyword_table[] = {
    VOLHDR_ROW("KORVAN.volhdr.label", vkw_label),
    VOLHDR_ROW("KORVAN.volhdr.hostname", vkw_hostname),
    VOLHDR_ROW("KORVAN.volhdr.filesys", vkw_filesys),
    VOLHDR_ROW("KORVAN.volhdr.device", vkw_device),
    VOLHDR_ROW("KORVAN.volhdr.dumptype", vkw_dumptype),
    VOLHDR_ROW("KORVAN.volhdr.dumplevel", vkw_dumplevel),
    VOLHDR_ROW("KORVAN.volhdr.reflevel", vkw_reflevel),
    VOLHDR_ROW("KORVAN.volhdr.dumpdate", vkw_dumpdate),
    VOLHDR_ROW("KORVAN.volhdr.refdate", vkw_refdate),
    VOLHDR_ROW("KORVAN.volhdr.volno", vkw_volno),
    VOLHDR_ROW("KORVAN.volhdr.blockoff", vkw_blockoff),
    VOLHDR_ROW("KORVAN.volhdr.blocksize", vkw_blocksize),
    {nullptr, 0, nullptr, 0},
};

volume_info *own_volinfo_ptr = &own_volinfo;
volume_info *read_volinfo_ptr = &read_volinfo;

void init_volume_info()
{
    volume_info &v = own_volinfo;
    v = volume_info{};
    v.vi_release = version_string;
    v.vi_archtype = opt_forced_header_type;
    v.vi_dumptype = DT_NONE;
    v.vi_dumplevel = opt_dump_level;
    v.vi_reflevel = -1;
    v.vi_dumpdate = run_timestamp.sec;
    v.vi_dumpdate_usec = run_timestamp.usec;
    v.vi_volno = 1;
    v.vi_blocksize = opt_blocks;
    v.vi_flags =
        VI_RELEASE | VI_DUMPLEVEL | VI_REFLEVEL | VI_DUMPDATE | VI_VOLNO | VI_BLOCKOFF | VI_BLOCKSIZE;
    volume_keywords.volhdr_table = volhdr_keyword_table;
}

void clear_volume_info()
{
    volume_info &v = read_volinfo;
    for (const char *text : {v.vi_label, v.vi_hostname, v.vi_filesys, v.vi_device, v.vi_release})
        free((void *)text);
    v = volume_info{};
}

void adopt_volume_info(const volume_info *read)
{
    volume_info &v = own_volinfo;
    if (v.vi_flags & VI_ADOPTED)
        return;
    // Only what the archive states replaces the own values: a field the
    // global header left out must not come back as a zero that claims
    // something (a dump level 0, a host name asked for).
    int f = read->vi_flags;
    std::string *keep = adopted_texts;
    adopt_text(v.vi_label, keep[0], read->vi_label, f & VI_LABEL);
    adopt_text(v.vi_hostname, keep[1], read->vi_hostname, f & VI_HOSTNAME);
    adopt_text(v.vi_filesys, keep[2], read->vi_filesys, f & VI_FILESYS);
    adopt_text(v.vi_device, keep[3], read->vi_device, f & VI_DEVICE);
    adopt_text(v.vi_release, keep[4], read->vi_release, f & VI_RELEASE);
    if (f & VI_ARCHTYPE)
        v.vi_archtype = read->vi_archtype;
    if (f & VI_DUMPTYPE)
        v.vi_dumptype = read->vi_dumptype;
    if (f & VI_DUMPLEVEL)
        v.vi_dumplevel = read->vi_dumplevel;
    if (f & VI_REFLEVEL)
        v.vi_reflevel = read->vi_reflevel;
    if (f & VI_DUMPDATE) {
        v.vi_dumpdate = read->vi_dumpdate;
        v.vi_dumpdate_usec = read->vi_dumpdate_usec;
    }
    if (f & VI_REFDATE) {
        v.vi_refdate = read->vi_refdate;
        v.vi_refdate_usec = read->vi_refdate_usec;
    }
    if (f & VI_VOLNO) {
        v.vi_volno = read->vi_volno;
        if (read->vi_volno > 1)
            archive_stats.volno = read->vi_volno;
    }
    if (f & VI_BLOCKOFF)
        v.vi_blockoff = read->vi_blockoff;
    if (f & VI_BLOCKSIZE)
        v.vi_blocksize = read->vi_blocksize;
    v.vi_flags |= (f & ~VI_ADOPTED) | VI_ADOPTED;
}

const char *dump_type_name(int type)
{
    switch (type) {
    case DT_NONE: return "none";
    case DT_FULL: return "full";
    case DT_PARTIAL: return "partial";
    default: return "unknown";
    }
}

// An archive type read from an archive may be one no table row names.
static const char *archtype_name(int type)
{
    return type > 0 && type <= HT_MAX ? header_type_name(type) : "UNDEFINED";
}

void print_volume_info(const volume_info *v)
{
    if (opt_verbose <= 0)
        return;
    FILE *out = verbose_stream;
    if (v->vi_label)
        print_to_stream(out, "Label       %s\n", shown(v->vi_label));
    if (v->vi_hostname)
        print_to_stream(out, "Host name   %s\n", shown(v->vi_hostname));
    if (v->vi_filesys)
        print_to_stream(out, "File system %s\n", shown(v->vi_filesys));
    if (v->vi_device)
        print_to_stream(out, "Device      %s\n", shown(v->vi_device));
    if (v->vi_release)
        print_to_stream(out, "Release     %s\n", shown(v->vi_release));
    if (v->vi_archtype != 0)
        print_to_stream(out, "Archtype    %s\n", archtype_name(v->vi_archtype));
    if (v->vi_flags & VI_DUMPTYPE)
        print_to_stream(out, "Dumptype    %s\n", dump_type_name(v->vi_dumptype));
    if (v->vi_flags & VI_DUMPLEVEL)
        print_to_stream(out, "Dumplevel   %d\n", v->vi_dumplevel);
    if (v->vi_flags & VI_REFLEVEL)
        print_to_stream(out, "Reflevel    %d\n", v->vi_reflevel);
    if (v->vi_flags & VI_DUMPDATE)
        print_to_stream(out, "Dumpdate    %lld.%6.6lld (%s)\n", (long long)v->vi_dumpdate,
                        (long long)v->vi_dumpdate_usec, date_text(v->vi_dumpdate));
    if (v->vi_flags & VI_REFDATE)
        print_to_stream(out, "Refdate     %lld.%6.6lld (%s)\n", (long long)v->vi_refdate,
                        (long long)v->vi_refdate_usec, date_text(v->vi_refdate));
    if (v->vi_flags & VI_VOLNO)
        print_to_stream(out, "Volno       %d\n", v->vi_volno);
    if (v->vi_flags & VI_BLOCKOFF)
        print_to_stream(out, "Blockoff    %llu\n", (unsigned long long)v->vi_blockoff);
    if (v->vi_flags & VI_BLOCKSIZE)
        print_to_stream(out, "Blocksize   %d\n", v->vi_blocksize);
}

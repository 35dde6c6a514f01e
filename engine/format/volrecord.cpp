// The volume record read from the archive's global extended headers, and the
// keywords that fill it.
#include "engine/format/volrecord.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/format/props.h"
#include "engine/format/unicode.h"
#include "engine/format/xheader.h"
#include "engine/state/mem.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// The one record every handler below fills; it lives for the whole run, and clear_volume_info is
// what empties it again.
volume_info read_volinfo;

// Frees the previous text first, so a keyword repeated in a later global header replaces the old
// copy; field must therefore be null or a text from strdup_or_exit.
void set_text(const char *&field, int bit, const char *value)
{
    free((void *)field);
    field = strdup_or_exit(value);  // an empty text is stored as well
    read_volinfo.vi_flags |= bit;
}

// These four text handlers ignore value_len and copy up to the NUL that the parser writes in place
// after the value.
void vkw_label(const xhdr_target *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_label, VI_LABEL, value);
}
void vkw_hostname(const xhdr_target *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_hostname, VI_HOSTNAME, value);
}
void vkw_filesys(const xhdr_target *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_filesys, VI_FILESYS, value);
}
void vkw_device(const xhdr_target *, const char *, size_t, char *value, size_t)
{
    set_text(read_volinfo.vi_device, VI_DEVICE, value);
}

// Bit and value are cleared first, so an empty value withdraws an earlier dump type.
void vkw_dumptype(const xhdr_target *, const char *, size_t, char *value, size_t len)
{
    volume_info &v = read_volinfo;
    v.vi_flags &= ~VI_DUMPTYPE;
    v.vi_dumptype = 0;
    if (len == 0)
        return;
    // Names are matched through dump_type_name, so reading and naming share one spelling; "full"
    // gives DT_FULL with VI_DUMPTYPE set.
    for (int type : {DT_NONE, DT_FULL, DT_PARTIAL}) {
        if (strcmp(value, dump_type_name(type)) == 0) {
            v.vi_dumptype = type;
            v.vi_flags |= VI_DUMPTYPE;
            return;
        }
    }
    // An unknown name leaves the bit clear but keeps DT_UNKNOWN in the field.
    error_code(-1, "Unknown dump type '%s'\n", shown(value));
    v.vi_dumptype = DT_UNKNOWN;
}

// A number record: its bit only when the value parses and fits the field;
// an empty value withdraws it.
void take_number(const char *keyword, const char *value, size_t len, int &field, int bit)
{
    // Clears before parsing, so a value that does not parse leaves 0 with the bit clear, just like
    // an empty one.
    volume_info &v = read_volinfo;
    v.vi_flags &= ~bit;
    field = 0;
    uint64_t n;
    // The INT_MAX bound lets the cast to int below keep every value; "40000000000" is refused by
    // the parser instead of wrapping.
    if (len == 0 || !parse_xhdr_unsigned(keyword, value, len, INT_MAX, &n))
        return;
    field = (int)n;
    v.vi_flags |= bit;
}

// Same pattern as take_number, but with a signed 64-bit value and no bound beyond what
// parse_xhdr_number accepts.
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

// Seconds and the sub-second part are both zeroed on any failure, so a half-parsed date never
// stays visible.
void take_date(const char *keyword, const char *value, size_t len, int64_t &sec, int64_t &usec, int bit)
{
    volume_info &v = read_volinfo;
    v.vi_flags &= ~bit;
    sec = usec = 0;
    uint32_t nsec = 0;
    if (len == 0 || !parse_xhdr_timespec(keyword, value, len, &sec, &nsec))
        return;
    // Truncates to microseconds: "12.345678901" gives sec 12 and usec 345678.
    usec = nsec / 1000;
    v.vi_flags |= bit;
}

void vkw_dumplevel(const xhdr_target *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_dumplevel, VI_DUMPLEVEL);
}
void vkw_reflevel(const xhdr_target *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_reflevel, VI_REFLEVEL);
}
void vkw_dumpdate(const xhdr_target *, const char *k, size_t, char *value, size_t len)
{
    take_date(k, value, len, read_volinfo.vi_dumpdate, read_volinfo.vi_dumpdate_usec, VI_DUMPDATE);
}
void vkw_refdate(const xhdr_target *, const char *k, size_t, char *value, size_t len)
{
    take_date(k, value, len, read_volinfo.vi_refdate, read_volinfo.vi_refdate_usec, VI_REFDATE);
}
void vkw_volno(const xhdr_target *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_volno, VI_VOLNO);
}
void vkw_blockoff(const xhdr_target *, const char *k, size_t, char *value, size_t len)
{
    take_offset(k, value, len, read_volinfo.vi_blockoff, VI_BLOCKOFF);
}
void vkw_blocksize(const xhdr_target *, const char *k, size_t, char *value, size_t len)
{
    take_number(k, value, len, read_volinfo.vi_blocksize, VI_BLOCKSIZE);
}

// "KORVAN.release": the writer's version text, into the volume record read.
void vkw_release(const xhdr_target *, const char *, size_t, char *value, size_t len)
{
    // Unlike the other texts, this value is converted from UTF-8 to host text before it is stored.
    volume_info *v = &read_volinfo;
    free((void *)v->vi_release);
    v->vi_release = nullptr;
    v->vi_flags &= ~VI_RELEASE;
    if (len == 0)
        return;
    // The buffer starts as len + 1 NUL bytes, so c_str ends where the converter stopped writing.
    std::string text(len + 1, '\0');
    size_t count = len;
    utf8_to_host_text_n(text.data(), value, &count, false);
    v->vi_release = strdup_or_exit(text.c_str());
    v->vi_flags |= VI_RELEASE;
}

// "KORVAN.archtype": the header type by name (-1 when unknown).
void vkw_archtype(const xhdr_target *, const char *, size_t, char *value, size_t len)
{
    // An empty value withdraws the type.
    volume_info *v = &read_volinfo;
    if (len == 0) {
        v->vi_archtype = 0;
        v->vi_flags &= ~VI_ARCHTYPE;
        return;
    }
    // The bit is set even when the name is unknown, so -1 then stands for a type given but not
    // recognised.
    v->vi_archtype = header_type_by_name(value);
    v->vi_flags |= VI_ARCHTYPE;
}

// The handlers leave the extended-header target alone: the volume values fill
// the volume record whichever header carries them (the conventions of
// xhdr_keyword_table say why).
#define VOLHDR_ROW(word, handler)                                                                            \
    {                                                                                                        \
        word, sizeof word - 1, handler, 0                                                                    \
    }

}  // namespace

// Each row takes its keyword length from sizeof without the NUL and has flags 0; the null row ends
// the table for find_xhdr_keyword.
const xhdr_keyword_entry volume_keyword_table[] = {
    VOLHDR_ROW("KORVAN.release", vkw_release),
    VOLHDR_ROW("KORVAN.archtype", vkw_archtype),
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

// Gives other files access to the record, which stays file-local here.
volume_info *read_volinfo_ptr = &read_volinfo;

// Frees the five texts and then value-initialises the record, so every pointer becomes null and
// vi_flags becomes 0; a later set_text then frees null.
void clear_volume_info()
{
    volume_info &v = read_volinfo;
    for (const char *text : {v.vi_label, v.vi_hostname, v.vi_filesys, v.vi_device, v.vi_release})
        free((void *)text);
    v = volume_info{};
}

// Any value outside the three known types, DT_UNKNOWN included, is named "unknown".
const char *dump_type_name(int type)
{
    switch (type) {
    case DT_NONE: return "none";
    case DT_FULL: return "full";
    case DT_PARTIAL: return "partial";
    default: return "unknown";
    }
}

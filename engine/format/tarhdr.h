// What the tar header layouts share: the fields every layout has, the owner
// names, the numeric fields with their overflow into extended headers, and
// the sparse and continuation numbers of the own layouts. Format-free code
// does not include this: it reaches a layout through its row (props.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format/header.h"
#include "engine/format/props.h"

struct file_info;

// The member type of a typeflag in the format in use; a typeflag of no known
// type (a digit above 7, a letter the format does not know) is a regular file.
uint32_t typeflag_to_xftype(char typeflag);

// ---- Reading ----

// True the first time in the run that the warning which is asked for (the
// caller's record counts it); false without a record.
bool first_warning(const header_context *context, int header_warnings::*which);

// The fields every layout has (mode, ids, size, mtime, typeflag), with the
// warnings about the header; its type is settled by the layout. With
// strict_mode, bits beyond the permissions in the mode field are warned about
// (plain ustar).
void decode_tar_common(tar_header_block *block, file_info *info, const header_context *context,
                       bool strict_mode = false);
// The old tar layout: type by typeflag, no devices, both other times the
// modification time. A regular member whose name ends in "/" is made a
// directory once its names are read, as in every layout.
void decode_old_tar_fields(tar_header_block *block, file_info *info);
// The ustar fields (type, owner names, devices); atime and ctime follow mtime.
void decode_ustar_fields(tar_header_block *block, file_info *info, const header_context *context);
// The owner by name, when the header (or an extended header) gave one,
// unless numeric ids are asked for.
void take_owner_names(file_info *info, char *uname, uint32_t ulen, char *gname, uint32_t glen,
                      const header_context *context);
// The real size and the continuation offset kept in the prefix area.
void take_vesk_extra(tar_header_block *block, file_info *info, const header_context *context);

// Whether a field holds a number: base-256 (its first byte's high bit set),
// or octal digits up to the number's end.
template <size_t N>
bool holds_number(const char (&field)[N])
{
    return field_holds_number(field, (int)N);
}

// Says a field whose number holds a byte that is no octal digit (the
// number's text is shown); with base256, a field whose first byte has its
// high bit set is base-256 and passes.
template <size_t N>
void check_octal(const char (&field)[N], const char *what, const header_context *context, bool base256)
{
    if (base256 && ((unsigned char)field[0] & 0x80))
        return;
    if (context->bad_digits != nullptr && !octal_field_clean(field, (int)N))
        context->bad_digits(what, field, octal_text_length(field, (int)N));
}

// A size and a time field; a value that cannot be read is said and read as 0.
template <size_t N>
int64_t size_field(const char (&field)[N], const char *what, const header_context *context)
{
    check_octal(field, what, context, true);
    int64_t v = 0;
    if (!parse_size_field(field, (int)N, &v))
        context->bad_field(what);
    return v;
}

template <size_t N>
int64_t time_field(const char (&field)[N], const char *what, const header_context *context)
{
    check_octal(field, what, context, true);
    int64_t v = 0;
    if (!parse_time_field(field, (int)N, &v))
        context->bad_field(what);
    return v;
}

// Octal only, and octal or base-256.
template <size_t N>
uint32_t octal32(const char (&field)[N], const char *what, const header_context *context)
{
    check_octal(field, what, context, false);
    uint32_t v = 0;
    parse_octal(field, (int)N, &v);
    return v;
}

template <size_t N>
uint64_t octal64(const char (&field)[N], const char *what, const header_context *context)
{
    check_octal(field, what, context, true);
    uint64_t v = 0;
    parse_octal_64(field, (int)N, &v);
    return v;
}

// ---- Writing ----

// The fields every layout has. False when a value does not fit anywhere
// (noted in context->misfit).
bool encode_tar_common(file_info *info, tar_header_block *block, const header_context *context);
// The ustar magic, owner names and devices.
bool encode_ustar_fields(file_info *info, tar_header_block *block, const header_context *context);
// The owner's names into fields of the given widths, unless numeric ids are
// asked for.
void put_owner_names(file_info *info, char *uname, uint32_t ulen, char *gname, uint32_t glen,
                     const header_context *context);
// The real size and the continuation offset of sparse and continuation
// members, kept in the prefix area of the own layouts.
bool put_vesk_extra(file_info *info, tar_header_block *block, const header_context *context);
// "tar" and a NUL at byte 508.
void put_signature(tar_header_block *block);
void note_misfit(const header_context *context, const char *field, const char *value);

// One numeric field. A value the digits cannot hold goes into the extended
// header (xflag, when the format carries it), else into base-256 when both
// the field and the format's readers take it, else nowhere: false.
bool put_number(file_info *info, const header_context *context, const char *label, char *field, int width,
                int digits, int64_t value, bool is_signed, uint32_t xflag, bool base256_field);
// Sizes are never negative; from 2^31 on the format's extended header
// carries them too (old readers take the field as signed 32 bits).
bool put_size_number(file_info *info, const header_context *context, const char *label, char *field,
                     int width, int64_t value, uint32_t xflag);

template <size_t N>
bool put_unsigned(file_info *info, const header_context *context, const char *label, char (&field)[N],
                  int digits, uint64_t value, uint32_t xflag, bool base256_field = true)
{
    return put_number(info, context, label, field, (int)N, digits, (int64_t)value, false, xflag,
                      base256_field);
}

template <size_t N>
bool put_time(file_info *info, const header_context *context, const char *label, char (&field)[N],
              int64_t value, uint32_t xflag)
{
    return put_number(info, context, label, field, (int)N, 11, value, true, xflag, true);
}

template <size_t N>
bool put_size(file_info *info, const header_context *context, const char *label, char (&field)[N],
              int64_t value, uint32_t xflag)
{
    return put_size_number(info, context, label, field, (int)N, value, xflag);
}

// Small values of fixed range (mode, type bits): always fit.
template <size_t N>
void put_small(char (&field)[N], uint32_t value, int digits)
{
    format_octal(field, value, digits);
}

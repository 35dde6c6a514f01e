// Extended-header records ('LEN keyword=value\n'): the growable buffer they
// are collected in, the writers of one record and of the records of a member
// (xheader.cpp), and the parser with its keyword table, its handlers and the
// values of global headers (xkeyword.cpp). All on bytes in memory; moving the
// extended-header member through the archive is engine/io/xheader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format/fileinfo.h"

// ---- The record buffer ----

extern char *xhdr_buf;        // records collected so far ("growable xheader")
extern size_t xhdr_buf_size;  // bytes allocated
extern size_t xhdr_buf_len;   // bytes of records in it (never above xhdr_buf_size)
extern char *saved_xhdr_buf;  // a buffer put aside by xhdr_buf_save
extern size_t saved_xhdr_buf_size;
extern size_t saved_xhdr_buf_len;
// The buffer holds records of a global header to be written before the next
// member's own extended header.
extern int global_header_pending;

// Largest extended-header member the reader takes (bigger ones are damaged).
constexpr uint64_t XHDR_MAX_MEMBER_SIZE = 64ull << 20;

// A new buffer of 1 byte, empty (the previous one is released).
void xhdr_buf_alloc();
// Adds the smallest multiple of the page size that is at least n.
void xhdr_buf_grow(size_t n);
// Grows the buffer until n bytes are free past xhdr_buf_len.
void xhdr_buf_reserve(size_t n);
// Puts the buffer aside and starts a fresh empty one; restore takes it back
// (the fresh one is released).
void xhdr_buf_save();
void xhdr_buf_restore();
size_t xhdr_buf_length();
// Releases both buffers and forgets a pending global header: no buffer until
// the next xhdr_buf_alloc (reset_run_state).
void forget_xhdr_buffers();

// Digits LEN needs for a record whose other bytes number n.
int xhdr_len_digits(size_t n);

// ---- Writers of one record ----

constexpr int XHDR_ADD_SLASH = 1;  // "/" after the value
constexpr int XHDR_TO_UTF8 = 2;    // value is host text (host_text_to_utf8_n)

// length < 0: up to the value's NUL.
void xhdr_add_text(const char *keyword, const char *value, int64_t length, int options);
// Seconds (signed) and nanoseconds (below 1000000000) as a decimal fraction
// with 9 digits; a negative time is written as its exact value ("-1.500000000").
void xhdr_add_timespec(const char *keyword, int64_t sec, uint32_t nsec);
void xhdr_add_unsigned(const char *keyword, uint64_t value);
void xhdr_add_signed(const char *keyword, int64_t value);
// The numbers separated by blanks; estimate: expected record length (<= 0: none).
void xhdr_add_inode_list(const char *keyword, const uint64_t *inos, int count, int64_t estimate);

// ---- The records of one member ----

// The XFLAG_* bits whose records are written for the member under the format
// in use: the format's mask with the automatic times added. Only
// XFLAG_NO_AUTO_TIMES left means: no extended header for this member.
uint32_t xhdr_member_mask(const file_info *info);

// Texts that come from the file layer, asked only for the bits that need them.
struct xhdr_member_texts {
    const char *uname;   // XFLAG_UNAME: name of f_uid (may be empty)
    const char *gname;   // XFLAG_GNAME
    const char *fflags;  // XFLAG_FFLAGS: the flags as text
};
// Appends the member's records, in their fixed order, for the bits of mask
// (and with dump_records those of dump mode: device, inode, links, the
// file's type, a directory's entries). A "hdrcharset=BINARY" record goes
// first when a name, link name, user or group name written is not valid
// UTF-8: its bytes are then the name itself, not UTF-8 text.
void xhdr_add_member_records(const file_info *info, uint32_t mask, const xhdr_member_texts *texts,
                             bool dump_records);

// ---- Reading records ----

// Where the records of one extended header go: the record they fill, whether
// the header is global (its values stand for every later member), and the
// buffers its texts are copied into.
struct xhdr_texts;  // user and group names, ACL texts, the names' charset
struct xhdr_target {
    file_info *info;
    bool global;
    xhdr_texts *texts;
};
// A member's own extended header fills info, with the member text buffers.
xhdr_target member_xhdr_target(file_info *info);
// A global header fills global_info, with text buffers of its own.
xhdr_target global_xhdr_target();

// The keyword table (its conventions head its rows in xkeyword.cpp). A
// handler gets the target and the record's keyword and value; value is
// NUL-terminated in place, value_len counts the bytes between "=" and the
// newline.
typedef void (*xhdr_keyword_handler)(const xhdr_target *to, const char *keyword, size_t keyword_len,
                                     char *value, size_t value_len);
struct xhdr_keyword_entry {
    const char *keyword;  // ending in "*": every keyword with that beginning
    size_t keyword_len;
    xhdr_keyword_handler handler;
    int flags;
};
// Ended by a row with a null keyword.
extern const xhdr_keyword_entry xhdr_keyword_table[];

// First matching row of table, or null.
const xhdr_keyword_entry *find_xhdr_keyword(const char *keyword, size_t keyword_len,
                                            const xhdr_keyword_entry *table);
// Records found bad while parsing (syntax errors, numbers and times that do
// not parse); the reader of an extended-header member clears the count and
// says where a damaged header lies.
extern int xhdr_bad_records;
// Applies the records in [start, end) to the target; false after a syntax
// error (reported; the records before it keep their effect). Never reads or
// writes outside [start, end).
bool parse_xhdr_records(const xhdr_target *to, char *start, char *end);
// Reports an unknown keyword, once per keyword and run.
void warn_unknown_keyword(const char *keyword);
// Empties the list of reported unknown keywords.
void forget_unknown_keywords();

// Value parsers; false after "Bad number ..." / "Bad timespec ..." messages.
bool parse_xhdr_number(const char *keyword, const char *value, size_t value_len, int64_t *result);
// Unsigned, at most max; a sign other than "+" is refused.
bool parse_xhdr_unsigned(const char *keyword, const char *value, size_t value_len, uint64_t max,
                         uint64_t *result);
bool parse_xhdr_timespec(const char *keyword, const char *value, size_t value_len, int64_t *sec,
                         uint32_t *nsec);
void warn_bad_utf8(const char *keyword, const char *value);

// A name or link name that the member's extended header (or a long-name
// member) gave but that cannot be taken: longer than the host's bound (the
// member is refused as too long), or empty, with a NUL byte inside, or of a
// size that cannot be read (the member is damaged). The header's own name
// must not stand in for it. Cleared for every member (fill_info_from_header);
// a later value that is taken clears it again. A link name refused from a
// record, or a long link name member too long or empty, costs only a link:
// other members ignore it.
enum { NAME_KIND_PATH, NAME_KIND_LINK, NAME_KINDS };
enum name_refusal { NAME_TAKEN, NAME_TOO_LONG, NAME_HOLDS_NUL, NAME_EMPTY, NAME_BAD_SIZE };
// What a long-name member that cannot be taken costs besides a refusal:
// "Long name too long (size) ignored." when said, and a count where an
// extended header named the member (nothing is refused then): NAME_TOO_LONG
// as a name too long, another cause as damage, NAME_TAKEN none.
struct long_name_bill {
    bool said;
    int64_t size;
    name_refusal counted;
};
struct refused_name_set {
    name_refusal cause[NAME_KINDS];
    int64_t length[NAME_KINDS];   // bytes of the refused value
    bool links_only[NAME_KINDS];  // refused only where the member is a link
    // The bill of a long link name member, paid only by a link once the
    // member's type is known.
    long_name_bill long_link;
};
extern refused_name_set refused_names;
void refuse_name(int kind, name_refusal cause, int64_t length, bool links_only = false);
void clear_refused_names();
// NAME_TAKEN when the n bytes are a name: at least one byte before the first
// NUL, and nothing but NUL bytes (padding) after it; else why not.
name_refusal check_name_bytes(const char *text, size_t n);

// Frees the attribute list built from "KORVAN.xattr." records; every member
// starts with it (fill_info_from_header).
void reset_xattr_list();

// ---- Global values ----

// Values of the global headers read so far; its texts live in static buffers.
extern file_info global_info;
// Points global_info at its empty buffers, clears its values.
void init_global_info();
// Everything the parser keeps for a run: the global values, the unknown
// keywords said, the refused names, the attribute list, the count of bad
// records, a member's texts (reset_run_state).
void forget_keyword_state();
// Copies the values global holds into info, setting their bits.
void merge_global_info(file_info *info, file_info *global);
// The global values into a member's record: called for every member right
// after its record is reset, so global values hold until a later global
// header changes them.
void apply_global_info(file_info *info);
// A later global header withdrew bits: the member being read loses the values
// it took from the earlier one.
void drop_withdrawn_globals(file_info *info, uint32_t withdrawn);
// After the records of a global header were parsed: warns about global ACL and
// attribute values (never copied) and drops what only a member can hold.
void finish_global_header();

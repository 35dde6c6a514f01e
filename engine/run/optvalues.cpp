// Option values: numbers, archive names, header types, pax -p letters, the
// compared-attribute list; help, extended help and version.
#include "engine/run/optvalues.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "engine/format/props.h"
#include "engine/format/tarfield.h"
#include "engine/state/frontend.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"

// Only the number; build_version_string puts it after the program word, together with the host
// triple.
const char vesk_version_number[] = "1.0";

// Scale letters and the power of two each stands for.
struct scale_letter {
    char letter;
    int shift;
};
// Each letter multiplies by two to its shift: k by 1024, b by 512 and w by 2. scale_shift folds
// case, so "K" and "k" agree.
static const scale_letter scale_letters[] = {
    {'p', 50}, {'t', 40}, {'g', 30}, {'m', 20}, {'k', 10}, {'b', 9}, {'w', 1},
};

static int scale_shift(char c)
{
    c = (char)tolower((unsigned char)c);
    for (const scale_letter &s : scale_letters)
        if (s.letter == c)
            return s.shift;
    return -1;
}

// One factor: a number, an optional scale letter (or one "."). Sets *ok to
// false on bad text or overflow; returns the position after the factor.
static const char *parse_factor(const char *text, int64_t *value, bool *ok)
{
    // text_to_int64 gives the end of what it read; the checks below decide whether any digit was
    // there at all.
    const char *end = text_to_int64(text, value);
    // At least one digit: "k", "-" or a bare "0x" are not numbers.
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '+' || *p == '-')
        p++;
    bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    bool digits = hex ? isxdigit((unsigned char)p[2]) : isdigit((unsigned char)p[0]);
    if (!digits || end <= p) {
        *ok = false;
        *value = 0;
        return end;
    }
    // At most one scale letter follows a number, so "4k" becomes 4 << 10 = 4096.
    int shift = *end ? scale_shift(*end) : -1;
    if (shift >= 0) {
        // The limit keeps the shift inside 63 bits: with 'p' (shift 50), any value above 8191 in
        // either direction is refused.
        int64_t limit = INT64_MAX >> shift;
        if (*value > limit || *value < -limit)
            *ok = false;
        else
            *value = (int64_t)((uint64_t)*value << shift);
        end++;
    } else if (*end == '.') {
        end++;
    }
    return end;
}

int64_t parse_scaled_number(const char *text, int *status)
{
    // A status that has already failed stays failed, so several calls can share one status and be
    // checked once.
    if (*status != 1)
        return 0;
    if (!text || !*text) {
        *status = -1;
        return 0;
    }
    bool ok = true;
    int64_t result = 0;
    const char *p = parse_factor(text, &result, &ok);
    // Factors multiply left to right, so "2x512" or "2*512" gives 1024, and an overflowing product
    // fails the whole text.
    while (ok && (*p == '*' || *p == 'x')) {
        int64_t factor = 0;
        p = parse_factor(p + 1, &factor, &ok);
        if (ok && __builtin_mul_overflow(result, factor, &result))
            ok = false;
    }
    // Text left after the last factor, as in "10q", fails the parse, though the partial value is
    // still returned.
    if (!ok || *p)
        *status = -1;
    return result;
}

int parse_number_long(const char *text, void *value)
{
    // With unit 1 a bare number is a plain count, limited to 32 bits.
    return parse_number_long_in(text, (int64_t *)value, 1);
}

int parse_number_llong(const char *text, void *value)
{
    int status = 1;
    int64_t v = parse_scaled_number(text, &status);
    // The variable is written only on success, so a refused value leaves the old setting in place.
    if (status == 1)
        *(int64_t *)value = v;
    return status;
}

int parse_number_default_unit(const char *text, int64_t *value, int64_t unit)
{
    size_t len = text ? strlen(text) : 0;
    // A final letter or dot means the text already names bytes, so the default unit is dropped.
    // With unit 512, "20" gives 10240, "20k" gives 20480 and "20." gives 20.
    if (len > 0 && !isdigit((unsigned char)text[len - 1]))
        unit = 1;
    int status = 1;
    int64_t v = parse_scaled_number(text, &status);
    if (status != 1)
        return status;
    // The unit multiplication needs its own overflow check, because parse_scaled_number guards
    // only its own products.
    if (__builtin_mul_overflow(v, unit, &v))
        return -1;
    *value = v;
    return 1;
}

int parse_number_long_in(const char *text, int64_t *value, int64_t unit)
{
    int64_t v = 0;
    if (parse_number_default_unit(text, &v, unit) != 1)
        return -1;
    // The range of a 32-bit signed long: 3000000000 is refused with a message, while -2147483648
    // passes.
    if (v < INT32_MIN || v > INT32_MAX) {
        error_code(-1, "Value %lld is too large for data type 'long'.\n", (long long)v);
        return -1;
    }
    *value = v;
    return 1;
}

int parse_blocking_factor(const char *text, void *value)
{
    // For "20" the value stored is 20 * 512 = 10240 bytes.
    return parse_number_long_in(text, (int64_t *)value, TAR_BLOCK_SIZE);
}

int parse_number_blocks(const char *text, void *value)
{
    return parse_number_default_unit(text, (int64_t *)value, TAR_BLOCK_SIZE);
}

int parse_number_kbytes(const char *text, void *value)
{
    int64_t v = 0;
    int status = parse_number_default_unit(text, &v, 1024);
    if (status != 1 || v < 0)  // a size never wraps into the unsigned variable
        return -1;
    *(uint64_t *)value = (uint64_t)v;
    return 1;
}

int add_archive_name(const char *name, void *)
{
    // MAX_ARCHIVE_NAMES bounds opt_archive_names; each name is stored as the pointer given and
    // keeps command-line order.
    if (opt_archive_count >= MAX_ARCHIVE_NAMES)
        fatal_code(-1, "Too many tar files (max is %d).\n", MAX_ARCHIVE_NAMES);
    // Only a lone name may be "-". Once a name is held, a further name is refused when it, or the
    // first name, is "-".
    if (opt_archive_count > 0 && (strcmp(name, "-") == 0 || strcmp(opt_archive_names[0], "-") == 0))
        fatal_code(-1, "Cannot handle multi volume archives from/to stdin/stdout.\n");
    opt_archive_names[opt_archive_count++] = name;
    return 1;
}

void print_header_types_and_exit(int status)
{
    print_stderr("Header types:\n");
    list_header_types();
    exit_with_handlers(status);
}

int parse_header_type_option(const char *text, void *type)
{
    bool swapped = false;
    // A leading S asks for the byte-swapped form, stored as the negated number of the type named
    // by the rest.
    if (*text == 'S') {
        swapped = true;
        text++;
    }
    // "Shelp" lists the types as well, since the S is stripped first.
    if (strcmp(text, "help") == 0)
        print_header_types_and_exit(0);
    int t = header_type_by_name(text);
    // An unknown name exits with status -1 after the list, so this option never returns a refusal.
    if (t < 0) {
        print_stderr("Illegal header type '%s'.\n", text);
        print_header_types_and_exit(-1);
    }
    *(header_type *)type = swapped ? -t : t;
    return 1;
}

int parse_pax_p_option(const char *text, void *)
{
    for (const char *p = text; *p; p++) {
        switch (*p) {
        // 'a' is accepted and changes nothing.
        case 'a': break;
        case 'e':
            // 'e' turns on every preserved attribute and clears both no- flags, so letter order
            // matters: "em" ends with mtime not restored, while "me" restores it.
            opt_same_permissions = opt_acl = opt_xattr = opt_xfflags = 1;
            opt_no_restore_mtime = 0;
            opt_no_same_owner = 0;
            break;
        case 'm': opt_no_restore_mtime = 1; break;
        // 'o' and 'p' switch on only their own setting and leave the others as they are.
        case 'o': opt_no_same_owner = 0; break;
        case 'p': opt_same_permissions = 1; break;
        // Any other letter stops the parse at once; the letters before it have already taken
        // effect.
        default: error_code(-1, "Bad character '%c' in option '-p %s'.\n", *p, text); return -1;
        }
    }
    return 1;
}

// The compared-attribute keywords in the order an item is tried; bits 0 with
// a special meaning: the kinds below.
enum diff_kind { DK_BITS, DK_NOT, DK_ALL, DK_HELP };
struct diffopt_row {
    const char *keyword;
    diff_kind kind;
    uint32_t bits;
    const char *help;
};
// Lookup goes by prefix in this order, so an abbreviation takes the first keyword it begins: "m"
// means mode, not mtime. "help" has no help line and is left out of the listing.
static const diffopt_row diffopt_table[] = {
    {"not", DK_NOT, 0, "\tnot\t\tif this option is present, exclude listed options\n"},
    {"!", DK_NOT, 0, "\t!\t\tif this option is present, exclude listed options\n"},
    {"all", DK_ALL, 0, "\tall\t\tcompare everything\n"},
    {"perm", DK_BITS, DIFF_PERM, "\tperm\t\tcompare file permissions\n"},
    {"mode", DK_BITS, DIFF_PERM, "\tmode\t\tcompare file permissions\n"},
    {"type", DK_BITS, DIFF_TYPE, "\ttype\t\tcompare file type\n"},
    {"nlink", DK_BITS, DIFF_NLINK, "\tnlink\t\tcompare linkcount (vesk dump mode only)\n"},
    {"uid", DK_BITS, DIFF_UID, "\tuid\t\tcompare owner of file\n"},
    {"gid", DK_BITS, DIFF_GID, "\tgid\t\tcompare group of file\n"},
    {"uname", DK_BITS, DIFF_UNAME, "\tuname\t\tcompare name of owner of file\n"},
    {"gname", DK_BITS, DIFF_GNAME, "\tgname\t\tcompare name of group of file\n"},
    {"id", DK_BITS, DIFF_ID, "\tid\t\tcompare owner, group, ownername and groupname of file\n"},
    {"size", DK_BITS, DIFF_SIZE, "\tsize\t\tcompare file size\n"},
    {"data", DK_BITS, DIFF_DATA, "\tdata\t\tcompare content of file\n"},
    {"cont", DK_BITS, DIFF_DATA, "\tcont\t\tcompare content of file\n"},
    {"rdev", DK_BITS, DIFF_RDEV, "\trdev\t\tcompare rdev of device node\n"},
    {"hardlink", DK_BITS, DIFF_HARDLINK, "\thardlink\tcompare target of hardlink\n"},
    {"symlink", DK_BITS, DIFF_SYMLINK, "\tsymlink\t\tcompare target of symlink\n"},
    {"sparse", DK_BITS, DIFF_SPARSE, "\tsparse\t\tcompare if both files are sparse or not\n"},
    {"atime", DK_BITS, DIFF_ATIME, "\tatime\t\tcompare access time of file (only vesk)\n"},
    {"mtime", DK_BITS, DIFF_MTIME, "\tmtime\t\tcompare modification time of file\n"},
    {"ctime", DK_BITS, DIFF_CTIME, "\tctime\t\tcompare creation time of file (only vesk)\n"},
    {"times", DK_BITS, DIFF_TIMES, "\ttimes\t\tcompare all times of file\n"},
    {"dir", DK_BITS, DIFF_DIR, "\tdir\t\tcompare directory content (vesk dump mode only)\n"},
    {"help", DK_HELP, 0, nullptr},
};

void print_diffopts_help(int status)
{
    print_stderr("Diff options:\n");
    for (const diffopt_row &row : diffopt_table)
        if (row.help)
            print_stderr("%s", row.help);
    print_stderr("\nDefault is to compare everything except atime and, outside dump mode, ctime.\n");
    exit_with_handlers(status);
}

int parse_diffopts_list(const char *text, void *bits)
{
    uint32_t set = 0;
    bool invert = false;
    const char *p = text;
    for (;;) {
        const char *comma = strchr(p, ',');
        size_t len = comma ? (size_t)(comma - p) : strlen(p);
        // A leading "!" on any item inverts the whole result, not just that item, so
        // "!atime,ctime" excludes both.
        if (len > 0 && *p == '!') {
            invert = true;
            p++;
            len--;
        }
        const diffopt_row *hit = nullptr;
        for (const diffopt_row &row : diffopt_table)
            if (strncmp(row.keyword, p, len) == 0) {
                hit = &row;
                break;
            }
        if (!hit) {
            print_stderr("Illegal diffopt.\n");
            print_diffopts_help(-1);
        }
        switch (hit->kind) {
        case DK_NOT: invert = true; break;
        // "all" replaces the bits gathered so far, so "perm,all" compares everything.
        case DK_ALL: set = DIFF_ALL; break;
        // print_diffopts_help exits with status 0, so control never falls into the next case.
        case DK_HELP: print_diffopts_help(0);
        case DK_BITS: set |= hit->bits; break;
        }
        if (!comma)
            break;
        p = comma + 1;
    }
    *(int *)bits = (int)(invert ? ~set : set);
    return 1;
}

void build_version_string()
{
    // Built only once; later calls keep the first string.
    if (version_string)
        return;
    char buffer[512];
    // The host triple comes from compile-time macros, not from the running system.
    format_to_buffer(buffer, sizeof buffer, "%s %s (%s-%s-%s)", "vesk", vesk_version_number, VESK_HOST_CPU,
                     VESK_HOST_VENDOR, VESK_HOST_OS);
    version_string = strdup_or_exit(buffer);
}

void handle_help_version(const char *program, int help, int xhelp, int version)
{
    if (help)
        print_help(0);
    if (xhelp)
        print_xhelp(0);
    // The string is built even when no flag is set, so version_string is ready for later readers
    // after this call.
    build_version_string();
    if (!version)
        return;
    // The version goes to standard output, while the usage and help texts go to standard error.
    print_to_stdout("%s: %s\n\n", program, version_string);
    print_to_stdout("Copyright (C) the vesk authors.\n");
    print_to_stdout("This is free software; see the source for copying conditions.\n");
    print_to_stdout("There is NO warranty, to the extent permitted by law.\n");
    exit_with_handlers(0);
}

void print_usage_line()
{
    print_stderr("Usage:\t%s cmd [options] file1 ... filen\n", current_program_name());
}

void print_text_lines(const char *const *lines, size_t count)
{
    for (size_t i = 0; i < count; i++)
        print_stderr("%s", lines[i]);
}

void print_interface_trailer(const char *fuller, const char *interface)
{
    print_stderr("\nFor a more complete user interface use the %s type command interface.\n", fuller);
    print_stderr("See 'man vesk'. The %s command is more or less limited to the\n", current_program_name());
    print_stderr("%s command line interface.\n", interface);
}

namespace {

// The options every command line has beyond its standard: a row's word takes
// the command line's dash when dashed is set.
struct extended_help_row {
    bool dashed;
    const char *text;  // the word, its tabs, what it does
};
const extended_help_row extended_help_rows[] = {
    {true, "debug\t\tprint additional debug messages\n"},
    {false, "xdebug=#,xd=#\tset extended debug level\n"},
    {false, "-/\t\tdon't strip leading '/'s from file names\n"},
    {false, "-..\t\tdon't skip filenames that contain '..' in non-interactive extract\n"},
    {true, "secure-links\tdon't extract links that start with '/' or contain '..'\n"},
    {true, "acl\t\thandle access control lists\n"},
    {true, "xfflags\thandle extended file flags\n"},
    {false, "bs=#\t\tset (output) block size to #\n"},
    {true, "no-fsync\tdo not call fsync() for each extracted file (may be dangerous)\n"},
    {true, "time\t\tprint timing info\n"},
    {true, "no-statistics\tdo not print statistics\n"},
    {true, "numeric\tdon't use user/group name from tape\n"},
};

}  // namespace

void print_extended_help(const char *dash, const char *standard, int status)
{
    print_usage_line();
    print_stderr("Extended options:\n");
    for (const extended_help_row &row : extended_help_rows)
        print_stderr("\t%s%s", row.dashed ? dash : "", row.text);
    print_stderr("\nAll options above are not defined by %s.\n", standard);
    exit_with_handlers(status);
}

void print_short_usage(const char *help_word, const char *xhelp_word, const char *header_word, int status)
{
    const char *name = current_program_name();
    print_usage_line();
    print_stderr("\nUse\t%s %s\n", name, help_word);
    print_stderr("and\t%s %s\n", name, xhelp_word);
    print_stderr("to get a list of valid cmds and options.\n");
    // A command line without header types passes null and skips the pointer to that list.
    if (header_word != nullptr) {
        print_stderr("\nUse\t%s %s\n", name, header_word);
        print_stderr("to get a list of valid archive header formats.\n");
    }
    print_usage_trailer();
    exit_with_handlers(status);
}

// The dump-dates file.
#include "engine/ops/dumpdate.h"

#include "engine/format/datetext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/state/mem.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

// The list of entries in file order: record_dump_date appends new ones at the tail, and
// find_reference_dump relies on that order.
dump_date_entry *dump_dates_head = nullptr;
dump_date_entry *dump_dates_tail = nullptr;

namespace {

constexpr int line_size = 4096;  // lines are read up to 4095 characters

const char *skip_blanks(const char *p)
{
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

bool only_blanks(const char *p) { return *skip_blanks(p) == '\0'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits (optionally signed); null when there is none or the value
// does not fit.
const char *read_decimal(const char *p, int64_t *value)
{
    // The sign is skipped only to check that a digit follows it, so "-" or "+x" alone is refused.
    // The whole text, sign included, goes to the converter.
    const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (!is_digit(*digits))
        return nullptr;
    const char *end = text_to_int64_base(p, value, 10);
    return is_digit(*end) ? nullptr : end;
}

// Fraction digits as microseconds: the first 9 count, scaled to 6.
const char *read_microseconds(const char *p, int64_t *usec)
{
    int64_t value = 0;
    int digits = 0;
    // Digits past the ninth are still consumed but ignored. For example, ".5" gives value 5 with
    // one digit, scaled to 500000, and "1234567891" keeps 123456789, divided down to 123456.
    for (; is_digit(*p); p++)
        if (digits < 9) {
            value = value * 10 + (*p - '0');
            digits++;
        }
    for (; digits < 6; digits++)
        value *= 10;
    for (; digits > 6; digits--)
        value /= 10;
    *usec = value;
    return p;
}

// A line holds the name up to its first tab that a blank follows.
bool name_is_storable(const char *name)
{
    // The line's separator is the first tab followed by a blank, so a name holding that pair could
    // not be read back.
    return *name && !std::strchr(name, '\n') && !std::strstr(name, "\t ");
}

}  // namespace

dump_date_entry *new_dump_date_entry(const char *name, int level, dump_date date)
{
    dump_date_entry *e =
        static_cast<dump_date_entry *>(alloc_or_exit(sizeof(dump_date_entry), "tardumps entry"));
    e->next = nullptr;
    e->name = strdup_or_exit(name);
    e->level = level;
    e->date = date;
    return e;
}

void clear_dump_dates()
{
    // Each entry owns its name, which is freed before the entry itself.
    while (dump_dates_head) {
        dump_date_entry *e = dump_dates_head;
        dump_dates_head = e->next;
        std::free(e->name);
        std::free(e);
    }
    // The loop leaves the head null; the tail is reset too, so the next append starts a new list.
    dump_dates_tail = nullptr;
}

bool record_dump_date(const char *name, int level, dump_date date, bool replace)
{
    if (!name_is_storable(name)) {
        error_code(-1, "Dump name '%s' cannot be kept in the dump dates.\n", shown(name));
        return false;
    }
    // Entries for a name and level are never duplicated, so the first match is the only one.
    for (dump_date_entry *e = dump_dates_head; e; e = e->next) {
        if (e->level != level || std::strcmp(e->name, name) != 0)
            continue;
        if (replace) {
            e->date = date;
            return true;
        }
        error_code(-1, "Duplicate tardumps entry '%s %d %lld'.\n", shown(name), level,
                   static_cast<long long>(e->date.sec));
        // A duplicate with equal seconds is only reported and keeps the existing entry,
        // microseconds included.
        if (e->date.sec != date.sec)
            fatal_code(-1, "Timestamps differs - aborting.\n");
        return true;
    }
    dump_date_entry *e = new_dump_date_entry(name, level, date);
    if (dump_dates_tail)
        dump_dates_tail->next = e;
    else
        dump_dates_head = e;
    dump_dates_tail = e;
    return true;
}

dump_date_entry *find_reference_dump(const char *name, int level)
{
    dump_date_entry *found = nullptr;
    // Every match is taken, so the last in file order wins. For levels 0 then 1, a search at level
    // 2 returns the level-1 entry.
    for (dump_date_entry *e = dump_dates_head; e; e = e->next)
        if (e->level < level && std::strcmp(e->name, name) == 0)
            found = e;
    return found;
}

bool parse_dump_date_line(char *line)
{
    if (!*line)
        return false;
    // The search starts after the first character, so a name is never empty. The name ends at its
    // first tab followed by a blank.
    char *tab = std::strstr(line + 1, "\t ");
    if (!tab)
        return false;
    *tab = '\0';
    int64_t level, sec, usec = 0;
    const char *p = read_decimal(skip_blanks(tab + 1), &level);
    // The level must be followed by exactly one space before the seconds' blanks are skipped.
    if (!p || *p != ' ' || level < INT32_MIN || level > INT32_MAX)
        return false;
    p = read_decimal(skip_blanks(p), &sec);
    if (!p)
        return false;
    if (*p == '.')
        p = read_microseconds(p + 1, &usec);
    // The seconds (and fraction) must be followed by a space; the date text after it is ignored. A
    // line with a duplicate is still an entry.
    if (*p != ' ')
        return false;
    record_dump_date(line, static_cast<int>(level), dump_date{sec, usec}, false);
    return true;
}

const char *dump_date_text(dump_date date) { return date_text(date.sec); }

void format_dump_date_line(FILE *stream, const char *name, int level, dump_date date)
{
    int64_t len = static_cast<int64_t>(std::strlen(name));
    // Traced: a 10-character name gives (10+7)/8 = 2, so 41 - 16 = 25 blanks. A name of 40 or more
    // characters gives a negative count, raised to 1.
    int64_t blanks = 41 - 8 * ((len + 7) / 8);
    print_to_stream(stream, "%s\t%*s%2d %10lld.%6.6lld %s\n", name, static_cast<int>(blanks < 1 ? 1 : blanks),
                    "", level, static_cast<long long>(date.sec), static_cast<long long>(date.usec),
                    dump_date_text(date));
}

void read_dump_dates(const char *path)
{
    FILE *stream = open_file_stream(path, "r");
    if (!stream) {
        if (current_errno() == ENOENT) {
            error_errno("Warning no %s.\n", shown(path));
            return;
        }
        fatal_errno("Cannot open %s.\n", shown(path));
    }
    char line[line_size];
    // Every line counts toward the reported number, including blank ones, which are skipped
    // without a message.
    for (int number = 1; read_stream_line(stream, line, line_size) >= 0; number++)
        if (!parse_dump_date_line(line) && !only_blanks(line))
            error_code(-1, "Unknown format in '%s' line %d\n", shown(path), number);
    // A partly read list would be written back without the rest.
    if (std::ferror(stream))
        fatal_errno("Cannot read %s.\n", shown(path));
    close_file_stream(stream);
}

void write_dump_dates(const char *path)
{
    FILE *stream = open_file_stream(path, "wc");
    if (!stream) {
        error_errno("Cannot open '%s'.\n", shown(path));
        return;
    }
    // Failures are reported here, not raised as conditions.
    set_stream_conditions(stream, 0);
    // The old size is taken before writing, so the new shorter content can be padded to cover it.
    off_t old_size = get_stream_size(stream);
    for (dump_date_entry *e = dump_dates_head; e; e = e->next)
        format_dump_date_line(stream, e->name, e->level, e->date);
    bool failed = std::fflush(stream) != 0;
    char blanks[512];
    std::memset(blanks, ' ', sizeof blanks);
    // For example, with 1000 old bytes and 300 new ones, 700 blanks go out as 512 then 188. A
    // negative position stops the padding.
    for (off_t at = get_stream_position(stream); !failed && at >= 0 && at < old_size;) {
        off_t left = old_size - at;
        size_t n = left < static_cast<off_t>(sizeof blanks) ? static_cast<size_t>(left) : sizeof blanks;
        failed = write_to_stream(stream, blanks, n) != static_cast<ssize_t>(n);
        at += static_cast<off_t>(n);
    }
    failed = std::fflush(stream) != 0 || std::ferror(stream) || failed;
    // The first failure's error number is kept, so a close error does not hide it; exchange_errno
    // puts it back for the message.
    int err = current_errno();
    if (close_file_stream(stream) != 0 && !failed) {
        failed = true;
        err = current_errno();
    }
    if (failed) {
        exchange_errno(err);
        error_errno("Cannot write '%s'.\n", shown(path));
    }
}

// Statistics, problem counters and the exits that print them.
#include "engine/state/stats.h"

#include <climits>
#include <cstdarg>
#include <cstdint>

#include "engine/state/options.h"
#include "support/bytes.h"
#include "support/diag.h"

// The row with a null name ends the table, so a scan can stop on it without knowing the table's
// length.
const errcheck_keyword errcheck_keyword_table[] = {
    {"STAT", EC_STAT},
    {"GETACL", EC_GETACL},
    {"OPEN", EC_OPEN},
    {"READ", EC_READ},
    {"WRITE", EC_WRITE},
    {"GROW", EC_GROW},
    {"SHRINK", EC_SHRINK},
    {"MISSLINK", EC_MISSLINK},
    {"NAMETOOLONG", EC_NAMETOOLONG},
    {"FILETOOBIG", EC_FILETOOBIG},
    {"SPECIALFILE", EC_SPECIALFILE},
    {"READLINK", EC_READLINK},
    {"GETXATTR", EC_GETXATTR},
    {"SETTIME", EC_SETTIME},
    {"SETMODE", EC_SETMODE},
    {"SECURITY", EC_SECURITY},
    {"LSECURITY", EC_LSECURITY},
    {"SAMEFILE", EC_SAMEFILE},
    {"BADACL", EC_BADACL},
    {"SETACL", EC_SETACL},
    {"SETXATTR", EC_SETXATTR},
    {nullptr, 0},
};

// Zeroed by forget_statistics. In this file it is raised only through count_problem, count_damage
// and count_unmatched_names, and each of them stops at INT_MAX.
problem_counter_set problem_counters;
struct timeval starttime;
struct timeval stoptime;
struct archive_stats archive_stats;
struct archive_stats *stats_ptr = &archive_stats;
// While this is 0, print_statistics and print_problem_summary print nothing. forget_statistics
// puts it back to 0.
int own_pid;
// Null means there is no guard to check, and buffer_guard_intact then reports true. Otherwise it
// must point at two readable bytes.
const unsigned char *buffer_guard;

void forget_statistics()
{
    problem_counters = {};
    starttime = {};
    stoptime = {};
    archive_stats = {};
    own_pid = 0;
    buffer_guard = nullptr;
}

bool buffer_guard_intact()
{
    if (buffer_guard == nullptr)
        return true;
    // A blank in the first guard byte is accepted as well.
    return (buffer_guard[0] == BUFFER_GUARD_BYTE || buffer_guard[0] == ' ') &&
           buffer_guard[1] == BUFFER_GUARD_BYTE;
}

namespace {

// Ties an error-class bit to the problem_counter_set field it counts in. The pointer to member
// lets one table serve the live counter set.
struct class_counter {
    int bit;
    int problem_counter_set::*counter;
};

// Several classes share a counter: READ, WRITE and READLINK all count in read_write, and GROW and
// SHRINK in size_changed. Row order decides a value with several bits set, because
// problem_counter_of takes the first row that matches.
const class_counter class_counters[] = {
    {EC_STAT, &problem_counter_set::stat},
    {EC_GETACL, &problem_counter_set::get_acl},
    {EC_OPEN, &problem_counter_set::open},
    {EC_READ, &problem_counter_set::read_write},
    {EC_WRITE, &problem_counter_set::read_write},
    {EC_GROW, &problem_counter_set::size_changed},
    {EC_SHRINK, &problem_counter_set::size_changed},
    {EC_MISSLINK, &problem_counter_set::missing_links},
    {EC_NAMETOOLONG, &problem_counter_set::name_too_long},
    {EC_FILETOOBIG, &problem_counter_set::file_too_big},
    {EC_SPECIALFILE, &problem_counter_set::not_dumped},
    {EC_READLINK, &problem_counter_set::read_write},
    {EC_GETXATTR, &problem_counter_set::get_xattr},
    {EC_SETTIME, &problem_counter_set::set_time},
    {EC_SETMODE, &problem_counter_set::set_modes},
    {EC_SECURITY, &problem_counter_set::security_path},
    {EC_LSECURITY, &problem_counter_set::security_link},
    {EC_SAMEFILE, &problem_counter_set::same_file},
    {EC_BADACL, &problem_counter_set::bad_acl},
    {EC_SETACL, &problem_counter_set::set_acl},
    {EC_SETXATTR, &problem_counter_set::set_xattr},
};

// One size line: "<prefix>%lld blocks + %lld bytes (total of %lld bytes = %lld.%02dk).\n".
// Returns the kilobytes.
int64_t print_size_line(bool total, int64_t blocks, int64_t parts, int64_t blocksize)
{
    // Example: 3 blocks of 512 plus 100 bytes gives 1636 bytes, which is 1 kilobyte with 612 left
    // over.
    int64_t bytes = blocks * blocksize + parts;
    int64_t kilobytes = bytes / 1024;
    // The remainder is scaled to hundredths of a kilobyte and truncated. With 612 left over,
    // 612*1024/10485 = 59, printed as 1.59k. The largest remainder, 1023, gives 99, so the value
    // always stays at two digits.
    int hundredths = static_cast<int>((bytes % 1024) * 1024 / 10485);
    if (total)
        error_code(-1, "Total %lld blocks + %lld bytes (total of %lld bytes = %lld.%02dk).\n",
                   (long long)blocks, (long long)parts, (long long)bytes, (long long)kilobytes, hundredths);
    else
        error_code(-1, "%lld blocks + %lld bytes (total of %lld bytes = %lld.%02dk).\n", (long long)blocks,
                   (long long)parts, (long long)bytes, (long long)kilobytes, hundredths);
    // Only the kilobytes are returned; print_statistics divides them by the elapsed milliseconds
    // for the rate.
    return kilobytes;
}

void check_buffer_guard()
{
    // This only warns and does not stop. print_statistics calls it first, even when statistics are
    // switched off.
    if (!buffer_guard_intact())
        error_code(-1, "The buffer has been overwritten, please contact the author.\n");
}

}  // namespace

// Returns the counter of the first row whose bit is set in error_class, or null when no row's bit
// is set. For example, EC_READ|EC_OPEN yields open's counter because the OPEN row comes earlier.
int *problem_counter_of(int error_class)
{
    for (const auto &row : class_counters)
        if (error_class & row.bit)
            return &(problem_counters.*row.counter);
    return nullptr;
}

// A class with no row in class_counters counts nothing.
void count_problem(int error_class)
{
    // A counter stops at its largest value instead of wrapping to a negative count.
    if (int *counter = problem_counter_of(error_class))
        if (*counter < INT_MAX)
            ++*counter;
}

void count_damage()
{
    if (problem_counters.damaged < INT_MAX)
        problem_counters.damaged++;
}

// Zero or negative n changes nothing. The comparison with INT_MAX minus the current count avoids
// computing a sum that would overflow, and the count is clamped to INT_MAX instead.
void count_unmatched_names(int n)
{
    if (n > 0)
        problem_counters.unmatched =
            n < INT_MAX - problem_counters.unmatched ? problem_counters.unmatched + n : INT_MAX;
}

// Reads every counter, damaged and unmatched included, so one nonzero counter is enough for the
// run to count as having problems.
bool any_problems()
{
    const problem_counter_set &p = problem_counters;
    int all[] = {p.stat,          p.get_acl,       p.open,          p.read_write,    p.size_changed,
                 p.missing_links, p.name_too_long, p.file_too_big,  p.not_dumped,    p.get_xattr,
                 p.set_time,      p.set_modes,     p.security_path, p.security_link, p.same_file,
                 p.bad_acl,       p.set_acl,       p.set_xattr,     p.damaged,       p.unmatched};
    for (int v : all)
        if (v != 0)
            return true;
    return false;
}

// Splits the time since starttime into whole seconds and microseconds, and also returns the total
// in milliseconds for use as a divisor.
int64_t split_elapsed_time(int64_t now_sec, int64_t now_usec, int64_t *sec, int64_t *usec)
{
    int64_t seconds = now_sec - starttime.tv_sec;
    int64_t micro = now_usec - starttime.tv_usec;
    int64_t milliseconds = seconds * 1000 + micro / 1000;
    // Kept at least 1 so the rate's division never divides by zero, even for a zero or backward
    // interval.
    if (milliseconds < 1)
        milliseconds = 1;
    // Borrows a second when the microsecond part is negative: 5 s and -300000 us become 4 s and
    // 700000 us. The millisecond total was computed earlier and is not affected.
    if (micro < 0) {
        seconds -= 1;
        micro += 1000000;
    }
    *sec = seconds;
    *usec = micro;
    return milliseconds;
}

void print_statistics()
{
    check_buffer_guard();
    if (opt_no_statistics || own_pid == 0)
        return;
    // The stop time is read only with opt_time; failing to read the clock ends the program.
    if (opt_time && gettimeofday(&stoptime, nullptr) != 0)
        fatal_errno("Cannot get stoptime\n");
    const struct archive_stats &s = archive_stats;
    int64_t kilobytes = print_size_line(false, s.blocks, s.parts, s.blocksize);
    // A second, "Total" line appears only when earlier volumes left totals, and it adds those
    // totals to the current figures.
    if (s.total_blocks + s.total_parts != 0)
        print_size_line(true, s.blocks + s.total_blocks, s.parts + s.total_parts, s.blocksize);
    if (!opt_time)
        return;
    // The rate is that of the current volume: starttime is taken at each opening.
    int64_t seconds, micro;
    // Rate = kilobytes * 1000 / milliseconds; for example, 2000 kB in 4000 ms gives 500
    // kBytes/sec.
    int64_t milliseconds = split_elapsed_time(stoptime.tv_sec, stoptime.tv_usec, &seconds, &micro);
    error_code(-1, "Total time %lld.%03dsec (%lld kBytes/sec)\n", (long long)seconds,
               static_cast<int>(micro / 1000), (long long)(kilobytes * 1000 / milliseconds));
}

bool print_problem_summary()
{
    if (!any_problems())
        return false;
    // Problems exist but printing is switched off; the result is still true so the caller can act
    // on it.
    if (opt_no_warnings || opt_no_statistics || own_pid == 0)
        return true;
    const problem_counter_set &p = problem_counters;
    error_code(-1, "The following problems occurred during archive processing:\n");
    error_code(-1, "Cannot: stat %d, open %d, read/write %d. Size changed %d.\n", p.stat, p.open,
               p.read_write, p.size_changed);
    error_code(-1, "Missing links %d, Name too long %d, File too big %d, Not dumped %d.\n", p.missing_links,
               p.name_too_long, p.file_too_big, p.not_dumped);
    // After the first three lines, each group is printed only when one of its counters is nonzero.
    if (p.damaged)
        error_code(-1, "Damaged archive parts stepped over: %d.\n", p.damaged);
    if (p.unmatched)
        error_code(-1, "Names that matched no member: %d.\n", p.unmatched);
    if (p.set_time || p.set_modes)
        error_code(-1, "Cannot set: time %d, modes %d.\n", p.set_time, p.set_modes);
    if (p.security_path || p.security_link)
        error_code(-1, "Skipped for security reason: path name %d, link name %d.\n", p.security_path,
                   p.security_link);
    if (p.same_file)
        error_code(-1, "Skipped same file %d.\n", p.same_file);
    if (p.get_acl || p.set_acl || p.bad_acl)
        error_code(-1, "Cannot get ACL: %d set ACL: %d. Bad ACL %d.\n", p.get_acl, p.set_acl, p.bad_acl);
    if (p.get_xattr || p.set_xattr)
        error_code(-1, "Cannot get xattr: %d set xattr: %d.\n", p.get_xattr, p.set_xattr);
    return true;
}

void exit_with_summary(int code)
{
    print_statistics();
    // The order is statistics, then the summary, then the exit handlers. The summary's result is
    // ignored here, so the exit status is exactly code.
    print_problem_summary();
    exit_with_handlers(code);
}

void error_exit_summary(int code, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emit_diagnostic(0, code, format, args);
    va_end(args);
    // A zero code would mean success, so a fatal message without a code exits with 255.
    exit_with_summary(code == 0 ? 255 : code);
}

void error_exit_summary_errno(const char *format, ...)
{
    // The error number is taken before the message is printed, so the printed error and the exit
    // status use the same value; 0 again becomes 255.
    int err = current_errno();
    va_list args;
    va_start(args, format);
    emit_diagnostic(0, err, format, args);
    va_end(args);
    exit_with_summary(err == 0 ? 255 : err);
}

// Ends through error_exit_summary, so the statistics and the problem summary are still printed
// before the exit.
void cannot_recover_exit(int code) { error_exit_summary(code, "Cannot recover from error - exiting.\n"); }

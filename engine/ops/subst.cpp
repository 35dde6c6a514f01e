// Name substitutions and interactive renaming.
#include "engine/ops/subst.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/io/listline.h"
#include "engine/io/medium.h"
#include "engine/state/checkerr.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/pattern.h"
#include "support/stream.h"

char new_name_buf[SUBST_NAME_MAX + 2];

namespace {

// Room of the work buffers: a name as long as the host allows and its NUL.
constexpr int NAME_ROOM = SUBST_NAME_MAX + 2;

struct subst_entry {
    char *expr;  // the copy of the expression that the texts lie in
    const char *old_text;
    int old_len;
    const char *new_text;
    int new_len;
    bool plain;  // the new text has no "&" nor "\"
    int *links;
    int start;
    int limit;  // replacements per name; negative with the flag "p"
};

subst_entry substs[MAX_SUBSTS];
int subst_count = 0;
int subst_max_len = 0;
int *subst_state = nullptr;
size_t subst_state_size = 0;

void ensure_state()
{
    size_t room = pattern_search_room(subst_max_len);
    if (subst_state_size >= room)
        return;
    free(subst_state);
    subst_state_size = room;
    subst_state = (int *)alloc_or_exit(room * sizeof(int), "pattern state");
}

// Ends the part that starts at s at the next delimiter and returns the part
// after it; without one the part runs to the end and the next is empty.
char *cut_part(char *s, char delim)
{
    char *d = delim ? strchr(s, delim) : nullptr;
    if (!d)
        return s + strlen(s);
    *d = '\0';
    return d + 1;
}

const char plain_overflow[] = "Substitution path overflow.";
const char expanded_overflow[] = "& Substitution path overflow.";

// The result of an overflow: the empty name, and which overflow it was.
char *overflow(const char *message, const char **said)
{
    if (said)
        *said = message;
    new_name_buf[0] = '\0';
    return new_name_buf;
}

// Replaces the match of mlen characters at pos in new_name_buf (of *len
// characters) with the entry's new text; returns the length put in, or -1
// after an overflow (said: which one).
int replace_match(const subst_entry &s, int pos, int mlen, int *len, const char **said)
{
    char *buf = new_name_buf;
    int r;
    if (s.plain) {
        r = s.new_len;
        if (pos + r > SUBST_NAME_MAX || *len - mlen + r > SUBST_NAME_MAX) {
            overflow(plain_overflow, said);
            return -1;
        }
        memmove(buf + pos + r, buf + pos + mlen, (size_t)(*len - pos - mlen + 1));
        memcpy(buf + pos, s.new_text, (size_t)r);
    } else {
        char matched[NAME_ROOM];
        memcpy(matched, buf + pos, (size_t)mlen);
        matched[mlen] = '\0';
        r = expand_replacement(buf + pos, matched, mlen, s.new_text, s.new_len, buf + SUBST_NAME_MAX + 1);
        if (r < 0) {
            overflow(expanded_overflow, said);
            return -1;
        }
    }
    *len += r - mlen;
    return r;
}

// Reads one answer line from the terminal; -1 at its end or without one. The
// end is cleared, so that the next member's prompt reads afresh.
int read_answer(char *buf)
{
    if (!opt_tty_file)
        return -1;
    int n = read_stream_line(opt_tty_file, buf, NAME_ROOM);
    if (n < 0)
        clearerr(opt_tty_file);
    return n;
}

void prompt(const char *text)
{
    print_to_stream(verbose_stream, "%s", text);
    fflush(verbose_stream);
}

void show_member(file_info *info)
{
    if (opt_verbose)
        print_long_listing(info);
    else
        print_verbose_line(info);
}

// The answer becomes the member's name; what stands at it may still refuse
// it (refuses, when given).
bool take_new_name(file_info *info, const char *answer, int len, typed_name_check_fn refuses)
{
    memcpy(new_name_buf, answer, (size_t)len + 1);
    info->f_name = new_name_buf;
    info->f_namelen = (uint32_t)len;
    return !(refuses && refuses(info));
}

}  // namespace

int add_subst_pattern(const char *expr, void *flag)
{
    if (opt_debug)
        print_stderr("Add subst pattern: '%s'\n", expr);
    // The table keeps this copy, cut into its parts.
    char *copy = strdup_or_exit(expr);
    char *old_text = copy[0] ? copy + 1 : copy;
    char *new_text = cut_part(old_text, copy[0]);
    char *flags = cut_part(new_text, copy[0]);
    int limit = 1;
    bool print = false;
    for (const char *f = flags; *f; f++) {
        if (*f == 'p')
            print = true;
        else if (*f == 'g')
            limit = INT_MAX;
        else
            fatal_code(-1, "Bad substitute option '%c'.\n", *f);
    }
    int old_len = (int)strlen(old_text);
    int new_len = (int)strlen(new_text);
    bool plain = is_plain_replacement(new_text, new_len);
    if (opt_debug)
        print_stderr("  '%s'%s'(%ld,%ld) opts '%s' simpleto: %d\n", old_text, new_text, (long)old_len,
                     (long)new_len, *flags ? flags : nullptr, (int)plain);
    if (subst_count >= MAX_SUBSTS)
        fatal_code(-1, "Too many substitute patterns (max is %d).\n", MAX_SUBSTS);
    subst_entry &s = substs[subst_count];
    s = subst_entry{copy, old_text, old_len, new_text, new_len, plain, nullptr, 0, print ? -limit : limit};
    if (old_len > subst_max_len)
        subst_max_len = old_len;
    s.links = (int *)alloc_or_exit((size_t)(old_len ? old_len : 1) * sizeof(int), "compiled subst pattern");
    s.start = prepare_pattern(old_text, old_len, s.links);
    if (s.start == 0)
        fatal_code(-1, "Bad pattern: '%s'.\n", old_text);
    if (flag)
        *(int *)flag = 1;
    else
        opt_subst = 1;
    subst_count++;
    return 1;
}

char *subst_one(const char *name, int len, int index, const char **overflowed)
{
    if (len <= 0)
        return nullptr;
    const subst_entry &s = substs[index];
    ensure_state();
    int limit = s.limit < 0 ? -s.limit : s.limit;
    const char *subject = name;  // new_name_buf once the first match is in
    int count = 0;
    for (int pos = 0; pos < len && count < limit;) {
        const char *end;
        const char *at = leftmost_pattern_match(s.old_text, s.old_len, s.links, subject, (size_t)pos,
                                                (size_t)len, s.start, subst_state, &end);
        if (!at)
            break;
        pos = (int)(at - subject);
        int mlen = (int)(end - at);
        if (subject != new_name_buf) {
            if (len > SUBST_NAME_MAX + 1)
                return overflow(plain_overflow, overflowed);
            memmove(new_name_buf, name, (size_t)len);  // name may lie in the buffer
            new_name_buf[len] = '\0';
            subject = new_name_buf;
        }
        int r = replace_match(s, pos, mlen, &len, overflowed);
        if (r < 0)
            return new_name_buf;
        count++;
        // On after the inserted text, and over one character after an empty
        // match, which would otherwise match again at the same place.
        pos += r + (mlen == 0 ? 1 : 0);
    }
    return subject == new_name_buf ? new_name_buf : nullptr;
}

bool is_plain_replacement(const char *text, int len)
{
    for (int i = 0; i < len; i++)
        if (text[i] == '&' || text[i] == '\\')
            return false;
    return true;
}

int expand_replacement(char *pos, const char *matched, int matched_len, const char *repl, int repl_len,
                       const char *end)
{
    if (repl_len <= 0)
        return 0;
    char rest[NAME_ROOM];
    size_t rest_len = strnlen(pos + matched_len, NAME_ROOM - 1);
    memcpy(rest, pos + matched_len, rest_len);
    char *out = pos;
    for (int i = 0; i < repl_len; i++) {
        char c = repl[i];
        if (c == '\\') {
            if (++i >= repl_len)
                break;  // a final "\" writes nothing
            c = repl[i];
        } else if (c == '&') {
            if (out + matched_len >= end)
                return -1;
            memcpy(out, matched, (size_t)matched_len);
            out += matched_len;
            continue;
        }
        if (out >= end)
            return -1;
        *out++ = c;
    }
    if (out + rest_len >= end)
        return -1;
    memcpy(out, rest, rest_len);
    out[rest_len] = '\0';
    return (int)(out - pos);
}

namespace {

char link_target_buf[NAME_ROOM];

// A hard-link member names an earlier member, which the same expressions
// renamed: the link follows it, silently. Runs before the member's own name,
// which the result of subst_one would overwrite. Symbolic link targets stay.
// False after an overflow (said: which one): the link would name a file
// the run did not make.
bool substitute_link_target(file_info *info, const char **said)
{
    if (info->f_xftype != XFT_HARDLINK || info->f_lname == nullptr || info->f_lname[0] == '\0')
        return true;
    for (int i = 0; i < subst_count; i++) {
        const char *overflowed = nullptr;
        char *result = subst_one(info->f_lname, (int)strlen(info->f_lname), i, &overflowed);
        if (!result)
            continue;
        if (overflowed) {
            *said = overflowed;
            return false;
        }
        size_t len = strlen(result);
        memcpy(link_target_buf, result, len + 1);
        info->f_lname = link_target_buf;
        info->f_lnamelen = (uint32_t)len;
        return true;
    }
    return true;
}

// The member is left out: said with its name as stored, counted as a name
// too long; its name is empty from here on.
subst_result overflowed(file_info *info, const char *stored, const char *message)
{
    if (count_file_error(EC_NAMETOOLONG, stored))
        error_code(-1, "%s: %s\n", shown(stored), message);
    new_name_buf[0] = '\0';
    info->f_name = new_name_buf;
    info->f_namelen = 0;
    return SUBST_OVERFLOW;
}

}  // namespace

subst_result apply_substitutions(file_info *info)
{
    ensure_state();
    // The name as stored, for the messages: the substitution may overwrite
    // the buffer it lies in.
    char stored[NAME_ROOM];
    size_t len = std::min<size_t>(strlen(info->f_name), NAME_ROOM - 1);
    memcpy(stored, info->f_name, len);
    stored[len] = '\0';
    info->f_namelen = (uint32_t)len;
    const char *said = nullptr;
    if (!substitute_link_target(info, &said))
        return overflowed(info, stored, said);
    for (int i = 0; i < subst_count; i++) {
        char *result = subst_one(stored, (int)info->f_namelen, i, &said);
        if (!result)
            continue;
        if (said)
            return overflowed(info, stored, said);
        if (substs[i].limit < 0)
            print_stderr("%s >> %s\n", shown(stored), shown(result));
        info->f_name = result;
        info->f_namelen = (uint32_t)strlen(result);
        return SUBST_RENAMED;
    }
    return SUBST_NONE;
}

bool ask_rename(tar_header_block *header, file_info *info, typed_name_check_fn refuses)
{
    if (opt_interactive_rename)
        return ask_rename_pax(header, info, refuses);
    show_member(info);
    if (opt_no_extract)
        return false;
    // Answers are read into a buffer of their own: the member's name may
    // already lie in new_name_buf (a substitution).
    char answer[NAME_ROOM];
    prompt("get/put ? Y(es)/N(o)/C(hange name) :");
    if (read_answer(answer) <= 0)
        return false;
    int first = toupper((unsigned char)answer[0]);
    if (first == 'Y')
        return true;
    if (first != 'C')
        return false;
    int len;
    do {
        prompt("Enter new name:");
        len = read_answer(answer);
    } while (len == 0);
    return len > 0 && take_new_name(info, answer, len, refuses);
}

bool ask_rename_pax(tar_header_block *, file_info *info, typed_name_check_fn refuses)
{
    show_member(info);
    if (opt_no_extract)
        return false;
    char answer[NAME_ROOM];
    print_to_stream(verbose_stream, "%s change?", shown(info->f_name));
    fflush(verbose_stream);
    int len = read_answer(answer);
    if (len <= 0)
        return false;
    if (strcmp(answer, ".") == 0)
        return true;
    return take_new_name(info, answer, len, refuses);
}

void reset_substitutions()
{
    for (int i = 0; i < subst_count; i++) {
        free(substs[i].links);
        free(substs[i].expr);
        substs[i] = subst_entry{};
    }
    subst_count = 0;
    subst_max_len = 0;
    free(subst_state);
    subst_state = nullptr;
    subst_state_size = 0;
}

// Name arguments, patterns and name selection.
#include "engine/ops/match.h"

#include <cstdlib>
#include <cstring>

#include "engine/fs/chdir.h"
#include "engine/ops/extobj.h"
#include "engine/ops/namelist.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/pattern.h"

int name_match_active = 0;

namespace {

// One table row per entry: 0 .. npat-1 pattern options, npat .. narg-1 name
// arguments.
struct match_entry {
    const char *given;  // the pattern or argument, as given (for messages)
    const char *text;   // the part of it that is matched
    size_t len;
    int *links;  // compiled pattern; null for a plain name
    int start;   // alternative start of the compiled pattern
    const char *dir;
    bool used;      // has matched a whole name
    bool selected;  // an argument that matched a member, whole or what lies below
};

match_entry entries[MAX_PATTERNS];
int npat = 0;
int narg = 0;
int max_pattern_len = 0;
int *pattern_state = nullptr;
int pattern_state_size = 0;

// Compiles entry e's text; a bad pattern ends the program. The matcher's
// work array grows with the longest pattern, so that it is ready whenever a
// member is matched.
void compile_entry(match_entry *e)
{
    int len = (int)e->len;
    if (len > max_pattern_len)
        max_pattern_len = len;
    if ((size_t)pattern_state_size < pattern_match_room(max_pattern_len)) {
        free(pattern_state);
        pattern_state_size = (int)pattern_match_room(max_pattern_len);
        pattern_state = (int *)alloc_or_exit((size_t)pattern_state_size * sizeof(int), "pattern state");
    }
    e->links = (int *)alloc_or_exit((e->len ? e->len : 1) * sizeof(int), "compiled pattern");
    e->start = prepare_pattern(e->text, len, e->links);
    if (e->start == 0)
        fatal_code(-1, "Bad pattern: '%s'.\n", shown(e->text));
}

void fill_entry(match_entry *e, const char *text)
{
    e->given = e->text = text;
    e->len = strlen(text);
    e->links = nullptr;
    e->start = 0;
    e->dir = current_dir_arg;
    e->used = false;
    e->selected = false;
}

// A match ending at end covers the name whole: it reaches the end, or only a
// final "/" is left (a directory stored with its slash).
bool covers_whole(const char *name, size_t len, const char *end)
{
    size_t at = (size_t)(end - name);
    return at == len || (at + 1 == len && name[at] == '/');
}

// The outcome of a match ending at end for entry e: whole names mark it used
// (refused when already used in one-match mode); a match ending at a "/"
// selects what lies below unless recursion is off.
bool judge_match(match_entry *e, const char *name, size_t len, const char *end)
{
    if (covers_whole(name, len, end)) {
        if (opt_one_match && e->used)
            return false;
        e->used = true;
        return true;
    }
    return *end == '/' && !opt_no_recursion;
}

const char *run_pattern(const match_entry *e, const char *name, size_t len)
{
    return longest_pattern_match(e->text, (int)e->len, e->links, name, 0, len, e->start, pattern_state);
}

// After the name arguments: the first pattern option that covers the name whole
// (unused ones only in one-match mode), or -1.
int match_pattern_options(const char *name, size_t len)
{
    for (int i = 0; i < npat; i++) {
        match_entry *e = &entries[i];
        if (opt_one_match && e->used)
            continue;
        const char *end = run_pattern(e, name, len);
        if (end && covers_whole(name, len, end)) {
            e->used = true;
            return i;
        }
    }
    return -1;
}

// Directories of "-C" are relative to the first working directory.
void enter_entry_dir(const char *dir)
{
    if (!dir || (current_dir_arg && strcmp(dir, current_dir_arg) == 0))
        return;
    current_dir_arg = dir;
    if (initial_dir)
        change_directory(initial_dir, true);
    change_directory(dir, true);
}

}  // namespace

int add_pattern_option(const char *pattern, void *)
{
    if (npat >= MAX_PATTERNS || narg >= MAX_PATTERNS)
        fatal_code(-1, "Too many patterns (max is %d).\n", MAX_PATTERNS);
    // Pattern options stay before the name arguments (which the main flow adds
    // only after the parse, so this move is a safeguard).
    if (narg > 0) {
        memmove(&entries[npat + 1], &entries[npat], (size_t)(narg - npat) * sizeof entries[0]);
        narg++;
    }
    match_entry *e = &entries[npat];
    fill_entry(e, pattern);
    compile_entry(e);
    npat++;
    return 1;
}

namespace {

// Whether the "/" at arg[at] is escaped: only a pattern argument has escapes,
// and there an odd run of backslashes before it escapes it.
bool slash_escaped(const char *arg, size_t at)
{
    if (!opt_pattern_args)
        return false;
    size_t run = 0;
    while (run < at && arg[at - 1 - run] == '\\')
        run++;
    return run % 2 == 1;
}

}  // namespace

int add_name_arg(const char *arg)
{
    if (narg == 0)
        narg = npat;
    if (narg >= MAX_PATTERNS)
        fatal_code(-1, "Too many patterns (max is %d).\n", MAX_PATTERNS);
    match_entry *e = &entries[narg];
    fill_entry(e, arg);
    // "d/" (as shell completion writes it) selects what "d" selects; the
    // text stays whole for the messages. "/" alone and an escaped "/" stay.
    while (!opt_args_keep_slash && e->len > 1 && arg[e->len - 1] == '/' && !slash_escaped(arg, e->len - 1))
        e->len--;
    size_t lost = (size_t)(selected_part(arg) - arg);
    lost = lost < e->len ? lost : e->len;
    e->text += lost;
    e->len -= lost;
    if (opt_pattern_args && !is_plain_string(arg))
        compile_entry(e);
    narg++;
    return 1;
}

void close_pattern_list()
{
    if (opt_debug)
        dump_pattern_state();
    for (int i = 0; i < npat && !entries[i].dir; i++)
        entries[i].dir = initial_dir;
    if (opt_debug)
        dump_pattern_state();
    if (npat > 0 || narg > 0)
        name_match_active = 1;
}

bool match_plain_arg(int i, const char *name, size_t len)
{
    match_entry *e = &entries[i];
    if (e->len > len || memcmp(e->text, name, e->len) != 0)
        return false;
    return judge_match(e, name, len, name + e->len);
}

bool match_pattern_arg(int i, const char *name, size_t len)
{
    match_entry *e = &entries[i];
    const char *end = run_pattern(e, name, len);
    return end && judge_match(e, name, len, end);
}

int match_args(const char *name, size_t len)
{
    for (int i = npat; i < narg; i++) {
        bool hit = entries[i].links ? match_pattern_arg(i, name, len) : match_plain_arg(i, name, len);
        if (hit) {
            entries[i].selected = true;
            return opt_invert_match ? -1 : i;
        }
    }
    return opt_invert_match ? narg : -1;
}

bool match_member_name(const char *name)
{
    size_t len = strlen(name);
    int found = -1;
    if (!opt_create && narg > 0) {
        int i = match_args(name, len);
        if (i < 0)
            return false;
        if (i < narg)
            found = i;
    }
    if (npat > 0) {
        int i = match_pattern_options(name, len);
        if ((i >= 0) == (opt_patterns_exclude != 0))
            return false;
        if (found < 0)
            found = i;
    }
    if (!opt_create && (opt_extract || opt_diff) && found >= 0)
        enter_entry_dir(entries[found].dir);
    return true;
}

bool member_selected(const char *name)
{
    if (opt_files_from)
        return name_list_lookup(name) && (npat == 0 || match_member_name(name));
    return !name_match_active || match_member_name(name);
}

namespace {

// A pattern option counts once it matched a whole name; a name argument
// once it matched any member (a directory through its contents too).
bool unmatched(int i) { return !entries[i].used && (i < npat || !entries[i].selected); }

}  // namespace

void report_unmatched()
{
    for (int i = 0; i < narg; i++)
        if (unmatched(i))
            error_code(-1, "'%s' did not match\n", shown(entries[i].given));
}

int unmatched_name_args()
{
    int n = 0;
    for (int i = npat; i < narg; i++)
        n += unmatched(i);
    return n;
}

void dump_pattern_state()
{
    print_stderr("npat: %d narg: %d\n", npat, narg);
    for (int i = 0; i < npat; i++)
        print_stderr("pat %s dir %s\n", shown(entries[i].given), shown(entries[i].dir));
    for (int i = npat; i < narg; i++)
        print_stderr("arg %s dir %s\n", shown(entries[i].given), shown(entries[i].dir));
}

bool is_plain_string(const char *text) { return text[strcspn(text, "!#$%*?[\\]^{}")] == '\0'; }

const char *last_path_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void reset_name_selection()
{
    for (int i = 0; i < MAX_PATTERNS; i++) {
        free(entries[i].links);
        entries[i] = match_entry{};
    }
    npat = narg = max_pattern_len = 0;
    free(pattern_state);
    pattern_state = nullptr;
    pattern_state_size = 0;
    name_match_active = 0;
    current_dir_arg = nullptr;
}

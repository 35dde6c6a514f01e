// Old-style key-letter bundles, shared by every command line.
#include "engine/run/keyletters.h"

#include <cstring>

#include "engine/state/frontend.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "support/diag.h"

// Compared whole against the last path component, so "/usr/bin/gtar" matches and "startar" does
// not.
static const char *const tar_names[] = {"tar", "ustar", "pelkis", "welmot", "gtar"};

static const char *last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool is_tar_program_name(const char *program)
{
    const char *base = last_component(program);
    for (const char *name : tar_names)
        if (strcmp(base, name) == 0)
            return true;
    return false;
}

// Whether the first argument is a bundle at all.
static bool is_bundle(const char *program, const char *first, const key_letter_rules &rules)
{
    // An option word or a name=value argument is never a bundle. Otherwise the letters are split
    // only when the program's last component is a tar name or merely contains "tar".
    if (strncmp(first, rules.option_prefix, strlen(rules.option_prefix)) == 0 || strchr(first, '='))
        return false;
    return is_tar_program_name(program) || strstr(last_component(program), "tar") != nullptr;
}

void convert_key_letters(int *argc, char ***argv, const key_letter_rules &rules)
{
    char **old = *argv;
    if (is_tar_program_name(old[0]))
        opt_invoked_as_tar = 1;
    if (*argc < 2 || !is_bundle(old[0], old[1], rules))
        return;

    const char *bundle = old[1];
    // Each letter yields one word and each moving letter at most one argument from the rest, so
    // the size is the program, the bundle's length, the remaining arguments and the null. For "tar
    // cvf a.tar dir" the result is tar -c -v -f a.tar dir, six of seven slots.
    size_t room = 1 + strlen(bundle) + (size_t)(*argc - 2) + 1;
    char **words = (char **)alloc_or_exit(room * sizeof(char *), "compat argv");
    int n = 0;
    words[n++] = old[0];
    int next = 2;  // the next argument not taken yet
    for (const char *p = bundle; *p; p++) {
        // Dashes are skipped, so where the option prefix is "--", "-cvf" converts like "cvf".
        if (*p == '-')
            continue;
        if (!strchr(rules.letters, *p)) {
            error_code(-1, rules.illegal_format, *p);
            print_usage(-1);
        }
        char word[3] = {'-', *p, '\0'};
        words[n++] = strdup_or_exit(word);
        if (!strchr(rules.moving, *p))
            continue;
        if (next >= *argc)
            fatal_code(-1, "Missing arg for '%s' option.\n", word);
        // Moving letters take the untaken arguments in letter order, so "fb arch 20" gives -f arch
        // -b 20.
        words[n++] = old[next++];
        if (*p == 'f')
            opt_compat_f = 1;
    }
    while (next < *argc)
        words[n++] = old[next++];
    words[n] = nullptr;
    *argc = n;
    *argv = words;
}

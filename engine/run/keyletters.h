// Old-style key-letter bundles ("cvf archive dir"): under a tar name, the first
// argument's letters become separate option words before the parse. Every
// command line converts the same way, with its own letters.
#pragma once

struct key_letter_rules {
    const char *letters;  // the key letters of the command line
    // Letters whose options take a value from the command line: each moves the
    // next argument that no letter has taken yet behind its word.
    const char *moving;
    // A first argument that begins with this is an option word, not a bundle
    // ("--" on the tar command lines, "-" on the others).
    const char *option_prefix;
    // A letter outside the set: this diagnostic ("%c" the letter), then the
    // usage text.
    const char *illegal_format;
};

// True when the last component of program is one of the names under which an
// archiver is called as tar: "tar", "ustar", "pelkis", "welmot", "gtar".
bool is_tar_program_name(const char *program);

// Sets opt_invoked_as_tar under a tar name; when the first argument is a
// bundle, replaces *argc and *argv with a new vector of the converted words
// followed by the arguments not moved (the old vector is left as it was). A
// moving letter with nothing left to move ends the program ("Missing arg for
// '%s' option."); f also sets opt_compat_f when it moves the archive name.
void convert_key_letters(int *argc, char ***argv, const key_letter_rules &rules);

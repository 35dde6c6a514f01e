// Option parser: command lines parsed against an option table (option_format).
//
// A table is one string of entries separated by ",": a name, an optional type
// character and, after "#" or "+", optional size letters:
//   name      boolean, int set to 1
//   name*     string, char * pointing into the argument vector
//   name*<blank>  string whose value may not be glued to the name
//   name?     one character, char
//   name#     number, stored in the size given by the size letters
//   name+     counter (no value), incremented in its size
//   name&     callback: two variables, an option_callback and its user argument
// Size letters: c (8 bits), s (16), i or none (int), l (32), ll (64), any case.
// "\" makes the next character a plain name character. The variables follow
// the table in entry order (two for a callback entry). The count and vector
// passed in exclude the program name and are advanced in place.
#pragma once

#include <cstdarg>

// Results of the entry points and of callbacks.
typedef int option_result;
constexpr option_result OPTION_END = 0;          // no more arguments
constexpr option_result OPTION_FILE = 1;         // a file argument stands at the vector
constexpr option_result OPTION_ACCEPTED = 1;     // from a callback: value taken
constexpr option_result OPTION_BAD = -1;         // unknown word, missing value, bad letters
constexpr option_result OPTION_BAD_FORMAT = -2;  // malformed table ("getarg_bad_format" raised)
constexpr option_result OPTION_DECLINED = -3;    // from a callback: try the following entries
// Any other value returned by a callback ends the parse and is returned unchanged.

// Callback of a "&" entry: the value text (a pointer into the argument vector)
// and the user argument that followed the function in the variable list.
typedef option_result (*option_callback)(const char *value, void *user_arg);

// Parses options up to the first file argument: 1 with the vector at it, 0 at
// the end, else the failure (the vector at the offending word).
option_result parse_options(int *argc, char ***argv, const char *format, ...);
// Steps over file arguments and parses every option: 0 when the arguments are
// used up, else the first result that is neither 0 nor 1.
option_result parse_all_options(int *argc, char ***argv, const char *format, ...);
// As parse_options without storing anything and without calling callbacks.
option_result skip_to_file_argument(int *argc, char ***argv, const char *format);

// The same with the variable list already gathered.
option_result parse_options_va(int *argc, char ***argv, const char *format, va_list vars);
option_result parse_all_options_va(int *argc, char ***argv, const char *format, va_list vars);

// Error-control file: silences chosen classes of file errors for chosen names.
// Each line: a keyword list ("READ|WRITE"), blanks or tabs, then a pattern that
// must match the whole file name.
#pragma once

// One line of the file.
struct errcheck_node {
    errcheck_node *next;
    char *pattern;   // owned copy, NUL-terminated
    int *links;      // compiled pattern, one int per pattern byte (null when empty)
    int alt_start;   // what prepare_pattern returned
    int length;      // pattern length; 0 matches only an empty name
    int class_bits;  // classes of the keyword list
};

extern errcheck_node *errcheck_list;  // in file order
extern int *errcheck_state;           // matcher states for the longest pattern

// Reads the file into the entry list; returns 0, ends the program on any error.
int read_error_control_file(const char *name);

// Class bits of a keyword list; ends the program on an unknown keyword.
int parse_error_keywords(const char *text);

// True when an entry carrying one of the class bits matches the whole name.
bool is_error_hidden(int error_class, const char *name);

// The file-error protocol in one call: when the error is not hidden, adds one to
// the class's problem counter and returns true (the caller then prints the message);
// a hidden error returns false and is not counted.
bool count_file_error(int error_class, const char *name);

// Drops every entry (for tests).
void clear_error_control_list();

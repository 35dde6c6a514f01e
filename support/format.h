// The format engine: one walker over a format string that hands every output
// character to a put-character callback, and its sinks (bounded buffer,
// std::string, 256-byte buffered stream printer).
//
// The language is close to printf, with these differences that callers must know:
//   %d %i %u %o %x %X %c %s %p %n %%   as usual (int, pointer to int for %n)
//   %D %O %Z                            long decimal, long octal, long binary
//   %z                                  int in binary (NOT the size_t size letter)
//   %h %hh %l %ll %j                    short, char, long, long long, long long;
//                                       only u d i o x X may follow, any other letter
//                                       ends the conversion (a signed decimal of that
//                                       size) and is printed as text: "%lc" = long, "c"
//   %U %C %S %I %L + Z O D X            older form: unsigned, char, short, int, long
//                                       sizes with binary, octal, decimal, upper hex
//   %b                                  text pointer, then int length (< 0: whole text)
//   %s                                  null prints "(NULL POINTER)"; "%.Ns" reads at
//                                       most N bytes (fields need not end in NUL)
//   %r %R                               nested: a format, then a va_list POINTER
//   %e %f %g                            double, in the forms of support/floatconv.h:
//                                       the point is always written ("%.0f" of 3
//                                       is "3.", "%g" of 100 is "1.e+02"); "+",
//                                       blank and "#" have no effect
//   "%10 "                              a field of padding only
//   any other letter                    printed as text with what followed the "%"
// Sizes: int is 32 bits; "long" is the host's long (64 bits here); 64-bit values
// go as int64_t with %l or as long long with %ll. A pointer prints in
// upper-case hexadecimal, "0X" prefix with "#".
// Formats are always literals in the code, never text from outside ("%n" writes).
//
// Checked calls. The entry points below, and the message functions of
// support/diag.h and engine/state/stats.h, carry the printf format attribute:
// the compiler checks every call's format against its arguments, so calls keep
// to what printf knows (the first line above, the sizes, %e %f %g). The
// engine's own letters (%D %O %Z %z, the older forms, %b, %r, "%10 ") are for
// the unchecked entry points only: expand_format and print_stderr_r.
//
// Names. Every text from an archive or the disk is printed through
// shown()/shown_n() as "%s": member names, link targets, user and group names,
// labels, volume header fields, file names met on a walk, name-list lines, in
// listings, verbose lines, prompts and diagnostics alike:
//     error_code(-1, "Cannot open '%s'.\n", shown(info->f_name));
//     print_to_stream(out, "%-8s", shown_n(info->f_uname, info->f_umaxlen));
// Bytes 0x01-0x1F and 0x7F come out as C escapes ("\n", "\t", "\r", "\a", "\b",
// "\f", "\v", else "\ooo" in three octal digits) and a backslash as "\\", so
// that the text is unambiguous and no escape sequence reaches the terminal;
// every other byte goes out as it is. shown_n's limit is the bytes read from
// the name (a precision in the format would cut the escaped text instead); a
// width counts the escaped text as printed. Only the argument is escaped, never
// the format's own text. Texts written to files that are read back (the dump
// dates, the restore table) go as they are.
//
// Passing a nested list with "%r" (print_stderr_r): make a local copy and pass
// its address,
//     va_list copy; va_copy(copy, args);
//     print_stderr_r("%s: %r", name, format, &copy);
//     va_end(copy);
// (a va_list parameter cannot have its address taken portably).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

typedef void (*put_char_fn)(int c, void *arg);

// Walks the format; returns the number of characters handed to put_char.
int expand_format(put_char_fn put_char, void *arg, const char *format, va_list args);

// Stores at most size - 1 characters and a NUL; returns the length of the whole
// expansion (also when cut), or -1 when size <= 0 (nothing stored).
[[gnu::format(printf, 3, 4)]] int format_to_buffer(char *buffer, int64_t size, const char *format, ...);
[[gnu::format(printf, 3, 0)]] int vformat_to_buffer(char *buffer, int64_t size, const char *format,
                                                    va_list args);

// The whole expansion as a string.
[[gnu::format(printf, 1, 2)]] std::string format_to_string(const char *format, ...);
[[gnu::format(printf, 1, 0)]] std::string vformat_to_string(const char *format, va_list args);

// Through a 256-byte buffer, written with write_to_stream per full block.
// Returns the bytes written, or -1 when a write failed.
[[gnu::format(printf, 1, 2)]] int print_to_stdout(const char *format, ...);
[[gnu::format(printf, 2, 3)]] int print_to_stream(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 0)]] int vprint_to_stream(FILE *stream, const char *format, va_list args);

// The sinks' states and put-character callbacks.
struct bounded_sink {
    char *next;
    int64_t room;
};
struct print_buffer {
    int room;    // bytes left in data
    char *next;  // next free byte
    char data[256];
    int total;  // bytes written so far, -1 after a failed write
    FILE *stream;
};
void bounded_put_char(int c, void *sink);    // bounded_sink
void unbounded_put_char(int c, void *sink);  // std::string
void buffered_put_char(int c, void *sink);   // print_buffer
void flush_print_buffer(print_buffer *pb);

// A name from outside as it may be printed (see "Names" above): the name itself
// when no byte of it needs an escape, else its escaped form in the next of
// shown_slots reused buffers, which stays valid until that many more names have
// been escaped (enough for every name of one line). Null stays null.
constexpr int shown_slots = 8;
const char *shown(const char *name);
// The same for at most max bytes of name (a field that need not end in NUL).
const char *shown_n(const char *name, size_t max);
// The len bytes of a header field's text, NULs included, each byte that is
// not printable ASCII escaped: as shown() does, and from 0x80 up in octal.
const char *shown_field(const char *field, size_t len);

// Floating texts are limited to this precision (longer ones are clamped).
constexpr int max_float_precision = 4096;

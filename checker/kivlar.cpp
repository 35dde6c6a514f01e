// kivlar: checks a tar archive on standard input against the POSIX.1-1990
// (ustar) header format, field by field, and ends with a verdict.
//
// Results and warnings go to standard output; usage, the bad-option message
// and the notes on vendor and POSIX.1-2001 typeflags go to standard error.
// Exit status: 0 compliant (also after help), 1 not compliant, 255 bad option.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "engine/format/header.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/getargs.h"
#include "support/stream.h"

#ifndef VESK_HOST_CPU
// The three host parts fall back to "unknown" when the build does not define them; they appear
// only in the banner that main prints.
#define VESK_HOST_CPU "unknown"
#endif
#ifndef VESK_HOST_VENDOR
#define VESK_HOST_VENDOR "unknown"
#endif
#ifndef VESK_HOST_OS
#define VESK_HOST_OS "unknown"
#endif

static const char kivlar_version[] = "1.0";

// Filled by parse_all_options in main, and read in verify_archive to decide whether a passing
// member is listed.
static int verbose_listing = 0;          // "v": list every member, not only failing ones
// Indexed by the typeflag byte. Only entries 'A' to 'Z' are ever set, so each vendor letter is
// noted once per run.
static bool vendor_type_seen[256] = {};  // vendor typeflag letter already noted
// Once set, it also changes the message verify_archive prints after a checksum mismatch.
static int posix2001_seen = 0;           // a "g" or "x" typeflag was met

// Never returns: it writes the usage text to standard error, then ends the program with status (0
// after help, 255 after a bad option).
[[noreturn]] static void print_checker_usage(int status)
{
    const char *prog = current_program_name();
    print_stderr("Usage:\t%s [options] < file\n", prog);
    print_stderr("Options:\n");
    print_stderr("\t-help\t\tprint this help\n");
    print_stderr("\t-v\t\tprint all filenames during verification\n");
    print_stderr("\n%s checks stdin fore compliance with the POSIX.1-1990 TAR standard\n", prog);
    exit_with_handlers(status);
}

// Renders a byte for the warnings: itself when printable, "^X" for control
// bytes, "~" in front of bytes with the high bit.
static void byte_to_printable(char *out, unsigned char c)
{
    // out needs room for four bytes, the longest form "~^X" plus NUL. Examples: 0x01 becomes "^A"
    // (0x01 ^ 0x40 = 0x41), 0x7f becomes "^?", 0x81 becomes "~^A" (0x81 ^ 0xc0 = 0x41), 0xff
    // becomes "~^?", and 0xe1 becomes "~a" (0xe1 & 0x7f = 0x61).
    char *p = out;
    if (c >= 0x20 && c <= 0x7e) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x80) {
        *p++ = '^';
        *p++ = static_cast<char>(c ^ 0x40);
    } else if (c <= 0x9f || c == 0xff) {
        *p++ = '~';
        *p++ = '^';
        *p++ = static_cast<char>(c ^ 0xc0);
    } else {
        *p++ = '~';
        *p++ = static_cast<char>(c & 0x7f);
    }
    *p = '\0';
}

// Octal digits, then a blank or NUL, then only blanks and NULs.
static int check_octal_field(const char *field, int length, const char *name)
{
    // ok is cleared by every bad byte, but the loop goes on, so one call can print several
    // warnings for the same field.
    int ok = 1;
    bool digit_seen = false;
    // Index of the first blank or NUL after a digit; -1 while the digits have not ended.
    int end_at = -1;
    char shown[4];
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (end_at >= 0) {
            if (c != ' ' && c != '\0') {
                byte_to_printable(shown, c);
                print_to_stdout("Warning: illegal end character '%s' (0x%02X) found in field '%s[%d]'\n",
                                shown, static_cast<int>(c), name, i);
                ok = 0;
            }
        } else if ((c == ' ' || c == '\0') && digit_seen) {
            // A blank or NUL counts as the end only after a digit. One in front of the first digit
            // falls to the non-octal branch, so a field of all NULs, or one with leading blanks,
            // warns at each such byte.
            end_at = i;
        } else if (c >= '0' && c <= '7') {
            digit_seen = true;
        } else {
            byte_to_printable(shown, c);
            print_to_stdout("Warning: non octal character '%s' (0x%02X) found in field '%s[%d]'\n", shown,
                            static_cast<int>(c), name, i);
            ok = 0;
        }
    }
    // Digits that fill the whole field fail: "12345670" in the 8-byte mode field leaves no room
    // for an end byte. A field with no digit skips this test, since its bytes were already
    // reported above.
    if (digit_seen && end_at < 0) {
        print_to_stdout("Warning: no end character found in field '%s'\n", name);
        ok = 0;
    }
    return ok;
}

static int check_typeflag_field(const tar_header_block *h)
{
    // The byte is read unsigned so that it can index vendor_type_seen.
    unsigned char t = static_cast<unsigned char>(h->ustar.typeflag);
    if (t == '\0' || (t >= '0' && t <= '7'))
        return 1;
    if (t >= 'A' && t <= 'Z') {
        if (!vendor_type_seen[t]) {
            vendor_type_seen[t] = true;
            print_stderr("Archive uses Vendor specific extension file type '%c'.\n", static_cast<int>(t));
        }
        return 1;
    }
    if (t == 'g' || t == 'x') {
        // The two notes go out only for the first 'g' or 'x' met; the flag is set again on each
        // one.
        if (!posix2001_seen) {
            print_stderr("Archive uses POSIX.1-2001 extensions.\n");
            print_stderr("The correctness of the size field cannot be checked for this reason.\n");
        }
        posix2001_seen = 1;
        return 1;
    }
    char shown[4];
    byte_to_printable(shown, t);
    print_to_stdout("Warning: Archive uses illegal file type '%s' (0x%02X).\n", shown, static_cast<int>(t));
    return 0;
}

// A 32-byte name: all NUL when empty, else NUL-terminated within the field.
static int check_string_field(const char *field, const char *name)
{
    // The width is fixed at 32 bytes, the size of both uname and gname.
    char shown[4];
    if (field[0] == '\0') {
        int ok = 1;
        for (int i = 1; i < 32; i++) {
            unsigned char c = static_cast<unsigned char>(field[i]);
            if (c != '\0') {
                byte_to_printable(shown, c);
                print_to_stdout("Warning: non null character '%s' (0x%02X) found in field '%s[%d]'\n", shown,
                                static_cast<int>(c), name, i);
                ok = 0;
            }
        }
        return ok;
    }
    // A non-empty name passes when byte 31 is NUL. A name of up to 31 bytes fits, and the bytes
    // after its own NUL are not examined.
    unsigned char last = static_cast<unsigned char>(field[31]);
    if (last == '\0')
        return 1;
    byte_to_printable(shown, last);
    print_to_stdout("Warning: non null string terminator character '%s' (0x%02X) found in field '%s[%d]'\n",
                    shown, static_cast<int>(last), name, 31);
    return 0;
}

// Every mismatching byte is reported, and length decides how much of expected is compared.
static int check_fixed_field(const char *field, const char *expected, int length, const char *name)
{
    int ok = 1;
    char shown[4];
    for (int i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c != static_cast<unsigned char>(expected[i])) {
            byte_to_printable(shown, c);
            print_to_stdout("Warning: illegal character '%s' (0x%02X) found in field '%s[%d]'\n", shown,
                            static_cast<int>(c), name, i);
            ok = 0;
        }
    }
    return ok;
}

// Length 6 includes the NUL that ends the literal, so the field must be the five letters "ustar"
// followed by NUL.
static int check_magic_field(const char *field) { return check_fixed_field(field, "ustar", 6, "t_magic"); }

// The field must be two ASCII zeros, with no terminator.
static int check_version_field(const char *field) { return check_fixed_field(field, "00", 2, "t_version"); }

// Every check runs, also after a failure; 1 only when all passed.
static int check_header_fields(const tar_header_block *h)
{
    // These are raw offsets of the ustar layout: name holds bytes 0 to 99 and linkname bytes 157
    // to 256. A full name or linkname followed by a NUL in the next byte is reported, because that
    // byte belongs to the following field (mode for the name, magic for the linkname).
    const unsigned char *b = h->bytes;
    int failures = 0;
    if (b[0] != '\0' && b[99] != '\0' && b[100] == '\0') {
        print_to_stdout("Warning: t_name[100] is a null character.\n");
        failures++;
    }
    if (b[157] != '\0' && b[256] != '\0' && b[257] == '\0') {
        print_to_stdout("Warning: t_linkname[100] is a null character.\n");
        failures++;
    }
    failures += !check_octal_field(h->ustar.mode, 8, "t_mode");
    uint64_t mode;
    // The parsed mode is tested for bits above 07777; for example, 0100644 is reported with 0644
    // as the value it should be.
    parse_octal_digits(h->ustar.mode, 8, &mode);
    if (mode & ~static_cast<uint64_t>(07777)) {
        print_to_stdout("Warning: too many bits in t_mode field: 0%llo, should be 0%llo\n",
                        static_cast<unsigned long long>(mode), static_cast<unsigned long long>(mode & 07777));
        failures++;
    }
    failures += !check_octal_field(h->ustar.uid, 8, "t_uid");
    failures += !check_octal_field(h->ustar.gid, 8, "t_gid");
    failures += !check_octal_field(h->ustar.size, 12, "t_size");
    failures += !check_octal_field(h->ustar.mtime, 12, "t_mtime");
    failures += !check_octal_field(h->ustar.chksum, 8, "t_chksum");
    failures += !check_typeflag_field(h);
    failures += !check_magic_field(h->ustar.magic);
    failures += !check_version_field(h->ustar.version);
    failures += !check_string_field(h->ustar.uname, "t_uname");
    failures += !check_string_field(h->ustar.gname, "t_gname");
    failures += !check_octal_field(h->ustar.devmajor, 8, "t_devmajor");
    failures += !check_octal_field(h->ustar.devminor, 8, "t_devminor");
    return failures == 0;
}

// True only when a full 512-byte block was read.
static bool read_block(FILE *in, void *block)
{
    return read_from_stream(in, block, TAR_BLOCK_SIZE) == TAR_BLOCK_SIZE;
}

// Reads and drops count data blocks, counting each one read in *block.
static bool skip_data_blocks(FILE *in, uint32_t count, long long *block)
{
    // Reads at most 64 blocks (32768 bytes) per call, so 150 blocks go as 64, 64 and 22. On a
    // short read, *block still gains the whole blocks that were read, so the Hard EOF message
    // names where the data stopped.
    static unsigned char scratch[64 * TAR_BLOCK_SIZE];
    while (count > 0) {
        uint32_t want = count < 64 ? count : 64;
        ssize_t got = read_from_stream(in, scratch, want * TAR_BLOCK_SIZE);
        if (got > 0)
            *block += got / TAR_BLOCK_SIZE;
        if (got != static_cast<ssize_t>(want * TAR_BLOCK_SIZE))
            return false;
        count -= want;
    }
    return true;
}

// Walks the archive header by header; 1 when compliant, else 0.
static int verify_archive(FILE *in)
{
    // result falls to 0 on a failing header but the walk goes on; a short read or a checksum
    // mismatch ends the walk at once with 0.
    int result = 1;
    long long block = 0;
    tar_header_block h;
    for (;;) {
        std::memset(&h, 0, sizeof h);
        if (!read_block(in, &h)) {
            print_to_stdout("Hard EOF at block %lld\n", block);
            return 0;
        }
        uint64_t stored;
        parse_octal_digits(h.ustar.chksum, 8, &stored);
        int sum = header_checksum(&h);

        // A block whose computed sum is 0 is taken as the first end block. The next block must sum
        // to 0 too, and the verdict is then result, with anything after the two end blocks left
        // unread.
        if (sum == 0) {
            print_to_stdout("Found 1st EOF block at %lld\n", block);
            block++;
            if (!read_block(in, &h)) {
                print_to_stdout("Hard EOF at block %lld (second EOF block missing)\n", block);
                return 0;
            }
            if (header_checksum(&h) != 0) {
                print_to_stdout("Second EOF block missing at %lld\n", block);
                return 0;
            }
            print_to_stdout("Found 2nd EOF block at %lld\n", block);
            return result;
        }

        // After a mismatch the walk stops. Past the signed-sum test, block 0 gets nothing beyond
        // the Bad Checksum line, and a 'g' or 'x' typeflag met earlier changes the explanation.
        if (stored != static_cast<uint64_t>(sum)) {
            print_to_stdout("Bad Checksum %0llo != %0llo at block %lld\n",
                            static_cast<unsigned long long>(stored), static_cast<unsigned long long>(sum),
                            block);
            // The sum is masked as it is stored, so a negative signed sum
            // compares equal to its stored form.
            if (stored == static_cast<uint64_t>(header_checksum_as(&h, 1)))
                print_to_stdout("Warning: archive uses signed checksums.\n");
            else if (block == 0)
                ;
            else if (posix2001_seen)
                print_to_stdout(
                    "The archive may either be corrupted or using the POSIX.1-2001 size field.\n");
            else
                print_to_stdout("Warning: Corrupted TAR archive.\n");
            return 0;
        }

        // Counting the header before its data blocks keeps block as the index of the next block to
        // be read.
        block++;
        uint64_t size;
        parse_octal_digits(h.ustar.size, 12, &size);

        // 257 bytes fit a 155-byte prefix, a slash, a 100-byte name and a NUL. The precisions
        // bound the reads, since neither field needs a NUL of its own.
        char name[257];
        if (h.ustar.prefix[0] != '\0') {
            format_to_buffer(name, sizeof name, "%.155s/%.100s", h.ustar.prefix, h.ustar.name);
        } else {
            std::memcpy(name, h.ustar.name, 100);
            name[100] = '\0';
        }
        char link[101];
        std::memcpy(link, h.ustar.linkname, 100);
        link[100] = '\0';

        int ok = check_header_fields(&h);
        if (!ok)
            result = 0;

        // Data blocks are rounded up: size 1000 gives 1 + 1 = 2 blocks, size 512 gives 1, and size
        // 0 gives none.
        uint32_t blocks = static_cast<uint32_t>(size / TAR_BLOCK_SIZE + (size % TAR_BLOCK_SIZE != 0));
        char type = h.ustar.typeflag;
        // Hard and symbolic links ('1' and '2') must have size 0. Types '3' to '6' skip no data,
        // whatever their size field says.
        if (type == '1' || type == '2') {
            if (blocks != 0) {
                print_to_stdout("Warning: t_size field: %0llu, should be 0 for %s link\n",
                                static_cast<unsigned long long>(size), type == '1' ? "hard" : "symbolic");
                ok = 0;
                result = 0;
            }
            blocks = 0;
        } else if (type >= '3' && type <= '6') {
            blocks = 0;
        }

        // Failing members are always named; passing ones only with -v.
        if (!ok || verbose_listing) {
            const char *status = ok ? "" : "Failing ";
            print_to_stdout("*** %sFilename '%s'\n", status, shown(name));
            if (link[0] != '\0')
                print_to_stdout("*** %sLinkname '%s'\n", status, shown(link));
        }

        if (!skip_data_blocks(in, blocks, &block)) {
            print_to_stdout("Hard EOF at block %lld\n", block);
            return 0;
        }
    }
}

int main(int argc, char **argv)
{
    // Nothing seen yet, also when main runs again in the same process.
    verbose_listing = 0;
    posix2001_seen = 0;
    std::fill(std::begin(vendor_type_seen), std::end(vendor_type_seen), false);
    open_standard_descriptors();
    remember_arguments(argc, argv);
    // The program name is dropped, and an argc of 0 leaves an empty list.
    int count = argc > 0 ? argc - 1 : 0;
    char **args = argc > 0 ? argv + 1 : argv;

    int help = 0;
    // "help" and "h" both set help. On failure, the message shows the argument args is left at, or
    // nothing when none remain.
    option_result parsed = parse_all_options(&count, &args, "help,h,v", &help, &help, &verbose_listing);
    if (parsed < 0) {
        error_code(-1, "Bad Option: '%s'.\n", count > 0 && *args ? *args : "");
        print_checker_usage(255);
    }
    if (help)
        print_checker_usage(0);
    // The archive comes on standard input; a terminal there is a mistake.
    if (isatty(0)) {
        error_code(-1, "Will not read an archive from a terminal.\n");
        exit_with_handlers(255);
    }

    print_to_stdout("kivlar %s (%s-%s-%s)\n\n", kivlar_version, VESK_HOST_CPU, VESK_HOST_VENDOR,
                    VESK_HOST_OS);
    print_to_stdout("Copyright (c) 2026 the vesk developers.\n");
    print_to_stdout("This program is free software and comes with ABSOLUTELY NO WARRANTY;\n");
    print_to_stdout("you may redistribute it under the terms of its licence.\n");
    print_to_stdout("\nTesting for POSIX.1-1990 TAR compliance...\n");

    // Reads standard input up to the second end block or the first hard failure.
    int compliant = verify_archive(stdin);
    // Leave a seekable input positioned right after the blocks that were checked.
    std::fflush(stdin);

    // The exit status is 1 for a non-compliant archive and 0 otherwise, both through
    // finish_standard_output.
    if (!compliant) {
        print_to_stdout(">>> Archive is not POSIX.1-1990 TAR standard compliant.\n");
        return finish_standard_output(1);
    }
    print_to_stdout("No deviations from POSIX.1-1990 TAR standard found.\n");
    return finish_standard_output(0);
}

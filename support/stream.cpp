// Streams, their flag words, retried descriptor I/O and lines.
#include "support/stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/bytes.h"
#include "support/condition.h"

// wrap_descriptor copies this word into each stream it sets up, so a later change does not reach
// streams that already exist.
int default_stream_flags = 0;

namespace {

// One record per stream; further streams on a descriptor hang behind its entry.
struct flag_record {
    // Null marks a free head entry.
    FILE *stream;
    // This chains heap nodes for further streams on the same descriptor; head entries live in the
    // table itself.
    flag_record *next;
    int flags;
};

constexpr int table_step = 10;
flag_record static_table[table_step];
// The table points at static_table until its first growth. The growth code tests this pointer to
// choose between calloc plus copy and realloc.
flag_record *flag_table = static_table;
int flag_table_size = table_step;

// Callers ensure fd < flag_table_size; the walk starts at the head entry and follows next.
flag_record *find_record(FILE *stream, int fd)
{
    flag_record *entry = &flag_table[fd];
    for (flag_record *rec = entry; rec; rec = rec->next)
        if (rec->stream == stream)
            return rec;
    return nullptr;
}

}  // namespace

int stream_flag_table_size() { return flag_table_size; }

int grow_stream_flag_table(FILE *stream)
{
    int fd = fileno(stream);
    if (fd < 0)
        return 1;
    // n rises in steps of 10 until it passes fd: with size 10 and fd 25, n becomes 30.
    int64_t n = flag_table_size;
    while (n <= fd)
        n += table_step;
    flag_record *grown;
    // The static array cannot be realloc'd. calloc zeroes the new entries and the old ten are
    // copied in, their next pointers included.
    if (flag_table == static_table) {
        grown = static_cast<flag_record *>(std::calloc(static_cast<size_t>(n), sizeof(flag_record)));
        if (!grown)
            return 1;
        std::memcpy(grown, static_table, sizeof static_table);
    } else {
        grown = static_cast<flag_record *>(
            std::realloc(flag_table, static_cast<size_t>(n) * sizeof(flag_record)));
        if (!grown)
            return 1;
        // realloc leaves the new tail unset, so it is cleared to read as free entries with flags
        // 0. Chain nodes are separate allocations and survive the move.
        std::memset(grown + flag_table_size, 0,
                    static_cast<size_t>(n - flag_table_size) * sizeof(flag_record));
    }
    flag_table = grown;
    flag_table_size = static_cast<int>(n);
    // The entry for the new descriptor is free, so this usually yields 0. A stream with no
    // descriptor, or a failed growth, gives 1, which is SF_NO_CONDITIONS.
    return get_stream_flags(stream);
}

int get_stream_flags(FILE *stream)
{
    int fd = fileno(stream);
    if (fd < 0)
        return 1;
    if (fd >= flag_table_size)
        return grow_stream_flag_table(stream);
    flag_record *entry = &flag_table[fd];
    // A free head entry holds 0, so a stream that was never given a word reads 0, not
    // default_stream_flags.
    if (!entry->stream || entry->stream == stream)
        return entry->flags;
    flag_record *rec = find_record(stream, fd);
    return rec ? rec->flags : 0;
}

void set_stream_flags(FILE *stream, int flags)
{
    int fd = fileno(stream);
    if (fd < 0)
        return;
    if (fd >= flag_table_size) {
        grow_stream_flag_table(stream);
        // Growth may fail, so the size is checked again before indexing.
        if (fd >= flag_table_size)
            return;
    }
    flag_record *entry = &flag_table[fd];
    // A free head entry is taken in place with no allocation.
    if (!entry->stream) {
        entry->stream = stream;
        entry->flags = flags;
        return;
    }
    if (flag_record *rec = find_record(stream, fd)) {
        rec->flags = flags;
        return;
    }
    // Another stream holds the head, so a node is linked right behind it. If malloc fails the word
    // is dropped and the stream later reads 0.
    flag_record *node = static_cast<flag_record *>(std::malloc(sizeof(flag_record)));
    if (!node)
        return;
    node->stream = stream;
    node->flags = flags;
    node->next = entry->next;
    entry->next = node;
}

// This is read-modify-write; a stream without a record starts from 0.
void add_stream_flags(FILE *stream, int bits) { set_stream_flags(stream, get_stream_flags(stream) | bits); }

void set_stream_conditions(FILE *stream, int enable)
{
    // A null stream toggles only the default word, never an existing record.
    if (!stream) {
        default_stream_flags =
            enable ? default_stream_flags & ~SF_NO_CONDITIONS : default_stream_flags | SF_NO_CONDITIONS;
        return;
    }
    int flags = get_stream_flags(stream);
    set_stream_flags(stream, enable ? flags & ~SF_NO_CONDITIONS : flags | SF_NO_CONDITIONS);
}

void forget_stream_flags(FILE *stream)
{
    int fd = fileno(stream);
    if (fd >= 0 && fd < flag_table_size) {
        flag_record *entry = &flag_table[fd];
        // The head is overwritten by its first node, that node's next included, so the rest of the
        // chain stays linked.
        if (entry->stream == stream) {
            // The first node behind moves up; with none the entry is free again.
            flag_record *first = entry->next;
            if (first) {
                *entry = *first;
                std::free(first);
            } else {
                entry->stream = nullptr;
                entry->flags = 0;
            }
        } else {
            // When the stream is nowhere in the chain, nothing changes.
            for (flag_record *prev = entry; prev->next; prev = prev->next) {
                if (prev->next->stream == stream) {
                    flag_record *gone = prev->next;
                    prev->next = gone->next;
                    std::free(gone);
                    break;
                }
            }
        }
    }
}

int close_file_stream(FILE *stream)
{
    // The record goes first, since the stream may not be used for fileno once fclose has run.
    forget_stream_flags(stream);
    return std::fclose(stream);
}

int parse_mode_letters(const char *mode, int *open_flags, int *mode_bits)
{
    // Letters OR into both outputs. For "rwc" the loop leaves O_WRONLY|O_CREAT, and the check
    // after it turns that into O_RDWR|O_CREAT; without r or w the access bits stay read-only.
    for (const char *p = mode; *p; p++) {
        switch (*p) {
        case 'r': *mode_bits |= MODE_READ; break;
        case 'w':
            *open_flags |= O_WRONLY;
            *mode_bits |= MODE_WRITE;
            break;
        case 'a':
            *open_flags |= O_APPEND;
            *mode_bits |= MODE_APPEND;
            break;
        case 'c':
            *open_flags |= O_CREAT;
            *mode_bits |= MODE_CREATE;
            break;
        case 't':
            *open_flags |= O_TRUNC;
            *mode_bits |= MODE_TRUNCATE;
            break;
        case 'e': *open_flags |= O_EXCL; break;
        case 'b': *mode_bits |= MODE_BINARY; break;  // no binary-mode flag on this host
        case 'u': *mode_bits |= MODE_UNBUFFERED; break;
        case 'l': break;
        // Bits from earlier letters may already be set when this fails.
        default: signal_condition("bad_file_mode", nullptr); return 0;
        }
    }
    if ((*mode_bits & MODE_READ) && (*mode_bits & MODE_WRITE))
        *open_flags = (*open_flags & ~O_WRONLY) | O_RDWR;
    return 1;
}

const char *stream_mode_for_bits(int mode_bits)
{
    // With r, w and a set this gives "a+"; with w and b it gives "wb".
    bool r = mode_bits & MODE_READ, w = mode_bits & MODE_WRITE;
    bool b = mode_bits & MODE_BINARY, a = mode_bits & MODE_APPEND;
    // Words without r and w open read-only; glibc refuses "" and "b", so they
    // get the read mode they stand for.
    if (r && w)
        return a ? (b ? "a+b" : "a+") : (b ? "r+b" : "r+");
    if (w)
        return a ? (b ? "ab" : "a") : (b ? "wb" : "w");
    return b ? "rb" : "r";
}

int open_file_descriptor(const char *name, int open_flags) { return open(name, open_flags, 0666); }

FILE *wrap_descriptor(FILE *stream, int fd, int mode_bits)
{
    // The word starts from the default; adopting a stream replaces any record it had.
    int flags = default_stream_flags;
    if (!stream) {
        stream = fdopen(fd, stream_mode_for_bits(mode_bits));
        if (!stream) {
            // The descriptor is closed so it does not leak, keeping fdopen's error number across
            // the close.
            if (mode_bits & MODE_CLOSE_ON_FAILURE) {
                int saved = current_errno();
                close(fd);
                exchange_errno(saved);
            }
            return nullptr;
        }
    }
    // The buffering is chosen before any other operation on the stream.
    if (mode_bits & MODE_UNBUFFERED) {
        setvbuf(stream, nullptr, _IONBF, 0);
        flags |= SF_UNBUFFERED;
    }
    // This places the stream's position at the end; O_APPEND already sends writes there.
    if (mode_bits & MODE_APPEND)
        fseeko(stream, 0, SEEK_END);
    set_stream_flags(stream, flags);
    return stream;
}

FILE *open_file_stream(const char *name, const char *mode)
{
    return open_file_stream_at(AT_FDCWD, name, mode);
}

FILE *open_file_stream_at(int dir, const char *name, const char *mode)
{
    int open_flags = 0, mode_bits = 0;
    if (!parse_mode_letters(mode, &open_flags, &mode_bits))
        return nullptr;
    // 0666 matters only when 'c' added O_CREAT.
    int fd = openat(dir, name, open_flags, 0666);
    if (fd < 0)
        return nullptr;
    // With MODE_CLOSE_ON_FAILURE, a failed fdopen does not leave the new descriptor open.
    return wrap_descriptor(nullptr, fd, mode_bits | MODE_CLOSE_ON_FAILURE);
}

ssize_t read_stream_descriptor(FILE *stream, void *buffer, size_t count)
{
    ssize_t r;
    // A read interrupted by a signal is retried; other errors return -1.
    do
        r = read(fileno(stream), buffer, count);
    while (r < 0 && current_errno() == EINTR);
    return r;
}

ssize_t write_stream_descriptor(FILE *stream, const void *buffer, size_t count)
{
    return write(fileno(stream), buffer, count);
}

ssize_t write_to_stream(FILE *stream, const void *buffer, size_t count)
{
    int flags = get_stream_flags(stream);
    if (flags & SF_UNBUFFERED) {
        // A zero count for a non-empty write becomes -1. This path never raises a condition.
        ssize_t done = write_fully(fileno(stream), buffer, count);
        return done == 0 && count > 0 ? -1 : done;
    }
    size_t n = std::fwrite(buffer, 1, count, stream);
    // The error indicator stays set until it is cleared, so after one failure every later buffered
    // write also returns -1.
    if (std::ferror(stream)) {
        stream_failure failure = {stream, current_errno()};
        if (!(flags & SF_NO_CONDITIONS))
            signal_condition("file_write_err", &failure);
        return -1;
    }
    return static_cast<ssize_t>(n);
}

ssize_t read_from_stream(FILE *stream, void *buffer, size_t count)
{
    int flags = get_stream_flags(stream);
    if (flags & SF_UNBUFFERED)
        return read_retrying(fileno(stream), buffer, count);
    // A short count alone may just be end of file; only ferror tells a failure apart.
    size_t n = std::fread(buffer, 1, count, stream);
    if (std::ferror(stream)) {
        stream_failure failure = {stream, current_errno()};
        if (!(flags & SF_NO_CONDITIONS))
            signal_condition("file_read_err", &failure);
        return -1;
    }
    return static_cast<ssize_t>(n);
}

int read_stream_line(FILE *stream, char *buffer, int size)
{
    if (size < 1)
        return -1;
    int stored = 0;
    int c;
    // The rest of a long line is still consumed. With size 4 and "abcdef\n", "abc" is stored, 3 is
    // returned and the next read starts after the newline.
    while ((c = std::getc(stream)) != EOF && c != '\n') {
        if (stored < size - 1)
            buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    // An empty line returns 0. A last line without a newline returns its length, and the call
    // after it returns -1.
    if (c == EOF && stored == 0)
        return -1;
    return stored;
}

int read_input_line(char *buffer, int size) { return read_stream_line(stdin, buffer, size); }

off_t get_stream_size(FILE *stream)
{
    struct stat st;
    // The size is the file's as fstat sees it, without data still sitting in the stream's buffer.
    if (fstat(fileno(stream), &st) != 0) {
        signal_condition("filesize", nullptr);
        return -1;
    }
    return st.st_size;
}

off_t get_stream_position(FILE *stream) { return ftello(stream); }

int stream_descriptor(FILE *stream) { return fileno(stream); }

// Recognising the archive on its first header and reading each next header.
#include "engine/io/readhdr.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/format/detect.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/tarfield.h"
#include "engine/io/buffer.h"
#include "engine/io/compress.h"
#include "engine/io/hdrcontext.h"
#include "engine/io/hdrfield.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

const char HARD_EOF[] = "Hard EOF on input, first EOF block is missing.\n";

// The input ended where a header is due (at block at), got bytes into it. A
// tar archive may end so on a block boundary (only its end blocks missing:
// said, no damage); a header block cut short, or a cpio archive that ends
// before its trailer, is damage.
void input_ends_at_header(int64_t got, int64_t at)
{
    bool blocks = (layout_flags() & LF_BLOCK_HEADERS) != 0;
    if (blocks && got > 0)
        error_code(-1, "Hard EOF on input inside the header block at: %lld.\n", (long long)at);
    else
        error_code(-1, HARD_EOF);
    if (!blocks || got > 0)
        count_damage();
}

// "[swapped ]<name> archive." as a text, for messages that carry it.
std::string type_line(header_type type)
{
    int64_t a = absolute_header_type(type);
    const char *name = header_type_name(a > HT_MAX ? HT_UNDEFINED : (header_type)a);
    return std::string(type < 0 ? "swapped " : "") + name + " archive.";
}

[[noreturn]] void refuse_unknown_start(const tar_header_block *block)
{
    int kind = detect_compression(block->bytes);
    if (kind == CMP_BZIP2)
        fatal_code(-1, "Archive is 'bzip2' compressed, try to use the -bz option.\n");
    if (kind != CMP_UNKNOWN)
        fatal_code(-1, "Archive is '%s' compressed, try to use the -z option.\n", compression_name(kind));
    fatal_code(-1, "Unknown archive type (neither tar, nor bar/cpio).\n");
}

// A block of zero bytes read first says nothing of the layout: the old
// layout's rules hold until the first header after it settles it (forced:
// the type the command line names, which still wins).
struct layout_wait {
    bool waiting = false;
    header_type forced = 0;
    bool header_read = false;  // a good header was read: a lone zero block may end the archive
};
layout_wait pending_layout;

// The type found and the one the archive is read as, where they differ.
void say_forced_type(header_type found, header_type forced)
{
    if (forced == 0 || forced == found)
        return;
    error_code(-1, "Found: %s\n", type_line(found).c_str());
    error_code(-1, "WARNING: extracting as %s\n", type_line(forced).c_str());
}

// The first block decides the type, the byte order and the properties.
// forced: the type the archive is read as (0: its own). Returns false at
// the end of the input.
bool recognise_archive(tar_header_block *block, header_type forced)
{
    // A cpio archive may be shorter than one block: the rest reads as zeros.
    memset(block, 0, sizeof *block);
    int got = peek_archive_block(block, TAR_BLOCK_SIZE);
    if (got < 0) {
        error_code(-1, HARD_EOF);
        return false;
    }
    hdrtype = detect_header_type(block->bytes, false);
    if (opt_debug)
        print_archive_type(stderr, hdrtype);
    if (opt_print_archive_type) {
        print_to_stdout("%s: ", shown(current_archive_name()));
        if (detected_compression != 0)
            print_to_stdout("%s compressed ", compression_name(detected_compression));
        print_archive_type(stdout, hdrtype);
        exit_with_handlers(0);
    }
    bool swapped = hdrtype < 0;
    if (forced != 0 && (forced < 0) != swapped)
        swapped = forced < 0;
    if (swapped) {
        // The record already read is turned round; later records are turned
        // as they are read.
        swap_byte_pairs(block->bytes, TAR_BLOCK_SIZE);
        swap_byte_pairs(record_buf.bigbuff, record_buf.bigsize);
    }
    if (absolute_header_type(hdrtype) == HT_BAR)
        fatal_code(-1, "Can't handle bar archives (yet).\n");
    if (hdrtype == HT_UNDEFINED) {
        // Compressed data always ends the run; data of no known format only
        // without ignore-zeros, which reads on looking for a good header.
        if (!opt_ignore_zeros || detect_compression(block->bytes) != CMP_UNKNOWN)
            refuse_unknown_start(block);
    }
    pending_layout = {is_zero_block(block), forced};
    if (!pending_layout.waiting)
        say_forced_type(hdrtype, forced);
    if (forced != 0)
        hdrtype = forced;
    setprops(hdrtype);
    note_detected_format(swapped ? 1 : 0, hdrtype);
    if (got < active_properties.pr_header_size) {
        input_ends_at_header(got, 0);
        return false;
    }
    advance_read_position(active_properties.pr_header_size);
    return true;
}

// The magic as the layout shows it: a 16-bit number, the text at the start,
// or the tar magic field.
void report_wrong_magic(const tar_header_block *block, int flags)
{
    long long at = (long long)tblocks();
    const unsigned char *b = block->bytes;
    if (flags & LF_BINARY_MAGIC)
        error_code(-1, "Wrong magic at: %lld: '0%6.6o'.\n", at, (unsigned)(b[0] << 8 | b[1]));
    else if (!(flags & LF_BLOCK_HEADERS))
        error_code(-1, "Wrong magic at: %lld: '%s'.\n", at, shown_n((const char *)b, 6));
    else
        error_code(-1, "Wrong magic at: %lld: '%s'.\n", at, shown_n((const char *)b + TAR_MAGIC_OFFSET, 8));
}

// Whether the header carries the magic of the layout in use; a layout
// without a magic test cannot be read at all.
bool magic_fits(const tar_header_block *block, const format_routines &row)
{
    if (row.magic_fits != nullptr)
        return row.magic_fits(block->bytes);
    error_code(-1, "Unimplemented %ld cpio format.\n", (long)absolute_header_type(hdrtype));
    return false;
}

// The block after the header, looked at without taking it: a header or an
// end block (or nothing more to read) tells that the member has no data. At
// the end of a volume the next one is not asked for.
bool next_is_header()
{
    if (opt_multi_volume && record_buf.bigcnt <= 0)
        return true;
    tar_header_block next;
    if (peek_archive_block(&next, TAR_BLOCK_SIZE) < TAR_BLOCK_SIZE)
        return true;
    // A header whose checksum is damaged still carries its magic: it is said
    // as damage when read, never taken for the link's data.
    const char *magic = (const char *)next.bytes + TAR_MAGIC_OFFSET;
    if (has_ustar_magic(magic) || has_gnu_magic(magic))
        return true;
    return active_properties.pr_routines->recognise(next.bytes) != HT_UNDEFINED;
}

void ignore_field(const char *) {}

// The first tar header after a zero block read first: its layout is the
// archive's, as the first block's would have been. A block of no tar layout
// (or one with its bytes swapped) leaves the old layout's rules waiting.
void settle_layout(const tar_header_block *block)
{
    header_type found = detect_header_type(block->bytes, true);
    if (found <= HT_UNDEFINED || found >= HT_BAR)
        return;
    pending_layout.waiting = false;
    if (opt_debug)
        print_archive_type(stderr, found);
    say_forced_type(found, pending_layout.forced);
    hdrtype = pending_layout.forced != 0 ? pending_layout.forced : found;
    setprops(hdrtype);
    note_detected_format(archive_stats.swapped, hdrtype);
}

// Whether the block is a header the reader would take: a checksum field
// that is a number its bytes sum to (in either signedness) and the magic of
// the archive's layout where the layout asks for one.
bool is_good_header(const tar_header_block *block)
{
    uint32_t stored = 0;
    if (!octal_field_clean(block->ustar.chksum, sizeof block->ustar.chksum) ||
        !parse_octal(block->ustar.chksum, sizeof block->ustar.chksum, &stored))
        return false;
    int as_unsigned = header_checksum_as(block, 0), as_signed = header_checksum_as(block, 1);
    if (!((as_unsigned != 0 && (uint32_t)as_unsigned == stored) ||
          (as_signed != 0 && (uint32_t)as_signed == stored)))
        return false;
    const format_routines &row = *active_properties.pr_routines;
    return (row.flags & LF_MAGIC_ADVISORY) || (row.magic_fits != nullptr && row.magic_fits(block->bytes));
}

// After a lone zero block and a block that is no header: whether a header
// follows before the end of the input. Some writers leave bytes that are
// no header after a zero block at the end; then the archive ends at the
// zero block. The blocks are read on (the run ends either way); a volume's
// end is not passed.
bool header_follows()
{
    if (opt_multi_volume)
        return true;
    tar_header_block next;
    while (read_archive_bytes(&next, TAR_BLOCK_SIZE) == TAR_BLOCK_SIZE)
        if (is_good_header(&next))
            return true;
    return false;
}

enum zero_blocks { NOT_ZERO, LONE_ZERO, END_BLOCKS };

// check_eof_blocks, telling a lone zero block (the block after it now in
// block) from a block that is no zero block.
zero_blocks check_zero_blocks(tar_header_block *block)
{
    if (!is_zero_block(block))
        return NOT_ZERO;
    if (opt_debug)
        print_stderr("First  EOF Block OK\n");
    remember_eof_block();
    if (read_archive_bytes(block, TAR_BLOCK_SIZE) < TAR_BLOCK_SIZE) {
        error_code(-1, "Incorrect EOF, second EOF block is missing.\n");
        return END_BLOCKS;
    }
    if (!is_zero_block(block)) {
        if (!opt_no_warnings)
            error_code(-1, "WARNING: Partial (single block) EOF detected.\n");
        return LONE_ZERO;
    }
    if (opt_debug)
        print_stderr("Second EOF Block OK\n");
    return END_BLOCKS;
}

enum check_result { HEADER_GOOD, HEADER_BAD, END_IGNORED, ARCHIVE_END };

// The checks of one header in block.
check_result check_header(tar_header_block *block)
{
    if (layout_flags() & LF_BLOCK_HEADERS) {
        bool end_block = false, lone_zero = false;
        if (block->bytes[0] == 0) {
            zero_blocks zeros = check_zero_blocks(block);
            if (zeros == END_BLOCKS && !opt_ignore_zeros)
                return ARCHIVE_END;
            end_block = zeros == END_BLOCKS;
            lone_zero = zeros == LONE_ZERO;
        }
        if (pending_layout.waiting && !end_block)
            settle_layout(block);
        uint32_t stored = 0;
        parse_octal(block->ustar.chksum, sizeof block->ustar.chksum, &stored);
        int computed = header_checksum(block);
        if (computed == 0 || (uint32_t)computed != stored) {
            if (end_block) {
                error_code(-1, "EOF Block at: %lld ignored.\n", (long long)tblocks());
                return END_IGNORED;
            }
            if (retry_checksum_signedness(block, stored))
                return HEADER_GOOD;
            long long at = (long long)tblocks();
            // Only an archive that had members ends so: one whose first
            // block is a zero one and whose second is no header is no tar
            // archive that was read.
            if (lone_zero && !opt_ignore_zeros && pending_layout.header_read && !header_follows())
                return ARCHIVE_END;
            error_code(-1, "Checksum error at: %lld: 0%lo should be 0%lo.\n", at, (unsigned long)stored,
                       (unsigned long)computed);
            return HEADER_BAD;
        }
    }
    const format_routines &row = *active_properties.pr_routines;
    if (magic_fits(block, row))
        return HEADER_GOOD;
    report_wrong_magic(block, row.flags);
    return (row.flags & LF_MAGIC_ADVISORY) ? HEADER_GOOD : HEADER_BAD;
}

int read_header_forcing(tar_header_block *block, header_type forced)
{
    bool first = archive_stats.swapped < 0;
    if (first && !recognise_archive(block, forced))
        return -1;
    // A run of bad blocks stepped over is one piece of damage.
    bool stepping = false;
    for (;;) {
        if (!first) {
            int64_t want = active_properties.pr_header_size;
            int64_t at = block_position() + 1;
            int64_t got = read_archive_bytes(block, want);
            if (got < want) {
                input_ends_at_header(got, at);
                return -1;
            }
        }
        first = false;
        check_result checked = check_header(block);
        if (checked == HEADER_GOOD) {
            note_header_read();
            pending_layout.header_read = true;
            return 0;
        }
        if (checked == ARCHIVE_END)
            return -1;
        if (checked == HEADER_BAD && !opt_ignore_zeros)
            exit_with_summary(-1);
        // Only block headers are found again past a bad header.
        if (!(layout_flags() & LF_BLOCK_HEADERS))
            cpio_resync();
        if (checked == HEADER_BAD && !stepping)
            count_damage();
        stepping = checked == HEADER_BAD;
        // Tar archives are scanned block by block for the next good header.
    }
}

}  // namespace

int read_next_header(tar_header_block *block) { return read_header_forcing(block, opt_forced_header_type); }

int read_header_as_found(tar_header_block *block) { return read_header_forcing(block, 0); }

bool check_eof_blocks(tar_header_block *block) { return check_zero_blocks(block) == END_BLOCKS; }

void forget_pending_layout() { pending_layout = layout_wait{}; }

// The warnings given once a run, kept here for every header read.
static header_warnings run_header_warnings;

void forget_header_warnings() { run_header_warnings = header_warnings{}; }

int decode_header(tar_header_block *block, file_info *info, bool extended)
{
    const format_routines *row = active_properties.pr_routines;
    if (row == nullptr || row->decode == nullptr)
        fatal_code(-1, "%s: routine not installed.\n", "decode");
    header_context context = run_header_context();
    context.bad_field = bad_field;
    context.extended = extended;
    context.bad_digits = bad_digits;
    context.next_is_header = next_is_header;
    context.warned = &run_header_warnings;
    // A header read again (list mode's newest member) was said when first read.
    if (info->f_flags & FI_NAMES_COPIED) {
        context.bad_field = ignore_field;
        context.bad_digits = nullptr;
        context.next_is_header = nullptr;
    }
    return row->decode(block->bytes, info, &context);
}

int read_header_after_refused(tar_header_block *block)
{
    // As the callers' loops would after a member they read.
    settle_append_mark();
    mark_append_here();
    if (read_next_header(block) != 0)
        return -1;
    if (opt_block_number)
        tblocks();
    return 0;
}

void cpio_resync() { fatal_code(-1, "Cpio resync not yet implemented.\n"); }

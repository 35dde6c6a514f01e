// A member's record turned into header blocks and written into the archive.
#include "engine/io/tohdr.h"

#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/tarfield.h"
#include "engine/io/buffer.h"
#include "engine/io/hdrcontext.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

// A reserved place in the output record is preferred. When reserve_write_space gives none, own is
// used. Only the reserved case sets FI_HEADER_IN_BUFFER, which write_header_with_checksum later
// reads to decide how the block leaves.
tar_header_block *clear_header_block(file_info *info, tar_header_block *own, bool in_place)
{
    int size = active_properties.pr_header_size;
    tar_header_block *block = in_place ? (tar_header_block *)reserve_write_space(size) : nullptr;
    if (block != nullptr)
        info->f_flags |= FI_HEADER_IN_BUFFER;
    else
        block = own;
    memset(block, 0, (size_t)size);
    info->f_header = block;
    return block;
}

bool fill_header_from_info(file_info *info, tar_header_block *block, header_misfit *misfit)
{
    // Cleared before the opt_nullout return, so a caller never reads a field left from an earlier
    // member.
    if (misfit != nullptr)
        misfit->field = nullptr;
    if (opt_nullout)
        return true;
    const format_routines *row = active_properties.pr_routines;
    if (row == nullptr || row->encode == nullptr)
        fatal_code(-1, "%s: routine not installed.\n", "encode");
    // The run's context, with this call's misfit attached for the encoder to fill.
    header_context context = run_header_context();
    context.misfit = misfit;
    return row->encode(info, block->bytes, &context);
}

void report_header_misfit(const file_info *info, const header_misfit &misfit)
{
    // Silent when the layout already reported the value (field null) or count_file_error hides the
    // error.
    if (misfit.field == nullptr || !count_file_error(EC_FILETOOBIG, info->f_name))
        return;
    error_code(-1, "'%s': %s %s does not fit the %s format. Not dumped.\n", shown(info->f_name), misfit.field,
               misfit.value, header_type_name(hdrtype));
}

void write_header_with_checksum(tar_header_block *block, file_info *info)
{
    if (!opt_nullout) {
        // The masked sum is written as seven octal digits when the fill character is '0',
        // otherwise six followed by NUL.
        int sum = header_checksum(block) & CHECKSUM_MASK;
        if (active_properties.pr_fillc == '0') {
            format_octal(block->tar.chksum, (uint32_t)sum, 7);
        } else {
            format_octal(block->tar.chksum, (uint32_t)sum, 6);
            block->tar.chksum[7] = '\0';
        }
    }
    // A block already in the record only needs its TAR_BLOCK_SIZE bytes committed. An own block
    // goes through put_archive_block.
    if (info->f_flags & FI_HEADER_IN_BUFFER)
        commit_write_space(TAR_BLOCK_SIZE);
    else
        put_archive_block(block);
    header_written_hook(block);
}

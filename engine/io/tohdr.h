// A member's record turned into header blocks and written into the archive.
//
// Writing one tar member: clear the header block (in place from
// reserve_write_space with FI_HEADER_IN_BUFFER set, or a block of one's own),
// name_to_tcb, the link name, then fill_header_from_info. When that answers
// false the member cannot be held by the format: report_header_misfit and
// leave it out (nothing of it is in the archive yet). Otherwise
// write_member_header, then the data (copy_data_to_archive, engine/io/wdata.h).
#pragma once

#include <cstdint>

#include "engine/format/header.h"

struct file_info;

// The first field whose value the header layout in use cannot hold.
struct header_misfit {
    const char *field;  // null while every value fits
    char value[24];     // the value in decimal
};

// Fills the header fields other than name, prefix, linkname and chksum (cpio:
// builds the whole cpio header). Values the header cannot hold go into
// extended-header records where the format has them (XFLAG_* bits), into
// base-256 where its readers take that; otherwise the answer is false, with
// the first such value in *misfit when given, and the member must be left out
// (misfit->field stays null when the family's encoder reported it already).
bool fill_header_from_info(file_info *info, tar_header_block *block, header_misfit *misfit = nullptr);
// The fields of one layout, called by fill_header_from_info.
bool fill_header_vesk(file_info *info, tar_header_block *block, header_misfit *misfit = nullptr);
bool fill_header_ustar(file_info *info, tar_header_block *block, header_misfit *misfit = nullptr);
bool fill_header_xvesk(file_info *info, tar_header_block *block, header_misfit *misfit = nullptr);
bool fill_header_gnu(file_info *info, tar_header_block *block, header_misfit *misfit = nullptr);
// "'%s': %s %s does not fit the %s format. Not dumped." in the FILETOOBIG
// class, unless hidden.
void report_header_misfit(const file_info *info, const header_misfit &misfit);

// Writes the preparing members (long-name members, extended header), changes
// volume when the member would not fit on this one, writes the header. A
// header in the output record is moved out first when members go before it.
void write_member_header(tar_header_block *block, file_info *info);
// Stores the checksum and puts the block into the output record.
void write_header_with_checksum(tar_header_block *block, file_info *info);

// Creating with a volume size but without multivolume, a member that would
// not fit starts a new volume: the volume-change code installs these.
struct output_volume_routines {
    void (*next_output_volume)();
    void (*write_volume_headers)(char *data, int64_t n, int fifo);
};
extern output_volume_routines output_volume_changes;

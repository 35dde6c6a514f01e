// cpio members through the record buffer: the name (and a symbolic link's
// target) after the header, reading and writing; the road of the layouts whose
// names follow the header (LF_NAMES_AFTER_HEADER). The end of a cpio archive is
// the rows' trailer slot (build_cpio_trailer), which the record buffer's
// write_archive_end puts out.
#pragma once

#include <cstdint>

#include "engine/format/header.h"
#include "engine/io/wdata.h"

struct file_info;

// The cpio header in block (pr_header_size bytes, already consumed; read by
// the layout's decoder) and the name after it (into f_name, and a symbolic
// link's target into f_lname: buffers of NAME_BUFFER_BYTES each) into the
// record: 0, or -1 at the trailer member (or at the end of the archive after
// a refused member). Data follows in the archive: f_rsize bytes. A member
// whose name or link target would not fit those buffers is refused as a name
// too long (said, counted, passed over) and the next header is read in its
// place; a namesize of 0 is damage that ends the run (status 255), and so
// does a failed read of the name. A member with more
// than one link is marked FI_CPIO_LINK_LOOKUP: the operations that read
// members then ask the hard-link table whether it is a later name of a file
// already read (link_cpio_member).
int fill_info_from_cpio(tar_header_block *block, file_info *info);
// Puts the header (built by fill_cpio_header; in the output record already
// when FI_HEADER_IN_BUFFER is set) into the archive, then the name with its
// NUL and alignment and, for a symbolic link, its target with alignment. In a
// crc archive a regular member's check is the byte sum of the file f_name
// (at most f_rsize bytes), unless FI_CPIO_CRC is set already: then the caller
// has stored it (set_cpio_check, cpio_descriptor_byte_sum).
void write_cpio_member_header(tar_header_block *block, file_info *info);
// A crc member's data from the open descriptor *fd (archive_file_data), its
// bytes summed as they are copied: when the sum is not check, the sum its
// header carries (taken in a pass before the copy), the file changed while it
// was read: said and counted ("READ"); the header is out already.
copy_result archive_crc_file_data(int *fd, file_info *info, uint32_t check);
// The crc check value: the sum of the first limit bytes of the file, each an
// unsigned value, modulo 2^32; ffffffff when the file cannot be opened or read.
uint32_t cpio_file_byte_sum(const char *name, int64_t limit);
// The same from an open descriptor, read from offset 0 (its position is kept).
uint32_t cpio_descriptor_byte_sum(int fd, int64_t limit);

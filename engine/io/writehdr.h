// Writing a member's header into the archive with the members that prepare
// it (long-name members, extended headers), on a new volume when it would not
// fit on this one.
#pragma once

#include <cstdint>

#include "engine/format/header.h"

struct file_info;

// Writes the preparing members (long-name members, extended header), changes
// volume when the member would not fit on this one, writes the header. A
// header in the output record is moved out first when members go before it.
// Creating with a volume size but without multivolume, a member that would
// not fit starts the next volume, after that volume's headers. The extended
// header holds the records of dump mode when the run is in dump mode.
void write_member_header(tar_header_block *block, file_info *info);
// The same with the records of dump mode only when dump_records: the
// continuation member that opens a volume describes no file of its own.
void write_member_header_as(tar_header_block *block, file_info *info, bool dump_records);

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
// not fit starts the next volume, after that volume's headers.
void write_member_header(tar_header_block *block, file_info *info);

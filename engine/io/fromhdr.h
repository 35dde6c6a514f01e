// A header, with the extended-header and long-name members in front of it,
// turned into the member's record.
#pragma once

#include <cstdint>

#include "engine/format/header.h"

struct file_info;

// 0: the record describes the member; -1: the archive ended while preparing
// members were read; any other nonzero result of the extended-header reader
// is passed on.
int fill_info_from_header(tar_header_block *block, file_info *info);
// The header alone through the layout's decoder (the host's owner lookups,
// damaged fields said and counted); extended: an extended header of the
// member's own came before it. The decoder's result (0: read).
int decode_header(tar_header_block *block, file_info *info, bool extended);
// After a member that was refused and passed over (its name could not be
// taken): reads the next header into block as the callers' loops would after
// a member. 0, or -1 at the end of the archive.
int read_header_after_refused(tar_header_block *block);

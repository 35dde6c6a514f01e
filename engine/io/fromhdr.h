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

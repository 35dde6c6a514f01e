// The archive block: tar headers and member data come in blocks of this size,
// and an archive's records are whole numbers of them.
#pragma once

constexpr int TAR_BLOCK_SIZE = 512;

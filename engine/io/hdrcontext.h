// The run's part of the context its header conversions get: the host's owner
// names and ids and the options that change a conversion. The reader and
// the writer add their own parts.
#pragma once

#include "engine/format/props.h"
#include "engine/fs/names.h"
#include "engine/state/options.h"

inline header_context run_header_context()
{
    header_context context{};
    context.uid_to_name = uid_to_name;
    context.gid_to_name = gid_to_name;
    context.name_to_uid = name_to_uid;
    context.name_to_gid = name_to_gid;
    context.numeric_ids = opt_numeric != 0;
    context.mode_type_bits = opt_mode_type_bits != 0;
    context.dir_link_counts = opt_dir_hardlinks != 0;
    context.no_warnings = opt_no_warnings != 0;
    return context;
}

// The routes by which a lower layer (or, inside engine/io, a lower module)
// calls a higher one. Every other call goes down (support < state < format <
// fs < io < ops < run < front ends), and the build checks it: each layer's
// library is linked whole with nothing but the layers below it (layer_check_*
// in CMakeLists.txt), so a call up does not link. A routine passed as an
// argument (a member-data callback, the extraction's directory keeper, the
// extraction's check of a name typed at the rename prompt, an option table's
// handlers) is chosen by the caller at each call and is no route of its own.
// What remains are the three below: set once from above, called later from
// below.
#pragma once

struct command_line;

// The command line of the run: its usage and help texts and its parser.
//   Installed by: vesk_main (engine/run/vesk), with the record the program's
//     main.cpp hands it (frontends/<name>/main.cpp).
//   Called by: print_usage, print_help, print_xhelp and print_usage_trailer
//     (engine/state/frontend), which the option checks call (engine/ops/args,
//     engine/run/keyletters, engine/run/optvalues, engine/run/vesk).
//   Why not a call down: one engine serves four command lines and never names
//     one; a program is bound to its command line by its main.cpp alone.
extern const command_line *active_command_line;

// The exit handlers (register_exit_handler in support/diag.h), run by
// exit_with_handlers at every end of the run, the last registered first.
//   Installed by: the record buffer (engine/io/buffer: records not yet
//     written go out), the sync window (engine/io/syncq: complete files get
//     their times once on the disk) and the extraction (engine/ops/extobj:
//     the file whose data was coming in gets its member's name with times 0,
//     the mark of a file the next run replaces; only a kill or a power loss
//     leaves it without that name). Each registers its handler when the list
//     does not hold it (exit_handler_registered): the list drops a handler
//     before calling it, so after an end caught in the process (the tests',
//     the fuzz targets') the next run registers it again.
//   Called by: exit_with_handlers (support/diag), which every fatal message
//     of every layer ends in.
//   Why not a call down: the run can end in any layer, support included, and
//     what must still be done belongs to the layer that started it.

// The volume changes (volume_changer in engine/io/buffer.h): the next output
// volume when a multivolume medium is full or at its size, the next input
// volume when one ends, and a new volume before a member that would not fit.
//   Installed by: vesk_main (engine/run/vesk), with volume_changes
//     (engine/io/volchange).
//   Called by: the record buffer (engine/io/buffer) from its record writes
//     and wait_read_data, and for the member-header writer (engine/io/writehdr)
//     from end_volume_before_member.
//   Why not a call down: this route runs inside engine/io, from its bottom to
//     its top. A volume change writes volume headers, which are members put
//     through the member-header writer and the buffer, so it sits above both,
//     as the layout of engine/io in README.md shows.

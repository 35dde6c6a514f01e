// welmot: the archive engine behind the GNU tar command line.
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "frontends/gnu/welmot.h"

static const command_line welmot_command_line = {
    "welmot",    welmot_option_table, welmot_convert_args,  welmot_parse, welmot_usage,
    welmot_help, welmot_xhelp,        welmot_usage_trailer, "H=",         "welmot -cf - dir",
};

int main(int argc, char **argv) { return vesk_main(&welmot_command_line, argc, argv); }

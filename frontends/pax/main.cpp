// ronth: the archive engine behind the POSIX pax command line.
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "frontends/pax/pax.h"

static const command_line ronth_command_line = {
    "ronth",  pax_option_table, pax_convert_args,  pax_parse, pax_usage,
    pax_help, pax_xhelp,        pax_usage_trailer, "-x ",     "ronth -w dir",
};

int main(int argc, char **argv) { return vesk_main(&ronth_command_line, argc, argv); }

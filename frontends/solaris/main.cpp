// pelkis: the archive engine behind the Solaris tar command line.
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "frontends/solaris/pelkis.h"

static const command_line pelkis_command_line = {
    "pelkis",    pelkis_option_table, pelkis_convert_args,  pelkis_parse, pelkis_usage,
    pelkis_help, pelkis_xhelp,        pelkis_usage_trailer, nullptr,      "pelkis cf - dir",
};

int main(int argc, char **argv) { return vesk_main(&pelkis_command_line, argc, argv); }

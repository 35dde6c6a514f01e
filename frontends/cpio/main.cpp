// dusket: the archive engine behind the cpio command line.
#include "engine/run/vesk.h"
#include "engine/state/frontend.h"
#include "frontends/cpio/cpio.h"

static const command_line dusket_command_line = {
    "dusket",  cpio_option_table, cpio_convert_args,  cpio_parse, cpio_usage,
    cpio_help, cpio_xhelp,        cpio_usage_trailer, "-H ",      "find dir | dusket -o -H ustar",
};

int main(int argc, char **argv) { return vesk_main(&dusket_command_line, argc, argv); }

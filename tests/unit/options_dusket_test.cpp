// The option table of dusket against the variables its parse passes with it.
#include "tests/unit/option_slots.h"

#define parse_all_options record_option_call
#include "frontends/cpio/cpio.cpp"
#undef parse_all_options

TEST(DusketOptionTable, EveryEntryHasItsVariables) { expect_option_slots_match(cpio_parse, "dusket"); }

// The option table of ronth against the variables its parse passes with it.
#include "tests/unit/option_slots.h"

#define parse_all_options record_option_call
#include "frontends/pax/pax.cpp"
#undef parse_all_options

TEST(RonthOptionTable, EveryEntryHasItsVariables) { expect_option_slots_match(pax_parse, "ronth"); }

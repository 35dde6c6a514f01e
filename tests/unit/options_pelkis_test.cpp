// The option table of pelkis against the variables its parse passes with it.
#include "tests/unit/option_slots.h"

#define parse_all_options record_option_call
#include "frontends/solaris/pelkis.cpp"
#undef parse_all_options

TEST(PelkisOptionTable, EveryEntryHasItsVariables) { expect_option_slots_match(pelkis_parse, "pelkis"); }

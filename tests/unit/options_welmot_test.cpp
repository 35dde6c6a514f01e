// The option table of welmot against the variables its parse passes with it.
#include "tests/unit/option_slots.h"

#define parse_all_options record_option_call
#include "frontends/gnu/welmot.cpp"
#undef parse_all_options

TEST(WelmotOptionTable, EveryEntryHasItsVariables) { expect_option_slots_match(welmot_parse, "welmot"); }

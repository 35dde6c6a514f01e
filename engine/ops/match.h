// Name arguments, patterns and name selection.
#pragma once

#include <cstdio>

int add_pattern_option(const char *pattern, void *unused);
int add_name_arg(const char *arg);
void close_pattern_list();
void report_unmatched();

// The creation driver.
#pragma once

void run_create_mode(int argc, char **argv);

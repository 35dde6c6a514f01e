// The extraction driver.
#pragma once

void extract_archive(const char *label);

// Compare mode: archive members against the file system.
#pragma once

void diff_archive();

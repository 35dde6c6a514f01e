// Whether a member read from the archive is selected by the names, patterns or
// name list of the run, and the renaming of members.
#pragma once

struct file_info;

bool member_selected(const file_info *info);
void apply_substitutions(file_info *info);

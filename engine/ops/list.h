// List mode and listing lines.
#pragma once

void list_archive();

// The hard-link table: files with several links, archived once.
#pragma once

void report_missing_links();

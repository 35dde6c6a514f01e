// Append and update: the scan to the end of the archive.
#pragma once

void scan_to_archive_end();

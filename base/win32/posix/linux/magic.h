#pragma once

// File system magic numbers (Windows build only: none of these file systems exists there).
#define TMPFS_MAGIC 0x01021994

#pragma once

#include "tests/support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <string>

// The received bytes a resume would find in a work folder's segment table: the sum of the 32-byte records'
// stored counts. A backup that exists is what the next load restores (a change to the table was under
// way), so it is read instead of the table.
inline int64_t storedSegmentBytes(const std::filesystem::path& folder) {
    const std::filesystem::path backup = folder / "segments.bak";
    std::string table = readWholeFile(std::filesystem::exists(backup) ? backup : folder / "segments.bin");
    int64_t total = 0;
    for (size_t at = 0; at + 32 <= table.size(); at += 32) {
        uint64_t received = 0;
        for (int i = 7; i >= 0; --i)
            received = received << 8 | static_cast<unsigned char>(table[at + 24 + static_cast<size_t>(i)]);
        total += static_cast<int64_t>(received);
    }
    return total;
}

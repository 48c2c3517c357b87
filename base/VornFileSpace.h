#pragma once

#include <cstdint>
#include <filesystem>

// Room on disk: what a file already holds there, and what its folder's volume still offers the user.

// The bytes the file's blocks take on disk (0 when the system cannot say).
int64_t vornAllocatedBytes(int fd);
// The bytes the user may still write on the volume of the folder; false when the system cannot say.
bool vornAvailableBytes(const std::filesystem::path& folder, int64_t& available);

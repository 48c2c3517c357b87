#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Follows an engine's "LogFile.txt" for -v: the lines appended since the download started.
class VornGetLogTail {
public:
    // Starts at the file's current end (a resumed download's old lines are not shown again).
    explicit VornGetLogTail(std::filesystem::path path);
    // The complete lines written since the last call, without their line ends.
    std::vector<std::string> NewLines();

private:
    std::filesystem::path m_path;
    uint64_t m_offset = 0;
    std::string m_partial;
};

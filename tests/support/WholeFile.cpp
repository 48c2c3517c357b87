/*
 * Reads a whole file into a string and writes a string over a file, both in binary mode; neither
 * reports a failure.
 */
#include "tests/support/TempDir.h"

#include <fstream>
#include <sstream>

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void writeWholeFile(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

/*
 * Carries out --list and --remove over the download database. List gathers one Row per stored
 * download, taking its status from StatusOf, which tests the work folder's lock to spot a download
 * another process holds. It then prints either one JSON object a line or a table with columns
 * aligned by display width. Remove needs the id to exist and holds the work folder's lock while
 * the work files are deleted. It releases the lock, deletes the row, and reads the row again to
 * confirm it is gone.
 */
#include "app/brellin-get/VornGetStored.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetJson.h"
#include "app/brellin-get/VornGetOutput.h"
#include "base/VornFolderLock.h"
#include "base/VornFormat.h"
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "session/VornWorkFolder.h"
#include "storage/VornDatabase.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace {

// Every field is already UTF-8 text, and all rows are gathered before printing so column widths
// can be measured over the whole list.
struct Row {
    int32_t id = 0;
    std::string status;
    int64_t size = 0;
    std::string name;
    std::string folder;
};

// An HLS download's size is its number of pieces, stored negative.
std::string sizeText(int64_t size) {
    // Traced: -37 gives "37 pieces", 0 gives "-", and a positive byte count goes to
    // vornSizeTextShort.
    if (size < 0) {
        return std::to_string(-size) + " pieces";
    }
    return size > 0 ? vornSizeTextShort(size) : std::string("-");
}

std::string padded(const std::string& text, size_t width) {
    // Pads by displayed columns, not bytes, so names with multibyte characters line up. Text
    // already as wide as width or wider gets no padding.
    const size_t columns = VornGetProgress::Columns(text);
    return text + std::string(width > columns ? width - columns : 0, ' ');
}

} // namespace

std::string VornGetStored::StatusOf(int32_t id, const std::string& storedStatus) {
    const std::filesystem::path folder = VornKnownFolders::WorkFolder(id);
    std::error_code error;
    // Locking would create a missing folder: only an existing one is tried.
    if (std::filesystem::is_directory(folder, error)) {
        VornFolderLock lock;
        // The lock is tried only as a test: failing means another process holds the folder. When
        // it succeeds the stored status stands.
        if (!lock.TryLock(folder)) {
            return "Running";
        }
    }
    // An empty stored status reads as "Unfinished".
    return storedStatus.empty() ? "Unfinished" : storedStatus;
}

int VornGetStored::List(VornDatabase& database, bool json) {
    std::vector<Row> rows;
    for (const VornListRow& listed : database.ListDownloads("all", "all", "id desc")) {
        Row row;
        row.id = listed.id;
        row.status = StatusOf(listed.id, listed.status);
        // The filesize column is read as text; atoll gives 0 for empty or non-numeric text, which
        // sizeText shows as "-".
        row.size = std::atoll(vornWideToUtf8(database.ColumnText(listed.id, "filesize")).c_str());
        row.name = vornWideToUtf8(listed.fileName);
        row.folder = vornWideToUtf8(database.FolderPath(listed.id));
        rows.push_back(row);
    }
    if (json) {
        for (const Row& row : rows) {
            VornGetJson object;
            object.Add("id", static_cast<int64_t>(row.id)).Add("status", row.status);
            // An HLS download's size is its number of pieces, stored negative: no size in bytes.
            if (row.size < 0) {
                object.AddNull("size");
            } else {
                object.Add("size", row.size);
            }
            object.Add("name", row.name).Add("folder", row.folder);
            std::cout << object.Text() << "\n";
        }
        std::cout << std::flush;
        return VornGetExitStatus::EXIT_COMPLETE;
    }
    // The starting widths are the header lengths ("ID", "STATUS", "SIZE", "NAME"), so a header is
    // never wider than its column. FOLDER is last and unpadded, so it is not measured.
    size_t widths[4] = {2, 6, 4, 4};
    std::vector<std::vector<std::string>> cells;
    for (const Row& row : rows) {
        // Each text cell goes through Printable before it is measured, so the widths match what is
        // printed.
        std::vector<std::string> line = {std::to_string(row.id), VornGetOutput::Printable(row.status),
                                         sizeText(row.size), VornGetOutput::Printable(row.name)};
        for (size_t i = 0; i < 4; ++i) {
            widths[i] = std::max(widths[i], VornGetProgress::Columns(line[i]));
        }
        line.push_back(VornGetOutput::Printable(row.folder));
        cells.push_back(line);
    }
    std::cout << padded("ID", widths[0]) << "  " << padded("STATUS", widths[1]) << "  "
              << padded("SIZE", widths[2]) << "  " << padded("NAME", widths[3]) << "  FOLDER\n";
    for (const auto& line : cells) {
        std::cout << padded(line[0], widths[0]) << "  " << padded(line[1], widths[1]) << "  "
                  << padded(line[2], widths[2]) << "  " << padded(line[3], widths[3]) << "  " << line[4]
                  << "\n";
    }
    std::cout << std::flush;
    return VornGetExitStatus::EXIT_COMPLETE;
}

int VornGetStored::Remove(VornDatabase& database, int32_t id, bool quiet) {
    // An empty id column means there is no row for this id.
    if (database.ColumnText(id, "id").empty()) {
        std::cerr << "brellin-get: there is no stored download with id " << id << " (see --list)"
                  << std::endl;
        return VornGetExitStatus::EXIT_USAGE;
    }
    const std::filesystem::path folder = VornKnownFolders::WorkFolder(id);
    VornFolderLock lock;
    if (!lock.TryLock(folder)) {
        std::cerr << "brellin-get: download " << id << " is running in another process; stop it first"
                  << std::endl;
        return VornGetExitStatus::EXIT_FAILED;
    }
    // keepFolder is false, so the folder itself goes too, all while the lock is held. The lock is
    // released before the row is deleted, and freed is the byte count shown below.
    const uint64_t freed = VornWorkFolder::Remove(folder, false);
    lock.Unlock();
    database.DeleteDownloads(std::to_string(id));
    // Reading the id again confirms the row is really gone before success is reported.
    if (!database.ColumnText(id, "id").empty()) {
        std::cerr << "brellin-get: download " << id << " could not be removed from "
                  << database.Path().string() << std::endl;
        return VornGetExitStatus::EXIT_FILE;
    }
    if (!quiet) {
        std::cout << "removed download " << id << "; " << vornSizeTextShort(static_cast<int64_t>(freed))
                  << " of work files deleted" << std::endl;
    }
    return VornGetExitStatus::EXIT_COMPLETE;
}

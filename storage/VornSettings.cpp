/*
 * Gives each named setting a typed read and write, each built on a fresh VornSettingsFile for the
 * settings folder. Reads fall back to a default when a value is missing or of the other type.
 * Flags use two encodings: 0/1, where missing means off, and 1/2, where missing means on. Values
 * that need a read and a write together, the next download id and the allowed extension origins,
 * go through VornSettingsFile::Update, so both happen under the file's lock. SetAutoStart keeps
 * the stored flag and the system autostart entry in step.
 */
#include "storage/VornSettings.h"

#include "base/VornKnownFolders.h"
#include "base/VornNativePath.h"
#include "storage/VornAutoStart.h"

#include <algorithm>
#include <functional>

namespace {

// Several settings are judged by their low byte only. For example, a stored 260 reads as 4.
int32_t lowByte(int32_t value) {
    return value & 0xFF;
}

// Counted as the DWORD it is, so the step past the signed range wraps instead of overflowing.
int32_t following(int32_t last) {
    // For example, 2147483647 is followed by -2147483648, and 0 by 1.
    return static_cast<int32_t>(static_cast<uint32_t>(last) + 1u);
}

} // namespace

VornSettingsFile VornSettings::File() {
    return VornSettingsFile(VornKnownFolders::SettingsFolder());
}

int32_t VornSettings::ReadInteger(const std::string& name, int32_t defaultValue) {
    std::optional<VornSettingValue> value = File().Read(name);
    const int32_t* number = value ? std::get_if<int32_t>(&*value) : nullptr;
    return number ? *number : defaultValue;
}

bool VornSettings::ReadFlag01(const std::string& name) {
    return ReadInteger(name, 0) == 1;
}

bool VornSettings::ReadFlag12(const std::string& name) {
    // Stored 2 is off. Missing, 0, 1 and any negative value are on.
    return ReadInteger(name, 0) < 2;
}

std::string VornSettings::ReadText(const std::string& name, const std::string& defaultValue) {
    std::optional<VornSettingValue> value = File().Read(name);
    const std::string* text = value ? std::get_if<std::string>(&*value) : nullptr;
    return text && !text->empty() ? *text : defaultValue;
}

bool VornSettings::WriteInteger(const std::string& name, int32_t value) {
    return File().Write(name, value);
}

bool VornSettings::WriteFlag01(const std::string& name, bool on) {
    return WriteInteger(name, on ? 1 : 0);
}

bool VornSettings::WriteFlag12(const std::string& name, bool on) {
    // A flag that is off is stored as 2, because a missing value, read as 0, already means on.
    return WriteInteger(name, on ? 1 : 2);
}

bool VornSettings::WriteText(const std::string& name, const std::string& text) {
    return File().Write(name, text);
}

int32_t VornSettings::MaxConnections() {
    // The stored value is reduced to its low byte first and then checked against the allowed
    // counts. A stored 260 gives 4, and a stored 3 gives 8.
    int32_t count = lowByte(ReadInteger(MAX_CONNECTIONS, 8));
    switch (count) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
        return count;
    default:
        return 8;
    }
}

int32_t VornSettings::BandWidthLimit() {
    return ReadInteger(BAND_WIDTH_LIMIT, 0);
}

bool VornSettings::ConnectionsAtOnce() {
    return ReadFlag12(CONNECTIONS_AT_ONCE);
}

bool VornSettings::CompletionDialog() {
    return ReadFlag12(COMPLETION_DIALOG);
}

bool VornSettings::CategoryFolders() {
    return ReadFlag12(CATEGORY_FOLDERS);
}

std::filesystem::path VornSettings::DownloadFolder() {
    // A relative or damaged value would put files wherever the program happens to run.
    // Stored as UTF-8: a narrow path would read it in the system's code page on Windows.
    const std::filesystem::path chosen = vornPathFromText(ReadText(DOWNLOAD_FOLDER, ""));
    // A relative stored value such as "downloads" is ignored in favour of the system's Downloads
    // folder.
    if (chosen.is_absolute()) {
        return chosen;
    }
    return VornKnownFolders::DownloadsFolder();
}

bool VornSettings::AppAutoStart() {
    return ReadFlag12(APP_AUTO_START);
}

int32_t VornSettings::SocksVersion() {
    int32_t version = lowByte(ReadInteger(SOCKS_VERSION, 5));
    // The stored value is reduced to its low byte, so a stored 260 gives 4, and every low byte
    // other than 4 gives 5.
    return version == 4 ? 4 : 5;
}

bool VornSettings::SetMaxConnections(int32_t count) {
    return WriteInteger(MAX_CONNECTIONS, count);
}

bool VornSettings::SetBandWidthLimit(int32_t kilobytesPerSecond) {
    return WriteInteger(BAND_WIDTH_LIMIT, kilobytesPerSecond);
}

bool VornSettings::SetConnectionsAtOnce(bool on) {
    return WriteFlag12(CONNECTIONS_AT_ONCE, on);
}

bool VornSettings::SetCompletionDialog(bool on) {
    return WriteFlag12(COMPLETION_DIALOG, on);
}

bool VornSettings::SetCategoryFolders(bool on) {
    return WriteFlag12(CATEGORY_FOLDERS, on);
}

bool VornSettings::SetDownloadFolder(const std::filesystem::path& folder) {
    return WriteText(DOWNLOAD_FOLDER, vornPathText(folder));
}

bool VornSettings::SetSocksVersion(int32_t version) {
    return WriteInteger(SOCKS_VERSION, version);
}

int32_t VornSettings::NextDownloadId() {
    std::optional<int32_t> id;
    // Runs under the settings lock. A missing value, or one stored as text, counts as 0, so the
    // first id handed out is 1.
    File().Update(LAST_DOWNLOAD_ID, [&id](const std::optional<VornSettingValue>& current) {
        const int32_t* last = current ? std::get_if<int32_t>(&*current) : nullptr;
        id = following(last ? *last : 0);
        return std::optional<VornSettingValue>(*id);
    });
    // A store that could not be locked still hands out the id after the last one it can read.
    return id ? *id : following(ReadInteger(LAST_DOWNLOAD_ID, 0));
}

namespace {

// Splits on blanks and tabs and drops empty pieces, so "  a\tb  " gives "a" and "b". Taking the
// minimum turns a missing final separator (npos) into the end of the text.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> found;
    for (size_t start = text.find_first_not_of(" \t"); start != std::string::npos;) {
        const size_t end = std::min(text.find_first_of(" \t", start), text.size());
        found.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(" \t", end);
    }
    return found;
}

// Joins with single blanks, so any list changed through editExtensions is rewritten in this
// normalised form.
std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& word : list) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Applies an edit to the stored origins under the settings lock; nothing is written when it changes none.
bool editExtensions(const std::function<bool(std::vector<std::string>&)>& edit) {
    return VornSettings::File().Update(
        VornSettings::ALLOWED_EXTENSIONS, [&edit](const std::optional<VornSettingValue>& current) {
            const std::string* text = current ? std::get_if<std::string>(&*current) : nullptr;
            std::vector<std::string> list = words(text ? *text : std::string());
            if (!edit(list)) {
                // An empty result tells Update to store nothing, and Modify then reports success
                // without rewriting the file.
                return std::optional<VornSettingValue>();
            }
            return std::optional<VornSettingValue>(joined(list));
        });
}

} // namespace

std::vector<std::string> VornSettings::AllowedExtensions() {
    return words(ReadText(ALLOWED_EXTENSIONS, ""));
}

bool VornSettings::AllowExtension(const std::string& origin) {
    // An origin containing a blank or a tab would split into separate words in the stored list, so
    // such origins are refused, as are carriage returns, line feeds and double quotes.
    if (origin.empty() || origin.find_first_of(" \t\r\n\"") != std::string::npos) {
        return false;
    }
    // An origin that is already listed makes the edit return false. The file is then left
    // untouched, and this still counts as success.
    return editExtensions([&origin](std::vector<std::string>& list) {
               if (std::find(list.begin(), list.end(), origin) != list.end()) {
                   return false;
               }
               list.push_back(origin);
               return true;
           }) ||
           std::ranges::count(AllowedExtensions(), origin) != 0;
}

bool VornSettings::ForgetExtension(const std::string& origin) {
    return editExtensions(
               [&origin](std::vector<std::string>& list) { return std::erase(list, origin) != 0; }) ||
           std::ranges::count(AllowedExtensions(), origin) == 0;
}

void VornSettings::SetAutoStart(bool on) {
    SetAutoStart(on, VornAutoStart::ProgramPath());
}

void VornSettings::SetAutoStart(bool on, const std::filesystem::path& programPath) {
    // The flag is stored first and its write result is not checked, so the flag and the entry can
    // disagree when one of the two fails.
    WriteFlag12(APP_AUTO_START, on);
    if (!on) {
        // Removing needs no program path: an entry left behind would start the program against the setting.
        VornAutoStart::Remove();
    } else if (!programPath.empty()) {
        // Turning the setting on with an empty program path stores only the flag.
        VornAutoStart::Write(programPath);
    }
}

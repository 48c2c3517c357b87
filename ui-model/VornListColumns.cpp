/*
 * Maps a column index to its header text, its database order key and a row's cell text, and keeps
 * the list's sort column and direction. VornListSort takes only columns whose SortKey is
 * non-empty, so Order always names a sortable column, starting from LAST_TRY.
 */
#include "ui-model/VornListColumns.h"

#include "base/VornText.h"

const char* VornListColumns::HeaderText(int column) {
    switch (column) {
    case NAME:
        return "File name";
    case FILE_SIZE:
        return "Size";
    case STATUS:
        return "Status";
    case SPEED:
        return "Speed";
    case TIME_LEFT:
        return "Time left";
    case LAST_TRY:
        return "Last try";
    default:
        return "";
    }
}

const char* VornListColumns::SortKey(int column) {
    switch (column) {
    case NAME:
        return "filename";
    case FILE_SIZE:
        return "filesize";
    case STATUS:
        return "status";
    case LAST_TRY:
        return "lasttry";
    default:
        return "";
    }
}

// The name is returned as stored; each of the other fields is converted from UTF-8 on every call.
std::wstring VornListColumns::CellText(const VornListRow& row, int column) {
    switch (column) {
    case NAME:
        return row.fileName;
    case FILE_SIZE:
        return vornUtf8ToWide(row.sizeText);
    case STATUS:
        return vornUtf8ToWide(row.status);
    case SPEED:
        return vornUtf8ToWide(row.speedText);
    case TIME_LEFT:
        return vornUtf8ToWide(row.timeLeftText);
    case LAST_TRY:
        return vornUtf8ToWide(row.lastTryText);
    default:
        return std::wstring();
    }
}

bool VornListSort::Click(int column) {
    // An empty key (speed, time left or an index outside the enum) leaves column and direction
    // unchanged.
    if (*VornListColumns::SortKey(column) == '\0') {
        return false;
    }
    // A new column starts ascending and the current column flips. From LAST_TRY descending, a
    // click on LAST_TRY makes it ascending, and a click on NAME then gives NAME ascending.
    m_ascending = column != m_column || !m_ascending;
    m_column = column;
    return true;
}

bool VornListSort::Set(int column, bool ascending) {
    if (*VornListColumns::SortKey(column) == '\0') {
        return false;
    }
    m_column = column;
    m_ascending = ascending;
    return true;
}

std::string VornListSort::Order() const {
    return std::string(VornListColumns::SortKey(m_column)) + (m_ascending ? "" : " desc");
}

std::string VornListSort::HeaderText(int column) const {
    std::string text = VornListColumns::HeaderText(column);
    if (column == m_column) {
        text += m_ascending ? " (a-z)" : " (z-a)";
    }
    return text;
}

#pragma once

#include "storage/VornDatabase.h"

#include <string>

// The download list's columns as both front ends show them: header texts, what a cell shows of a row,
// and the database's order key of the columns that sort.
class VornListColumns {
public:
    enum Column { NAME, FILE_SIZE, STATUS, SPEED, TIME_LEFT, LAST_TRY, COLUMN_COUNT };

    // Empty for a column that does not exist.
    static const char* HeaderText(int column);
    // The database's order key; empty for the columns that do not sort (speed, time left).
    static const char* SortKey(int column);
    static std::wstring CellText(const VornListRow& row, int column);
};

// Which column the list is sorted by and in which direction. A click on a new column sorts it
// ascending, a second click on the same column flips the direction; columns without a key change
// nothing. Starts with the last try, newest first.
class VornListSort {
public:
    // False (nothing changed) for a column that does not sort.
    bool Click(int column);
    // Restores a stored choice; false (nothing changed) for a column that does not sort.
    bool Set(int column, bool ascending);
    int Column() const { return m_column; }
    bool Ascending() const { return m_ascending; }
    // The order text the database's list query takes: "lasttry desc", "filename".
    std::string Order() const;
    // The header text with " (a-z)" or " (z-a)" on the sorted column.
    std::string HeaderText(int column) const;

private:
    int m_column = VornListColumns::LAST_TRY;
    bool m_ascending = false;
};

#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// One prepared SQLite statement whose values are all bound, never spliced into the text, so any value
// (quotes, percent signs, semicolons, any bytes) is stored exactly as given. A statement that fails to
// prepare, or on an unopened connection, runs as a no-op that yields no rows.
class VornStatement {
public:
    VornStatement(sqlite3* db, const std::string& sql);
    // Borrows a statement its connection keeps prepared: it is reset and its values cleared when this
    // object goes, ready for the next use.
    explicit VornStatement(sqlite3_stmt* kept);
    ~VornStatement();
    VornStatement(const VornStatement&) = delete;
    VornStatement& operator=(const VornStatement&) = delete;

    bool Valid() const { return m_statement != nullptr; }

    // Bind the next parameter, in the order the placeholders stand in the text.
    VornStatement& Bind(const std::string& text);
    VornStatement& Bind(int64_t value);

    // Steps to the next row; false when there is none (or on failure).
    bool Next();
    // Runs the statement to its end; true when it completed.
    bool Run();

    // Values of the current row; empty text and 0 for NULL.
    std::string Text(int column) const;
    int64_t Integer(int column) const;

private:
    sqlite3_stmt* m_statement = nullptr;
    bool m_owned = true;
    int m_nextParameter = 1;
};

#pragma once

#include "storage/VornDatabase.h"

#include <QAbstractTableModel>

#include <functional>
#include <unordered_map>
#include <vector>

// The download table's rows: one per stored download, as the database lists them, plus the speed and
// time left that running downloads report. The header of the sorted column carries " (a-z)" or " (z-a)".
// A long list holds the listed ids in their order and reads their rows a page at a time, as the view
// reaches them (canFetchMore/fetchMore), so ten thousand downloads cost a start no more than a page.
class VornDownloadListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornDownloadListModel)

public:
    enum Column { NAME, FILE_SIZE, STATUS, SPEED, TIME_LEFT, LAST_TRY, COLUMN_COUNT };
    // The row's download id; SortRole: what sorting compares.
    static constexpr int ID_ROLE = Qt::UserRole;
    static constexpr int SORT_ROLE = Qt::UserRole + 1;
    static constexpr int CATEGORY_ROLE = Qt::UserRole + 2;
    static constexpr int STATUS_ROLE = Qt::UserRole + 3;

    struct Row {
        VornListRow list;
    };
    // The rows of these ids in their order (ids no longer stored left out).
    using RowReader = std::function<std::vector<Row>(const std::vector<int32_t>& ids)>;
    // Rows read at a time: more than a screen holds.
    static constexpr size_t PAGE_ROWS = 200;

    explicit VornDownloadListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Every row at once.
    void SetRows(std::vector<Row> rows);
    // The listed ids in order; their rows come from the reader, the first page now and the others as the
    // view asks for them.
    void SetIds(std::vector<int32_t> ids, RowReader reader);
    void SetSortIndicator(int column, bool ascending);
    // Index of the download's row, -1 when it is not listed or not read yet (a row read later comes with
    // what is stored then).
    int RowOfId(int32_t id) const;
    const Row* RowById(int32_t id) const;

    void SetStatus(int32_t id, const std::string& status, const std::string& speed,
                   const std::string& timeLeft);
    void SetSize(int32_t id, int64_t size);
    void SetFileName(int32_t id, const std::wstring& name, const std::string& category);
    void SetLastTry(int32_t id, int64_t lastTry, const std::string& lastTryText);
    // The resumability as stored: 0 undetermined, 1 resumable, 2 not.
    void SetResumable(int32_t id, int32_t resumability);

    // The table's size text: a blank for 0 or the placeholder, "N Segments" for an HLS piece count.
    static std::string SizeText(int64_t size);
    static QString HeaderText(int column);
    // The database's order key of a column; empty for the columns that do not sort.
    static const char* SortKey(int column);

private:
    void RowChanged(int row);
    // Appends the rows of up to count ids after those read so far; false when none was left.
    bool ReadPage(size_t count);

    std::vector<Row> m_rows;
    std::unordered_map<int32_t, size_t> m_rowOfId;
    // Every listed id in order; the first m_idsRead of them were read (their rows in m_rows, less any
    // that was gone by then).
    std::vector<int32_t> m_ids;
    size_t m_idsRead = 0;
    RowReader m_reader;
    int m_sortColumn = LAST_TRY;
    bool m_ascending = false;
};

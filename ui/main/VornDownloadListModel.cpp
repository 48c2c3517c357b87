/*
 * Holds the download table's rows and lets the view load them lazily. SetRows installs a complete
 * list. SetIds installs only the ordered ids and a reader, reads the first page, and
 * canFetchMore/fetchMore then pull further pages of PAGE_ROWS ids as the view scrolls. m_rowOfId
 * maps each download id to its index in m_rows and is rebuilt or extended on every reset and
 * insertion. This lets the Set* updates find their row by lookup and skip ids not read yet. Custom
 * roles expose the id, category, status and sort key to the proxy.
 */
#include "ui/main/VornDownloadListModel.h"

#include "base/VornFormat.h"
#include "base/VornText.h"
#include "engine/VornEngineTypes.h"
#include "ui-model/VornListColumns.h"

#include <QFileIconProvider>

#include <algorithm>

VornDownloadListModel::VornDownloadListModel(QObject* parent) : QAbstractTableModel(parent) {}

int VornDownloadListModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: only the invisible root has rows, and only the rows read so far count,
    // not every listed id.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int VornDownloadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

std::string VornDownloadListModel::SizeText(int64_t size) {
    return VornDatabase::ListSizeText(size);
}

QString VornDownloadListModel::HeaderText(int column) {
    return QString::fromLatin1(VornListColumns::HeaderText(column));
}

const char* VornDownloadListModel::SortKey(int column) {
    return VornListColumns::SortKey(column);
}

QVariant VornDownloadListModel::data(const QModelIndex& index, int role) const {
    // An index past the rows read so far gives an empty value.
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) {
        return {};
    }
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    const VornListRow& list = row.list;
    if (role == ID_ROLE) {
        return list.id;
    }
    if (role == CATEGORY_ROLE) {
        return QString::fromStdString(list.category);
    }
    if (role == STATUS_ROLE) {
        return QString::fromStdString(list.status);
    }
    // Every name cell shows the same generic file icon, from one provider shared by all calls.
    if (role == Qt::DecorationRole && index.column() == NAME) {
        static QFileIconProvider icons;
        return icons.icon(QFileIconProvider::File);
    }
    // Names sort case-insensitively, and size and last try sort by number rather than text, so 9
    // comes before 10. The other columns fall through and sort by their display text.
    if (role == SORT_ROLE) {
        switch (index.column()) {
        case NAME:
            return QString::fromStdWString(list.fileName).toLower();
        case FILE_SIZE:
            return static_cast<qlonglong>(list.fileSize);
        case LAST_TRY:
            return static_cast<qlonglong>(list.lastTry);
        default:
            break;
        }
    }
    // Roles not handled above give nothing; display and the remaining sort columns share CellText.
    if (role != Qt::DisplayRole && role != SORT_ROLE) {
        return {};
    }
    return QString::fromStdWString(VornListColumns::CellText(list, index.column()));
}

QVariant VornDownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    QString text = HeaderText(section);
    // Only the sorted column gets the suffix: by default LAST_TRY is sorted descending, so its
    // header gains " (z-a)".
    if (section == m_sortColumn) {
        text += m_ascending ? QStringLiteral(" (a-z)") : QStringLiteral(" (z-a)");
    }
    return text;
}

bool VornDownloadListModel::canFetchMore(const QModelIndex& parent) const {
    // More exists while some listed ids are unread; SetRows marks every id as read, so a complete
    // list never fetches.
    return !parent.isValid() && m_idsRead < m_ids.size();
}

void VornDownloadListModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid()) {
        return;
    }
    // A page whose downloads were all deleted meanwhile adds nothing: the next one is read instead.
    const size_t before = m_rows.size();
    // The loop stops once a page adds rows or ReadPage reports nothing left. With 450 ids of which
    // the first 200 were deleted, one call reads two pages and lists rows only from the second.
    while (m_rows.size() == before && ReadPage(PAGE_ROWS)) {
    }
}

bool VornDownloadListModel::ReadPage(size_t count) {
    // Without a reader nothing is read, even if ids remain.
    if (m_idsRead >= m_ids.size() || !m_reader) {
        return false;
    }
    // end is clamped to the list: with 450 ids, 400 read and a count of 200, this page covers
    // positions 400 to 449 and end becomes 450.
    const size_t end = std::min(m_ids.size(), m_idsRead + count);
    std::vector<Row> page =
        m_reader(std::vector<int32_t>(m_ids.begin() + static_cast<std::ptrdiff_t>(m_idsRead),
                                      m_ids.begin() + static_cast<std::ptrdiff_t>(end)));
    // m_idsRead moves past the whole slice even if the reader returned fewer rows, so deleted ids
    // are never asked for again.
    m_idsRead = end;
    // A row already listed (an id given twice) is not listed again.
    std::erase_if(page, [this](const Row& row) { return m_rowOfId.count(row.list.id) > 0; });
    if (page.empty()) {
        return true;
    }
    const int first = static_cast<int>(m_rows.size());
    // The rows are announced as one block appended after the current last row, before they are
    // stored.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(page.size()) - 1);
    for (Row& row : page) {
        // The index is taken before push_back, so it equals the row's position once appended.
        m_rowOfId.emplace(row.list.id, m_rows.size());
        m_rows.push_back(std::move(row));
    }
    endInsertRows();
    return true;
}

void VornDownloadListModel::SetRows(std::vector<Row> rows) {
    // With a duplicate id, emplace keeps the first row's index, so updates reach only that row.
    // The reader is cleared and every id counts as read, so canFetchMore stays false until SetIds
    // is called.
    beginResetModel();
    m_rows = std::move(rows);
    m_rowOfId.clear();
    m_ids.clear();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        m_rowOfId.emplace(m_rows[i].list.id, i);
        m_ids.push_back(m_rows[i].list.id);
    }
    m_idsRead = m_ids.size();
    m_reader = nullptr;
    endResetModel();
}

void VornDownloadListModel::SetIds(std::vector<int32_t> ids, RowReader reader) {
    // The view sees a reset to an empty table, then an insert of up to PAGE_ROWS rows for the
    // first page.
    beginResetModel();
    m_rows.clear();
    m_rowOfId.clear();
    m_ids = std::move(ids);
    m_idsRead = 0;
    m_reader = std::move(reader);
    endResetModel();
    // fetchMore is used rather than ReadPage, so a first page whose downloads are all gone still
    // moves on to the next page.
    fetchMore(QModelIndex());
}

void VornDownloadListModel::SetSortIndicator(int column, bool ascending) {
    m_sortColumn = column;
    m_ascending = ascending;
    // Every header section is refreshed, because the previously sorted column loses its suffix
    // too.
    emit headerDataChanged(Qt::Horizontal, 0, COLUMN_COUNT - 1);
}

int VornDownloadListModel::RowOfId(int32_t id) const {
    auto found = m_rowOfId.find(id);
    return found == m_rowOfId.end() ? -1 : static_cast<int>(found->second);
}

const VornDownloadListModel::Row* VornDownloadListModel::RowById(int32_t id) const {
    int row = RowOfId(id);
    return row < 0 ? nullptr : &m_rows[static_cast<size_t>(row)];
}

void VornDownloadListModel::RowChanged(int row) {
    // All columns of the row are reported changed, whichever field was set.
    emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
}

void VornDownloadListModel::SetStatus(int32_t id, const std::string& status, const std::string& speed,
                                      const std::string& timeLeft) {
    // Each setter does nothing for an id that is not listed or not read yet.
    int row = RowOfId(id);
    if (row < 0) {
        return;
    }
    VornListRow& list = m_rows[static_cast<size_t>(row)].list;
    list.status = status;
    list.speedText = speed;
    list.timeLeftText = timeLeft;
    RowChanged(row);
}

void VornDownloadListModel::SetSize(int32_t id, int64_t size) {
    int row = RowOfId(id);
    if (row < 0) {
        return;
    }
    m_rows[static_cast<size_t>(row)].list.fileSize = size;
    // The size number and its text are updated together, so sorting and display stay in step.
    m_rows[static_cast<size_t>(row)].list.sizeText = SizeText(size);
    RowChanged(row);
}

void VornDownloadListModel::SetFileName(int32_t id, const std::wstring& name, const std::string& category) {
    int row = RowOfId(id);
    if (row < 0) {
        return;
    }
    m_rows[static_cast<size_t>(row)].list.fileName = name;
    m_rows[static_cast<size_t>(row)].list.category = category;
    RowChanged(row);
}

void VornDownloadListModel::SetLastTry(int32_t id, int64_t lastTry, const std::string& lastTryText) {
    int row = RowOfId(id);
    if (row < 0) {
        return;
    }
    m_rows[static_cast<size_t>(row)].list.lastTry = lastTry;
    m_rows[static_cast<size_t>(row)].list.lastTryText = lastTryText;
    RowChanged(row);
}

void VornDownloadListModel::SetResumable(int32_t id, int32_t resumability) {
    int row = RowOfId(id);
    if (row < 0) {
        return;
    }
    m_rows[static_cast<size_t>(row)].list.resumable = resumability;
    RowChanged(row);
}

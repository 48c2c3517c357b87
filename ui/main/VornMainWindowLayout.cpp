// The main window's layout kept between runs: geometry, column widths, sort order, expanded roots.
#include "ui/main/VornMainWindow.h"

#include "storage/VornSettings.h"
#include "ui/main/VornCategoryTree.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/main/VornDownloadTable.h"

#include <QHeaderView>
#include <QStringList>
#include <QTableView>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Widths beyond these are a damaged value, not a choice.
constexpr int LEAST_COLUMN_WIDTH = 10;
constexpr int MOST_COLUMN_WIDTH = 4000;
// A setting is short; anything longer is not ours.
constexpr size_t MOST_SETTING_LENGTH = 4096;

// The comma-separated integers of a stored text; empty when any piece is not one.
std::vector<int> storedIntegers(const char* name) {
    const std::string text = VornSettings::ReadText(name, "");
    if (text.empty() || text.size() > MOST_SETTING_LENGTH) {
        return {};
    }
    std::vector<int> values;
    for (const QString& piece : QString::fromStdString(text).split(QLatin1Char(','))) {
        bool ok = false;
        const int value = piece.trimmed().toInt(&ok);
        if (!ok) {
            return {};
        }
        values.push_back(value);
    }
    return values;
}

std::string joined(const std::vector<int>& values) {
    std::string text;
    for (int value : values) {
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return text;
}

} // namespace

void VornMainWindow::SaveLayout() const {
    if (m_table == nullptr) {
        return;
    }
    std::vector<int> widths;
    const QHeaderView* header = m_table->horizontalHeader();
    // The name column (the first) takes what the others leave.
    for (int column = 1; column < VornDownloadListModel::COLUMN_COUNT; ++column) {
        widths.push_back(header->sectionSize(column));
    }
    std::vector<int> expanded;
    for (int root : {10, 20, 30, 40}) {
        if (m_tree->isExpanded(m_tree->IndexOf(root))) {
            expanded.push_back(root);
        }
    }
    // One rewrite: a reader sees the whole layout or none of it.
    VornSettings::File().Write({
        {GEOMETRY_SETTING, saveGeometry().toBase64().toStdString()},
        {COLUMN_WIDTHS_SETTING, joined(widths)},
        {EXPANDED_SETTING, expanded.empty() ? std::string("none") : joined(expanded)},
    });
}

void VornMainWindow::RestoreLayout() {
    const std::string geometry = VornSettings::ReadText(GEOMETRY_SETTING, "");
    if (!geometry.empty() && geometry.size() <= MOST_SETTING_LENGTH) {
        // Qt checks what it reads; the show then keeps the window inside today's screen.
        restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(geometry)));
    }
    const std::vector<int> widths = storedIntegers(COLUMN_WIDTHS_SETTING);
    if (widths.size() == static_cast<size_t>(VornDownloadListModel::COLUMN_COUNT) - 1) {
        QHeaderView* header = m_table->horizontalHeader();
        for (int column = 1; column < VornDownloadListModel::COLUMN_COUNT; ++column) {
            header->resizeSection(column,
                                  std::clamp(widths[column - 1], LEAST_COLUMN_WIDTH, MOST_COLUMN_WIDTH));
        }
    }
    // "none" keeps every root folded; nothing stored keeps the first one open.
    if (VornSettings::ReadText(EXPANDED_SETTING, "") == "none") {
        m_tree->collapseAll();
    } else if (const std::vector<int> expanded = storedIntegers(EXPANDED_SETTING); !expanded.empty()) {
        m_tree->collapseAll();
        for (int root : expanded) {
            if (root % 10 == 0) {
                if (QModelIndex index = m_tree->IndexOf(root); index.isValid()) {
                    m_tree->expand(index);
                }
            }
        }
    }
    RestoreSort();
}

void VornMainWindow::RestoreSort() {
    const std::vector<int> sort = storedIntegers(SORT_SETTING);
    if (sort.size() != 2 || (sort[1] != 0 && sort[1] != 1) || !m_sort.Set(sort[0], sort[1] == 1)) {
        return;
    }
    m_model->SetSortIndicator(m_sort.Column(), m_sort.Ascending());
}

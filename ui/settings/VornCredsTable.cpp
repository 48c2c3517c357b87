/*
 * Shows credential entries as three-column rows, keeping each entry's id in column 0's UserRole
 * data so SelectedId can read it back from the selected row.
 */
#include "ui/settings/VornCredsTable.h"

#include <QHeaderView>

VornCredsTable::VornCredsTable(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Protocol"), QStringLiteral("Target"), QStringLiteral("User")});
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAllColumnsShowFocus(true);
    header()->resizeSection(0, 80);
    header()->resizeSection(1, 200);
}

void VornCredsTable::Fill(const std::vector<VornCredentialEntry>& entries) {
    // Refilling replaces every row, then selects the first, so Remove has a target whenever the
    // list is not empty.
    clear();
    for (const VornCredentialEntry& entry : entries) {
        auto* item = new QTreeWidgetItem(this);
        item->setText(0, QString::fromStdString(entry.protocol));
        item->setText(1, QString::fromStdString(entry.target));
        item->setText(2, QString::fromStdString(entry.user));
        item->setData(0, Qt::UserRole, entry.id);
    }
    if (topLevelItemCount() > 0) {
        setCurrentItem(topLevelItem(0));
    }
}

int32_t VornCredsTable::SelectedId() const {
    QList<QTreeWidgetItem*> selected = selectedItems();
    // With single selection the front item is the only one; 0 is returned when nothing is
    // selected.
    return selected.isEmpty() ? 0 : selected.front()->data(0, Qt::UserRole).toInt();
}

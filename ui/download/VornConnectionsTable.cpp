/*
 * Keeps one row per connection, keyed by a label built from an optional prefix and the connection
 * number. Rows are found by a linear search of the first column. A row is created with its first
 * status, updated in place after that, and deleted when the status is "deleted".
 */
#include "ui/download/VornConnectionsTable.h"

#include <QHeaderView>

namespace {

// Numbers below 10 get a leading space so labels of one and two digits line up: prefix "V" with 3
// gives "V 3", and with 12 gives "V12". Lookups must build the same text.
QString rowLabel(int number, const QString& prefix) {
    return prefix + (number < 10 ? QStringLiteral(" ") : QString()) + QString::number(number);
}

} // namespace

VornConnectionsTable::VornConnectionsTable(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("No"), QStringLiteral("Status")});
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    header()->resizeSection(0, 40);
    header()->setStretchLastSection(true);
}

QTreeWidgetItem* VornConnectionsTable::Find(const QString& label) const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->text(0) == label) {
            return topLevelItem(i);
        }
    }
    return nullptr;
}

void VornConnectionsTable::SetConnectionStatus(int number, const QString& text, const QString& prefix) {
    const QString label = rowLabel(number, prefix);
    QTreeWidgetItem* row = Find(label);
    // Deleting a connection that has no row deletes nullptr, which does nothing.
    if (text == QStringLiteral("deleted")) {
        delete row;
        return;
    }
    if (row == nullptr) {
        row = new QTreeWidgetItem(this, {label, QString()});
    }
    row->setText(1, text);
}

QString VornConnectionsTable::StatusOf(int number, const QString& prefix) const {
    QTreeWidgetItem* row = Find(rowLabel(number, prefix));
    return row == nullptr ? QString() : row->text(1);
}

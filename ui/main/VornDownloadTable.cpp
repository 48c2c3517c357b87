/*
 * A table view that paints a centred, wrapped placeholder text over an empty viewport. It connects
 * each new model's row, reset and layout signals to viewport repaints, so the placeholder appears
 * and disappears as rows come and go.
 */
#include "ui/main/VornDownloadTable.h"

#include <QPainter>

VornDownloadTable::VornDownloadTable(QWidget* parent) : QTableView(parent) {}

void VornDownloadTable::SetPlaceholderText(const QString& text) {
    m_placeholder = text;
    viewport()->update();
}

void VornDownloadTable::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    if (model == nullptr) {
        return;
    }
    QWidget* area = viewport();
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        // Inserts and removals are connected in one loop; the connections are made on each
        // setModel call, for the model just set.
        connect(model, signal, area, qOverload<>(&QWidget::update));
    }
    connect(model, &QAbstractItemModel::modelReset, area, qOverload<>(&QWidget::update));
    connect(model, &QAbstractItemModel::layoutChanged, area, qOverload<>(&QWidget::update));
}

bool VornDownloadTable::ShowsPlaceholder() const {
    // An empty placeholder text turns the placeholder off even when there are no rows.
    return !m_placeholder.isEmpty() && (model() == nullptr || model()->rowCount() == 0);
}

void VornDownloadTable::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (!ShowsPlaceholder()) {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    // A 24-pixel margin keeps the text off the viewport's edges.
    const QRect area = viewport()->rect().adjusted(24, 24, -24, -24);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_placeholder);
}

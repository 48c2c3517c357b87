/*
 * Builds a fixed two-level tree of items, each storing an integer parameter under PARAMETER_ROLE,
 * and reports the parameter of the current item through CategoryChosen. FiltersOf turns a
 * parameter back into status and category strings. IndexOf finds an item by its parameter.
 * SelectFirstRoot sets the first current item, which also emits CategoryChosen through the
 * connection made in the constructor.
 */
#include "ui/main/VornCategoryTree.h"

#include "ui-model/VornCategoryFilter.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>

VornCategoryTree::VornCategoryTree(QWidget* parent)
    : QTreeView(parent), m_model(new QStandardItemModel(this)) {
    // One icon per child, indexed by c; the six entries match the inner loop's bound.
    const QStyle::StandardPixmap childIcons[] = {QStyle::SP_MediaPlay,    QStyle::SP_MediaVolume,
                                                 QStyle::SP_DriveFDIcon,  QStyle::SP_FileIcon,
                                                 QStyle::SP_ComputerIcon, QStyle::SP_FileDialogDetailedView};
    // Root r gets parameter (r+1)*10 and its child c gets that value plus c+1: for r=1 and c=2 the
    // root holds 20 and the child holds 23.
    for (int r = 0; r < 4; ++r) {
        auto* root = new QStandardItem(style()->standardIcon(QStyle::SP_DirIcon),
                                       QString::fromLatin1(VornCategoryFilter::RootText(r)));
        root->setData((r + 1) * 10, PARAMETER_ROLE);
        root->setEditable(false);
        for (int c = 0; c < 6; ++c) {
            auto* child = new QStandardItem(style()->standardIcon(childIcons[c]),
                                            QString::fromLatin1(VornCategoryFilter::CategoryText(c)));
            child->setData((r + 1) * 10 + c + 1, PARAMETER_ROLE);
            child->setEditable(false);
            root->appendRow(child);
        }
        m_model->appendRow(root);
    }
    setModel(m_model);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // This fires whenever the current item changes, by click or by keyboard; an invalid index
    // emits nothing.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid()) {
            emit CategoryChosen(current.data(PARAMETER_ROLE).toInt());
        }
    });
}

bool VornCategoryTree::FiltersOf(int parameter, QString& status, QString& category) {
    VornCategoryFilter filter;
    // When the parameter is rejected, status and category are left as the caller had them.
    if (!VornCategoryFilter::FromParameter(parameter, filter)) {
        return false;
    }
    status = QString::fromStdString(filter.status);
    category = QString::fromStdString(filter.category);
    return true;
}

QModelIndex VornCategoryTree::IndexOf(int parameter) const {
    // The search covers every level starting from the first root and stops at the first exact
    // match; an unknown parameter gives an invalid index.
    QModelIndexList found = m_model->match(m_model->index(0, 0), PARAMETER_ROLE, parameter, 1,
                                           Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
}

void VornCategoryTree::SelectFirstRoot() {
    QModelIndex first = m_model->index(0, 0);
    expand(first);
    selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
}

/*
 * Filters and sorts the download list model for the table. Rows are kept by comparing their
 * CATEGORY_ROLE and STATUS_ROLE values against the two filter strings. Sorting uses the model's
 * SORT_ROLE. The status cell's tooltip shows a failure text recorded for the row's id during this
 * session.
 */
#include "ui/main/VornDownloadListProxy.h"

#include "ui/main/VornDownloadListModel.h"

VornDownloadListProxy::VornDownloadListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(VornDownloadListModel::SORT_ROLE);
    // Rows are not re-sorted or re-filtered as model data changes, so a download's new status does
    // not move or hide its row until the filters are set again or a sort is requested.
    setDynamicSortFilter(false);
}

void VornDownloadListProxy::SetFilters(const QString& status, const QString& category) {
    m_status = status;
    m_category = category;
    invalidateFilter();
}

void VornDownloadListProxy::SetFailure(int32_t id, const QString& text) {
    if (text.isEmpty()) {
        // No invalidation is needed, because the tooltip is looked up each time the view asks for
        // it.
        m_failures.remove(id);
    } else {
        m_failures.insert(id, text);
    }
}

QVariant VornDownloadListProxy::data(const QModelIndex& index, int role) const {
    // The tooltip shows only while the status still begins with Error, so a stale entry for a
    // download that has restarted stays hidden.
    if (role == Qt::ToolTipRole && index.column() == VornDownloadListModel::STATUS && !m_failures.isEmpty()) {
        auto failure = m_failures.constFind(index.data(VornDownloadListModel::ID_ROLE).toInt());
        if (failure != m_failures.constEnd() &&
            index.data(VornDownloadListModel::STATUS_ROLE).toString().startsWith(QStringLiteral("Error"))) {
            // A server's words are never markup.
            return QStringLiteral("<qt>") +
                   failure->toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
                   QStringLiteral("</qt>");
        }
    }
    return QSortFilterProxyModel::data(index, role);
}

bool VornDownloadListProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    // The category is tested first; a status filter of "all" then accepts every row that passed
    // it.
    if (m_category != QStringLiteral("all") &&
        index.data(VornDownloadListModel::CATEGORY_ROLE).toString() != m_category) {
        return false;
    }
    if (m_status == QStringLiteral("all")) {
        return true;
    }
    const QString status = index.data(VornDownloadListModel::STATUS_ROLE).toString();
    if (m_status == QStringLiteral("queued")) {
        return status.startsWith(QStringLiteral("Queued"));
    }
    // Any status other than exactly "Complete" counts as unfinished, so under "incomplete" both
    // Error and Queued rows pass.
    bool complete = status == QStringLiteral("Complete");
    return m_status == QStringLiteral("complete") ? complete : !complete;
}

#pragma once

#include <QHash>
#include <QSortFilterProxyModel>

// What the download table shows of the list: the category tree's status and category filters, and the
// order of the clicked header.
class VornDownloadListProxy final : public QSortFilterProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornDownloadListProxy)

public:
    explicit VornDownloadListProxy(QObject* parent = nullptr);

    // status "all", "complete" or "incomplete"; category "all" or a category name.
    void SetFilters(const QString& status, const QString& category);
    const QString& StatusFilter() const { return m_status; }
    const QString& CategoryFilter() const { return m_category; }
    // Why a download failed, as the status cell's tooltip; an empty text forgets it (it starts again).
    void SetFailure(int32_t id, const QString& text);
    QVariant data(const QModelIndex& index, int role) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // This session's failures: the stored list keeps the status word, not why.
    QHash<int32_t, QString> m_failures;
    QString m_status = QStringLiteral("all");
    QString m_category = QStringLiteral("all");
};

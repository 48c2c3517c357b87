#pragma once

#include <QString>
#include <QTableView>

// The main window's download list: a table view that says what to do when the chosen category holds no
// download, instead of showing a blank area.
class VornDownloadTable : public QTableView {
public:
    explicit VornDownloadTable(QWidget* parent = nullptr);

    void SetPlaceholderText(const QString& text);
    // Also has the placeholder follow the model's rows.
    void setModel(QAbstractItemModel* model) override;
    // True when the list is empty, so the placeholder text is drawn.
    bool ShowsPlaceholder() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_placeholder;
};

#pragma once

#include "storage/VornDatabase.h"

#include <QTreeWidget>

#include <vector>

// The stored site credentials: protocol, target and user; passwords are never shown.
class VornCredsTable final : public QTreeWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornCredsTable)

public:
    explicit VornCredsTable(QWidget* parent = nullptr);

    void Fill(const std::vector<VornCredentialEntry>& entries);
    // The id of the selected credential; 0 when none is selected.
    int32_t SelectedId() const;
};

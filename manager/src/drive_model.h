// The drive list as a table for Qt's item views: "X:" and the description
// of what the drive holds. Containers dropped on a drive are inserted.
#pragma once

#include <QAbstractTableModel>

#include "catalogue_document.h"
#include "messages/catalogue_translator.h"

namespace qpx::manager {

class DriveModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    DriveModel(CatalogueDocument& document, const ui::CatalogueTranslator& texts, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    void reset();

Q_SIGNALS:
    // A container was dropped on the drive of slot `slot`.
    void container_dropped(int index, int slot);

private:
    CatalogueDocument& document_;
    const ui::CatalogueTranslator& texts_;
};

}  // namespace qpx::manager

// The container list as a table for Qt's item views: the document's
// records in list order, in the shown columns.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>

#include "catalogue_document.h"
#include "messages/catalogue_translator.h"

namespace qpx::manager {

inline constexpr const char* kContainerMime = "application/x-qpx-container-index";

QIcon type_icon_image(int icon);

class ContainerModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    ContainerModel(CatalogueDocument& document, const ui::CatalogueTranslator& texts, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // The catalogue column shown in a view column, and back.
    int catalogue_column(int view_column) const;
    int view_column(int catalogue_column) const;
    // Catalogue number of a row, 0 for none.
    int container_at(int row) const;

    void reset();
    void item_changed(int index);

private:
    CatalogueDocument& document_;
    const ui::CatalogueTranslator& texts_;
    std::vector<int> shown_;
};

}  // namespace qpx::manager

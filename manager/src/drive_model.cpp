/*
 * Shows the document's drive slots as a two-column Qt table, the letter with a type icon and then
 * the slot's description, and takes drops of containers dragged from the container list. A drop on
 * a slot reads the catalogue number from the MIME data and emits container_dropped with the slot's
 * row, leaving the insertion to whoever receives the signal.
 */
#include "drive_model.h"

#include <QApplication>
#include <QMimeData>
#include <QStyle>

#include "container_model.h"

namespace qpx::manager {

DriveModel::DriveModel(CatalogueDocument& document, const ui::CatalogueTranslator& texts, QObject* parent)
    : QAbstractTableModel(parent), document_(document), texts_(texts) {}

int DriveModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(document_.slots().size());
}

int DriveModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant DriveModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DriveSlot& slot = document_.slots()[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? QString(QChar(slot.letter)) + ":"
                                   : QString::fromStdString(document_.slot_description(slot));
    if (role == Qt::DecorationRole && index.column() == 0) {
        // A slot with no path gets the hard-drive icon; one whose record is missing or unreadable
        // gets the data icon rather than a warning.
        if (slot.path.empty()) return QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
        const ContainerRecord* record = document_.find(slot.container_index);
        return type_icon_image(record && record->available ? record->icon : type_icon::data);
    }
    // UserRole gives the row, which is the slot's position in the document's slot list.
    if (role == Qt::UserRole) return index.row();
    return {};
}

QVariant DriveModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Section 0 takes the first caption; every other section takes the second.
    return texts_.text(section == 0 ? 61216 : 61217);
}

Qt::ItemFlags DriveModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    return index.isValid() ? f | Qt::ItemIsDropEnabled : f;
}

QStringList DriveModel::mimeTypes() const { return {kContainerMime}; }

bool DriveModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const {
    // Only on a drive item: empty space of the list takes nothing.
    return parent.isValid() && data && data->hasFormat(kContainerMime);
}

bool DriveModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                              const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    bool ok = false;
    const int index = data->data(kContainerMime).toInt(&ok);
    // A non-number or any value up to 0 is refused, and 0 is what container_at gives for no
    // container.
    if (!ok || index <= 0) return false;
    Q_EMIT container_dropped(index, parent.row());
    return false;  // nothing moves out of the container list
}

void DriveModel::reset() {
    // The model keeps no state of its own, so a reset only makes views read the slots again.
    beginResetModel();
    endResetModel();
}

}  // namespace qpx::manager

/*
 * Shows the document's containers as a Qt table whose columns are the layout's shown columns,
 * captured at construction and again by reset(). Each view column maps to a catalogue column
 * through shown_, and cell text, icons, alignment and captions are looked up by that catalogue
 * column. Dragged rows carry the row's catalogue number as MIME data. Constructing the model also
 * installs the document's date formatter, which uses the current locale.
 */
#include "container_model.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMimeData>
#include <QStyle>

namespace qpx::manager {

// data_with_audio and audio_then_data share the DVD icon; every other value, data and cdi_bridge
// included, falls to the CD icon.
QIcon type_icon_image(int icon) {
    QStyle* style = QApplication::style();
    switch (icon) {
        case type_icon::not_available: return style->standardIcon(QStyle::SP_MessageBoxWarning);
        case type_icon::audio: return style->standardIcon(QStyle::SP_MediaVolume);
        case type_icon::data_with_audio:
        case type_icon::audio_then_data: return style->standardIcon(QStyle::SP_DriveDVDIcon);
        default: return style->standardIcon(QStyle::SP_DriveCDIcon);
    }
}

ContainerModel::ContainerModel(CatalogueDocument& document, const ui::CatalogueTranslator& texts, QObject* parent)
    : QAbstractTableModel(parent), document_(document), texts_(texts), shown_(document.columns().shown()) {
    // The document turns seconds since 1970 into text through this hook: the locale's short date,
    // a space, then its short time.
    document_.date_text = [](std::int64_t seconds) {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds);
        const QLocale locale;
        return (locale.toString(time.date(), QLocale::ShortFormat) + " " +
                locale.toString(time.time(), QLocale::ShortFormat))
            .toStdString();
    };
}

int ContainerModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(document_.containers().size());
}

int ContainerModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

// Any view column outside shown_ gives -1, which headerData turns into an empty caption.
int ContainerModel::catalogue_column(int view_column) const {
    return view_column >= 0 && view_column < static_cast<int>(shown_.size()) ? shown_[view_column] : -1;
}

int ContainerModel::view_column(int catalogue_column) const {
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (shown_[i] == catalogue_column) return static_cast<int>(i);
    return -1;
}

int ContainerModel::container_at(int row) const {
    const auto& all = document_.containers();
    // Returns the record's catalogue number, not its row; 0 marks a row that does not exist.
    return row >= 0 && row < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(row)].index : 0;
}

QVariant ContainerModel::data(const QModelIndex& index, int role) const {
    // rowCount() here uses the default invalid parent, so this check is against the full list
    // size.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const ContainerRecord& record = document_.containers()[static_cast<std::size_t>(index.row())];
    const int column = catalogue_column(index.column());
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(document_.cell_text(record, column));
        case Qt::DecorationRole:
            if (column != column::description) return {};
            // A container's own icon is used only when its header was read and standard icons are
            // not forced; unreadable records always get the warning icon.
            if (record.available && record.own_icon && !document_.standard_icons_only)
                return QIcon(QString::fromStdString(record.own_icon->string()));
            return type_icon_image(record.available ? record.icon : type_icon::not_available);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter |
                                       (kColumns[static_cast<std::size_t>(column)].right_aligned ? Qt::AlignRight
                                                                                                 : Qt::AlignLeft));
        // UserRole gives the catalogue number, so callers can find a record without knowing its
        // row.
        case Qt::UserRole: return record.index;
        default: return {};
    }
}

QVariant ContainerModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const int column = catalogue_column(section);
    return column < 0 ? QVariant() : QVariant(texts_.text(kColumns[static_cast<std::size_t>(column)].caption_id));
}

Qt::ItemFlags ContainerModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    return index.isValid() ? f | Qt::ItemIsDragEnabled : f;
}

QStringList ContainerModel::mimeTypes() const { return {kContainerMime}; }

// Only the first index's row is encoded, so a drag carries one container however many cells are
// selected.
QMimeData* ContainerModel::mimeData(const QModelIndexList& indexes) const {
    if (indexes.isEmpty()) return nullptr;
    auto* mime = new QMimeData;
    mime->setData(kContainerMime, QByteArray::number(container_at(indexes.first().row())));
    return mime;
}

void ContainerModel::reset() {
    beginResetModel();
    // shown_ is replaced between begin and end so views ask again for the column count and
    // captions.
    shown_ = document_.columns().shown();
    endResetModel();
}

void ContainerModel::item_changed(int index) {
    const int row = document_.row_of(index);
    // row_of gives a negative row for a catalogue number not in the list, and then no signal is
    // sent; otherwise every shown column of the row is refreshed.
    if (row >= 0) Q_EMIT dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
}

}  // namespace qpx::manager

/*
 * Builds the tabbed settings dialog from a SettingsValues copy and reads the edited state back.
 * The constructor fills each page from initial_ and keeps pointers to its widgets; values() starts
 * from initial_ and overwrites each field from those widgets, so fields without a widget pass
 * through unchanged. The columns page moves list items between the hidden and shown lists, and
 * each item carries its column index in kColumnRole so values() can rebuild the order from the
 * shown list. The system page, and with it the autoplay boxes, exists only when with_system_page
 * is set.
 */
#include "settings_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qpx::manager {
namespace {

// Holds each item's column index; captions are translated text and cannot be mapped back to a
// column.
constexpr int kColumnRole = Qt::UserRole;

QListWidgetItem* column_item(const ui::CatalogueTranslator& texts, int column) {
    // The caption is looked up through the column's caption_id and trimmed of surrounding spaces.
    auto* item = new QListWidgetItem(texts.text(kColumns[static_cast<std::size_t>(column)].caption_id).trimmed());
    item->setData(kColumnRole, column);
    return item;
}

}  // namespace

SettingsDialog::SettingsDialog(const ui::CatalogueTranslator& texts, const SettingsValues& values, QWidget* parent)
    : QDialog(parent), texts_(texts), initial_(values) {
    setWindowTitle(texts.text(61233));
    auto* layout = new QVBoxLayout(this);
    // Tabs are added in page order; the system tab always comes last and only when asked for.
    pages_ = new QTabWidget;
    pages_->addTab(general_page(), texts.text(163));
    pages_->addTab(drive_page(), texts.text(157));
    pages_->addTab(columns_page(), texts.text(137).trimmed());
    if (values.with_system_page) pages_->addTab(system_page(), "System");
    layout->addWidget(pages_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The standard buttons are relabelled from the catalogue so they follow the program's
    // language.
    buttons->button(QDialogButtonBox::Ok)->setText(texts.text(16504));
    buttons->button(QDialogButtonBox::Cancel)->setText(texts.text(16505));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QWidget* SettingsDialog::general_page() {
    const ProgramSettings& p = initial_.program;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* note = new QLabel(texts_.text(16301));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* folder_label = new QLabel(texts_.text(1049));
    layout->addWidget(folder_label);
    auto* folder_row = new QHBoxLayout;
    folder_ = new QLineEdit(QString::fromStdString(p.default_image_path));
    folder_label->setBuddy(folder_);
    auto* browse = new QPushButton(texts_.text(1050));
    connect(browse, &QPushButton::clicked, this, [this] {
        // The '&' mnemonic marker is removed from the label text for use as the dialog's title; a
        // cancelled dialog returns an empty string and keeps the current folder.
        const QString dir = QFileDialog::getExistingDirectory(this, texts_.text(1049).remove('&'), folder_->text());
        if (!dir.isEmpty()) folder_->setText(dir);
    });
    folder_row->addWidget(folder_);
    folder_row->addWidget(browse);
    layout->addLayout(folder_row);
    auto add_box = [&](int id, bool checked) {
        auto* box = new QCheckBox(texts_.text(id).trimmed());
        box->setChecked(checked);
        layout->addWidget(box);
        return box;
    };
    auto_close_ = add_box(1036, p.writer_auto_close);
    discogate_ = add_box(1037, p.discogate_enabled);
    audio_folder_ = add_box(1074, p.audio_create_folder_auto);
    first_step_ = add_box(1066, p.first_step_wizard);
    tray_ = add_box(1065, p.show_tray_icon);
    auto* group = new QGroupBox(texts_.text(16302));
    auto* radios = new QVBoxLayout(group);
    // Sharing the group box as parent makes these three radio buttons exclusive among themselves.
    low_ = new QRadioButton(texts_.text(1046));
    normal_ = new QRadioButton(texts_.text(1047));
    high_ = new QRadioButton(texts_.text(1048));
    for (QRadioButton* r : {low_, normal_, high_}) radios->addWidget(r);
    (p.thread_priority == Priority::Low ? low_ : p.thread_priority == Priority::High ? high_ : normal_)
        ->setChecked(true);
    layout->addWidget(group);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::drive_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    small_icons_ = new QRadioButton(texts_.text(1032));
    large_icons_ = new QRadioButton(texts_.text(1031));
    // All four radio buttons on this page share one parent, so two button groups are needed to
    // keep icon size and animation as separate choices.
    auto* icons = new QButtonGroup(page);
    icons->addButton(small_icons_);
    icons->addButton(large_icons_);
    (initial_.drives_large_icons ? large_icons_ : small_icons_)->setChecked(true);
    animation_on_ = new QRadioButton(texts_.text(1033));
    animation_off_ = new QRadioButton(texts_.text(1034));
    auto* animation = new QButtonGroup(page);
    animation->addButton(animation_on_);
    animation->addButton(animation_off_);
    (initial_.show_animation ? animation_on_ : animation_off_)->setChecked(true);
    layout->addWidget(small_icons_);
    layout->addWidget(large_icons_);
    layout->addSpacing(12);
    layout->addWidget(animation_on_);
    layout->addWidget(animation_off_);
    layout->addStretch();
    return page;
}

QWidget* SettingsDialog::columns_page() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    hidden_ = new QListWidget;
    // The hidden list keeps itself sorted by caption, while the shown list keeps the order its
    // items are dragged into.
    hidden_->setSortingEnabled(true);
    shown_ = new QListWidget;
    shown_->setDragDropMode(QAbstractItemView::InternalMove);
    const std::vector<int> shown = initial_.columns.shown();
    // The first shown column is skipped and column 0 never listed, so the lead column can be
    // neither hidden nor moved.
    for (std::size_t i = 1; i < shown.size(); ++i) shown_->addItem(column_item(texts_, shown[i]));
    for (int c = 1; c < kColumnCount; ++c)
        if (!initial_.columns.is_shown(c)) hidden_->addItem(column_item(texts_, c));
    auto* add = new QPushButton(texts_.text(1004));
    auto* remove = new QPushButton(texts_.text(1005));
    connect(add, &QPushButton::clicked, this, &SettingsDialog::show_selected_column);
    connect(remove, &QPushButton::clicked, this, &SettingsDialog::hide_selected_column);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    grid->addWidget(new QLabel(texts_.text(1002)), 0, 0);
    grid->addWidget(new QLabel(texts_.text(1003)), 0, 2);
    grid->addWidget(hidden_, 1, 0);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(shown_, 1, 2);
    standard_icons_ = new QCheckBox(texts_.text(1054));
    standard_icons_->setChecked(initial_.standard_icons_only);
    grid->addWidget(standard_icons_, 2, 0, 1, 3);
    return page;
}

QWidget* SettingsDialog::system_page() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    audio_cds_ = new QCheckBox(texts_.text(1052));
    audio_cds_->setChecked(initial_.autoplay.audio_cds);
    data_cds_ = new QCheckBox(texts_.text(1053));
    data_cds_->setChecked(initial_.autoplay.data_cds);
    layout->addWidget(audio_cds_);
    layout->addWidget(data_cds_);
    layout->addStretch();
    return page;
}

void SettingsDialog::show_selected_column() {
    // With nothing selected currentRow() is -1 and takeItem returns null, so nothing moves.
    if (QListWidgetItem* item = hidden_->takeItem(hidden_->currentRow())) shown_->addItem(item);
}

void SettingsDialog::hide_selected_column() {
    if (QListWidgetItem* item = shown_->takeItem(shown_->currentRow())) hidden_->addItem(item);
}

SettingsValues SettingsDialog::values() const {
    // Starting from the initial values keeps fields without a widget on these pages, such as
    // with_system_page.
    SettingsValues v = initial_;
    v.program.default_image_path = folder_->text().toStdString();
    v.program.writer_auto_close = auto_close_->isChecked();
    v.program.discogate_enabled = discogate_->isChecked();
    v.program.audio_create_folder_auto = audio_folder_->isChecked();
    v.program.first_step_wizard = first_step_->isChecked();
    v.program.show_tray_icon = tray_->isChecked();
    v.program.thread_priority = low_->isChecked() ? Priority::Low : high_->isChecked() ? Priority::High : Priority::Normal;
    v.drives_large_icons = large_icons_->isChecked();
    v.show_animation = animation_on_->isChecked();
    v.standard_icons_only = standard_icons_->isChecked();
    std::vector<int> shown;
    // The new order follows the shown list from top to bottom and never includes the first column.
    for (int i = 0; i < shown_->count(); ++i) shown.push_back(shown_->item(i)->data(kColumnRole).toInt());
    v.columns.set_shown(shown);
    // Without the system page audio_cds_ is null and the initial autoplay values stay.
    if (audio_cds_) v.autoplay = {data_cds_->isChecked(), audio_cds_->isChecked()};
    return v;
}

}  // namespace qpx::manager

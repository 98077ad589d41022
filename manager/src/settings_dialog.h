// The settings sheet: the program settings, the drive view, the container
// list's columns and the autoplay switches. Nothing is changed until OK;
// the caller then takes the edited values.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>

#include "autoplay.h"
#include "column_layout.h"
#include "messages/catalogue_translator.h"
#include "program_settings.h"

namespace qpx::manager {

struct SettingsValues {
    ProgramSettings program;
    bool drives_large_icons = true;
    bool show_animation = true;
    bool standard_icons_only = false;
    ColumnLayout columns;
    Autoplay autoplay;
    bool with_system_page = true;
};

class SettingsDialog final : public QDialog {
public:
    SettingsDialog(const ui::CatalogueTranslator& texts, const SettingsValues& values, QWidget* parent = nullptr);
    // The values as edited (read them after OK).
    SettingsValues values() const;

    QTabWidget* pages() const { return pages_; }
    QListWidget* hidden_columns() const { return hidden_; }
    QListWidget* shown_columns() const { return shown_; }
    void show_selected_column();
    void hide_selected_column();

private:
    QWidget* general_page();
    QWidget* drive_page();
    QWidget* columns_page();
    QWidget* system_page();

    const ui::CatalogueTranslator& texts_;
    SettingsValues initial_;
    QTabWidget* pages_;
    QLineEdit* folder_ = nullptr;
    QCheckBox *auto_close_ = nullptr, *discogate_ = nullptr, *audio_folder_ = nullptr, *first_step_ = nullptr,
              *tray_ = nullptr, *standard_icons_ = nullptr, *audio_cds_ = nullptr, *data_cds_ = nullptr;
    QRadioButton *low_ = nullptr, *normal_ = nullptr, *high_ = nullptr, *large_icons_ = nullptr,
                 *small_icons_ = nullptr, *animation_on_ = nullptr, *animation_off_ = nullptr;
    QListWidget *hidden_ = nullptr, *shown_ = nullptr;
};

}  // namespace qpx::manager

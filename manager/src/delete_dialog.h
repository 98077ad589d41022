// Asks whether to delete the selected container, and whether its file goes
// from the disk as well.
#pragma once

#include <QCheckBox>
#include <QDialog>

#include "messages/catalogue_translator.h"

namespace qpx::manager {

class DeleteDialog final : public QDialog {
public:
    DeleteDialog(const ui::CatalogueTranslator& texts, QWidget* parent = nullptr);
    bool delete_files() const { return files_->isChecked(); }
    QCheckBox* files_box() const { return files_; }

private:
    QCheckBox* files_;
};

}  // namespace qpx::manager

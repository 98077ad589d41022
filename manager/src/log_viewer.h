// Shows the activity log read-only; after it closes the caller asks whether
// to empty the log (ask_to_delete_log).
#pragma once

#include <QDialog>
#include <QPlainTextEdit>

#include "messages/catalogue_translator.h"

namespace qpx::manager {

class LogViewer final : public QDialog {
public:
    LogViewer(const ui::CatalogueTranslator& texts, const QString& text, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return editor_; }

private:
    QPlainTextEdit* editor_;
};

}  // namespace qpx::manager

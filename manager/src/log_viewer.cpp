/*
 * Builds a modal dialog that shows the log text given to it. The text is read-only and in the
 * system's fixed-width font, and the dialog has one close button.
 */
#include "log_viewer.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPushButton>
#include <QVBoxLayout>

namespace qpx::manager {

LogViewer::LogViewer(const ui::CatalogueTranslator& texts, const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(texts.text(164));
    auto* layout = new QVBoxLayout(this);
    editor_ = new QPlainTextEdit;
    editor_->setReadOnly(true);
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setPlainText(text);
    layout->addWidget(editor_);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(texts.text(16401), QDialogButtonBox::RejectRole);
    // The button has the reject role, but its rejected signal is connected to accept, so closing
    // the dialog with the button returns Accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(620, 420);
}

}  // namespace qpx::manager

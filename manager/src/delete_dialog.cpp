/*
 * Builds the delete confirmation from translated texts: a bold question, a wrapped note, the
 * checkbox delete_files() reads, and two buttons wired to accept and reject.
 */
#include "delete_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace qpx::manager {

DeleteDialog::DeleteDialog(const ui::CatalogueTranslator& texts, QWidget* parent) : QDialog(parent) {
    setWindowTitle(texts.text(16500));
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(texts.text(16501));
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    layout->addWidget(question);
    auto* note = new QLabel(texts.text(16502));
    note->setWordWrap(true);
    note->setMinimumWidth(420);
    layout->addWidget(note);
    // QCheckBox starts unchecked, so accepting without ticking it leaves delete_files() false and
    // the files on disk.
    files_ = new QCheckBox(texts.text(16503));
    layout->addWidget(files_);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(texts.text(16504), QDialogButtonBox::AcceptRole);
    buttons->addButton(texts.text(16505), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace qpx::manager

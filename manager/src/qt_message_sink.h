// Messages of the document shown as message boxes over the main window.
#pragma once

#include <QMessageBox>
#include <QWidget>

#include "messages/message_box.h"

namespace qpx::manager {

// Used as the parent argument of each box; while null the box has no parent window.
class QtMessageSink final : public ui::MessageSink {
public:
    explicit QtMessageSink(QString title) : title_(std::move(title)) {}
    void set_parent(QWidget* parent) { parent_ = parent; }
    void show(std::string_view text, ui::Severity severity) override {
        // The view carries its length because it need not end in a terminator.
        const QString message = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        // Error gives a critical icon, Warning a warning icon, and every other severity an
        // information icon.
        const auto icon = severity == ui::Severity::Error     ? QMessageBox::Critical
                          : severity == ui::Severity::Warning ? QMessageBox::Warning
                                                              : QMessageBox::Information;
        QMessageBox box(icon, title_, message, QMessageBox::Ok, parent_);
        // exec() is modal, so show() returns only after the user closes the box.
        box.exec();
    }

private:
    QString title_;
    QWidget* parent_ = nullptr;
};

}  // namespace qpx::manager

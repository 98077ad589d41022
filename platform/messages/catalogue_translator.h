// The Qt side of a program's catalogue of texts (string_table.h): the same
// catalogue, shown through Qt. A desktop program installs one translator on
// its application; its widgets ask for texts by number with text(id), and
// texts written in English in the code (tr("...")) come out in the language
// of the catalogue when the catalogue holds them.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include "messages/string_table.h"

namespace qpx::ui {

class CatalogueTranslator final : public QTranslator {
public:
    // The texts of `catalogue_text` in the language the environment asks for.
    // Throws std::invalid_argument naming the line of a malformed entry.
    explicit CatalogueTranslator(std::string_view catalogue_text, QObject* parent = nullptr);
    CatalogueTranslator(std::string_view catalogue_text, Language language, QObject* parent = nullptr);

    Language language() const { return table_.language(); }
    const StringTable& table() const { return table_; }
    bool contains(int id) const { return table_.contains(id); }
    // The text of `id` ("#<id>" when the catalogue lacks it).
    QString text(int id) const;
    // The text with each "%s" replaced by the next argument, in order.
    QString format(int id, const QStringList& args) const;

    // Qt's lookup: an English text of the catalogue gives the text of the
    // catalogue's language; anything else is left to the next translator.
    QString translate(const char* context, const char* source_text, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    void index_english_texts();

    StringTable table_;
    QHash<QString, QString> by_english_;
};

}  // namespace qpx::ui

/*
 * Wraps a StringTable as a Qt translator. Both constructors parse the catalogue and then map each
 * entry's English text to its text in the chosen language. translate looks Qt's source text up in
 * that map and ignores context, disambiguation and count.
 */
#include "messages/catalogue_translator.h"

namespace qpx::ui {

CatalogueTranslator::CatalogueTranslator(std::string_view catalogue_text, QObject* parent)
    : QTranslator(parent), table_(catalogue_text) {
    index_english_texts();
}

CatalogueTranslator::CatalogueTranslator(std::string_view catalogue_text, Language language, QObject* parent)
    : QTranslator(parent), table_(catalogue_text, language) {
    index_english_texts();
}

void CatalogueTranslator::index_english_texts() {
    // Entries are visited in id order, and QHash::insert replaces, so when two entries share an
    // English text the higher id wins.
    for (const auto& [id, entry] : table_.entries())
        by_english_.insert(QString::fromStdString(entry.english), QString::fromStdString(table_.text(id)));
}

QString CatalogueTranslator::text(int id) const { return QString::fromStdString(table_.text(id)); }

QString CatalogueTranslator::format(int id, const QStringList& args) const {
    std::vector<std::string> plain;
    plain.reserve(static_cast<std::size_t>(args.size()));
    for (const QString& arg : args) plain.push_back(arg.toStdString());
    return QString::fromStdString(table_.format(id, plain));
}

QString CatalogueTranslator::translate(const char*, const char* source_text, const char*, int) const {
    if (!source_text) return {};
    auto it = by_english_.constFind(QString::fromUtf8(source_text));
    // A null QString makes Qt try the next translator or fall back to the source text.
    return it == by_english_.constEnd() ? QString() : it.value();
}

}  // namespace qpx::ui

/*
 * Builds one CatalogueTranslator per language on a three-entry catalogue. It checks texts by
 * number, placeholder filling with the German double blank kept, the "#5" fallback, and Qt's
 * lookup through the installed translator. It also checks the exception for a line without a tab.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "messages/catalogue_translator.h"

namespace qpx::ui {
namespace {

constexpr const char* kCatalogue =
    "61207\tIn use\tIn Verwendung\n"
    "61211\tYes\tJa\n"
    "61243\tDrive '%s' holds '%s'.\tLaufwerk '%s' enth\xc3\xa4lt  '%s'.\n";

TEST(CatalogueTranslator, GivesTheCatalogueTextsByNumberAndToQtsLookup) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Installing a translator needs a QCoreApplication instance.
    QCoreApplication app(argc, argv);
    for (Language language : {Language::English, Language::German}) {
        const bool german = language == Language::German;
        CatalogueTranslator translator(kCatalogue, language);
        EXPECT_EQ(translator.text(61207), german ? "In Verwendung" : "In use");
        EXPECT_EQ(translator.format(61243, {"G:", "Disc"}),
                  german ? QString::fromUtf8("Laufwerk 'G:' enth\xc3\xa4lt  'Disc'.") : "Drive 'G:' holds 'Disc'.");
        EXPECT_EQ(translator.text(5), "#5");

        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
        EXPECT_EQ(QCoreApplication::translate("Any", "Yes"), german ? "Ja" : "Yes");
        // translate returns a null QString for this text, so Qt gives back the source text.
        EXPECT_EQ(QCoreApplication::translate("Any", "Not in the catalogue"), "Not in the catalogue");
        // Removed before the translator is destroyed at the end of the iteration.
        QCoreApplication::removeTranslator(&translator);
    }
    EXPECT_THROW(CatalogueTranslator("1\tok\n2 broken\n"), std::invalid_argument);
}

}  // namespace
}  // namespace qpx::ui

/*
 * Picks a Language from the part of a locale name before its first '_', '.' or '@', and reads the
 * locale from the environment in the C library's order.
 */
#include "messages/language.h"

#include <cstdlib>

namespace qpx::ui {

Language language_of_locale(std::string_view locale_name) {
    // "de", "de_DE", "de_AT.UTF-8", "de_CH@euro": the language part is "de".
    std::string_view language = locale_name.substr(0, locale_name.find_first_of("_.@"));
    // The comparison is exact and case-sensitive, so "DE" gives English.
    return language == "de" ? Language::German : Language::English;
}

Language language_from_environment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return language_of_locale(value);
    }
    return Language::English;
}

}  // namespace qpx::ui

// The language of the texts a program shows: English unless the user's
// locale names German.
#pragma once

#include <string_view>

namespace qpx::ui {

enum class Language { English, German };

// The language a locale name such as "de_DE.UTF-8" or "en_GB" asks for.
// Anything that is not German (including "C" and "POSIX") is English.
Language language_of_locale(std::string_view locale_name);

// The language of the messages category, as the C library chooses it: the
// first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
Language language_from_environment();

}  // namespace qpx::ui

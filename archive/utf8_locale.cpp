/*
 * Sets a UTF-8 LC_CTYPE locale on the calling thread for the life of a Utf8LocaleScope. A
 * CallerLocaleScope inside it temporarily restores the locale that the outermost scope saved in
 * the thread-local tCallerLocale.
 */
#include "archive/utf8_locale.h"

#include <initializer_list>

namespace sqx {
namespace {

locale_t utf8Locale() {
    // Made once per process; if no name loads, the scopes change nothing.
    static locale_t loc = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, nullptr);
            if (l != nullptr)
                return l;
        }
        return locale_t(nullptr);
    }();
    return loc;
}

thread_local locale_t tCallerLocale = nullptr;  // set while a Utf8LocaleScope is active

}  // namespace

Utf8LocaleScope::Utf8LocaleScope() {
    if (locale_t l = utf8Locale()) {
        previous_ = uselocale(l);
        // Nested scopes leave it alone, since their previous locale is already the UTF-8 one.
        if (tCallerLocale == nullptr) {
            tCallerLocale = previous_;
            outermost_ = true;
        }
    }
}

Utf8LocaleScope::~Utf8LocaleScope() {
    if (previous_ != nullptr) {
        uselocale(previous_);
        if (outermost_)
            tCallerLocale = nullptr;
    }
}

CallerLocaleScope::CallerLocaleScope() {
    if (tCallerLocale != nullptr)
        library_ = uselocale(tCallerLocale);
}

CallerLocaleScope::~CallerLocaleScope() {
    if (library_ != nullptr)
        uselocale(library_);
}

}  // namespace sqx

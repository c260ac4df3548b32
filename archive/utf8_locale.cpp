#include "archive/utf8_locale.h"

#include <initializer_list>

namespace sqx {
namespace {

locale_t utf8Locale()
{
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

} // namespace

Utf8LocaleScope::Utf8LocaleScope()
{
    if (locale_t l = utf8Locale())
        previous_ = uselocale(l);
}

Utf8LocaleScope::~Utf8LocaleScope()
{
    if (previous_ != nullptr)
        uselocale(previous_);
}

} // namespace sqx

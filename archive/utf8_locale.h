// Makes libarchive see UTF-8 on the calling thread for the length of a call, whatever the
// process locale, so that entry names beyond ASCII survive in both directions.
#pragma once
#include <locale.h>

namespace sqx {

class Utf8LocaleScope {
public:
    Utf8LocaleScope();
    ~Utf8LocaleScope();
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t previous_ = nullptr;
    bool outermost_ = false;
};

// Inside a Utf8LocaleScope: gives the caller's own locale back for a while (around callbacks).
class CallerLocaleScope {
public:
    CallerLocaleScope();
    ~CallerLocaleScope();
    CallerLocaleScope(const CallerLocaleScope&) = delete;
    CallerLocaleScope& operator=(const CallerLocaleScope&) = delete;

private:
    locale_t library_ = nullptr;
};

}  // namespace sqx

// Text in the prefix's ANSI code page, as programs under Wine write it into files of their own
// (8-bit paths in binary settings files). The code page is the value "ACP" of the prefix's
// HKLM\System\CurrentControlSet\Control\Nls\CodePage, Windows-1252 when it is not set.
#pragma once
#include <optional>
#include <string>

namespace plat {

// The prefix's ANSI code page number (1252 when the value is missing or not a number).
unsigned ansiCodePage();

// ANSI text of code page `cp` to UTF-8. A byte the code page leaves undefined stands for the
// character of the same number, as Windows converts it.
std::string ansiToUtf8(const std::string& text, unsigned cp);
std::string ansiToUtf8(const std::string& text);  // the prefix's code page

// UTF-8 to ANSI text of code page `cp`; nullopt when a character has no form of its own there
// (none at all, or one that reads back as another character, as the yen sign in Windows-932). A
// character that ansiToUtf8 gives for an undefined byte becomes that byte again.
std::optional<std::string> utf8ToAnsi(const std::string& text, unsigned cp);
std::optional<std::string> utf8ToAnsi(const std::string& text);

}  // namespace plat

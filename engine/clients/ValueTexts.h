// The texts a registry value holds as a client reads them, and the value with some of them
// replaced: what a restore judges of a path setting is what the client will use. A string is read
// up to its first zero (its UTF-16 units as stored, an odd last byte left out), each string of a
// multi-string alone, an expandable string also as Windows expands it (one still holding a
// variable this setup does not define as a path of a form never contained), and the bytes of any other
// type as ANSI text and as UTF-16 text, each up to its first zero: a client may read them either
// way. A MAPI property name ("001e6700", "001f6700") says which: type 001E is ANSI, 001F UTF-16.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace engine::steps {

// What becomes of one text of a value.
struct TextVerdict {
    enum Kind { Keep, Replace, Drop };
    Kind kind = Keep;
    std::string text;  // Replace: the new text (UTF-8)
};
using TextJudge = std::function<TextVerdict(const std::string& text)>;

// The texts of the value `name` as a client reads them (UTF-8), in the order the value holds them;
// a text without a character (an empty string, bytes that start with a zero) is left out.
std::vector<std::string> ValueTexts(const std::string& name, const plat::RegValue& value);

enum class ValueOutcome { Unchanged, Changed, Removed };

// Asks `judge` about every text of the value. A replaced text is written in the form it was read
// in (string, one string of a multi-string, ANSI or UTF-16 bytes with their closing zero; bytes
// after the zero go), and the value keeps its type. A dropped text removes a multi-string's string
// and any other value whole, as does a replaced text that has no form in the code page. Changed:
// `value` holds the value to write; Removed: the value is to be deleted.
ValueOutcome JudgeValueTexts(const std::string& name, plat::RegValue& value, const TextJudge& judge);

}  // namespace engine::steps

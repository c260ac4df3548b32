// Entry names: how names given by the caller become stored names, how stored names are handed
// back, matched against the caller's list and checked before anything is written.
#pragma once
#include <string>
#include <string_view>

namespace sqx {

// The name to store for a file: '\' becomes '/', a drive prefix, leading separators and "." / ".."
// parts are dropped, runs of separators collapse. Empty when nothing is left.
std::string storedNameFor(std::string_view requested);

// A stored name as the library hands it back: '/' becomes '\'.
std::string toBackslashes(std::string_view stored);

// True when writing the stored name under a target folder could not leave it nor take the place
// of a folder: not empty, no leading separator, no drive or other ':', no ".." or "." part.
bool isSafeEntryName(std::string_view stored);

// The last part of a stored name (after the last '/' or '\').
std::string lastNamePart(std::string_view stored);

// Whether a stored name matches a name of the caller's list: without regard to ASCII case or to
// the kind of separator, ignoring leading separators of the list name. A list name holding '*'
// or '?' is a mask over the whole stored name ("*.*" and "*" match every name).
bool nameMatches(std::string_view listName, std::string_view stored);
bool isMask(std::string_view listName);

// The form in which names are compared: ASCII lower case, '\' separators, no leading separators.
// nameMatches(l, s) == comparedMatch(comparable(l), comparable(s)).
std::string comparable(std::string_view name);
bool comparedMatch(const std::string& comparableListName, const std::string& comparableStored);

}  // namespace sqx

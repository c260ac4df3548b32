// The file check both language components run before they read a language file.
#pragma once
#include <string>

namespace lang {

// Empty name: the box "ERROR!!!" / "File not preset!" and false. Otherwise true; when the file
// cannot be read the box "WARNING!!!" / " Language File Not Found! Its now creating a new!" is
// shown first.
bool CheckLanguageFile(const std::string& fileName);

}  // namespace lang

// Captions of a language file applied to the controls of the program's windows, matched by
// window name (section) and control name (key), and the built-in English language text.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

// Where captions go: the windows of the program, addressed by name. The Qt implementation is
// CaptionApplier (components/gui); tests may use their own.
class CaptionTarget {
public:
    virtual ~CaptionTarget() = default;
    // Sets the caption-like text of every control named `control` (compared exactly, with case)
    // of every window named `window` (likewise) whose kind carries such a text. Controls of
    // other kinds, and names that match nothing, change nothing.
    virtual void setCaption(const std::string& window, const std::string& control, const std::string& text) = 0;
};

class TLngINISupp {
public:
    // Path of the language file (a host path). Setting it only stores the name.
    std::string FileName;

    // Checks FileName and applies its captions. False when no file name was given (the calling
    // operation should then end quietly; nothing changes).
    bool LoadLanguage(CaptionTarget& target);
    void Close() { FileName.clear(); }
    // True when a file name was given; warns (and goes on) when the file cannot be read, and
    // shows an error when the name is empty.
    bool CheckFile(const std::string& fileName);
    // Every section, in file order, and every key of it, in file order, is handed to the target
    // as (section, key, value). The file is read as it is on disk now.
    void ApplyCaptions(CaptionTarget& target);
};

// The built-in English language text, line by line (without line ends).
const std::vector<std::string>& BuiltInEnglishLines();
// The same joined with CR LF, each line ended, as it is written to "English.lng".
std::string BuiltInEnglishText();
// Writes the built-in text to `file` (replacing it). False when it cannot be written.
bool WriteBuiltInEnglish(const std::filesystem::path& file);

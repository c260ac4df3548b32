/*
 * Applies the captions of a language INI file to a CaptionTarget and builds the built-in English
 * language text. LoadLanguage runs the shared file check, then ApplyCaptions reads the file
 * section by section and hands each key and its value to the target. The English text is assembled
 * once into a static list of lines. BuiltInEnglishText joins that list with CR LF, and
 * WriteBuiltInEnglish writes it through a temporary file that is then renamed over the target.
 */
#include "components/LngINISupp.h"

#include <cstdio>
#include <fstream>
#include <map>

#include "components/LanguageFileCheck.h"
#include "platform/ini.h"
#include "platform/strutil.h"

bool TLngINISupp::CheckFile(const std::string& fileName) {
    return lang::CheckLanguageFile(fileName);
}

// Only an empty FileName makes this false; a file that cannot be read still gets a warning and
// then goes on to ApplyCaptions.
bool TLngINISupp::LoadLanguage(CaptionTarget& target) {
    if (!CheckFile(FileName))
        return false;
    // The caption collection pass stores nothing in this design, so it is left out.
    ApplyCaptions(target);
    return true;
}

void TLngINISupp::ApplyCaptions(CaptionTarget& target) {
    plat::IniFile ini{std::filesystem::path(FileName)};
    for (const std::string& section : ini.sectionNames()) {
        auto pairs = ini.sectionValues(section);
        // A key's value is the first one of that name (without regard to case), as the reader
        // would look it up.
        std::map<std::string, std::string> first;
        // emplace keeps the first value stored under a lowered key and ignores later ones. With
        // "Caption=A" followed by "caption=B", both calls below pass A.
        for (const auto& [key, value] : pairs)
            first.emplace(plat::lowerAscii(key), value);
        // Every pair is passed, duplicates included, each under its own spelling of the key, so a
        // target that matches names with case sees both spellings.
        for (const auto& [key, value] : pairs)
            target.setCaption(section, key, first[plat::lowerAscii(key)]);
    }
}

const std::vector<std::string>& BuiltInEnglishLines() {
    // An immediately invoked lambda fills the function-local static once, on the first call; C++11
    // makes that initialization thread-safe, and the returned reference stays valid for the rest
    // of the program.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l;
        l.push_back("[Language]");
        l.push_back("Language=English");
        l.push_back("");
        l.push_back("[Messages]");
        // Message values are written in quotes, as Message7="Abort", while the Form1 and later
        // entries are written without quotes.
        const char* messages[][2] = {
            {"Message1", "Invalid command!"},
            {"Message2", "Cannot find the handle of the selected process!"},
            {"Message3", "Invalid directory!"},
            {"Message4", "Select a email client!"},
            {"Message5", "No identity selected!"},
            {"Message6", "Incorect password!"},
            {"Message7", "Abort"},
            {"Message8", "Close"},
            {"Message14", "Insert next volume! Disk number"},
            {"Message15", "Disk is full. Replace or select other!"},
            {"Message16", "Access denied!"},
            {"Message17", "Drive is write protected!"},
            {"Message18", "Backup succesfully completed."},
            {"Message19", "Brisquel has been succesfully backed up your email data to:"},
            {"Message20", "There was an error: "},
            {"Message21", "Backup aborted"},
            {"Message22", "Brisquel was backing up your email data to:"},
            {"Message23", "The password must be at least 5 characters long"},
            {"Message24", "Backup in progress..."},
            {"Message25", "Brisquel is backing up your email data to:"},
            {"Message26", "Restore in progress..."},
            {"Message27", "Brisquel is restoring your email data from:"},
            {"Message28", "Backup succesfully completed."},
            {"Message29", "Brisquel has been succesfully backed up your email data to:"},
            {"Message30", "There was an error: "},
            {"Message31", "Backup aborted"},
            {"Message32", "Brisquel was backing up your email data to:"},
            {"Message33", "Password ..."},
            {"Message49", "Cannot start the scheduling agent!"},
            {"Message50", "Scheduled backups are turned off and the scheduling agent has been removed."},
            {"Message51", "Would you like to tell us why on our web page?"},
        };
        for (const auto& m : messages)
            l.push_back(std::string(m[0]) + "=\"" + m[1] + "\"");
        l.push_back("");
        l.push_back("[Form1]");
        // The column comments only group the entries; the order in this table is the order of the
        // output lines.
        const char* form1[][2] = {
            // left column
            {"TabSheet1", "Backup"},
            {"Label1", "Data to backup"},
            {"Label2", "Identities"},
            {"Label3", "Items"},
            {"Label4", "Save backup file to:"},
            {"Button2", "Create Backup!"},
            {"Button3", "..."},
            {"TabSheet2", "Restore"},
            {"Label5", "Identities"},
            {"Label6", "Items"},
            {"Label18", "Please select the backup file"},
            {"GroupBox1", " Restore Location "},
            {"RadioButton1", "Restore directly in the Email Client "},
            {"RadioButton2", "Restore to a custom path"},
            {"Button4", "Browse"},
            {"Button5", "Restore"},
            {"TabSheet4", "Schedule"},
            {"Label8", "Data to Backup"},
            {"Label9", "Items"},
            // right column
            {"Label10", "Back Up data every"},
            {"Label11", "Backup start day:"},
            {"Label12", "Backup time:"},
            {"Label13", "Identities"},
            {"Label14", "Backups Folder"},
            {"CheckBox3", "Enable Scheduled Backups"},
            {"Button6", "Browse"},
            {"TabSheet3", "Options"},
            {"Label7", "Language"},
            {"GroupBox2", " Back Up Mode "},
            {"Label15", "backups ( Delete older )."},
            {"RadioButton3", "Overwrite the last backup file"},
            {"RadioButton4", "Back Up to a new file"},
            {"CheckBox4", "Keep only the last"},
            {"Label16", "Password"},
            {"Label17", "Retype Password"},
            {"CheckBox5", "Protect backup file with password"},
            {"GroupBox3", " Volumes "},
            {"RadioButton14", "Backup to one single file"},
            {"RadioButton15", "Split backup to volumes"},
            {"Button1", "Save"},
            {"Button7", "Restore to default"},
            {"Button8", "Exit"},
            {"Button9", "Help"},
            {"Button11", "About"},
        };
        for (const auto& c : form1)
            l.push_back(std::string(c[0]) + "=" + c[1]);
        // Each of these sections gets a blank line before its header, and its entries are copied
        // as written, already in key=value form.
        const std::vector<std::pair<std::string, std::vector<std::string>>> others = {
            {"Form2", {"Button1=Abort", "Button2=Go to Folder"}},
            {"Form3", {"Button1=Abort"}},
            {"Form4", {"Button1=OK"}},
            {"Form5",
             {"Label1=To backup you must close these programs:", "Button1=OK", "Button2=Wait 5 minutes",
              "Button3=Close all", "Button4=Cancel"}},
            {"passwordform1", {"Label1=Backup password:", "Button1=OK"}},
        };
        for (const auto& [section, entries] : others) {
            l.push_back("");
            l.push_back("[" + section + "]");
            for (const auto& e : entries)
                l.push_back(e);
        }
        return l;
    }();
    return lines;
}

std::string BuiltInEnglishText() {
    // Every line is ended, the last one too; the first two lines give
    // "[Language]\r\nLanguage=English\r\n".
    std::string text;
    for (const auto& line : BuiltInEnglishLines()) {
        text += line;
        text += "\r\n";
    }
    return text;
}

bool WriteBuiltInEnglish(const std::filesystem::path& file) {
    // The text goes to the name with ".tmp" appended and is renamed only after a good write, so a
    // failed write never replaces an existing file.
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << BuiltInEnglishText();
        out.flush();
        // A failed flush leaves a partial temporary file, which is removed; the error_code
        // overloads keep remove and rename from throwing.
        if (!out) {
            out.close();
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    // On a failed rename the temporary file is removed and the target keeps its old contents.
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

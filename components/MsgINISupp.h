// Message texts of a language file, looked up by key in its [Messages] section.
// Every lookup reads the file afresh; nothing is cached and no file is kept open.
#pragma once
#include <string>

class TLngINISupp;

// Whether any message component of the process has opened its file. While true, ReadMessage
// reads without checking the file first. Shared by every TMsgINISupp.
bool MsgLoaded();
void SetMsgLoaded(bool loaded);

class TMsgINISupp {
public:
    // Path of the language file (a host path). Setting it only stores the name.
    std::string FileName;

    TLngINISupp* LngINISupp() const { return lng_; }
    // Stores the link and, when a component is given, copies its FileName into this one's.
    void SetLngINISupp(TLngINISupp* lng);

    // Takes the linked component's FileName when none is set, checks the file and marks the
    // messages loaded. False when no file name was given: the calling operation should then end
    // quietly (nothing is marked).
    bool Open();
    // Forgets the file name and clears the shared loaded flag.
    void Close();
    // The text of `name` in [Messages], "ERROR" when missing. A text still holding a double quote
    // is multi-line: each line ends at a quote, which with the seven characters after it is
    // dropped; every line of the result ends with CR LF (text after the last quote is kept).
    std::string ReadMessage(const std::string& name);
    // True when a file name was given; warns (and goes on) when the file cannot be read, and
    // shows an error when the name is empty.
    bool CheckFile(const std::string& fileName);

private:
    TLngINISupp* lng_ = nullptr;
};

// The multi-line rule of ReadMessage on an already-read value (exposed for testing).
std::string UnfoldMessageText(const std::string& value);

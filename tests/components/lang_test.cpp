// Language files: message lookups, the multi-line rule, the file check and its boxes, the
// shared loaded flag, the caption pass over a file, and the built-in English text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>
#include <vector>

#include "components/LngINISupp.h"
#include "components/MsgINISupp.h"
#include "platform/ui_seam.h"
#include "tests/support/fixture_prefix.h"

namespace {

namespace fs = std::filesystem;

class BoxRecorder : public plat::HeadlessUi {
public:
    std::vector<std::string> texts;
    plat::MsgResult messageBox(const std::string& text, const std::string&, plat::MsgButtons, plat::MsgIcon) override {
        texts.push_back(text);
        return plat::MsgResult::Ok;
    }
};

class LangTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ktest::makeTempDir("lang");
        boxes = std::make_shared<BoxRecorder>();
        plat::setUi(boxes);
        SetMsgLoaded(false);
    }
    void TearDown() override {
        plat::setUi(nullptr);
        SetMsgLoaded(false);
        fs::remove_all(dir);
    }
    std::string write(const std::string& name, const std::string& text) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::string english() {
        fs::path p = dir / "English.lng";
        EXPECT_TRUE(WriteBuiltInEnglish(p));
        return p.string();
    }

    fs::path dir;
    std::shared_ptr<BoxRecorder> boxes;
};

TEST_F(LangTest, BuiltInMessagesReadBackExactly) {
    TMsgINISupp msg;
    msg.FileName = english();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Message1", "Invalid command!"},
        {"Message6", "Incorect password!"},
        {"Message14", "Insert next volume! Disk number"},
        {"Message15", "Disk is full. Replace or select other!"},
        {"Message20", "There was an error: "},  // the trailing blank survives the reader
        {"Message30", "There was an error: "},
        {"Message33", "Password ..."},
        {"Message36", "ERROR"},  // read by the program, absent from the text
        {"Message49", "Cannot start the scheduling agent!"},
        {"Message50", "Scheduled backups are turned off and the scheduling agent has been removed."},
        {"Message51", "Would you like to tell us why on our web page?"},
        {"Message9", "ERROR"},
        {"NoSuchKey", "ERROR"},
    };
    for (const auto& [key, text] : cases)
        EXPECT_EQ(msg.ReadMessage(key), text) << key;
    EXPECT_TRUE(boxes->texts.empty());
}

TEST_F(LangTest, BuiltInTextLayout) {
    const std::string text = BuiltInEnglishText();
    const auto& lines = BuiltInEnglishLines();
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0], "[Language]");
    EXPECT_EQ(lines[1], "Language=English");
    // A blank line stands before every section header but the first, and nowhere else.
    std::vector<std::string> headers;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] == '[') {
            headers.push_back(lines[i]);
            if (i > 0) {
                EXPECT_EQ(lines[i - 1], "") << lines[i];
            }
        } else if (lines[i].empty()) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1][0], '[');
        }
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"[Language]", "[Messages]", "[Form1]", "[Form2]", "[Form3]", "[Form4]",
                                                 "[Form5]", "[passwordform1]"}));
    EXPECT_NE(text.find("\r\nMessage20=\"There was an error: \"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nGroupBox1= Restore Location \r\n"), std::string::npos);
    // The two columns of [Form1]: the left one ends with Label9, the right one starts with Label10.
    EXPECT_NE(text.find("Label9=Items\r\nLabel10=Back Up data every\r\n"), std::string::npos);
    EXPECT_NE(text.find("[passwordform1]\r\nLabel1=Backup password:\r\nButton1=OK\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);  // every line ends in CR LF
}

TEST(UnfoldMessage, MultiLineRule) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Plain text", "Plain text"},
        {"First\"1234567Second\"abcdefg", "First\r\nSecond\r\n"},
        {"Line\"#13#10\"x", "Line\r\nx\r\n"},  // a quote among the seven is skipped with them
        // Text after the last line end is kept, not lost.
        {"First\"1234567Tail", "First\r\nTail\r\n"},
        {"Short\"12", "Short\r\n"},
        // The seven skipped characters are characters, not bytes.
        {"Zeile\"äöüßéèêNächste\"1234567", "Zeile\r\nNächste\r\n"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(UnfoldMessageText(in), out) << in;
}

TEST_F(LangTest, MultiLineMessageFromFile) {
    TMsgINISupp msg;
    msg.FileName = write("x.lng", "[Messages]\r\nMessage50=\"First\"1234567Second\"abcdefg\"\r\n"
                                  "Message51='Quoted'\r\nmessage52 =  padded  \r\n");
    EXPECT_EQ(msg.ReadMessage("Message50"), "First\r\nSecond\r\n");
    EXPECT_EQ(msg.ReadMessage("Message51"), "Quoted");
    EXPECT_EQ(msg.ReadMessage("MESSAGE52"), "padded");
}

TEST_F(LangTest, FileCheckBoxes) {
    TMsgINISupp msg;
    // No file name: the error box, and the caller is told to stop.
    EXPECT_FALSE(msg.CheckFile(""));
    ASSERT_EQ(boxes->texts.size(), 1u);
    EXPECT_EQ(boxes->texts[0], "ERROR!!!\r\nFile not preset!");
    // A file that cannot be read: the warning, and loading goes on.
    EXPECT_TRUE(msg.CheckFile((dir / "missing.lng").string()));
    EXPECT_TRUE(msg.CheckFile(dir.string()));  // a folder cannot be read as a file
    ASSERT_EQ(boxes->texts.size(), 3u);
    EXPECT_EQ(boxes->texts[1], "WARNING!!!\r\n Language File Not Found! Its now creating a new!");
    EXPECT_EQ(boxes->texts[2], boxes->texts[1]);
    // A readable file: no box.
    EXPECT_TRUE(msg.CheckFile(english()));
    EXPECT_EQ(boxes->texts.size(), 3u);
    TLngINISupp lng;
    EXPECT_FALSE(lng.CheckFile(""));
    EXPECT_EQ(boxes->texts.size(), 4u);
}

TEST_F(LangTest, UnreadableFileReadsErrorAfterTheWarning) {
    TMsgINISupp msg;
    msg.FileName = (dir / "missing.lng").string();
    EXPECT_EQ(msg.ReadMessage("Message1"), "ERROR");
    EXPECT_EQ(boxes->texts.size(), 1u);
    EXPECT_TRUE(MsgLoaded());
    // Loaded: no second check and no second box.
    EXPECT_EQ(msg.ReadMessage("Message2"), "ERROR");
    EXPECT_EQ(boxes->texts.size(), 1u);
}

TEST_F(LangTest, LoadedFlagIsShared) {
    TLngINISupp lngP;
    lngP.FileName = english();
    TMsgINISupp lngM;
    lngM.SetLngINISupp(&lngP);
    EXPECT_EQ(lngM.FileName, lngP.FileName);
    EXPECT_TRUE(lngM.Open());
    EXPECT_TRUE(MsgLoaded());

    // Another component whose own file name was never checked reads straight away: no check,
    // no box.
    TMsgINISupp other;
    other.FileName = english();
    EXPECT_EQ(other.ReadMessage("Message7"), "Abort");
    TMsgINISupp unnamed;
    EXPECT_EQ(unnamed.ReadMessage("Message7"), "ERROR");
    EXPECT_TRUE(boxes->texts.empty());

    // Close clears the flag for everyone: the next reader checks its own file again.
    lngM.Close();
    EXPECT_FALSE(MsgLoaded());
    EXPECT_EQ(lngM.FileName, "");
    EXPECT_EQ(unnamed.ReadMessage("Message7"), "ERROR");
    EXPECT_EQ(boxes->texts.size(), 1u);
    EXPECT_FALSE(MsgLoaded());
    EXPECT_EQ(other.ReadMessage("Message8"), "Close");
    EXPECT_TRUE(MsgLoaded());
}

TEST_F(LangTest, OpenTakesTheLinkedFileOnlyWhenNoneIsSet) {
    TLngINISupp lngP;
    TMsgINISupp msg;
    msg.SetLngINISupp(&lngP);  // the linked component has no name yet
    lngP.FileName = english();
    EXPECT_TRUE(msg.Open());
    EXPECT_EQ(msg.FileName, lngP.FileName);

    TMsgINISupp own;
    own.FileName = write("own.lng", "[Messages]\r\nMessage1=\"Own\"\r\n");
    own.SetLngINISupp(nullptr);
    EXPECT_EQ(own.FileName, (dir / "own.lng").string());
    EXPECT_TRUE(own.Open());
    EXPECT_EQ(own.ReadMessage("Message1"), "Own");
}

struct Recorded : CaptionTarget {
    std::vector<std::tuple<std::string, std::string, std::string>> calls;
    void setCaption(const std::string& w, const std::string& c, const std::string& t) override {
        calls.emplace_back(w, c, t);
    }
};

TEST_F(LangTest, ApplyCaptionsWalksSectionsAndKeysInFileOrder) {
    TLngINISupp lng;
    lng.FileName = write("c.lng", "[Form2]\r\nButton2=Go\r\nButton1 = ' Abort '\r\nbutton2=Second\r\n"
                                  "\r\n[Form1]\r\nLabel1=\"Quoted\"\r\n");
    Recorded target;
    EXPECT_TRUE(lng.LoadLanguage(target));
    using C = std::tuple<std::string, std::string, std::string>;
    // A key listed twice reads its first value both times, as a lookup would.
    EXPECT_EQ(target.calls, (std::vector<C>{{"Form2", "Button2", "Go"},
                                            {"Form2", "Button1", " Abort "},
                                            {"Form2", "button2", "Go"},
                                            {"Form1", "Label1", "Quoted"}}));
}

TEST_F(LangTest, LoadLanguageWithoutFileNameChangesNothing) {
    TLngINISupp lng;
    Recorded target;
    EXPECT_FALSE(lng.LoadLanguage(target));
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(boxes->texts.size(), 1u);

    lng.FileName = (dir / "missing.lng").string();
    EXPECT_TRUE(lng.LoadLanguage(target));  // warned, then nothing to apply
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(boxes->texts.size(), 2u);
}

}  // namespace

// The close-programs window ("Active windows..."): lists the windows of a running mail program
// and answers through Tag: 0 cancel (Cancel, the close box, Esc), 1 the listed processes were
// ended (Close all), 3 look again (OK).
//
// It can be shown modally (ShowModal, as the running-client check does) or without a modal loop
// (Open, then wait for `answered`), which is how tests and non-blocking callers drive it.
#pragma once
#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// One listed window: its caption and the process behind it, identified by pid and name.
struct CloseProgramEntry {
    std::string Caption;
    uint32_t ProcessID = 0;
    std::string ProcessName;  // the name the process must still have when it is ended
    uint32_t Window = 0;      // the X window, asked to close first; 0 when there is no display
};

class TForm5 : public QDialog {
    Q_OBJECT
public:
    // mainWindow: the window this one centres on when shown (may be null: no move).
    explicit TForm5(QWidget* mainWindow = nullptr);

    int Tag = 0;

    QLabel* Label1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QPushButton* Button3 = nullptr;  // "Close all"
    QPushButton* Button1 = nullptr;  // "OK"
    QPushButton* Button4 = nullptr;  // "Cancel"

    // Adds a line to ListBox1 with the process behind it.
    void AddEntry(const CloseProgramEntry& entry);
    const std::vector<CloseProgramEntry>& Entries() const { return entries_; }

    void setMainWindow(QWidget* mainWindow) { mainWindow_ = mainWindow; }

    // Shows the window without a modal loop; `answered(Tag)` follows when it closes.
    void Open();
    // Shows the window modally and returns Tag once it has closed. Uses the modal runner when one
    // is set (see SetModalRunner), else the dialog's own modal loop.
    int ShowModal();

    // Replaces the modal loop of ShowModal: the runner must show the window and return once it
    // has closed. Null restores the dialog's own loop. Process-wide.
    using ModalRunner = std::function<void(TForm5&)>;
    static void SetModalRunner(ModalRunner runner);

    // How long "Close all" waits for each process to end after asking it to.
    static constexpr int EndWaitMilliseconds = 5000;
    // How long "Close all" lets the programs close their windows when asked, before it ends them.
    static inline int CloseRequestWaitMilliseconds = 3000;

public slots:
    void Button1Click();  // OK: Tag 3
    void Button3Click();  // Close all: asks the windows to close, then ends the listed processes, Tag 1
    void Button4Click();  // Cancel: Tag 0

signals:
    void answered(int tag);

protected:
    void showEvent(QShowEvent* event) override;  // FormShow: centre on the main window, Tag 0
    void done(int result) override;              // FormClose: empty the list

private:
    void FormShow();
    void FormClose();

    QWidget* mainWindow_ = nullptr;
    std::vector<CloseProgramEntry> entries_;
};

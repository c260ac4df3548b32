// The hidden pages of PageControl2: the open-file page (TabSheet13), which lists the backup
// file the program was started with, and the progress page (TabSheet10), whose bars and label
// the engine's progress handler moves during every job.
#include <QEvent>
#include <QListWidget>
#include <QPushButton>

#include <functional>

#include "app/CheckListRows.h"
#include "app/Unit1.h"

namespace {

// Runs a handler when a widget turns visible (not for the window system's own show events).
class ShowHook : public QObject {
public:
    ShowHook(QWidget* page, std::function<void()> onShow) : QObject(page), onShow_(std::move(onShow)) {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous())
            onShow_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onShow_;
};

}  // namespace

void TForm1::InitHiddenPageHandlers() {
    new ShowHook(TabSheet13, [this] { TabSheet13Show(); });
}

void TForm1::TabSheet13Show() {
    Button5->setEnabled(ReadBackupIntoLists(BackupFileName, CheckListBox9, CheckListBox10));
}

void TForm1::ShowOpenedFileOnRestorePage() {
    // The hidden page lies beneath the visible ones: the user sees the file on the Restore page,
    // chosen in its tree with the lists the hidden page read (read once: a password is asked once).
    const std::string file = BackupFileName;
    const bool readable = Button5->isEnabled();
    PageControl1->setCurrentWidget(TabSheet2);
    SetShellTreePath(file);
    BackupFileName = file;
    for (auto [from, to] : {std::pair{CheckListBox9, CheckListBox3}, std::pair{CheckListBox10, CheckListBox4}}) {
        CheckRows::Clear(to);
        for (int row = 0; row < from->count(); ++row)
            to->addItem(from->item(row)->clone());
        to->setEnabled(from->isEnabled());
    }
    Button5->setEnabled(readable);
}

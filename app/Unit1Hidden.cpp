// The hidden pages of PageControl2: the open-file page (TabSheet13), which lists the backup
// file the program was started with, and the progress page (TabSheet10), whose bars and label
// the engine's progress handler moves during every job.
#include <QEvent>
#include <QListWidget>
#include <QPushButton>

#include <functional>

#include "app/CheckListRows.h"
#include "app/Unit1.h"
#include "engine/BackupContents.h"
#include "engine/EngineState.h"
#include "platform/paths.h"

namespace {

// Runs a handler when a widget turns visible (not for the window system's own show events).
class ShowHook : public QObject {
public:
    ShowHook(QWidget* page, std::function<void()> onShow) : QObject(page), onShow_(std::move(onShow))
    {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !event->spontaneous())
            onShow_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onShow_;
};

} // namespace

void TForm1::InitHiddenPageHandlers()
{
    new ShowHook(TabSheet13, [this] { TabSheet13Show(); });
}

void TForm1::TabSheet13Show()
{
    CheckRows::Clear(CheckListBox9);
    CheckRows::Clear(CheckListBox10);
    if (!engine::Engine().WorkDir.empty()) {
        // A control file left by another backup is never taken for this file's.
        const std::string infobak = engine::WorkFile(engine::InfoBakFile);
        if (plat::fileExists(infobak))
            plat::deleteFile(infobak);
    }
    Button5->setEnabled(ReadBackupIntoLists(BackupFileName, CheckListBox9, CheckListBox10));
}

#include "app/ClientCheck.h"

#include <QApplication>
#include <memory>

#include "app/Unit5.h"
#include "components/FindWin.h"
#include "platform/process.h"
#include "platform/strutil.h"
#include "platform/ui_seam.h"
#include "platform/xwindows.h"

namespace {

TForm5* g_form = nullptr;

// The windows of processes whose executable path contains exeName (without regard to case).
std::vector<CloseProgramEntry> findProgramWindows(const std::string& exeName) {
    // A fresh list each time: the change detection shared by all window lists would otherwise
    // leave this list as another list's last scan found it.
    TWinList list;
    list.WhatDoFind = id_All;
    list.TaskBarSty = false;
    list.EmptyNames = false;
    list.Refresh();

    const std::string wanted = plat::lowerAscii(exeName);
    // Without a display the list's entries stand for processes: there is no window to ask.
    const bool realWindows = plat::displayAvailable();
    std::vector<CloseProgramEntry> found;
    for (int i = 0; i < list.Count(); ++i) {
        const auto& item = list.WindowList[static_cast<size_t>(i)];
        const std::string exe = list.GetExeFileName(i);
        if (wanted.empty() || plat::lowerAscii(exe).find(wanted) == std::string::npos)
            continue;
        if (plat::lowerAscii(item.Caption) == "mci command handling window")
            continue;
        found.push_back(
            {item.Caption, list.GetProcessID(i), plat::processNameFromArgv0(exe), realWindows ? item.Info.Handle : 0u});
    }
    return found;
}

bool haveWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Without a Qt application the question goes to the message-box seam: OK looks again, Cancel
// stops the job. A seam that always answers OK (an unattended run) gets a bounded number of
// looks, then the job is not started.
bool askWithoutWindow(const std::string& exeName, std::vector<CloseProgramEntry> found) {
    for (int round = 0; round < 3; ++round) {
        std::string text = "To backup you must close these programs:";
        for (const auto& e : found)
            text += "\r\n" + e.Caption;
        auto answer =
            plat::ui().messageBox(text, "Active windows...", plat::MsgButtons::OkCancel, plat::MsgIcon::Warning);
        if (answer != plat::MsgResult::Ok)
            return true;
        found = findProgramWindows(exeName);
        if (found.empty())
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> ClientExeNames(int32_t code, bool forBackup) {
    switch (code) {
        case 1:
            return forBackup ? std::vector<std::string>{} : std::vector<std::string>{"msimn.exe"};
        case 2:
            return {"outlook.exe"};
        case 3:
            return forBackup ? std::vector<std::string>{} : std::vector<std::string>{"eudora.exe"};
        case 4:
            if (forBackup)
                return {};
            return {"incredimail.exe", "incred~1.exe", "incmail.exe", "imapp.exe"};
        case 5:
            return forBackup ? std::vector<std::string>{} : std::vector<std::string>{"winpm-32.exe"};
        case 6:
            return forBackup ? std::vector<std::string>{} : std::vector<std::string>{"thebat.exe"};
        case 72:
        case 73:
        case 720:
            return forBackup ? std::vector<std::string>{} : std::vector<std::string>{"poco.exe"};
        case 86:
        case 87:
            return forBackup ? std::vector<std::string>{} : std::vector<std::string>{"opera.exe"};
        case 94:
            return {forBackup ? "netscape.exe" : "netscp.exe"};
        case 967:
            return forBackup ? std::vector<std::string>{} : std::vector<std::string>{"netscp.exe"};
        default:
            return {};
    }
}

void SetCloseProgramsWindow(TForm5* form) {
    g_form = form;
}

bool AskCloseProgram(const std::string& exeName) {
    auto found = findProgramWindows(exeName);
    if (found.empty())
        return false;
    if (!haveWidgets())
        return askWithoutWindow(exeName, std::move(found));

    std::unique_ptr<TForm5> own;
    TForm5* form = g_form;
    if (!form) {
        own = std::make_unique<TForm5>();
        form = own.get();
    }
    form->Tag = 0;
    // OK looks again; "Close all" ends the listed processes and looks again too, so the job goes
    // on only when none of the program's windows is left. Cancel or the close box stop the job.
    while (!found.empty()) {
        for (const auto& e : found)
            form->AddEntry(e);
        if (form->ShowModal() == 0)
            return true;
        found = findProgramWindows(exeName);
    }
    return false;
}

bool CheckClientRunning(int32_t code, bool forBackup) {
    for (const auto& name : ClientExeNames(code, forBackup)) {
        if (AskCloseProgram(name))
            return true;
    }
    return false;
}

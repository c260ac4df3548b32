#include "app/Unit5.h"

#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/process.h"
#include "platform/strutil.h"
#include "platform/xwindows.h"

namespace {
TForm5::ModalRunner& modalRunner() {
    static TForm5::ModalRunner runner;
    return runner;
}
}  // namespace

TForm5::TForm5(QWidget* mainWindow) : QDialog(nullptr), mainWindow_(mainWindow) {
    setObjectName("Form5");
    setWindowTitle("Active windows...");
    // Fixed single border with the system menu only.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(384, 198);
    QFont base("MS Sans Serif");
    base.setPointSize(8);
    setFont(base);

    Label1 = new QLabel("To backup you must close these programs:", this);
    Label1->setTextFormat(Qt::PlainText);
    Label1->setObjectName("Label1");
    QFont bold = base;
    bold.setBold(true);
    bold.setPixelSize(13);
    Label1->setFont(bold);
    Label1->setGeometry(8, 8, 298, 16);

    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setGeometry(8, 32, 369, 129);

    Button3 = new QPushButton("Close all", this);
    Button3->setObjectName("Button3");
    Button3->setGeometry(8, 168, 113, 25);
    Button3->setAutoDefault(false);

    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(195, 168, 75, 25);
    Button1->setAutoDefault(false);

    Button4 = new QPushButton("Cancel", this);
    Button4->setObjectName("Button4");
    Button4->setGeometry(296, 168, 75, 25);
    Button4->setAutoDefault(false);

    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Button3, &QPushButton::clicked, this, &TForm5::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm5::Button4Click);
}

void TForm5::AddEntry(const CloseProgramEntry& entry) {
    entries_.push_back(entry);
    ListBox1->addItem(QString::fromStdString(entry.Caption));
}

void TForm5::SetModalRunner(ModalRunner runner) {
    modalRunner() = std::move(runner);
}

void TForm5::Open() {
    QDialog::open();
}

int TForm5::ShowModal() {
    if (auto& runner = modalRunner())
        runner(*this);
    else
        exec();
    return Tag;
}

void TForm5::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TForm5::FormShow() {
    if (mainWindow_) {
        // Halves truncate toward zero, as the window design computes them.
        int left = mainWindow_->x() + mainWindow_->width() / 2 - width() / 2;
        int top = mainWindow_->y() + mainWindow_->height() / 2 - height() / 2;
        move(left, top);
    }
    Tag = 0;
}

void TForm5::FormClose() {
    ListBox1->clear();
    entries_.clear();
}

void TForm5::done(int result) {
    FormClose();
    QDialog::done(result);
    emit answered(Tag);
}

void TForm5::Button1Click() {
    Tag = 3;
    done(QDialog::Accepted);
}

void TForm5::Button4Click() {
    Tag = 0;
    done(QDialog::Rejected);
}

void TForm5::Button3Click() {
    // First as the user's close button would: each listed window is asked to close, and the
    // programs get a short while to save their data and end. Only the processes listed are
    // then ended, each by pid and the name it had when listed; a pid that now belongs to another
    // program, or a process that is gone, is left alone.
    for (const auto& entry : entries_)
        if (entry.Window != 0)
            plat::requestWindowClose(entry.Window);
    auto stillRunning = [&] {
        for (const auto& entry : entries_) {
            if (entry.ProcessID == 0)
                continue;
            const auto p = plat::findProcess(static_cast<int>(entry.ProcessID));
            if (p && plat::equalsNoCase(p->name, entry.ProcessName))
                return true;
        }
        return false;
    };
    const bool asked = std::any_of(entries_.begin(), entries_.end(), [](const auto& e) { return e.Window != 0; });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CloseRequestWaitMilliseconds);
    // The window thread waits, as it does while a process is ended: no click can come between.
    while (asked && stillRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::set<uint32_t> done_;
    for (const auto& entry : entries_) {
        if (entry.ProcessID == 0 || !done_.insert(entry.ProcessID).second)
            continue;
        plat::endProcess(static_cast<int>(entry.ProcessID), entry.ProcessName,
                         std::chrono::milliseconds(EndWaitMilliseconds));
    }
    Tag = 1;
    done(QDialog::Accepted);
}

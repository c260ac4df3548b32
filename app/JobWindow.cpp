/*
 * Runs one engine job in a modal window and shows its outcome. ArmJob clears the engine's abort
 * and outcome flags, gives Button1 its stop role (tag 0) and starts Timer1. The first tick stops
 * the timer and calls RunJob with jobRunning_ set. A close asked for while the job runs only sets
 * closePending_, which the tick carries out after emitting jobFinished. ShowOutcome turns Button1
 * into the closing button (tag 1).
 */
#include "app/JobWindow.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "app/Unit4.h"
#include "engine/EngineState.h"

// Every window is a top-level window of its own (no Qt parent), so that the language loader's
// search for a window's controls never reaches into another window.
TJobWindow::TJobWindow(QWidget* mainWindow)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), main_(mainWindow) {
    setWindowModality(Qt::ApplicationModal);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The job starts from the event loop 100 ms after ArmJob, not inside the call that arms it.
    Timer1->setInterval(100);
    Timer1->setSingleShot(false);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

void TJobWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a show made by the program, not one sent by the window system, clears a close left
    // pending and runs FormShow.
    if (!event->spontaneous()) {
        closePending_ = false;
        FormShow();
    }
}

void TJobWindow::CentreOnMain() {
    if (!main_)
        return;
    StackAbove(this, main_);
    // Integer division truncates toward zero, as the design's div does.
    move(main_->x() + main_->width() / 2 - width() / 2, main_->y() + main_->height() / 2 - height() / 2);
}

void TJobWindow::SetButton1(const std::string& caption, int tag) {
    Button1->setText(QString::fromStdString(caption));
    button1Tag_ = tag;
}

void TJobWindow::SetColour(QLabel* label, Qt::GlobalColor colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

void TJobWindow::FitTexts() {
    if (!statusLabel_ || !headingLabel_ || !fileLabel_ || !Panel1)
        return;
    // Designed geometry is recorded once, so repeated calls work from it and growth never piles
    // up.
    if (design_.empty()) {
        for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            design_[w] = w->geometry();
        // fileLabel_ is not a direct child, so it is recorded apart; its growth is carried by
        // Panel1's row.
        design_[fileLabel_] = fileLabel_->geometry();
        designSize_ = size();
    }
    // Each grown row pushes down what lies below its designed bottom.
    struct Grown {
        int bottom;
        int extra;
    };
    std::vector<Grown> grown;
    std::map<QWidget*, int> extraOf;
    auto grow = [&](QLabel* label, QWidget* row) {
        const QRect d = design_[label];
        // Never below the design: a label designed 13 high that wraps to 39 gets an extra 26.
        const int extra = std::max(0, label->heightForWidth(d.width()) - d.height());
        label->setGeometry(d.x(), d.y(), d.width(), d.height() + extra);
        extraOf[row] = extra;
        grown.push_back({design_[row].bottom(), extra});
    };
    grow(statusLabel_, statusLabel_);
    grow(headingLabel_, headingLabel_);
    grow(fileLabel_, Panel1);
    int total = 0;
    for (const Grown& g : grown)
        total += g.extra;
    for (const auto& [w, d] : design_) {
        if (w->parentWidget() != this)
            continue;
        int shift = 0;
        // With the status row's designed bottom at 40 and grown by 26, a widget whose designed top
        // is 50 moves to 76.
        for (const Grown& g : grown)
            if (g.bottom < d.top())
                shift += g.extra;
        QRect r = d.translated(0, shift);
        if (auto e = extraOf.find(w); e != extraOf.end())
            r.setHeight(d.height() + e->second);
        w->setGeometry(r);
    }
    // The width stays as designed; the height grows by the sum of the three extras.
    setFixedSize(designSize_.width(), designSize_.height() + total);
}

void TJobWindow::ArmJob() {
    engine::EngineState& e = engine::Engine();
    e.AbortRequested = 0;
    SetButton1(engine::EngineMessage("Message7"), 0);
    ProgressBar1->setValue(0);
    e.OperationFailed = false;
    e.OperationAborted = false;
    FitTexts();
    Timer1->start();
}

void TJobWindow::ShowOutcome(QLabel* status, QLabel* heading, const OutcomeTexts& texts) {
    ProgressBar1->setValue(100);
    SetButton1(engine::EngineMessage("Message8"), 1);
    const engine::EngineState& e = engine::Engine();
    // What the user should know of the job comes with its outcome.
    const std::string notice = e.JobNotice.empty() ? std::string() : "\n" + e.JobNotice;
    // A failure wins over a stop, and a stopped job shows no notice.
    if (e.OperationFailed) {
        status->setText(QString::fromStdString(engine::EngineMessage(texts.failedKey) + e.LastErrorText + notice));
        SetColour(status, Qt::red);
    } else if (e.OperationAborted) {
        status->setText(QString::fromStdString(engine::EngineMessage(texts.stoppedKey)));
        SetColour(status, Qt::red);
        heading->setText(QString::fromUtf8(texts.stoppedHeading));
    } else {
        status->setText(QString::fromStdString(engine::EngineMessage(texts.doneKey) + notice));
        heading->setText(QString::fromUtf8(texts.doneHeading));
    }
    FitTexts();
}

void TJobWindow::Timer1Timer() {
    // Stopped first, so the repeating timer cannot start the job a second time.
    Timer1->stop();
    jobRunning_ = true;
    RunJob();
    jobRunning_ = false;
    emit jobFinished();
    if (closePending_)
        QDialog::reject();
}

void TJobWindow::Button1Click() {
    // While the tag is 0 the button only asks the engine to abort; the window closes after the job
    // returns only when abortCloses_ is set.
    if (button1Tag_ == 0) {
        engine::Engine().AbortRequested = 1;
        if (abortCloses_)
            closePending_ = true;
        return;
    }
    accept();
}

void TJobWindow::reject() {
    if (!jobRunning_ && Timer1->isActive())
        Timer1->stop();  // closed before the job began: it never starts
    if (jobRunning_) {
        // Nothing stops the job; the window closes when it has returned.
        closePending_ = true;
        return;
    }
    QDialog::reject();
}

// What the backup and restore progress windows share: a modal dialog that runs one job from a
// one-shot timer, an Abort/Close button whose Tag tells which it is, and a close request during
// the job that waits for the job to return.
#pragma once
#include <QDialog>
#include <QRect>
#include <map>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QFrame;

class TJobWindow : public QDialog {
    Q_OBJECT
public:
    explicit TJobWindow(QWidget* mainWindow);

    QProgressBar* ProgressBar1 = nullptr;
    QFrame* Panel1 = nullptr;
    QPushButton* Button1 = nullptr;  // Abort while the job runs (Tag 0), Close after it (Tag 1)
    QTimer* Timer1 = nullptr;
    int Button1Tag() const { return button1Tag_; }
    bool JobRunning() const { return jobRunning_; }

    // The class library's modal show: returns when the window has closed.
    int ShowModal() { return exec(); }

    void reject() override;  // the close box and Esc: wait while the job runs

signals:
    void jobFinished();

protected:
    void showEvent(QShowEvent* event) override;
    virtual void FormShow() = 0;
    virtual void RunJob() = 0;  // the timer's work between switching it off and Close
    void Timer1Timer();
    void Button1Click();
    void CentreOnMain();
    void SetButton1(const std::string& caption, int tag);
    static void SetColour(QLabel* label, Qt::GlobalColor colour);

    // The end of FormShow: the Abort button, an empty bar, the last job's outcome cleared, and
    // the timer that runs the job.
    void ArmJob();
    // Message keys and headings of a job's three outcomes.
    struct OutcomeTexts {
        const char* failedKey;  // followed by the failure text
        const char* stoppedKey;
        const char* stoppedHeading;
        const char* doneKey;
        const char* doneHeading;
    };
    // After the job: a full bar, the Close button, and the outcome in `status` (red unless the
    // job succeeded) and `heading` (unchanged after a failure).
    void ShowOutcome(QLabel* status, QLabel* heading, const OutcomeTexts& texts);
    // Gives the status, heading and file labels the height their texts need and moves what lies
    // below them down, growing the window: nothing is cut, and as designed while every text fits
    // one line.
    void FitTexts();
    QLabel* statusLabel_ = nullptr;  // set by the window: the labels FitTexts grows
    QLabel* headingLabel_ = nullptr;
    QLabel* fileLabel_ = nullptr;  // inside Panel1

    QWidget* main_;
    int button1Tag_ = 0;
    bool jobRunning_ = false;
    bool closePending_ = false;
    bool abortCloses_ = false;  // the restore window closes itself after an abort

private:
    std::map<QWidget*, QRect> design_;  // the designed places, taken at the first fitting
    QSize designSize_;
};

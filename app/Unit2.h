// The backup progress window ("Backing Up"): runs the backup of the main window's choices and
// shows its outcome.
#pragma once
#include "app/JobWindow.h"

class TForm1;

class TForm2 : public TJobWindow {
    Q_OBJECT
public:
    explicit TForm2(TForm1* mainWindow);

    QLabel* Label3 = nullptr;        // status
    QLabel* Label1 = nullptr;        // "Backing up your email to:"
    QLabel* Label2 = nullptr;        // the backup file, inside Panel1
    QPushButton* Button2 = nullptr;  // "Go to Folder"

    void Button2Click();

protected:
    void FormShow() override;
    void RunJob() override;

private:
    TForm1* form1_;
};

extern TForm2* Form2;

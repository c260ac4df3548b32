// The restore progress window ("Restoring"): runs the restore of the Restore page's choices and
// shows its outcome.
#pragma once
#include "app/JobWindow.h"

class TForm1;

class TForm3 : public TJobWindow {
    Q_OBJECT
public:
    explicit TForm3(TForm1* mainWindow);

    QLabel* Label1 = nullptr;  // status
    QLabel* Label2 = nullptr;  // "Restoring your email data from:"
    QLabel* Label3 = nullptr;  // the backup file, inside Panel1

protected:
    void FormShow() override;
    void RunJob() override;

private:
    TForm1* form1_;
};

extern TForm3* Form3;

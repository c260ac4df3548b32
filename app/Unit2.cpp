/*
 * Builds the fixed-size backup progress window and runs the backup in two steps. FormShow resets
 * the status and heading texts, hides "Go to Folder" and arms the job through the base window.
 * RunJob then shows the main window's BackupFileName, collects the checked rows of its first two
 * check lists and hands them to engine::BackupEmailClient. After that call returns, it gives
 * ShowOutcome the message keys and texts and shows "Go to Folder", which opens the folder of that
 * same file.
 */
#include "app/Unit2.h"

#include <QPushButton>

#include "app/CheckListRows.h"
#include "app/JobWindowDesign.h"
#include "app/Unit1.h"
#include "app/WebLinks.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"
#include "platform/strutil.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(TForm1* mainWindow) : TJobWindow(mainWindow), form1_(mainWindow) {
    using namespace jobdesign;
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Backing Up"));
    setFont(dialogFont());
    setFixedSize(532, 168);
    Label3 = wrapLabel(this, "Label3", "Backup in progress...", 8, 16);
    ProgressBar1 = bar(this);
    Label1 = wrapLabel(this, "Label1", "Backing up your email to:", 8, 88);
    Panel1 = panel(this);
    Label2 = wrapLabel(Panel1, "Label2", "", 8, 6, 497);
    // The base window's statusLabel_, headingLabel_ and fileLabel_ are bound to these three
    // labels.
    statusLabel_ = Label3;
    headingLabel_ = Label1;
    fileLabel_ = Label2;
    Button2 = button(this, "Button2", "Go to Folder", 312, 136, 105, 25);
    Button1 = button(this, "Button1", "Abort", 424, 136, 99, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TForm2::FormShow() {
    CentreOnMain();
    SetColour(Label3, Qt::black);
    Label3->setText(QString::fromStdString(engine::EngineMessage("Message24")));
    Label1->setText(QStringLiteral("Backing up your email data to:"));
    // The button stays hidden until RunJob has finished, so "Go to Folder" appears only after the
    // outcome is shown.
    Button2->hide();
    Label2->clear();
    ArmJob();
}

void TForm2::RunJob() {
    Label2->setText(QString::fromStdString(form1_->BackupFileName));
    FitTexts();
    // Identities come from CheckListBox1 and items from CheckListBox2; the counts passed on are
    // the sizes of these arrays, cast to int.
    const engine::TSelectedArray identities = CheckRows::ToSelected(form1_->CheckListBox1);
    const engine::TSelectedArray items = CheckRows::ToSelected(form1_->CheckListBox2);
    engine::BackupEmailClient(form1_->BackupFileName, form1_->OperationClientCode, identities, items,
                              static_cast<int>(identities.size()), static_cast<int>(items.size()));

    ShowOutcome(Label3, Label1,
                {"Message20", "Message21", "Kestrune was backing up your email data to:", "Message18",
                 "Kestrune has been succesfully backed up your email data to:"});
    // Shown after every outcome, since nothing above checks the result.
    Button2->show();
}

void TForm2::Button2Click() {
    // The folder is taken from BackupFileName; when the desktop cannot show it, an error box names
    // that folder.
    const std::string folder = plat::extractFilePath(form1_->BackupFileName);
    if (!ExploreFolder(folder))
        ReportOpenFailure("the folder " + folder);
}

/*
 * Builds the fixed-size restore progress window and runs the restore in two steps. FormShow sets
 * the status message, the heading and the main window's BackupFileName, then arms the job through
 * the base window. RunJob reads the target folder from the main window's Edit2 and collects the
 * checked rows of CheckListBox3 and CheckListBox4. RadioButton1 then chooses between restoring
 * into the email client and restoring to that folder. When the engine returns, ShowOutcome gets
 * the message keys and texts.
 */
#include "app/Unit3.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/CheckListRows.h"
#include "app/JobWindowDesign.h"
#include "app/Unit1.h"
#include "engine/Dispatch.h"
#include "engine/EngineState.h"

TForm3* Form3 = nullptr;

TForm3::TForm3(TForm1* mainWindow) : TJobWindow(mainWindow), form1_(mainWindow) {
    using namespace jobdesign;
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Restoring"));
    setFont(dialogFont());
    setFixedSize(531, 168);
    Label1 = wrapLabel(this, "Label1", "Restore in progress...", 8, 16);
    ProgressBar1 = bar(this);
    Label2 = wrapLabel(this, "Label2", "Restoring your email data from:", 8, 88);
    Panel1 = panel(this);
    Label3 = wrapLabel(Panel1, "Label3", "", 8, 6, 497);
    statusLabel_ = Label1;
    headingLabel_ = Label2;
    fileLabel_ = Label3;
    Button1 = button(this, "Button1", "Abort", 424, 136, 99, 25);
    // Unlike the backup window, this one sets the base window's abortCloses_ flag.
    abortCloses_ = true;
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TForm3::FormShow() {
    CentreOnMain();
    SetColour(Label1, Qt::black);
    Label1->setText(QString::fromStdString(engine::EngineMessage("Message26")));
    Label2->setText(QStringLiteral("Restoring your email data from :"));
    Label3->setText(QString::fromStdString(form1_->BackupFileName));
    ArmJob();
}

void TForm3::RunJob() {
    std::string target = form1_->Edit2->text().toStdString();
    // A backslash is appended to a non-empty target that lacks one: "D:\Mail" becomes "D:\Mail\",
    // "D:\Mail\" is kept and an empty field stays empty.
    if (!target.empty() && target.back() != '\\')
        target += '\\';
    const engine::TSelectedArray identities = CheckRows::ToSelected(form1_->CheckListBox3);
    const engine::TSelectedArray items = CheckRows::ToSelected(form1_->CheckListBox4);
    const int ni = static_cast<int>(identities.size());
    const int nk = static_cast<int>(items.size());
    // With RadioButton1 checked the restore goes back into the email client; otherwise it goes to
    // the target folder from Edit2.
    if (form1_->RadioButton1->isChecked())
        engine::RestoreEmailClient(form1_->BackupFileName, form1_->OperationClientCode, identities, items, ni, nk);
    else
        engine::RestoreToCustomPath(form1_->BackupFileName, target, form1_->OperationClientCode, identities, items, ni,
                                    nk);

    ShowOutcome(Label1, Label2,
                {"Message30", "Message31", "Kestrune stopped restoring your email data from:", "Message28",
                 "Kestrune has succesful restored your email data."});
}

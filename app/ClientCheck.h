// The running-client check made before every backup and restore: when the mail program whose
// data the job reads or writes runs, the close-programs window (TForm5) asks the user to close
// it, to let us end it, or to cancel the job.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TForm5;

// The executable names checked for a client code: the backup or the restore column.
// Empty when the code needs no check.
std::vector<std::string> ClientExeNames(int32_t code, bool forBackup);

// True: the client's program still runs and the user cancelled, so the job must not start.
// False: go on (nothing runs, or the programs were closed or ended).
bool CheckClientRunning(int32_t code, bool forBackup);

// The same for one executable name (compared without regard to case, as a part of the
// process's executable path). Windows whose caption is "mci command handling window" do not count.
bool AskCloseProgram(const std::string& exeName);

// The window the check shows (the program's Form5). When none is set, the check creates one
// for the call. Without a Qt application the question goes through the message-box seam.
void SetCloseProgramsWindow(TForm5* form);

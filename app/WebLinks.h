// Leading away from the program: the product web page, the help file, a folder in the desktop's
// file manager. All go through QDesktopServices (tests install URL handlers there).
#pragma once
#include <string>

// The product web page address of the build (KESTRUNE_WEB_ADDRESS), without a trailing slash.
std::string ProductWebAddress();
// Opens ProductWebAddress() + suffix in the user's browser; the result is not reported (callers
// that tell the user use OpenWebAddress).
void OpenProductWebPage(const std::string& suffix);
// Opens a web address; addresses longer than 499 characters are not opened (false).
bool OpenWebAddress(const std::string& address);
// Opens a host file with its desktop application; false when it is missing or cannot be opened.
bool OpenLocalFile(const std::string& hostPath);
// Shows a folder (a Windows path) in the desktop's file manager; false when it cannot.
bool ExploreFolder(const std::string& winFolder);
// After one of the above returned false: an error box saying that `what` (an address, a folder)
// could not be opened and why (no desktop opener installed, none that takes it).
void ReportOpenFailure(const std::string& what);
// While it lives, the desktop opener (xdg-open) starts through plat::startProgram, detached and
// holding none of our descriptors, for web addresses and files. The program keeps one for its run.
class DetachedDesktopLinks {
public:
    DetachedDesktopLinks();
    ~DetachedDesktopLinks();
    DetachedDesktopLinks(const DetachedDesktopLinks&) = delete;
    DetachedDesktopLinks& operator=(const DetachedDesktopLinks&) = delete;
};

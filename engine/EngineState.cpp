#include "engine/EngineState.h"

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "components/IORegistry.h"
#include "engine/BackupContents.h"
#include "engine/EngineUi.h"
#include "platform/paths.h"
#include "platform/run_tag.h"
#include "platform/strutil.h"

namespace engine {

namespace {
EngineState& state() {
    static EngineState s;
    return s;
}
}  // namespace

EngineState& Engine() {
    return state();
}

namespace {

namespace fs = std::filesystem;

// Work folders are named "kestrune-<run tag>-XXXXXX" below the temporary folder.
constexpr std::string_view kWorkFolderStem = "kestrune-";

bool workFolderRest(std::string_view rest) {
    return rest.size() == 7 && rest[0] == '-';
}

// The work folder this process made: emptied after each job, removed when the process ends.
struct OwnWorkFolder {
    fs::path host;
    std::string win;
    ~OwnWorkFolder() { remove(); }
    void remove() {
        std::error_code ec;
        if (!host.empty())
            fs::remove_all(host, ec);
        host.clear();
        win.clear();
    }
    // Removes it as far as `until` allows (a big one takes seconds); the next run removes the rest.
    void removeUntil(std::chrono::steady_clock::time_point until) {
        if (!host.empty() && removeBelow(host, until)) {
            std::error_code ec;
            fs::remove(host, ec);
        }
    }
    static bool removeBelow(const fs::path& dir, std::chrono::steady_clock::time_point until) {
        std::error_code ec;
        std::vector<fs::path> entries;
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        for (const fs::path& e : entries) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::error_code rm;
            if (fs::is_directory(fs::symlink_status(e, rm)) && !removeBelow(e, until))
                return false;
            fs::remove(e, rm);
        }
        return true;
    }
    // Empties it when it is the engine's work folder now (a test may have set another).
    void empty() const {
        if (host.empty() || state().WorkDir != win)
            return;
        std::error_code ec;
        for (auto it = fs::directory_iterator(host, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code rm;
            fs::remove_all(it->path(), rm);
        }
    }
} g_workFolder;

bool g_jobRunning = false;
int g_stopHeld = 0;
// What the signal handler may read and write.
volatile std::sig_atomic_t g_jobRunningForSignals = 0;
volatile std::sig_atomic_t g_stopSignal = 0;

// " Restored before the <event>: ..." of a restore that keeps a count, else "".
std::string restoredBefore(const std::string& event);

void endBySignal(int sig) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onTerminationSignal(int sig) {
    if (!g_jobRunningForSignals || g_stopSignal != 0) {
        endBySignal(sig);
        return;
    }
    g_stopSignal = sig;
}
}  // namespace

void StopJobsOnTerminationSignals() {
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

bool StopRequestedBySignal() {
    if (g_stopSignal == 0 || !g_jobRunning)
        return false;
    state().AbortRequested = 1;
    return true;
}

namespace {
JobReport* g_runningReport = nullptr;
// The running job was stopped (a stop it heard, or the library stopped on request).
bool g_stopped = false;

// Whether the running job has been stopped so far.
bool jobStoppedSoFar() {
    return g_stopped || (g_runningReport && g_runningReport->stopped());
}

// The running job counts as stopped (only a job ends by a stop).
void noteJobStopped() {
    g_stopped = true;
    if (g_runningReport)
        g_runningReport->stop();
}
}  // namespace

RunningReport::RunningReport(JobReport& report) : outer_(g_runningReport) {
    g_runningReport = &report;
}

RunningReport::~RunningReport() {
    g_runningReport = outer_;
}

JobScope::JobScope() : outer_(g_jobRunning) {
    g_jobRunning = true;
    g_jobRunningForSignals = 1;
}

JobScope::~JobScope() {
    g_jobRunning = outer_;
    g_jobRunningForSignals = outer_ ? 1 : 0;
    if (outer_)
        return;
    // The job ended as stopped by a signal: now the signal does what it asked, at once (a
    // session that sent it kills soon after), once the work folder, which holds the settings the
    // job exported, is removed as far as a moment allows. What is left (a big folder, or one left
    // by a second signal) the next run removes.
    if (g_stopSignal != 0) {
        g_workFolder.removeUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(400));
        // Nobody reports the job after this: say here that it stopped, and what a restore kept.
        const std::string text = "Kestrune: the job was stopped by signal " + std::to_string(g_stopSignal) + "." +
                                 plat::printableText(restoredBefore("stop")) + "\n";
        std::fputs(text.c_str(), stderr);
        endBySignal(g_stopSignal);
    }
    // What the job wrote there served the job only.
    g_workFolder.empty();
}

bool JobStopRequested() {
    const EngineState& e = state();
    StopRequestedBySignal();
    return g_jobRunning && g_stopHeld == 0 && (e.AbortRequested == 1 || jobStoppedSoFar());
}

StopHeld::StopHeld() {
    ++g_stopHeld;
}

StopHeld::~StopHeld() {
    --g_stopHeld;
}

void PollStop() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last{};
    const Clock::time_point now = Clock::now();
    if (now - last >= std::chrono::milliseconds(30)) {
        last = now;
        Ui().processEvents();
    }
    EndJobIfStopped();
}

void EndJobIfStopped(const StepResult& soFar, bool stoppedHere) {
    const bool ends = (stoppedHere || soFar.stopped()) && g_jobRunning && g_stopHeld == 0;
    if (!ends && !JobStopRequested())
        return;
    noteJobStopped();
    throw JobStopped{soFar};
}

void ResetEngineState() {
    EngineState& s = state();
    UnloadSqxLibrary(s.SqxBinding);
    s = EngineState{};
}

void StartEngineJob() {
    state().AbortRequested = 0;
    state().OperationAborted = false;
    g_stopped = false;
    state().Restored.clear();
    state().RestoredCounted = false;
    state().JobNotice.clear();
}

void NoteRestored(const std::string& what) {
    state().RestoredCounted = true;
    if (!what.empty())
        state().Restored.push_back(what);
}

namespace {
std::string restoredBefore(const std::string& event) {
    const EngineState& e = state();
    if (!e.RestoredCounted)
        return {};
    if (e.Restored.empty())
        return " Nothing was restored before the " + event + ".";
    // A long list is cut: the count says the rest.
    constexpr size_t kNamed = 10;
    std::string text = " Restored before the " + event + ": ";
    for (size_t i = 0; i < e.Restored.size() && i < kNamed; ++i)
        text += (i ? ", " : "") + e.Restored[i];
    if (e.Restored.size() > kNamed)
        text += " and " + std::to_string(e.Restored.size() - kNamed) + " more";
    return text + ".";
}
}  // namespace

std::string RestoredBeforeFailureText() {
    return restoredBefore("failure");
}

void ClearEngineOutcome() {
    EngineState& e = state();
    e.OperationFailed = false;
    e.OperationAborted = false;
    e.AbortRequested = 0;
    g_stopped = false;
    e.LastErrorText.clear();
    e.JobNotice.clear();
}

bool InitBackupEngine(const std::string& libraryPath) {
    EngineState& s = state();
    s.RegExporter = std::make_shared<TIORegistry>();
    s.RegExporter->MaxFileSize = RegFileCap;  // a backup's registry text is read within its cap
    s.MsgIni = std::make_shared<TMsgINISupp>();
    s.MsgIni->FileName = s.LanguageFile;
    s.MsgIni->Open();
    s.WorkDir = MakeWorkFolder();
    if (LoadSqxLibrary(s.SqxBinding, libraryPath)) {
        Ui().messageBox("SQX.DLL not found! Reinstall Kestrune!", "Kestrune", plat::MsgButtons::Ok,
                        plat::MsgIcon::Error);
        return false;
    }
    return true;
}

std::string MakeWorkFolder() {
    std::string temp = plat::tempDir();
    if (!temp.empty() && temp.back() == '\\')
        temp.pop_back();
    g_workFolder.remove();
    const auto host = plat::resolvePath(temp);
    if (!host)
        return temp;
    // Folders of runs that were killed: nobody else removes them.
    plat::removeEndedRunsEntries(*host, kWorkFolderStem, workFolderRest);
    const auto made = plat::makeRunFolder(*host, kWorkFolderStem);
    if (!made)
        return temp;  // nothing can be written there: the jobs fail when they write
    g_workFolder.host = *made;
    g_workFolder.win = temp + "\\" + made->filename().string();
    return g_workFolder.win;
}

void DoneBackupEngine() {}

void MakeFolderOrRelocate(const std::string& path, std::string& result) {
    if (plat::createDir(path) || plat::directoryExists(path)) {
        result = path;
        return;
    }
    // Only a path that begins with a drive letter can move to another drive.
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0])))
        return;
    for (char letter = 'A'; letter <= 'X'; ++letter) {
        if (plat::driveType(letter) == plat::DriveType::Fixed) {
            result = std::string(1, letter) + path.substr(1);
            return;
        }
    }
}

std::string StripLastPathPart(const std::string& path) {
    size_t pos = path.rfind('\\');
    if (pos == std::string::npos)
        return path;
    return path.substr(0, pos);
}

int VolumeSizeCode(int volumeSizeIndex) {
    switch (volumeSizeIndex) {
        case 0:
            return SQX_VOLUME_FLOPPY_BYTES;
        case 1:
            return SQX_VOLUME_CODE_ZIP100;
        case 2:
            return SQX_VOLUME_CODE_ZIP250;
        case 3:
            return SQX_VOLUME_CODE_CD650;
        case 4:
            return SQX_VOLUME_CODE_CD700;
        default:
            return 0;
    }
}

std::string EngineMessage(const std::string& key) {
    const auto& msg = state().MsgIni;
    return msg ? msg->ReadMessage(key) : std::string("ERROR");
}

}  // namespace engine

// How soon a running job hears a stop: the real program backs up (/b), then restores (/r), an
// Outlook Express setup of many identities (2000 by default), and is sent SIGTERM at several
// moments of each run; prints the time from the signal to the program's end (target <= 1 s).
//
//   bench_stop_latency [identities] [--keep]
// The prefix is made in a temporary folder (or $KESTRUNE_BENCH_DIR) and removed afterwards.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/backup_bench_env.h"
#include "engine/ProductFiles.h"
#include "platform/hive.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using benchenv::seconds;

namespace {

// The index fills the last group, zero-padded to 12 digits, so each i from 1 to count gives its
// own key; the same text serves as the key name and as the "User ID" value.
std::string guidOf(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{6C0A2F4E-0000-4000-8000-%012d}", i);
    return buf;
}

// Identities with the keys a backup exports and a small message store each.
bool makeIdentities(int count) {
    // Every write in the loop below is followed by one commit() of this batch; if that commit
    // fails, its error is printed and the whole benchmark stops before any run.
    plat::RegistryBatch batch;
    for (int i = 1; i <= count; ++i) {
        const std::string key = "\\identities\\" + guidOf(i);
        const std::string o5 = key + "\\Software\\Microsoft\\Outlook Express\\5.0";
        plat::Registry reg(plat::RegRoot::CurrentUser);
        reg.openKey(key, true);
        reg.writeString("Username", "User " + std::to_string(i));
        reg.writeString("User ID", guidOf(i));
        reg.openKey(o5, true);
        reg.writeString("Store Root", "C:\\Stores\\" + std::to_string(i));
        reg.openKey(o5 + "\\Mail", true);
        reg.writeString("Last Folder", "Inbox");
        reg.openKey(o5 + "\\Rules\\Mail\\000", true);
        reg.writeString("Name", "rule of " + std::to_string(i));
        reg.openKey(key + "\\Software\\Microsoft\\Internet Account Manager\\Accounts\\00000001", true);
        reg.writeString("Account Name", "account " + std::to_string(i));
        // The store file is written through its host path; when resolving or opening fails, that
        // identity gets no Inbox.dbx and the loop goes on.
        plat::forceDirectories("C:\\Stores\\" + std::to_string(i));
        const auto host = plat::resolvePath("C:\\Stores\\" + std::to_string(i) + "\\Inbox.dbx");
        if (std::FILE* f = host ? std::fopen(host->c_str(), "wb") : nullptr) {
            std::fputs("mail", f);
            std::fclose(f);
        }
    }
    if (!batch.commit()) {
        std::fprintf(stderr, "cannot write the identities: %s\n", batch.error().c_str());
        return false;
    }
    return true;
}

// The result of one child run; signal is the number of the signal that ended the child, or 0 when
// it exited on its own.
struct Run {
    double whole = 0;    // seconds until the end
    double latency = 0;  // seconds from the signal to the end; < 0 when it ended before the signal
    int signal = 0;
};

// Runs the program with `args`; sends SIGTERM after `after` seconds (never when < 0).
Run runProgram(const fs::path& program, const std::vector<std::string>& args, double after) {
    // store owns the argument strings and argv points into their buffers, so store must live until
    // execv; execv also needs the closing nullptr.
    std::vector<std::string> store{program.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // t0 is taken before fork, so whole includes the child's start-up.
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    // The child's standard streams go to /dev/null so its output never mixes with the figures, and
    // both display variables are unset; _exit(127) runs only when execv fails.
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Run r;
    int status = 0;
    std::chrono::steady_clock::time_point sent{};
    // The child is polled every 2 ms, so latency is only as fine as that step; a default-valued
    // sent means no signal yet, which makes SIGTERM go out at most once.
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        if (after >= 0 && sent == std::chrono::steady_clock::time_point{} && seconds(t0) >= after) {
            ::kill(pid, SIGTERM);
            sent = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.whole = seconds(t0);
    r.latency = sent == std::chrono::steady_clock::time_point{} ? -1 : seconds(sent);
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const benchenv::SizeAndKeep args = benchenv::sizeAndKeep(argc, argv, 2000);
    const int count = static_cast<int>(args.size);
    const bool keep = args.keep;
    const std::optional<fs::path> made = benchenv::freshPrefix("kestrune-stop-bench");
    if (!made || !makeIdentities(count))
        return 1;
    const fs::path program = product::programFolder().parent_path() / "bin" / "kestrune";

    // These unsignalled runs measure full lengths that place the signals below; with one file in
    // C:\Bak, the last entry seen is the backup.
    const Run whole = runProgram(program, {"/b", "/c:oexpress", "/p:C:\\Bak"}, -1);
    std::string archive;
    for (const auto& e : fs::directory_iterator(*plat::resolvePath("C:\\Bak")))
        archive = e.path().string();
    std::printf("backup of %d identities: %.2f s whole\n", count, whole.whole);
    if (archive.empty()) {
        std::fprintf(stderr, "the backup wrote no file\n");
        return 1;
    }
    // The fixed name lets every restore run below use the same arguments.
    fs::rename(archive, *plat::resolvePath("C:\\In.qvx"));
    const Run restored = runProgram(program, {"/r", "/f:C:\\In.qvx", "/p:C:\\Out"}, -1);
    std::printf("restore of %d identities: %.2f s whole\n", count, restored.whole);

    double worst = 0;
    for (const char* mode : {"/b", "/r"}) {
        const double length = std::string(mode) == "/b" ? whole.whole : restored.whole;
        // Signals land at 10% to 90% of the measured length, e.g. a 4 s restore gets SIGTERM at
        // 0.4, 1.2, 2.0, 2.8 and 3.6 s.
        for (const double part : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            const std::vector<std::string> args = std::string(mode) == "/b"
                                                      ? std::vector<std::string>{"/b", "/c:oexpress", "/p:C:\\Bak2"}
                                                      : std::vector<std::string>{"/r", "/f:C:\\In.qvx", "/p:C:\\Out"};
            const Run r = runProgram(program, args, length * part);
            // A run that ended before its signal time is reported but left out of worst, so worst
            // stays 0 if no run got the signal.
            if (r.latency < 0) {
                std::printf("%s, SIGTERM at %.0f%% of the run: it had ended already\n", mode, part * 100);
                continue;
            }
            worst = std::max(worst, r.latency);
            std::printf("%s, SIGTERM at %.0f%% of the run (%.2f s): ended %.3f s later%s\n", mode, part * 100,
                        length * part, r.latency, r.signal == SIGTERM ? " by the signal" : "");
        }
    }
    std::printf("longest time from SIGTERM to the end: %.3f s (target <= 1 s)\n", worst);
    if (!keep)
        fs::remove_all(*made);
    return 0;
}

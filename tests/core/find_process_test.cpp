// FindProcess against fake process tables (to control every entry) and
// against the sandbox's real /proc. Runs in the sandbox with time
// accelerated: the pause after a vanished process is asserted in device time.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "run.h"

// Every open of the test program goes through here, so a scan's opens can be
// observed without a seam in the code under test.
static bool g_recordOpens = false;
static std::vector<std::string> g_opened;

static int OpenAndRecord(const char *path, int flags, va_list ap) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) mode = static_cast<mode_t>(va_arg(ap, int));
    if (g_recordOpens) g_opened.push_back(path);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = OpenAndRecord(path, flags, ap);
    va_end(ap);
    return fd;
}

extern "C" int open64(const char *path, int flags, ...) __attribute__((alias("open")));

namespace {

struct Entry {
    std::string name;
    const char *stat;  // nullptr: the folder has no stat file (process gone)
};

// A stat line as the kernel writes it: "pid (comm) state ppid ...".
std::string StatOf(int pid, const std::string &comm) {
    return std::to_string(pid) + " (" + comm + ") S 1 " + std::to_string(pid) + " " +
           std::to_string(pid) + " 0 -1 4194560 117 0 0 0 0 0 0 0 20 0 1 0 42\n";
}

class FakeProc : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/proc.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { system(("rm -rf " + root_).c_str()); }

    void Lay(const std::vector<Entry> &entries) {
        for (const Entry &e : entries) {
            ASSERT_EQ(mkdir((root_ + "/" + e.name).c_str(), 0755), 0) << e.name;
            if (e.stat) {
                ASSERT_TRUE(vigiltest::WriteFile(root_ + "/" + e.name + "/stat", e.stat));
            }
        }
    }

    // Runs one scan, recording what it opened.
    int Scan(const char *name) {
        g_opened.clear();
        g_recordOpens = true;
        int found = FindProcessUnder(root_.c_str(), name);
        g_recordOpens = false;
        return found;
    }

    std::string root_;
};

int OpenDescriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

double DeviceSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string Padded(size_t width, const std::string &tail) {
    return std::string(width, 'x') + tail;
}

TEST_F(FakeProc, ScanTable) {
    const std::string comm42 = StatOf(42, "fosk");
    const std::string commX = StatOf(7, "xfoskx");
    const std::string init = StatOf(1, "init");
    const std::string shell = StatOf(2, "sh");
    // "fosk" in bytes 27..30 is inside the 31-byte window; one byte later
    // its last letter falls on byte 31, which is never searched.
    const std::string edgeIn = Padded(27, "fosk");
    const std::string edgeOut = Padded(28, "fosk");
    const std::string foskOnly = StatOf(9, "fosk");
    struct Row {
        const char *what;
        std::vector<Entry> entries;
        int want;
        std::vector<std::string> opens;  // relative to the root, any order
    };
    const std::vector<Row> rows = {
        {"command name is the name", {{"1", init.c_str()}, {"42", comm42.c_str()}}, 1, {}},
        {"command name contains the name", {{"7", commX.c_str()}}, 1, {"7/stat"}},
        {"no such process", {{"1", init.c_str()}, {"2", shell.c_str()}}, 0, {"1/stat", "2/stat"}},
        {"empty table", {}, 0, {}},
        {"entries not starting with a digit are never opened",
         {{"self", foskOnly.c_str()},
          {"net", foskOnly.c_str()},
          {"fosk", foskOnly.c_str()},
          {"x9", foskOnly.c_str()},
          {"3", init.c_str()}},
         0,
         {"3/stat"}},
        {"name ends on byte 30", {{"5", edgeIn.c_str()}}, 1, {"5/stat"}},
        {"name ends on byte 31", {{"5", edgeOut.c_str()}}, 0, {"5/stat"}},
        {"process gone mid-scan, another found", {{"5", nullptr}, {"42", comm42.c_str()}}, 1, {}},
        {"process gone mid-scan", {{"5", nullptr}, {"1", init.c_str()}}, 0, {"5/stat", "1/stat"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        Lay(row.entries);
        int fdsBefore = OpenDescriptors();
        EXPECT_EQ(Scan("fosk"), row.want);
        EXPECT_EQ(OpenDescriptors(), fdsBefore) << "a handle was left open";

        std::vector<std::string> opened;
        for (const std::string &p : g_opened) {
            opened.push_back(p.rfind(root_, 0) == 0 ? p.substr(root_.size()) : p);
        }
        // The directory itself is opened first; every other open is a stat file.
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.front(), "");
        opened.erase(opened.begin());
        std::vector<std::string> want;
        for (const std::string &p : row.opens) want.push_back("/" + p);
        std::sort(opened.begin(), opened.end());
        std::sort(want.begin(), want.end());
        if (row.want == 0 || !row.opens.empty()) {
            EXPECT_EQ(opened, want);
        }
    }
}

TEST_F(FakeProc, PausesAfterEachVanishedProcess) {
    std::vector<Entry> gone;
    for (int pid = 100; pid < 110; pid++) gone.push_back({std::to_string(pid), nullptr});
    Lay(gone);
    double start = DeviceSeconds();
    EXPECT_EQ(Scan("fosk"), 0);
    // Ten stat files that cannot be opened: ten pauses of 200 ms.
    EXPECT_GE(DeviceSeconds() - start, 10 * 0.2 - 0.01);
    EXPECT_EQ(g_opened.size(), 11u);
}

struct Root {
    const char *path;
    int found;
};

void ScanMissingRoot(void *arg) {
    Root *r = static_cast<Root *>(arg);
    r->found = FindProcessUnder(r->path, "fosk");
}

TEST(FindProcess, UnreadableTableCountsAsFound) {
    Root r = {"/tmp/no-such-proc", -1};
    int fdsBefore = OpenDescriptors();
    // The scan runs in a child; its result comes back through stdout.
    std::string out = vigiltest::CaptureStdout(
        [](void *arg) {
            ScanMissingRoot(arg);
            printf("found=%d\n", static_cast<Root *>(arg)->found);
        },
        &r);
    EXPECT_EQ(out, "Can't open /proc \nfound=1\n");
    EXPECT_EQ(OpenDescriptors(), fdsBefore);
}

// A copy of sleep started under the given command name; returns its pid.
pid_t StartNamed(const std::string &comm) {
    std::string bin = "/tmp/" + comm;
    if (system(("cp /bin/sleep " + bin).c_str()) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        execl(bin.c_str(), comm.c_str(), "infinity", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The name is the new program's only once exec has happened.
    std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    for (int i = 0; i < 1000 && vigiltest::ReadFile(statPath).find(comm) == std::string::npos; i++) {
        usleep(10000);
    }
    return pid;
}

void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(FindProcess, RealTable) {
    const std::regex statPath("/proc/[0-9]+/stat");
    struct Row {
        const char *comm;
        int want;
    };
    const Row rows[] = {{"fosk", 1}, {"xfoskx", 1}, {"fos", 0}, {"fosK", 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.comm);
        pid_t pid = StartNamed(row.comm);
        ASSERT_GT(pid, 0);
        int fdsBefore = OpenDescriptors();
        g_opened.clear();
        g_recordOpens = true;
        EXPECT_EQ(FindProcess("fosk"), row.want);
        g_recordOpens = false;
        EXPECT_EQ(OpenDescriptors(), fdsBefore);
        ASSERT_FALSE(g_opened.empty());
        EXPECT_EQ(g_opened.front(), "/proc");
        for (size_t i = 1; i < g_opened.size(); i++) {
            EXPECT_TRUE(std::regex_match(g_opened[i], statPath)) << g_opened[i];
        }
        Stop(pid);
    }
    EXPECT_EQ(FindProcess("fosk"), 0) << "no fosk once it has gone";
}

}  // namespace

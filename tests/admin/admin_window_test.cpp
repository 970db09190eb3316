// The real dialog on a virtual X display: type a path into the combo box, press Enter, check the
// store, and keep screenshots under the build directory's artifacts/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "admin/config_selection.h"
#include "admin_store_fixture.h"

// Drives the admin program as a user would: a virtual display is started for each test, the dialog
// runs on it as a separate process, and short-lived xdotool and xwd processes send the input and
// take the pictures. Child owns one process, RunTool collects the output of a tool that ends by
// itself, and the fixture ties them to the display and the private store. The dialog must have
// closed before the store is checked, because its exit status is part of the result.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kToolTimeout = 10s;

// Needed because Child starts its program by path, without a PATH search. For "/usr/bin:/bin" the
// parts start at 0 and 9, and the next start, 14, is past the size of 13 and ends the loop.
std::optional<std::string> FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// A process this test started; it is ended by its pid if still running at the end.
class Child {
  public:
    // The strings in argv and env must outlive the spawn call, since args and envp only point into
    // them. argv needs at least the program path.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
          int outFd = -1, int keepFd = -1, const std::string& workDir = "") {
        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            bool overridden = false;
            for (const std::string& extra : extraEnv) {
                // Compares the names up to and including '=', so an extra "DISPLAY=:5" replaces an
                // inherited DISPLAY but not DISPLAY_X. Without this the child would get the same
                // name twice.
                overridden |=
                    entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
            }
            if (!overridden) env.push_back(entry);
        }
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The copy made by dup2 loses the close-on-exec flag, so stdout stays open in the child
        // while the original pipe ends close.
        if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        // The change of directory comes before the exec, so with workDir a relative program path
        // would be looked up there.
        if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        // This changes the parent's own descriptor, so later children would inherit it too until
        // the caller closes it.
        if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);  // inherited across exec
        // After a failed spawn -1 makes started() false and turns Wait and Stop into no-ops.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit status, or nullopt when the process is still running after `timeout`.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        // The process is checked before the deadline, so a timeout of 0 still makes one check. The
        // result is the raw wait status, to be read with WIFEXITED and WEXITSTATUS.
        const auto deadline = Clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped and its pid may be reused, so it must not be signalled
                // again. A second Wait therefore gives nullopt: the status can be fetched once.
                pid_ = -1;
                return status;
            }
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        // A process that ignores SIGTERM for 5 s is killed; the second Wait reaps it so that no
        // zombie stays behind.
        if (!Wait(5s)) {
            kill(pid_, SIGKILL);
            Wait(5s);
        }
    }

  private:
    pid_t pid_ = -1;
};

struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs a tool to its end (at most kToolTimeout) and returns its standard output.
ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    ToolResult result;
    {
        Child child(argv, env, pipeFds[1]);
        // The parent must drop its write end, or the read below would never see the end of the
        // output.
        close(pipeFds[1]);
        const auto deadline = Clock::now() + kToolTimeout;
        char buffer[4096];
        // The output is read before the exit is awaited, because a tool that fills the pipe would
        // block and never end. Polling in 100 ms steps lets the deadline be noticed while the tool
        // is silent.
        while (Clock::now() < deadline) {
            pollfd p{pipeFds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.out.append(buffer, static_cast<size_t>(n));
        }
        // Without an exit status the result keeps -1, and the destructor of child then stops the
        // tool.
        if (auto status = child.Wait(kToolTimeout)) result.status = *status;
    }
    close(pipeFds[0]);
    return result;
}

class AdminWindowTest : public AdminStoreTest {
  protected:
    void SetUp() override {
        AdminStoreTest::SetUp();
        for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert"}) {
            ASSERT_TRUE(FindTool(tool)) << tool
                                        << " is missing: install the Debian packages "
                                           "xvfb, xdotool, x11-apps and imagemagick";
        }
        // Xvfb picks a free display itself and writes its number to the pipe when it is ready.
        // -noreset: the short-lived xdotool clients must not make it reset between them, which
        // would refuse the dialog's connection.
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        // The descriptor is passed by number on the command line, so it has to keep that number in
        // the child; hence keepFd and not outFd.
        xvfb_ = std::make_unique<Child>(
            std::vector<std::string>{*FindTool("Xvfb"), "-displayfd", std::to_string(pipeFds[1]),
                                     "-screen", "0", "640x400x24", "-nolisten", "tcp", "-noreset"},
            std::vector<std::string>{}, -1, pipeFds[1]);
        // With the parent's write end closed, an Xvfb that dies early ends the reading at once
        // instead of after the 10 s.
        close(pipeFds[1]);
        ASSERT_TRUE(xvfb_->started());
        std::string number;
        pollfd p{pipeFds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 10000) > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeFds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not report a display within 10 s";
        display_ = ":" + number;
        artifacts_ = QUORLIN_ARTIFACTS_DIR;
        std::filesystem::create_directories(artifacts_);
    }
    void TearDown() override {
        // The display stops before its directory goes. GoogleTest calls this even after a failed
        // SetUp, when xvfb_ may still be null; reset accepts that.
        xvfb_.reset();
        AdminStoreTest::TearDown();
    }

    ToolResult X(std::vector<std::string> argv) {
        // SetUp has already required the tools used here, so the lookup has a value; a new tool
        // must be added to that list as well.
        argv[0] = *FindTool(argv[0]);
        return RunTool(argv, {"DISPLAY=" + display_});
    }
    // Polls until a window of that title exists; empty when it does not appear in 10 s.
    std::string WaitForWindow(Child& admin,
                              const std::string& title = "Brevane Quorlin WinCEAdmin") {
        const auto deadline = Clock::now() + kToolTimeout;
        while (Clock::now() < deadline) {
            // A dialog that has ended can no longer open a window, so the wait fails at once with
            // its status.
            if (auto status = admin.Wait(0ms)) {
                ADD_FAILURE() << "the dialog ended before its window appeared, status " << *status;
                return {};
            }
            // xdotool takes the name as a regular expression; the anchors keep "Open" from
            // matching a longer title.
            ToolResult found =
                X({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            // Several matches come one to a line; the first is used.
            if (!found.out.empty()) return found.out.substr(0, found.out.find('\n'));
            std::this_thread::sleep_for(50ms);
        }
        return {};
    }
    // The argument what selects the xwd source: {"-root"} for the whole display or {"-id", window}
    // for one window. A failed ASSERT leaves only this helper; the calling test goes on, marked as
    // failed.
    void Screenshot(const std::vector<std::string>& what, const std::string& name) {
        const std::string xwdFile = artifacts_ + "/" + name + ".xwd";
        std::vector<std::string> argv{"xwd", "-silent", "-out", xwdFile};
        argv.insert(argv.end(), what.begin(), what.end());
        ASSERT_EQ(X(argv).status, 0);
        ASSERT_EQ(
            RunTool({*FindTool("convert"), xwdFile, artifacts_ + "/" + name + ".png"}, {}).status,
            0);
        std::filesystem::remove(xwdFile);
    }

    // The dialog, started in the test's directory (where its file chooser opens), with HOME there
    // too so the toolkit's preference files stay out of the real home.
    Child StartDialog() {
        // Child can be neither copied nor moved, so it has to be returned as a temporary, which is
        // built directly in the caller's variable. Being local to the test, it is stopped before
        // TearDown removes the display and the directory.
        return Child({QUORLIN_ADMIN_EXE},
                     {"DISPLAY=" + display_, "QUORLIN_REGISTRY=" + storePath_, "HOME=" + directory_,
                      "LSAN_OPTIONS=suppressions=" QUORLIN_LSAN_SUPPRESSIONS},
                     -1, -1, directory_);
    }
    void ExpectClosedWithSuccess(Child& admin) {
        // This takes the exit status, so it can be called once for each dialog.
        std::optional<int> status = admin.Wait(kToolTimeout);
        ASSERT_TRUE(status) << "the dialog did not close after Enter";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    }

    // A pointer because the process starts in SetUp, not when the fixture is constructed.
    std::unique_ptr<Child> xvfb_;
    std::string display_;
    std::string artifacts_;
};

// The toolkit draws asynchronously; screenshots wait this long after the input that changed it.
void LetTheWindowRedraw() {
    std::this_thread::sleep_for(300ms);
}

TEST_F(AdminWindowTest, PathTypedIntoTheComboBoxAndEnterIsSavedAndListed) {
    // The byte 0x01 follows every entry of the list, the last one included. The entries are
    // deliberately not in sorted order, so the check at the end shows that sorting the drop-down
    // leaves the stored order alone.
    WriteConfiguration(
        "\"FileName\"=\"/srv/quorlin/Plant.txt\"\n"
        "\"RecentFileNames\"=\"/srv/quorlin/zone b.txt\x01/srv/quorlin/Plant.txt\x01"
        "/srv/quorlin/archive/2025 & older.txt\x01\"\n");
    Child admin = StartDialog();
    ASSERT_TRUE(admin.started());
    const std::string window = WaitForWindow(admin);
    ASSERT_FALSE(window.empty()) << "the dialog did not appear within 10 s";
    EXPECT_EQ(X({"xdotool", "getwindowname", window}).out, "Brevane Quorlin WinCEAdmin\n");

    // The drop-down, opened at its arrow, lists the recent files sorted.
    X({"xdotool", "mousemove", "--window", window, "300", "48", "click", "1"});
    LetTheWindowRedraw();
    // The whole display is captured, so the list is in the picture even where it is a window of
    // its own.
    Screenshot({"-root"}, "admin-dialog-list");
    // Closes the list, so that the following keys go to the edit field.
    X({"xdotool", "key", "Escape"});

    // Only Xvfb runs on this display, with no window manager to hand out the focus, so it is set
    // before keys are sent.
    X({"xdotool", "windowfocus", window});
    // Selects the old path, so that typing replaces it instead of adding to it.
    X({"xdotool", "key", "ctrl+a"});
    X({"xdotool", "type", "--delay", "5", "/srv/quorlin/line 3.txt"});
    LetTheWindowRedraw();
    Screenshot({"-id", window}, "admin-dialog");
    X({"xdotool", "key", "Return"});

    ExpectClosedWithSuccess(admin);
    EXPECT_EQ(Value(kFileNameValue), u"/srv/quorlin/line 3.txt");
    // The new path goes to the end of the list and the three older ones keep their places.
    EXPECT_EQ(Value(kRecentFileNamesValue),
              u"/srv/quorlin/zone b.txt\u0001/srv/quorlin/Plant.txt\u0001"
              u"/srv/quorlin/archive/2025 & older.txt\u0001/srv/quorlin/line 3.txt\u0001");
    EXPECT_TRUE(std::filesystem::exists(artifacts_ + "/admin-dialog.png"));
}

TEST_F(AdminWindowTest, FileChosenWithBrowseLandsInTheEditFieldAndIsSavedOnOk) {
    const std::string chosen = directory_ + "/plant.txt";
    // The file must exist before the chooser opens, so that it can be listed and completed. No
    // configuration is written here, so the dialog starts without a store.
    std::ofstream(chosen) << "\n";
    Child admin = StartDialog();
    ASSERT_TRUE(admin.started());
    const std::string window = WaitForWindow(admin);
    ASSERT_FALSE(window.empty()) << "the dialog did not appear within 10 s";
    X({"xdotool", "windowfocus", window});
    X({"xdotool", "key", "alt+b"});
    const std::string chooser = WaitForWindow(admin, "Open");
    ASSERT_FALSE(chooser.empty()) << "Alt+B did not open the file chooser within 10 s";
    // The chooser lists the test's directory; its file-name field completes what is typed.
    X({"xdotool", "windowfocus", chooser});
    X({"xdotool", "type", "--delay", "20", "plant.txt"});
    LetTheWindowRedraw();
    Screenshot({"-id", chooser}, "admin-browse");
    X({"xdotool", "key", "Return"});

    // Back in the dialog, which stays open until OK.
    ASSERT_FALSE(admin.Wait(std::chrono::milliseconds(300)));
    // The chooser had the focus, so it is given back before Return can reach the dialog.
    X({"xdotool", "windowfocus", window});
    X({"xdotool", "key", "Return"});
    ExpectClosedWithSuccess(admin);
    // Widening byte by byte matches the stored text only while the temporary path is ASCII.
    const std::u16string expected(chosen.begin(), chosen.end());
    EXPECT_EQ(Value(kFileNameValue), expected);
    EXPECT_EQ(Value(kRecentFileNamesValue), expected + u"\u0001");
}

}  // namespace

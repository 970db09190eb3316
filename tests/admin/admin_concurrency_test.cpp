// Several QuorlinWinCEAdmin --file at the same moment: the recent list keeps every choice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin/config_selection.h"
#include "admin_store_fixture.h"
#include "platform/win32/codepage.h"
#include "tests/support/run_at_once.h"

namespace {

// Starts several real admin processes together on one store, round after round, and checks that no
// process's choice is lost from the recent list. Each round begins with an emptied configuration,
// so the list must hold exactly that round's paths.
constexpr int kRounds = 50;
// Keep this at 10 or less: paths are built in numeric order and compared with a sorted list, and
// "tool10" would sort before "tool2".
constexpr int kTools = 4;

TEST_F(AdminStoreTest, FourToolsChoosingAtOnceKeepAllFourPathsInEveryRound) {
    for (int round = 0; round < kRounds; ++round) {
        WriteConfiguration("");
        std::vector<std::vector<std::string>> commands;
        std::vector<std::u16string> paths;
        for (int tool = 0; tool < kTools; ++tool) {
            const std::string path =
                "/plant/round" + std::to_string(round) + "/tool" + std::to_string(tool) + ".txt";
            commands.push_back({QUORLIN_ADMIN_EXE, "--file", path});
            paths.push_back(Utf8ToUtf16(path));
        }
        for (int status : RunAtOnce(commands)) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "round " << round << ": status " << status;
        }
        const ConfigSelection selection = LoadConfigSelection();
        std::vector<std::u16string> recent = selection.recent;
        // The order in which the tools finish is open, so the list is sorted before the
        // comparison, which also catches a path listed twice.
        std::sort(recent.begin(), recent.end());
        ASSERT_EQ(recent, paths) << "round " << round;
        // Whichever tool wrote last decides the current file, so any of the four is right.
        EXPECT_NE(std::find(paths.begin(), paths.end(), selection.fileName), paths.end());
    }
}

}  // namespace

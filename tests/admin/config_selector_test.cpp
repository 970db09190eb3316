// The selector's choices over a registry store file, with a scripted dialog in place of the window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "admin/SelectorView.h"
#include "admin/config_selection.h"
#include "admin/config_selector.h"
#include "admin_store_fixture.h"

namespace {

// What the operator does with one showing of the dialog.
struct Answer {
    bool ok;                    // false: Cancel
    std::u16string typed;       // the edit field's text on OK
    bool makeWritable = false;  // the operator fixes the store first
};

// Showing holds copies of the three arguments of one Show call, so later changes to fileName by
// the view or the selector do not alter what was recorded.
struct Showing {
    std::u16string fileName;
    std::vector<std::u16string> recent;
    std::u16string problem;
};

// The scripted answers are used in order, one for each call of Show, and each call is recorded in
// showings. The test compares the two afterwards: showing i + 1 exists only because answer i did
// not end the run.
class ScriptedView : public SelectorView {
  public:
    ScriptedView(std::vector<Answer> answers, std::function<void()> makeWritable)
        : answers_(std::move(answers)), makeWritable_(std::move(makeWritable)) {}
    // fileName works in both directions, as with the real dialog: it comes in as the text to
    // display and goes out as the operator's choice. It is recorded before the answer overwrites
    // it.
    bool Show(std::u16string& fileName, const std::vector<std::u16string>& recent,
              const std::u16string& problem) override {
        showings.push_back({fileName, recent, problem});
        // The surplus showing has already been recorded here. With one answer in the script, a
        // second call makes the size 2, gets Cancel so that the run can end, and the test fails on
        // the count of showings instead of looping.
        if (showings.size() > answers_.size()) return false;  // a dialog that keeps coming back
        const Answer& answer = answers_[showings.size() - 1];
        // The store has to become writable before Show returns, because the save that follows OK
        // happens only after that.
        if (answer.makeWritable) makeWritable_();
        // After Cancel the caller's text stays as it was; the typed text of a Cancel answer is not
        // used.
        if (answer.ok) fileName = answer.typed;
        return answer.ok;
    }
    std::vector<Showing> showings;

  private:
    std::vector<Answer> answers_;
    std::function<void()> makeWritable_;
};

// Writes text the way a registry text file holds REG_EXPAND_SZ: the bytes of its UTF-16 units, low
// byte first, including the terminator. For example, u"/a" becomes hex(2):2f,00,61,00,00,00.
std::string Hex2(const std::u16string& text) {
    std::string hex = "hex(2):";
    // Each unit prints as six characters such as "2f,00,", and with the terminating null that
    // makes seven, so eight bytes are enough.
    char byte[8];
    // Appending u'\0' makes the terminator part of the string's length, so the loop emits it as a
    // final 00,00.
    for (char16_t c : text + u'\0') {
        std::snprintf(byte, sizeof byte, "%02x,%02x,", c & 0xFF, c >> 8);
        hex += byte;
    }
    // Drops the comma after the last byte. There is at least one byte pair to shorten even for
    // empty text, because the terminator is always written.
    hex.pop_back();
    return hex;
}

// Builds the value line by hand with \x01 after each entry, the last one included. A tail
// therefore lands behind the final separator, as an entry that was never closed.
std::string Recent(const std::vector<std::string>& entries, const std::string& tail = "") {
    std::string text = "\"RecentFileNames\"=\"";
    for (const std::string& entry : entries) text += entry + "\x01";
    return text + tail + "\"\n";
}

// Entries run from the oldest to the newest, so /plant/f1.txt is the first to go when the list is
// cut.
std::vector<std::string> Numbered(int count) {
    std::vector<std::string> entries;
    for (int i = 1; i <= count; ++i) entries.push_back("/plant/f" + std::to_string(i) + ".txt");
    return entries;
}

// Widens character by character, which is right only for ASCII names like the ones used here.
std::vector<std::u16string> Wide(const std::vector<std::string>& entries) {
    std::vector<std::u16string> wide;
    for (const std::string& entry : entries) wide.emplace_back(entry.begin(), entry.end());
    return wide;
}

// Expected lists come from the selector's own JoinRecentFileNames, while Recent spells the
// separators out. Cases that leave the list alone, such as CancelWritesNothing, compare the two
// forms and so tie them together.
std::u16string Joined(const std::vector<std::string>& entries) {
    return JoinRecentFileNames(Wide(entries));
}

// One character more than the 259 that a file name may have, so it is the shortest name to be
// refused.
const std::u16string kLong(260, u'x');

// The cases fill these fields by position, so a new field or a changed order has to be carried
// into each case below.
struct SelectorCase {
    const char* what;
    std::optional<std::string> store;  // the Configuration key's value lines; none: no store file
    std::vector<Answer> answers;
    // Makes the store file read-only before the selector runs; an answer with makeWritable can
    // undo that during the run.
    bool readOnly;
    // What the first dialog shows.
    std::u16string shownName;
    // The list as the dialog gets it, oldest first and not yet cut: twelve stored entries are
    // shown as twelve.
    std::vector<std::u16string> shownRecent;
    // The store afterwards (nullopt: the value is absent) and how often the dialog came up.
    std::optional<std::u16string> fileName;
    // This is the raw stored string with its separators, unlike shownRecent, which is the list
    // after splitting.
    std::optional<std::u16string> recent;
    // Counts the first showing too, so one refused OK followed by Cancel gives 2.
    size_t showings;
};

// GoogleTest finds this overload through the parameter's type and prints the case's name in
// failure messages; without it the struct would be dumped as raw bytes.
void PrintTo(const SelectorCase& c, std::ostream* out) {
    *out << c.what;
}

// Joins the store helpers of AdminStoreTest with the parameter access that TEST_P needs.
class ConfigSelectorTable : public AdminStoreTest,
                            public ::testing::WithParamInterface<SelectorCase> {};

TEST_P(ConfigSelectorTable, DialogShowsTheStoreAndOkWritesTheChoice) {
    const SelectorCase& c = GetParam();
    if (c.store) WriteConfiguration(*c.store);
    if (c.readOnly) {
        ASSERT_EQ(chmod(storePath_.c_str(), 0444), 0);
    }
    // Taken after the set-up is complete, so any later difference in the file comes from the
    // selector.
    const std::string before = ReadStoreFile();
    // The lambda uses the fixture's storePath_ through this, and the view lives only as long as
    // the test body, so the path outlasts it.
    ScriptedView view(c.answers, [&] { chmod(storePath_.c_str(), 0644); });

    // The result is 0 for every case in the table, whether it ends in OK or in Cancel, and also
    // when a save failed on the way.
    EXPECT_EQ(RunConfigSelector(view), 0);

    // Has to be fatal, because the next lines index showings[0].
    ASSERT_FALSE(view.showings.empty());
    EXPECT_EQ(view.showings[0].fileName, c.shownName);
    EXPECT_EQ(view.showings[0].recent, c.shownRecent);
    // The first dialog reports no problem even if the stored name was unusable; a wrong type or an
    // overlong value simply shows as an empty name.
    EXPECT_EQ(view.showings[0].problem, u"");
    EXPECT_EQ(view.showings.size(), c.showings);
    // A showing after a failed OK keeps the typed text and says why.
    for (size_t i = 1; i < view.showings.size(); ++i) {
        // Showing i follows answer i - 1. In the read-only case with three answers, showings 1 and
        // 2 must both hold the u"/plant/new.txt" that was typed before them.
        EXPECT_EQ(view.showings[i].fileName, c.answers[i - 1].typed);
        EXPECT_NE(view.showings[i].problem, u"");
    }
    DWORD type = 0;
    EXPECT_EQ(Value(kFileNameValue, &type), c.fileName);
    // Only a saved choice has to be REG_SZ. After Cancel the value still has the type it began
    // with, which for kCurrent is REG_EXPAND_SZ.
    if (c.fileName && c.answers.back().ok) {
        EXPECT_EQ(type, REG_SZ);
    }
    EXPECT_EQ(Value(kRecentFileNamesValue), c.recent);
    // The last answer decides: if it is Cancel, the whole file must be unchanged, which would also
    // reveal keys created merely by looking. The empty check comes first because back() needs an
    // element.
    if (c.answers.empty() || !c.answers.back().ok) {
        EXPECT_EQ(ReadStoreFile(), before);
    }
}

// Stored as an expandable string on purpose, so that cases starting from it show that this type is
// read and that OK replaces it with REG_SZ.
const std::string kCurrent = "\"FileName\"=" + Hex2(u"/plant/a.txt") + "\n";  // REG_EXPAND_SZ

// A name already listed leaves the order alone, while a new one goes to the end and the oldest are
// dropped until nine remain. Nine entries plus one lose f1; twelve plus one make thirteen and lose
// f1 to f4. The comparison is by exact case, and an empty name counts as an entry. Each what
// becomes part of a test name, so it must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ConfigSelectorTable,
    ::testing::Values(SelectorCase{"ChoosingTheCurrentFileRewritesItAndKeepsTheList",
                                   kCurrent + Recent({"/plant/b.txt", "/plant/a.txt"}),
                                   {{true, u"/plant/a.txt"}},
                                   false,
                                   u"/plant/a.txt",
                                   {u"/plant/b.txt", u"/plant/a.txt"},
                                   u"/plant/a.txt",
                                   Joined({"/plant/b.txt", "/plant/a.txt"}),
                                   1},
                      SelectorCase{"NewFileIsAppendedAsTheNewest",
                                   kCurrent + Recent({"/plant/a.txt"}),
                                   {{true, u"/plant/c.txt"}},
                                   false,
                                   u"/plant/a.txt",
                                   {u"/plant/a.txt"},
                                   u"/plant/c.txt",
                                   Joined({"/plant/a.txt", "/plant/c.txt"}),
                                   1},
                      SelectorCase{"NineEntriesAndANewOneDropTheOldest",
                                   kCurrent + Recent(Numbered(9)),
                                   {{true, u"/plant/new.txt"}},
                                   false,
                                   u"/plant/a.txt",
                                   Wide(Numbered(9)),
                                   u"/plant/new.txt",
                                   Joined({"/plant/f2.txt", "/plant/f3.txt", "/plant/f4.txt",
                                           "/plant/f5.txt", "/plant/f6.txt", "/plant/f7.txt",
                                           "/plant/f8.txt", "/plant/f9.txt", "/plant/new.txt"}),
                                   1},
                      SelectorCase{"HandEditedListOfTwelveIsCutToNine",
                                   kCurrent + Recent(Numbered(12)),
                                   {{true, u"/plant/new.txt"}},
                                   false,
                                   u"/plant/a.txt",
                                   Wide(Numbered(12)),
                                   u"/plant/new.txt",
                                   Joined({"/plant/f5.txt", "/plant/f6.txt", "/plant/f7.txt",
                                           "/plant/f8.txt", "/plant/f9.txt", "/plant/f10.txt",
                                           "/plant/f11.txt", "/plant/f12.txt", "/plant/new.txt"}),
                                   1},
                      SelectorCase{"NameThatDiffersOnlyInCaseIsANewEntry",
                                   Recent({"/plant/A.txt"}),
                                   {{true, u"/plant/a.txt"}},
                                   false,
                                   u"",
                                   {u"/plant/A.txt"},
                                   u"/plant/a.txt",
                                   Joined({"/plant/A.txt", "/plant/a.txt"}),
                                   1},
                      SelectorCase{"EmptyNameIsWrittenAndListed",
                                   kCurrent + Recent({"/plant/a.txt"}),
                                   {{true, u""}},
                                   false,
                                   u"/plant/a.txt",
                                   {u"/plant/a.txt"},
                                   u"",
                                   Joined({"/plant/a.txt", ""}),
                                   1},
                      SelectorCase{"CancelWritesNothing",
                                   kCurrent + Recent({"/plant/a.txt"}),
                                   {{false, u""}},
                                   false,
                                   u"/plant/a.txt",
                                   {u"/plant/a.txt"},
                                   u"/plant/a.txt",
                                   Joined({"/plant/a.txt"}),
                                   1},
                      SelectorCase{"MissingKeysGiveAnEmptyDialog",
                                   std::nullopt,
                                   {{false, u""}},
                                   false,
                                   u"",
                                   {},
                                   std::nullopt,
                                   std::nullopt,
                                   1},
                      SelectorCase{"MissingKeysAreCreatedOnOk",
                                   std::nullopt,
                                   {{true, u"/plant/first.txt"}},
                                   false,
                                   u"",
                                   {},
                                   u"/plant/first.txt",
                                   Joined({"/plant/first.txt"}),
                                   1},
                      SelectorCase{"TextAfterTheLastSeparatorIsIgnored",
                                   Recent({"/plant/a.txt", "/plant/b.txt"}, "/plant/half"),
                                   {{true, u"/plant/c.txt"}},
                                   false,
                                   u"",
                                   {u"/plant/a.txt", u"/plant/b.txt"},
                                   u"/plant/c.txt",
                                   Joined({"/plant/a.txt", "/plant/b.txt", "/plant/c.txt"}),
                                   1},
                      SelectorCase{
                          "ReadOnlyStoreBringsTheDialogBackUntilCancel",
                          kCurrent + Recent({"/plant/a.txt"}),
                          {{true, u"/plant/new.txt"}, {true, u"/plant/new.txt"}, {false, u""}},
                          true,
                          u"/plant/a.txt",
                          {u"/plant/a.txt"},
                          u"/plant/a.txt",
                          Joined({"/plant/a.txt"}),
                          3},
                      SelectorCase{"ReadOnlyStoreSavesOnceItCanBeWritten",
                                   kCurrent,
                                   {{true, u"/plant/new.txt"}, {true, u"/plant/new.txt", true}},
                                   true,
                                   u"/plant/a.txt",
                                   {},
                                   u"/plant/new.txt",
                                   Joined({"/plant/new.txt"}),
                                   2},
                      SelectorCase{"FileNameOfTheWrongTypeReadsAsEmpty",
                                   "\"FileName\"=dword:00000001\n",
                                   {{false, u""}},
                                   false,
                                   u"",
                                   {},
                                   std::nullopt,
                                   std::nullopt,
                                   1},
                      SelectorCase{"FileNameLongerThan259CharactersReadsAsEmpty",
                                   "\"FileName\"=\"" + std::string(260, 'x') + "\"\n",
                                   {{false, u""}},
                                   false,
                                   u"",
                                   {},
                                   kLong,
                                   std::nullopt,
                                   1},
                      SelectorCase{"NameLongerThan259CharactersIsRefusedAndTheDialogReturns",
                                   kCurrent,
                                   {{true, kLong}, {false, u""}},
                                   false,
                                   u"/plant/a.txt",
                                   {},
                                   u"/plant/a.txt",
                                   std::nullopt,
                                   2}),
    [](const auto& info) { return info.param.what; });

// The limit of 259 applies to a single file name and not to the list. Each entry here has 13 + 60
// + 4 = 77 characters, so nine of them with their separators make 702.
TEST_F(AdminStoreTest, RecentListLongerThan259CharactersIsReadWhole) {
    std::vector<std::string> entries;
    // Each entry is filled with a letter of its own, from a to i, so lost, repeated or swapped
    // entries show up in the comparison.
    for (int i = 0; i < 9; ++i)
        entries.push_back("/srv/quorlin/" + std::string(60, 'a' + i) + ".txt");
    WriteConfiguration(Recent(entries));
    EXPECT_EQ(LoadConfigSelection().recent, Wide(entries));
}

// Calls ChooseConfigFile without a dialog and checks the text that it returns when the store
// cannot be written.
TEST_F(AdminStoreTest, FailedSaveNamesTheStoreAndTheReason) {
    // Creates the store file with no values, so that there is a file for chmod to act on.
    WriteConfiguration("");
    ASSERT_EQ(chmod(storePath_.c_str(), 0444), 0);
    const std::u16string problem = ChooseConfigFile(u"/plant/a.txt");
    // Narrows the message unit by unit so that it can be searched and printed; the parts looked
    // for are plain ASCII.
    const std::string text(problem.begin(), problem.end());
    EXPECT_NE(text.find(storePath_), std::string::npos) << text;
    EXPECT_NE(text.find("read-only"), std::string::npos) << text;
    EXPECT_NE(text.find("access denied (error 5)"), std::string::npos) << text;
}

}  // namespace

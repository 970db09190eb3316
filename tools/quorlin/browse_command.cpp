// The browse command.
#include "tools/quorlin/browse_command.h"

#include <algorithm>

#include "platform/opc/hresult_names.h"
#include "tools/quorlin/AddressBrowser.h"
#include "tools/quorlin/item_report.h"

namespace {

// Goes in front of the name filter: with --alarms and the filter "Tank*", the browser is asked for
// "$$ALARM:Tank*".
constexpr const char* kAlarmPrefix = "$$ALARM:";

// Prints the entries at the browse position and, when recursive, below it.
class BrowseListing {
  public:
    BrowseListing(const CommandContext& context, AddressBrowser& browser)
        : m_options(context.options), m_output(context.output), m_browser(browser) {}

    void Flat(const std::string& positionId) {
        std::vector<BrowseEntry> leaves;
        if (List(OPC_FLAT, Filter(), positionId, &leaves)) Print(leaves);
    }

    // The position's leaves, then each branch followed by what is below it.
    void Level(const std::string& positionId) {
        // A failed leaf listing is reported and the branches still follow, while a failed branch
        // listing ends this level. With --leaves, shown stays empty, so a recursive run walks the
        // branches without printing them.
        std::vector<BrowseEntry> leaves, shown, walked;
        if (!m_options.branches && List(OPC_LEAF, Filter(), positionId, &leaves)) Print(leaves);
        if (!m_options.leaves && !List(OPC_BRANCH, Filter(), positionId, &shown)) return;
        if (!m_options.recursive) return Print(shown);
        // Every branch is walked, whatever the filter; --alarms prunes those without alarms.
        if (!List(OPC_BRANCH, m_options.alarms ? kAlarmPrefix : "", positionId, &walked)) return;
        // The walked list decides where to go and shown decides what is printed, so a branch the
        // filter rejects can still lead to matching entries below it.
        for (const BrowseEntry& branch : walked) {
            if (Shown(shown, branch)) Print({branch});
            Descend(branch);
        }
    }

    bool Failed() const { return m_failed; }

  private:
    std::string Filter() const {
        return m_options.alarms ? kAlarmPrefix + m_options.filter : m_options.filter;
    }

    static bool Shown(const std::vector<BrowseEntry>& shown, const BrowseEntry& branch) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const BrowseEntry& e) { return e.name == branch.name; });
    }

    // The browser has one current position that moves with the recursion. Down takes a name
    // relative to it, so Up must undo each successful Down before the next sibling is tried. When
    // Down fails, there is no level to leave and Up is not called.
    void Descend(const BrowseEntry& branch) {
        if (const HRESULT hr = m_browser.Down(branch.name); FAILED(hr)) {
            return Fail(branch.itemId, hr);
        }
        Level(branch.itemId);
        if (const HRESULT hr = m_browser.Up(); FAILED(hr)) Fail(branch.itemId, hr);
    }

    // Reports a failure itself, so callers need only the bool to decide whether to go on.
    bool List(OPCBROWSETYPE type, const std::string& filter, const std::string& positionId,
              std::vector<BrowseEntry>* entries) {
        const HRESULT hr = m_browser.List(type, filter, positionId, entries);
        if (FAILED(hr)) Fail(positionId.empty() ? "(root)" : positionId, hr);
        return SUCCEEDED(hr);
    }

    void Print(const std::vector<BrowseEntry>& entries) {
        for (const BrowseEntry& e : entries) {
            m_output.Record(m_output.Json() ? BrowseEntryJson(e.name, e.itemId, e.branch)
                                            : BrowseEntryText(e.itemId, e.branch));
        }
    }

    // Records the failure without stopping the listing; RunBrowse turns the flag into the exit
    // status at the end.
    void Fail(const std::string& where, HRESULT hr) {
        m_failed = true;
        m_output.Failure("quorlin: browse: " + where + ": error " + DescribeHResult(hr));
    }

    const ClientOptions& m_options;
    ClientOutput& m_output;
    AddressBrowser& m_browser;
    bool m_failed = false;
};

}  // namespace

// Failing to open the browser or reach the start position ends the command at once. Later failures
// leave the remaining output in place and only change the exit status.
ExitStatus RunBrowse(const CommandContext& context) {
    AddressBrowser browser;
    HRESULT hr = browser.Open(context.server);
    if (SUCCEEDED(hr)) hr = browser.MoveTo(context.options.position);
    if (FAILED(hr)) {
        const std::string& position = context.options.position;
        context.output.Failure("quorlin: browse: " + (position.empty() ? "(root)" : position) +
                               ": error " + DescribeHResult(hr));
        return kExitFailed;
    }
    BrowseListing listing(context, browser);
    if (context.options.flat) {
        listing.Flat(context.options.position);
    } else {
        listing.Level(context.options.position);
    }
    return listing.Failed() ? kExitFailed : kExitOk;
}

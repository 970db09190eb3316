// The command-line switches.
#include "host/command_line.h"

#include <string_view>

namespace {

// Reduces the command line to one action in a single pass from left to right. Tokens are compared
// in place as views of the caller's text, and the first switch recognised ends the scan.
bool IsBlank(WCHAR c) {
    return c == u' ' || c == u'\t';
}

// Folds ASCII letters only, so the result does not depend on the locale.
WCHAR Lower(WCHAR c) {
    return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c;
}

bool SameWord(std::u16string_view word, std::u16string_view name) {
    if (word.size() != name.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (Lower(word[i]) != Lower(name[i])) return false;
    return true;
}

}  // namespace

const char* const kCommandLineUsage =
    "Usage: BrevaneQuorlinRun [-RegServer | -UnregServer]  (no switch: run as the OPC server, as "
    "its clients start it)\n";

CommandLineAction ParseCommandLine(LPCWSTR commandLine) {
    if (!commandLine) return CommandLineAction::kRunServer;
    const std::u16string_view text(commandLine);
    for (size_t i = 0; i < text.size(); ++i) {
        // A dash inside a token starts nothing: "a-RegServer" is passed over.
        const bool tokenStart = i == 0 || IsBlank(text[i - 1]);
        if (!tokenStart || (text[i] != u'-' && text[i] != u'/')) continue;
        size_t end = i + 1;
        while (end < text.size() && !IsBlank(text[end])) ++end;
        const std::u16string_view word = text.substr(i + 1, end - i - 1);
        const bool dash = text[i] == u'-';
        // Only the first dash was skipped, so "--help" arrives as "-help". These two are compared
        // exactly: "/h" and "-H" do not match.
        if (dash && (word == u"-help" || word == u"h")) return CommandLineAction::kHelp;
        if (SameWord(word, u"UnregServer")) return CommandLineAction::kUnregServer;
        if (SameWord(word, u"RegServer")) return CommandLineAction::kRegServer;
    }
    return CommandLineAction::kRunServer;
}

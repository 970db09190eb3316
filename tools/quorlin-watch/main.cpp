// quorlin-watch: starts a server instance in this process, as the first OPC client would, then
// subscribes to items at a rate, prints their values as they change, and writes values.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/trace_log.h"
#include "server/server_subsystems.h"
#include "engine/tags/COPCScanner.h"
#include "engine/tags/COPCTag.h"
#include "host/IServerComponent.h"
#include "host/ServerModule.h"
#include "host/ServerRegistry.h"
#include "platform/com/apartment.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/bstr.h"
#include "platform/win32/codepage.h"
#include "tools/quorlin-watch/WatchedItem.h"

namespace {

// Runs a server instance inside this process and acts as its client for a fixed time. main parses
// the options, opens a ServerSession, and ties one WatchedItem to the tag of each item found; from
// then on the output comes from the values delivered to those items while main sleeps. The --write
// values go out between two equal sleeps. Items are then taken off their tags before the session
// stops the scanner and gives the component back, and COM is closed last.
constexpr const char* kUsage =
    "Usage: quorlin-watch [--rate MS] [--seconds N] [--write ITEM=VALUE]... ITEM...\n"
    "\n"
    "Starts a Quorlin server instance in this process, as the first OPC client would: it reads\n"
    "the settings and the configuration file named in the registry store (QUORLIN_REGISTRY),\n"
    "and starts polling. Then it subscribes to each ITEM (an item ID such as\n"
    "Line2.Station.Machine.TotalCount) at the update rate, prints a line each time a value,\n"
    "quality or result changes, writes each --write value halfway through, and stops after\n"
    "N seconds.\n"
    "\n"
    "  --rate MS            update rate of the items (default 500)\n"
    "  --seconds N          how long to watch (default 10)\n"
    "  --write ITEM=VALUE   write VALUE (as text, changed to the item's type) to ITEM\n"
    "  --help               show this text\n";

struct Options {
    DWORD rate = 500;
    DWORD seconds = 10;
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::string> items;
};

// out is set only on success, so a refused number leaves the default in place. The test of *text
// is needed because strtoul accepts an empty string as 0 with *end at the terminator.
bool ParseNumber(const char* text, DWORD& out) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (!*text || *end || value > 0xFFFFFFFFul) return false;
    out = static_cast<DWORD>(value);
    return true;
}

// 0 to go on, else the exit code.
int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            // Negative stands for a finished run without error; main turns it into exit code 0.
            return -1;
        } else if (arg == "--rate" && hasValue && ParseNumber(argv[i + 1], options.rate)) {
            ++i;
        } else if (arg == "--seconds" && hasValue && ParseNumber(argv[i + 1], options.seconds)) {
            ++i;
        } else if (arg == "--write" && hasValue && std::strchr(argv[i + 1], '=')) {
            const std::string write = argv[++i];
            // Splits at the first equals sign, so the value may contain more of them: "A=b=c"
            // writes "b=c" to A.
            const size_t equals = write.find('=');
            options.writes.emplace_back(write.substr(0, equals), write.substr(equals + 1));
        } else if (arg.rfind("--", 0) == 0) {
            // Known options land here too when their value is missing or unreadable, because their
            // own conditions above then fail.
            std::fprintf(stderr, "quorlin-watch: bad option or missing value: %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            options.items.push_back(arg);
        }
    }
    // Writes alone are enough to run; the items they name need not be watched.
    if (options.items.empty() && options.writes.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return 0;
}

// A running server instance, held as a DA client holds it.
class ServerSession {
public:
    // A failure part of the way leaves the members obtained so far set, and the destructor gives
    // those back.
    HRESULT Open() {
        const HRESULT hr = ServerRegistry::Instance().AcquireComponent(0, kDataAccessComponent,
                                                                       &m_module, &m_component);
        if (FAILED(hr)) return hr;
        ComPtr<IServerScanner> scanner;
        if (FAILED(m_module->GetScanner(scanner.ReleaseAndGetAddressOf())) || !scanner) return E_FAIL;
        m_scanner = COPCScanner::FromServerScanner(scanner.Get());
        return m_scanner ? m_scanner->Start() : E_FAIL;
    }
    // The scanner has to stop first, because releasing the component may end the module that keeps
    // it alive. The null tests cover a session whose Open failed early.
    ~ServerSession() {
        if (m_scanner) m_scanner->Stop();
        if (m_module) ServerRegistry::Instance().ReleaseComponent(0, m_module, kDataAccessComponent, m_component);
    }
    COPCScanner& Scanner() { return *m_scanner; }

private:
    ServerModule* m_module = nullptr;
    IServerComponent* m_component = nullptr;
    COPCScanner* m_scanner = nullptr;  // the module keeps it alive
};

// The tag is given a bare pointer to the item. Owning the item through unique_ptr keeps its
// address the same when the subscription is moved or the vector grows.
struct Subscription {
    ComPtr<COPCTag> tag;
    std::unique_ptr<WatchedItem> item;
};

void WriteValues(COPCScanner& scanner, const Options& options) {
    for (const auto& [itemId, text] : options.writes) {
        ComPtr<COPCTag> tag;
        // Each write asks for its own tag and releases it afterwards, independent of any
        // subscription to the same item.
        HRESULT hr = scanner.RequestTag(u"", Utf8ToUtf16(itemId), tag);
        if (SUCCEEDED(hr)) {
            CVariant value;
            // The value goes out as text whatever the tag's type is.
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocString(Utf8ToUtf16(text).c_str());
            COPCTag* tags[] = {tag.Get()};
            HRESULT error = S_OK;
            scanner.WriteTags(1, tags, &value, &error);
            hr = error;
            scanner.ReleaseTag(tag.Get());
        }
        std::printf("write %s = %s: %s (0x%08X)\n", itemId.c_str(), text.c_str(),
                    SUCCEEDED(hr) ? "done" : "failed", static_cast<unsigned>(hr));
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int code = ParseOptions(argc, argv, options)) return code < 0 ? 0 : code;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    TraceSetFileName("WCEQuorlin.tbl");
    RegisterServerSubsystems();

    int status = 0;
    {
        // The inner block ends the session before CoUninitialize, so its interfaces are released
        // while COM is still up. subscriptions is declared after session and is therefore
        // destroyed before it.
        ServerSession session;
        if (const HRESULT hr = session.Open(); FAILED(hr)) {
            std::fprintf(stderr, "quorlin-watch: the server instance did not start (0x%08X)\n",
                         static_cast<unsigned>(hr));
            return 1;
        }
        std::vector<Subscription> subscriptions;
        for (const std::string& itemId : options.items) {
            Subscription s{nullptr, std::make_unique<WatchedItem>(itemId, options.rate)};
            const HRESULT hr = session.Scanner().RequestTag(u"", Utf8ToUtf16(itemId), s.tag);
            if (FAILED(hr)) {
                std::fprintf(stderr, "quorlin-watch: %s: no such item (0x%08X)\n", itemId.c_str(),
                             static_cast<unsigned>(hr));
                // An unknown item makes the exit status 1, but the others are still watched.
                status = 1;
                continue;
            }
            s.tag->AddItem(s.item.get(), 0);
            subscriptions.push_back(std::move(s));
        }
        // 500 ms for each second is half the watching time: 10 seconds give two sleeps of 5000 ms.
        // The ull suffix makes the product 64 bits wide, so a large --seconds cannot wrap.
        const auto half = std::chrono::milliseconds(options.seconds * 500ull);
        std::this_thread::sleep_for(half);
        // A failed write is printed but does not change the exit status.
        WriteValues(session.Scanner(), options);
        std::this_thread::sleep_for(half);
        for (Subscription& s : subscriptions) {
            // The tag holds only the bare pointer, so the item must be taken off before its
            // subscription is destroyed.
            s.tag->RemoveItem(s.item.get(), 0);
            session.Scanner().ReleaseTag(s.tag.Get());
        }
    }
    CoUninitialize();
    return status;
}

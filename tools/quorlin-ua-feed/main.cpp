// quorlin-ua-feed: the OPC UA gateway's client of the server. It speaks JSON lines on standard
// input and output and reaches the server through its published OPC interfaces only.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "tools/quorlin-ua-feed/FeedLoop.h"
#include "tools/quorlin/ServerConnection.h"

namespace {

constexpr const char* kUsage =
    "usage: quorlin-ua-feed [--bus ADDRESS]\n"
    "Requests as JSON lines on standard input, replies and events on standard output.\n"
    "--bus: \"session\", \"system\" or a D-Bus address (default: $QUORLIN_BUS, else session).\n";

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> bus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bus") == 0 && i + 1 < argc) {
            bus = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return kFeedEnded;
        } else {
            std::fprintf(stderr, "quorlin-ua-feed: unknown argument %s\n%s", argv[i], kUsage);
            return kFeedUsage;
        }
    }
    if (!bus) {
        const char* variable = std::getenv("QUORLIN_BUS");
        bus = variable && *variable ? variable : "session";
    }
    // A gateway that went away shows as a failed write, not as a signal.
    std::signal(SIGPIPE, SIG_IGN);

    ServerConnection connection;
    std::string problem;
    if (FAILED(connection.Connect(bus, {.dataAccess = true, .eventServer = true}, &problem))) {
        std::fprintf(stderr, "quorlin-ua-feed: %s\n", problem.c_str());
        return kFeedNoServer;
    }
    FeedWriter writer(stdout);
    FeedExit status;
    {
        FeedSession session(connection.Server(), connection.EventServer(), writer);
        LineReader requests(std::cin);
        status = RunFeed(requests, session, writer);
    }
    writer.Finish();
    return status;
}

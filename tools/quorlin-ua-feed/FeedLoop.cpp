// The main loop.
#include "tools/quorlin-ua-feed/FeedLoop.h"

#include <chrono>

namespace {

constexpr auto kProbeInterval = std::chrono::seconds(1);

}  // namespace

FeedExit RunFeed(LineReader& requests, FeedSession& session, FeedWriter& writer) {
    using Clock = std::chrono::steady_clock;
    auto nextProbe = Clock::now() + kProbeInterval;
    while (session.Lost() == S_OK) {
        if (std::optional<std::string> line = requests.Next(nextProbe)) {
            feed::Request request;
            std::string problem;
            if (feed::ParseRequest(*line, &request, &problem)) {
                session.Handle(request);
            } else {
                writer.Post(feed::Reply::Failure(request.id, E_INVALIDARG));
            }
            continue;
        }
        if (requests.Ended()) return kFeedEnded;
        if (Clock::now() >= nextProbe) {
            session.Probe();
            nextProbe = Clock::now() + kProbeInterval;
        }
    }
    writer.Post(feed::ServerLostJson(session.Lost()));
    return kFeedServerLost;
}

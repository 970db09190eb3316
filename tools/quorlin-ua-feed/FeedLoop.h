// The feed's main loop: requests one at a time, a sign-of-life probe of the server every second.
#pragma once

#include "tools/quorlin-ua-feed/FeedSession.h"
#include "tools/quorlin-ua-feed/FeedWriter.h"
#include "tools/quorlin-ua-feed/LineReader.h"

// The exit statuses of quorlin-ua-feed beside quorlin's.
enum FeedExit : int {
    kFeedEnded = 0,       // the input ended
    kFeedUsage = 2,       // the command line is wrong
    kFeedNoServer = 3,    // no server could be reached at the start
    kFeedServerLost = 4,  // the server went; a serverLost event was the last line
};

// Until the input ends (kFeedEnded) or the server is lost (kFeedServerLost, after posting the
// serverLost event).
FeedExit RunFeed(LineReader& requests, FeedSession& session, FeedWriter& writer);

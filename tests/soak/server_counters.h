// The server's diagnostic counters as `quorlin counters` prints them: the ones a server without
// clients returns to, and the totals that tell how much work a run did.
#pragma once

#include <map>
#include <string>

using Counters = std::map<std::string, std::string>;  // item ID (without "__Counters.") -> value

// Every "ID = VALUE  quality ..." line of the command's output.
Counters ParseCounters(const std::string& output);

// The object counters that count live objects and the tag counters that count tags by their
// use. Totals only grow; lock holders, task queues and the tags' quality follow the moment, not
// the clients.
Counters IdleCounters(const Counters& all);

// "name: was A, now B" for each counter that differs, one a line; empty when none does.
std::string DescribeDifferences(const Counters& before, const Counters& after);

// The totals of groups and items made and of the tags' reads, writes and cache updates, grown
// from before to after, in one line (the reads of the counters themselves included).
std::string DescribeWork(const Counters& before, const Counters& after);

// Line output.
#include "tools/quorlin/ClientOutput.h"

#include <cstdio>

#include "tools/quorlin/item_report.h"

// Writes whole lines to stdout or stderr under one lock. ItemFailure calls Record and Failure
// without holding that lock, as std::mutex is not recursive, so another thread's line may fall
// between its two.
void ClientOutput::Record(const std::string& line) {
    std::lock_guard guard(m_lock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ClientOutput::Failure(const std::string& line) {
    std::lock_guard guard(m_lock);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ClientOutput::ItemFailure(const std::string& item, HRESULT error, const std::string& detail) {
    if (m_json) Record(ItemErrorJson(item, error));
    Failure(ItemErrorText(item, error, detail));
}

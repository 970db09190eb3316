// SectionIndex: where each table of a configuration file starts, found by one scan of the file.
#include "config/SectionIndex.h"

void SectionIndex::Begin(std::u16string_view path) {
    m_path = path;
    m_scanned = false;
    m_headers.clear();
    m_end = {};
    m_contents.reset();
}

void SectionIndex::Finish(ScanEnd end) {
    m_end = end;
    m_scanned = true;
}

const SectionIndex::Header* SectionIndex::Find(const std::u16string& key) const {
    const auto found = m_headers.find(key);
    return found == m_headers.end() ? nullptr : &found->second;
}

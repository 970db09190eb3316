// Conversion of a Windows file-dialog filter to FLTK's file chooser form.
#include "admin/browse_filter.h"

#include <vector>

namespace {

// Rewrites a "name|patterns|name|patterns||" filter as the tab-separated list FLTK reads.
// ToolkitFilter splits at "|" and walks the pieces in pairs, while ToolkitPattern splits each
// pattern piece again at ";".
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string_view::npos;
         start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string ToolkitPattern(std::string_view patterns) {
    std::vector<std::string_view> list = Split(patterns, ';');
    std::string joined;
    for (std::string_view pattern : list) {
        if (!joined.empty()) joined += ',';
        joined += pattern == "*.*" ? "*" : std::string(pattern);
    }
    return list.size() > 1 ? "{" + joined + "}" : joined;
}

}  // namespace

std::string ToolkitFilter(std::string_view windowsFilter) {
    std::vector<std::string_view> parts = Split(windowsFilter, '|');
    std::string filter;
    // The closing "||" leaves empty pieces, and the first empty name ends the loop; a name without
    // a pattern piece is skipped. kBrowseFilter becomes "Text Files (*.txt)", a tab and "All Files
    // (*)".
    for (size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2) {
        std::string_view name = parts[i];
        if (size_t bracket = name.rfind(" (");
            bracket != std::string_view::npos && name.ends_with(')')) {
            name = name.substr(0, bracket);
        }
        if (!filter.empty()) filter += '\t';
        filter += std::string(name) + " (" + ToolkitPattern(parts[i + 1]) + ")";
    }
    return filter;
}

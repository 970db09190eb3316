// The file browser's filter, kept in the Windows common-dialog form and converted for FLTK.
#pragma once

#include <string>
#include <string_view>

constexpr std::string_view kBrowseFilter = "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||";

// "Name (pat)|pat1;pat2|..." becomes FLTK's tab-separated "Name (pattern)" list, where FLTK
// filters by the text in brackets: "*.*" (every file on Windows) becomes "*" and several
// patterns become "{a,b}".
std::string ToolkitFilter(std::string_view windowsFilter);

// The configuration file's name: the configured path with its extension replaced by ".txt".
#include "config/configuration_file_name.h"

std::u16string ConfigurationTextFileName(std::u16string_view path) {
    const size_t dot = path.rfind(u'.');
    std::u16string name(path);
    if (dot != std::u16string_view::npos &&
        path.find_first_of(u"\\/", dot) == std::u16string_view::npos) {
        name.resize(dot);
    }
    name += u".txt";
    return name;
}

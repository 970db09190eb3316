// GroupNameGenerator: the "$Group_%d" and "$$%d" forms.
#include "engine/address_space/GroupNameGenerator.h"

#include <string>

// Builds the prefix plus the decimal number, so Dollar with 7 gives $$7 and Group gives $Group_7.
std::u16string GroupNameGenerator::Format(Form form, LONG n) {
    std::u16string name = form == Form::Group ? u"$Group_" : u"$$";
    for (char c : std::to_string(n)) name.push_back(static_cast<char16_t>(c));
    return name;
}

// GroupNameGenerator: the names a server object gives to groups created without one.
#pragma once

#include <string>

#include "platform/win32/types.h"

// Owned by each server object that owns groups, next to its group map, and used under that
// object's group lock (the generator has no lock of its own). Next starts at the counter, steps
// over names the owner already has, and then advances the counter by exactly one: after
// $Group_1 and $Group_2 and a client's $Group_3, the next names are $Group_4, $Group_5, ...
class GroupNameGenerator {
  public:
    enum class Form { Group, Dollar };  // "$Group_%d", "$$%d"

    // exists(std::u16string_view name) -> bool: whether the owner has a group of that name.
    // Throws std::bad_alloc when the name cannot be made.
    template <class Exists>
    std::u16string Next(Exists&& exists, Form form = Form::Group) {
        LONG n = m_counter;
        std::u16string name = Format(form, n);
        while (exists(std::u16string_view(name))) {
            n = Increment(n);
            name = Format(form, n);
        }
        m_counter = Increment(m_counter);
        return name;
    }
    LONG GetCounter() const noexcept { return m_counter; }

    static std::u16string Format(Form form, LONG n);

  private:
    // Wraps like the device's 32-bit counter instead of overflowing.
    static LONG Increment(LONG n) noexcept { return static_cast<LONG>(static_cast<ULONG>(n) + 1u); }

    LONG m_counter = 1;
};

// The D-Bus message fuzz target's input: method calls to the server, one after another, and
// what they hand back.
//
// Each call in the input is
//   path byte       below 0x80: an object path from earlier replies of this input (0 is the class
//                   objects' path); from 0x80: a path given as a string
//   interface       a string; one without a dot is an OPC name behind the server's prefix
//   member          a string
//   signature byte  even: the method's own input signature (empty for a method the server does
//                   not have); odd: a signature given as a string
//   body            the values of that signature, taken from the bytes that follow
// A string is a length byte and that many bytes; length 255 is followed by a 16-bit length and
// repeats the bytes that follow up to it. An array is a 16-bit count of elements; 0xFFFF stands
// for a million. A variant is a byte choosing its type ("i", "s", "(qv)", ...) or 0xFF and a
// signature string. Numbers are little-endian; a missing byte reads as zero.
#pragma once

#include <sdbus-c++/Message.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The fuzz input, read from the front; reads past its end give zeros.
class FuzzBytes {
  public:
    FuzzBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_position >= m_size; }
    uint8_t Byte();
    uint64_t Number(int bytes);
    // A string of valid UTF-8 without NULs (other bytes are cut to ASCII).
    std::string Text();

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

struct CallTarget {
    std::string path;
    std::string interface;
    std::string member;
    std::string signature;
};

// Reads the next call's target. known holds the paths of this input's earlier replies.
CallTarget ReadTarget(FuzzBytes& input, const std::vector<std::string>& known);

// Appends the values of signature to call. False when the signature is not one D-Bus takes
// (sdbus-c++ refuses the call then, before anything is sent).
bool WriteBody(sdbus::Message& call, const std::string& signature, FuzzBytes& input,
               const std::vector<std::string>& known);

// Every object path in the rest of message, in order.
void CollectPaths(sdbus::Message& message, std::vector<std::string>& paths);

}  // namespace fuzz

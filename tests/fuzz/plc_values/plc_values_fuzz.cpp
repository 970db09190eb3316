// Fuzz target: PLC objects of every kind, taken out of an answered block, to the values of every
// device data type (scalars and arrays with any lower bound) and back to objects. Bytes 0-9
// choose kind, type, text length, lower bound, element count and object offset; the rest is the
// block's payload. Objects that became a value write back as the same objects (bits as 0/1, texts
// stable from the second trip on), and the array has the bounds it was made with.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"
#include "plc/plc_values.h"
#include "plc/uni_te_requests.h"

namespace {

// The device data types, and VT_R8 for one that is not.
constexpr VARTYPE kTypes[] = {VT_BOOL, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_R4, VT_BSTR, VT_R8};

struct Item {
    DWORD kind;
    VARTYPE type;
    WORD textLength;
    LONG lowerBound;
    DWORD elements;
    DWORD offset;
    bool reverseBits;
};

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

Item Decode(const uint8_t* d) {
    Item item;
    item.kind = d[0] % (unite::kMaxKind + 1);
    item.type = kTypes[d[1] % std::size(kTypes)] | (d[1] & 0x08 ? VT_ARRAY : 0);
    item.reverseBits = d[1] & 0x10;
    item.textLength = static_cast<WORD>((d[2] | d[3] << 8) % 300);
    std::memcpy(&item.lowerBound, d + 4, sizeof item.lowerBound);
    item.elements = item.type & VT_ARRAY ? d[8] % 16 + 1 : 1;
    item.offset = d[9] % 8;
    return item;
}

// The item's objects as a read takes them out of the block; the payload's own words when the
// block does not answer for them, so that every input reaches the value conversion.
std::vector<WORD> TakeObjects(const Item& item, size_t count, const uint8_t* payload, size_t size) {
    RequestBlock block;
    block.Kind = item.kind;
    block.Index = 100;
    block.Count = static_cast<WORD>(std::min<size_t>(size / 2, 130));
    block.Payload.Append(payload, size);
    std::vector<WORD> objects(count);
    WORD quality = 0;
    ULONGLONG time = 0;
    HRESULT hr;
    if (unite::IsBitKind(item.kind)) {
        std::vector<BYTE> bits(count);
        hr = GetBits(block, item.kind, block.Index + item.offset, static_cast<DWORD>(count),
                     bits.data(), &quality, &time);
        for (size_t i = 0; i < count; ++i) objects[i] = bits[i];
    } else {
        hr = GetWords(block, item.kind, block.Index + item.offset, static_cast<DWORD>(count),
                      objects.data(), item.reverseBits, &quality, &time);
    }
    Check(quality == kQualityGood);
    if (FAILED(hr)) {
        for (size_t i = 0; i < count && 2 * i + 1 < size; ++i)
            objects[i] = static_cast<WORD>(payload[2 * i] | payload[2 * i + 1] << 8);
    }
    return objects;
}

void CheckBounds(const Item& item, const VARIANT& value) {
    if (!(item.type & VT_ARRAY)) return;
    LONG lower = 0, upper = 0;
    Check(SUCCEEDED(SafeArrayGetLBound(value.parray, 1, &lower)));
    Check(SUCCEEDED(SafeArrayGetUBound(value.parray, 1, &upper)));
    Check(lower == item.lowerBound);
    Check(static_cast<LONGLONG>(upper) - lower + 1 == item.elements);
}

void CheckWrittenBack(const Item& item, const std::vector<WORD>& objects,
                      const std::vector<WORD>& written) {
    const VARTYPE element = item.type & VT_TYPEMASK;
    if (element == VT_BSTR) return;  // texts stop at their first NUL
    for (size_t i = 0; i < objects.size(); ++i) {
        Check(written[i] == (element == VT_BOOL ? objects[i] != 0 : objects[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 10) return 0;
    const Item item = Decode(data);
    const WORD perValue = ObjectsPerValue(item.type & VT_TYPEMASK, item.textLength);
    if (perValue == 0) {
        CVariant value;
        Check(ObjectsToVariant(item.type, nullptr, 0, item.textLength, 0, &value) ==
              DISP_E_BADVARTYPE);
        return 0;
    }
    const size_t count = static_cast<size_t>(perValue) * item.elements;
    const std::vector<WORD> objects = TakeObjects(item, count, data + 10, size - 10);

    CVariant value;
    const HRESULT made = ObjectsToVariant(item.type, objects.data(), count, item.textLength,
                                          item.lowerBound, &value);
    if (FAILED(made)) {
        Check(value.vt == VT_EMPTY);
        return 0;
    }
    Check(value.vt == item.type);
    CheckBounds(item, value);

    std::vector<WORD> written;
    Check(SUCCEEDED(VariantToObjects(item.type, value, count, item.textLength, &written)));
    Check(written.size() == count);
    CheckWrittenBack(item, objects, written);

    CVariant again;
    std::vector<WORD> rewritten;
    Check(SUCCEEDED(ObjectsToVariant(item.type, written.data(), count, item.textLength,
                                     item.lowerBound, &again)));
    Check(SUCCEEDED(VariantToObjects(item.type, again, count, item.textLength, &rewritten)));
    Check(rewritten == written);

    if (item.type & VT_ARRAY) {  // an array of another length is refused
        std::vector<WORD> longer;
        Check(VariantToObjects(item.type, value, count + perValue, item.textLength, &longer) ==
              E_INVALIDARG);
    }
    return 0;
}

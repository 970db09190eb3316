// COPCMemoryLeaf: the data item's set-up steps, its object count, its initial value and flags.
#include "engine/address_space/COPCMemoryLeaf.h"

#include <algorithm>
#include <new>

#include "engine/address_space/COPCMemoryBranch.h"
#include "engine/address_space/COPCProperty.h"
#include "engine/address_space/LeafDeletionListener.h"
#include "engine/address_space/node_flags.h"
#include "engine/values/COPCConversion.h"
#include "engine/values/COPCSignalHolder.h"
#include "engine/values/value_types.h"
#include "platform/oleaut/CVariant.h"
#include "platform/oleaut/safearray.h"

// Holds one data item's state and derives its rights, types, object count and held value from
// configuration fields. The set-up steps feed one another: array flag, bounds, conversion and
// address must be stored before the data type code is resolved, and the initial value is converted
// to the canonical type that step produced. Later steps overwrite the access rights of earlier
// ones, so order decides the result. Setters take the tree-wide lock for writing and getters for
// reading. Rarely used data sits in this block, allocated on first need, so readers treat a null
// block as "nothing set".
struct COPCMemoryLeaf::Extras {
    CVariant heldValue;
    std::u16string itemText;
    ComPtr<IUnknown> digitalAlarm;
    ComPtr<IUnknown> limitAlarm;
    std::vector<ComPtr<COPCProperty>> properties;
    std::vector<LeafDeletionListener*> listeners;  // beyond the first
};

namespace {

constexpr DWORD kReadWrite = LEAF_ACCESS_READABLE | LEAF_ACCESS_WRITABLE;

// Kinds 0, 5, 8, 11, 14, 17 are bit objects; 1-4, 6, 7, 9, 10, 12, 13, 15, 16 word objects.
bool IsBitKind(LONG kind) {
    // From 5 on, bit kinds are every third number: 8 % 3 is 2, so 8 is a bit kind, while 9 and 10
    // leave 0 and 1 and are word kinds. Kind 2 also leaves 2, which is why the range starts at 5.
    return kind == 0 || (kind >= 5 && kind <= 17 && kind % 3 == 2);
}

bool IsWordKind(LONG kind) {
    return kind >= 1 && kind <= 16 && !IsBitKind(kind);
}

// The scalar VARTYPE of a DataType code; VT_EMPTY for a code the item refuses.
VARTYPE ScalarTypeOfCode(LONG code) {
    switch (code) {
        case 1:
            return VT_BOOL;
        case 3:
            return VT_I2;
        case 4:
            return VT_I4;
        case 7:
            return VT_UI2;
        case 8:
            return VT_UI4;
        case 10:
            return VT_R4;
        case 16:
            return VT_BSTR;
        default:
            // VT_EMPTY doubles as the refusal mark, which works because no accepted code maps to
            // it.
            return VT_EMPTY;
    }
}

// Controller objects per value; 0 when kind and type do not go together.
WORD ObjectsPerValue(LONG kind, LONG code, WORD textLength) {
    // A bit object can only carry a BOOL; any other code on a bit kind gives 0, which
    // SetDataTypeCode reports as E_FAIL.
    if (IsBitKind(kind)) return code == 1 ? 1 : 0;
    if (!IsWordKind(kind)) return 0;
    switch (code) {
        case 1:
        case 3:
        case 7:
            return 1;
        case 4:
        case 8:
        case 10:
            return 2;
        case 16:
            // Two characters share one word, rounded up: length 4 gives 3 / 2 + 1 = 2, length 5
            // gives 4 / 2 + 1 = 3. The subtraction is done as int, so length 0 gives -1 / 2 + 1 =
            // 1 and a text item spans at least one object.
            return static_cast<WORD>((static_cast<int>(textLength) - 1) / 2 + 1);
        default:
            return 0;
    }
}

// The held value of an array item whose initial text is a bracketed list "[a;b;c]".
HRESULT MakeTextList(std::u16string_view text, LONG lowerBound, LONG arrayLength, VARIANT* out) {
    const size_t last = text.size() - 1;  // the closing "]"
    LONG count = 1 + static_cast<LONG>(std::count(text.begin() + 1, text.end(), u';'));
    // ArrayLength caps the list but does not pad it: "[a;b;c]" with length 2 keeps a and b, with
    // length 5 it makes three elements. A negative length counts as 0 and gives an array without
    // elements.
    count = std::min(count, std::max<LONG>(arrayLength, 0));
    // The last index must be a 32-bit number too.
    if (static_cast<LONGLONG>(lowerBound) + count - 1 > 0x7FFFFFFF) return DISP_E_BADVARTYPE;
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, lowerBound, static_cast<ULONG>(count));
    if (!array) return DISP_E_BADVARTYPE;
    size_t pos = 1;
    for (LONG i = 0; i < count; ++i) {
        size_t end = text.find(u';', pos);
        // The last element has no ';' after it, so it ends at the closing bracket. For "[a;b;c]"
        // last is 6: the elements cover positions 1, 3 and 5, and the third search finds nothing
        // and stops at 6. "[]" gives one empty text.
        if (end == std::u16string_view::npos || end > last) end = last;
        BSTR element = SysAllocStringLen(text.data() + pos, static_cast<UINT>(end - pos));
        LONG index = lowerBound + i;
        HRESULT hr = element ? SafeArrayPutElement(array, &index, element) : E_OUTOFMEMORY;
        // SafeArrayPutElement stores its own copy of the string, so this one is freed on success
        // and failure alike; SysFreeString accepts null.
        SysFreeString(element);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
        pos = std::min(end + 1, last);
    }
    out->vt = VT_ARRAY | VT_BSTR;
    out->parray = array;
    return S_OK;
}

}  // namespace

COPCMemoryLeaf::COPCMemoryLeaf(std::u16string_view name) : COPCMemoryNode(true, name) {}

// Defined here because destroying the unique_ptr needs the complete Extras type, which the header
// only declares.
COPCMemoryLeaf::~COPCMemoryLeaf() = default;

HRESULT COPCMemoryLeaf::Create(std::u16string_view name, ComPtr<COPCMemoryLeaf>& out) {
    return CreateRefCounted(out, name);
}

// May throw std::bad_alloc, so callers run it inside their try blocks. They also hold the write
// lock, since it changes m_extras.
COPCMemoryLeaf::Extras& COPCMemoryLeaf::EnsureExtras() {
    if (!m_extras) m_extras = std::make_unique<Extras>();
    return *m_extras;
}

VARTYPE COPCMemoryLeaf::TypeWithArray(VARTYPE scalar) const noexcept {
    return m_isArray ? static_cast<VARTYPE>(scalar | VT_ARRAY) : scalar;
}

// Overwrites the rights completely, so it has to run before ApplyForceReadOnly and
// SetInitialValue, whose changes it would undo. readOnly has no effect on bit kinds: kind 5 with
// readOnly set still gets read and write.
void COPCMemoryLeaf::SetAccessRightsFromObjectKind(LONG objectKind, bool readOnly) {
    CWriteLock lock(TreeLock());
    if (IsBitKind(objectKind)) {
        m_accessRights = kReadWrite;
    } else if (IsWordKind(objectKind)) {
        m_accessRights = readOnly ? LEAF_ACCESS_READABLE : kReadWrite;
    } else {
        m_accessRights = 0;
    }
}

// Only the value 1 acts as the switch; other numbers are stored but restrict nothing. A standard
// row of word kind 1 with rights 0x03 drops to 0x01 here. A Template2 row with the same value
// keeps 0x03 and merely becomes an array if isArray is set.
void COPCMemoryLeaf::ApplyForceReadOnly(DataItemTable table, WORD forceReadOnly, bool isArray) {
    CWriteLock lock(TreeLock());
    m_forceReadOnly = forceReadOnly;
    if (table == DataItemTable::Standard) {
        if (forceReadOnly == 1) m_accessRights = LEAF_ACCESS_READABLE;
        m_isArray = isArray;
    } else {
        m_isArray = forceReadOnly == 1 && isArray;
    }
}

// Stores the numbers unchecked. They take effect later, in SetDataTypeCode for the object count
// and in SetInitialValue for the text list, so changing them afterwards recomputes neither.
void COPCMemoryLeaf::SetArrayBounds(LONG lowerBound, LONG length) {
    CWriteLock lock(TreeLock());
    m_arrayLowerBound = lowerBound;
    m_arrayLength = length;
}

void COPCMemoryLeaf::SetUseConversion(bool use) {
    CWriteLock lock(TreeLock());
    m_useConversion = use;
}

// The canonical type is not recomputed here; a conversion attached or detached later shows in the
// types only after another SetDataTypeCode.
void COPCMemoryLeaf::SetConversion(COPCConversion* conversion) {
    CWriteLock lock(TreeLock());
    m_conversion = conversion;
}

void COPCMemoryLeaf::SetItemFlag(bool set) {
    CWriteLock lock(TreeLock());
    m_itemFlag = set;
}

void COPCMemoryLeaf::SetSimulation(COPCSignalHolder* holder) {
    CWriteLock lock(TreeLock());
    m_simulation = holder;
}

// Does not touch the access rights, which come from the arguments of
// SetAccessRightsFromObjectKind. GetReadOnly therefore returns the configured flag, while
// GetAccessRights tells what is actually allowed.
void COPCMemoryLeaf::SetPlcAddress(LONG objectKind, LONG objectAddress, bool readOnly,
                                   BYTE addressByte1, BYTE addressByte2, WORD textLength) {
    CWriteLock lock(TreeLock());
    m_objectKind = objectKind;
    m_objectAddress = objectAddress;
    m_readOnly = readOnly;
    m_addressByte1 = addressByte1;
    m_addressByte2 = addressByte2;
    m_textLength = textLength;
}

// Reads the array flag, array length, conversion, object kind and text length, so those setters
// come first. A refused code returns before any field changes, and on a repeated set-up the types
// and counts of the previous pass remain.
HRESULT COPCMemoryLeaf::SetDataTypeCode(LONG dataType) {
    CWriteLock lock(TreeLock());
    VARTYPE scalar = ScalarTypeOfCode(dataType);
    if (scalar == VT_EMPTY) return E_FAIL;
    m_deviceType = TypeWithArray(scalar);
    // A conversion changes only the type clients see; the device type stays that of the code. Both
    // the flag and an attached conversion are needed, otherwise the two types are equal.
    m_canonicalType =
        m_useConversion && m_conversion ? TypeWithArray(COPCConversion::kValueType) : m_deviceType;
    m_objectsPerValue = ObjectsPerValue(m_objectKind, dataType, m_textLength);
    // Both 16-bit numbers; the product is taken in 16 bits.
    m_objectCount = m_isArray
                        ? static_cast<WORD>(m_objectsPerValue * static_cast<WORD>(m_arrayLength))
                        : m_objectsPerValue;
    return m_objectsPerValue == 0 ? E_FAIL : S_OK;
}

// The flag and the rights are set before the value is built and stay set when building fails.
// Clearing the flag drops the held value but leaves the rights alone, so they must come from the
// earlier steps.
HRESULT COPCMemoryLeaf::SetInitialValue(bool hasInitialValue, std::u16string_view text) {
    CWriteLock lock(TreeLock());
    m_hasInitialValue = hasInitialValue;
    if (!hasInitialValue) {
        if (m_extras) m_extras->heldValue.Clear();
        return S_OK;
    }
    m_accessRights = kReadWrite;
    try {
        CVariant& held = EnsureExtras().heldValue;
        held.Clear();
        HRESULT hr = S_OK;
        // Needs the canonical type from SetDataTypeCode. Text without brackets on an array item,
        // or any text on a scalar one, is held as a single string and left to ChangeType to
        // convert or refuse.
        if ((m_canonicalType & VT_ARRAY) && text.size() >= 2 && text.front() == u'[' &&
            text.back() == u']') {
            hr = MakeTextList(text, m_arrayLowerBound, m_arrayLength, &held);
        } else {
            held.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            // A failed allocation is tagged VT_ERROR so that no VT_BSTR with a null pointer is
            // left behind as if it were an empty text; the check below turns the tag into
            // E_OUTOFMEMORY.
            held.vt = held.bstrVal ? VT_BSTR : VT_ERROR;
            if (!held.bstrVal) held.scode = E_OUTOFMEMORY;
        }
        if (FAILED(hr)) return hr;
        if (held.vt == VT_ERROR) return E_OUTOFMEMORY;
        return ChangeType(&held, &held, 0, m_canonicalType);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void COPCMemoryLeaf::SetAlarmSource(bool alarmSource) {
    CWriteLock lock(TreeLock());
    // Goes through the node's marks rather than a field of the leaf, because branches gather this
    // bit into their aggregate flags.
    SetMarkLocked(static_cast<BYTE>(NODE_FLAG_ALARM_SOURCE), alarmSource);
}

HRESULT COPCMemoryLeaf::SetItemText(std::u16string_view text) {
    CWriteLock lock(TreeLock());
    // Clearing what was never set must not allocate the block; the getter already returns an empty
    // text without it. The two alarm setters do the same for null.
    if (text.empty() && !m_extras) return S_OK;
    try {
        EnsureExtras().itemText.assign(text);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCMemoryLeaf::SetDigitalAlarm(IUnknown* definition) {
    CWriteLock lock(TreeLock());
    if (!definition && !m_extras) return S_OK;
    try {
        EnsureExtras().digitalAlarm = definition;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCMemoryLeaf::SetLimitAlarm(IUnknown* definition) {
    CWriteLock lock(TreeLock());
    if (!definition && !m_extras) return S_OK;
    try {
        EnsureExtras().limitAlarm = definition;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void COPCMemoryLeaf::SetBackgroundPoll(bool poll) {
    CWriteLock lock(TreeLock());
    SetMarkLocked(static_cast<BYTE>(NODE_FLAG_BACKGROUND), poll);
}

// Leaves the array flag and the object counts as they are; only SetDataTypeCode derives those.
void COPCMemoryLeaf::SetDataTypes(VARTYPE canonicalType, VARTYPE deviceType) {
    CWriteLock lock(TreeLock());
    m_canonicalType = canonicalType;
    m_deviceType = deviceType;
}

void COPCMemoryLeaf::SetAccessRights(DWORD rights) {
    CWriteLock lock(TreeLock());
    // Bits other than read and write are dropped, so 0x07 is stored as 0x03.
    m_accessRights = static_cast<BYTE>(rights & kReadWrite);
}

// Does not set the initial-value flag: until SetInitialValue has set it, GetHeldValue keeps
// returning an empty value.
HRESULT COPCMemoryLeaf::SetHeldValue(const VARIANT* value) {
    if (!value) return E_INVALIDARG;
    CWriteLock lock(TreeLock());
    try {
        return EnsureExtras().heldValue.CopyFrom(value);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// clang-format off
VARTYPE COPCMemoryLeaf::GetCanonicalDataType() const { CReadLock l(TreeLock()); return m_canonicalType; }
VARTYPE COPCMemoryLeaf::GetDeviceDataType() const { CReadLock l(TreeLock()); return m_deviceType; }
DWORD COPCMemoryLeaf::GetAccessRights() const { CReadLock l(TreeLock()); return m_accessRights; }
bool COPCMemoryLeaf::IsArray() const { CReadLock l(TreeLock()); return m_isArray; }
LONG COPCMemoryLeaf::GetArrayLowerBound() const { CReadLock l(TreeLock()); return m_arrayLowerBound; }
LONG COPCMemoryLeaf::GetArrayLength() const { CReadLock l(TreeLock()); return m_arrayLength; }
bool COPCMemoryLeaf::GetUseConversion() const { CReadLock l(TreeLock()); return m_useConversion; }
// The returned ComPtr is built before the lock is released, so the object is already counted for
// the caller when another thread may replace the member.
ComPtr<COPCConversion> COPCMemoryLeaf::GetConversion() const { CReadLock l(TreeLock()); return m_conversion; }
ComPtr<COPCSignalHolder> COPCMemoryLeaf::GetSimulation() const { CReadLock l(TreeLock()); return m_simulation; }
bool COPCMemoryLeaf::GetItemFlag() const { CReadLock l(TreeLock()); return m_itemFlag; }
LONG COPCMemoryLeaf::GetObjectKind() const { CReadLock l(TreeLock()); return m_objectKind; }
LONG COPCMemoryLeaf::GetObjectAddress() const { CReadLock l(TreeLock()); return m_objectAddress; }
bool COPCMemoryLeaf::GetReadOnly() const { CReadLock l(TreeLock()); return m_readOnly; }
BYTE COPCMemoryLeaf::GetAddressByte1() const { CReadLock l(TreeLock()); return m_addressByte1; }
BYTE COPCMemoryLeaf::GetAddressByte2() const { CReadLock l(TreeLock()); return m_addressByte2; }
WORD COPCMemoryLeaf::GetTextLength() const { CReadLock l(TreeLock()); return m_textLength; }
WORD COPCMemoryLeaf::GetForceReadOnly() const { CReadLock l(TreeLock()); return m_forceReadOnly; }
WORD COPCMemoryLeaf::GetObjectCount() const { CReadLock l(TreeLock()); return m_objectCount; }
WORD COPCMemoryLeaf::GetObjectsPerValue() const { CReadLock l(TreeLock()); return m_objectsPerValue; }
bool COPCMemoryLeaf::HasInitialValue() const { CReadLock l(TreeLock()); return m_hasInitialValue; }
bool COPCMemoryLeaf::IsAlarmSource() const { CReadLock l(TreeLock()); return MarksLocked() & NODE_FLAG_ALARM_SOURCE; }
// clang-format on

bool COPCMemoryLeaf::IsInheritedFlagSet() const {
    CReadLock lock(TreeLock());
    return m_itemFlag || COPCMemoryNode::IsInheritedFlagSet();
}

// value must be an initialised VARIANT, because its old content is released on both paths. The
// block is tested as well as the flag, since the flag stays set when allocating the block failed.
HRESULT COPCMemoryLeaf::GetHeldValue(VARIANT* value) const {
    if (!value) return E_INVALIDARG;
    CReadLock lock(TreeLock());
    if (!m_hasInitialValue || !m_extras) return VariantClear(value);
    return VariantCopy(value, &m_extras->heldValue);
}

std::u16string COPCMemoryLeaf::GetItemText() const {
    CReadLock lock(TreeLock());
    return m_extras ? m_extras->itemText : std::u16string();
}

ComPtr<IUnknown> COPCMemoryLeaf::GetDigitalAlarm() const {
    CReadLock lock(TreeLock());
    return m_extras ? m_extras->digitalAlarm : nullptr;
}

ComPtr<IUnknown> COPCMemoryLeaf::GetLimitAlarm() const {
    CReadLock lock(TreeLock());
    return m_extras ? m_extras->limitAlarm : nullptr;
}

HRESULT COPCMemoryLeaf::AddProperty(COPCProperty* property) {
    if (!property) return E_INVALIDARG;
    CWriteLock lock(TreeLock());
    try {
        auto& list = EnsureExtras().properties;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const auto& p) { return p->GetId() == property->GetId(); });
        // Replacing in place keeps the property's position in the list that GetProperties returns.
        if (it != list.end()) {
            *it = property;
        } else {
            list.emplace_back(property);
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT COPCMemoryLeaf::FindProperty(DWORD id, ComPtr<COPCProperty>& out) const {
    // Emptied before the search, so a caller never sees an earlier result together with S_FALSE.
    out.Reset();
    CReadLock lock(TreeLock());
    if (!m_extras) return S_FALSE;
    for (const auto& p : m_extras->properties) {
        if (p->GetId() == id) {
            out = p;
            return S_OK;
        }
    }
    return S_FALSE;
}

HRESULT COPCMemoryLeaf::GetProperties(std::vector<ComPtr<COPCProperty>>& out) const {
    CReadLock lock(TreeLock());
    try {
        // The copy is completed before it replaces out, so when memory runs out the caller's old
        // list is intact. The copied references keep the properties alive after the lock is gone.
        out = m_extras ? m_extras->properties : std::vector<ComPtr<COPCProperty>>();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The pointer is neither owned nor counted, so the listener must remove itself before it is
// destroyed. The first one uses the in-leaf slot and needs no allocation; later ones go to the
// Extras list.
HRESULT COPCMemoryLeaf::AddDeletionListener(LeafDeletionListener* listener) {
    if (!listener) return E_INVALIDARG;
    CWriteLock lock(TreeLock());
    try {
        if (!m_listener) {
            m_listener = listener;
        } else {
            EnsureExtras().listeners.push_back(listener);
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

void COPCMemoryLeaf::RemoveDeletionListener(LeafDeletionListener* listener) {
    CWriteLock lock(TreeLock());
    if (m_listener == listener) {
        // The slot is not refilled from the list; it stays empty until the next
        // AddDeletionListener takes it.
        m_listener = nullptr;
        return;
    }
    if (!m_extras) return;
    auto& list = m_extras->listeners;
    list.erase(std::remove(list.begin(), list.end(), listener), list.end());
}

// Deletion swaps the leaf bit for the deleted bits but keeps the marks: an alarm source reports
// 0x80000012 while live and 0xC0000011 once deleted.
DWORD COPCMemoryLeaf::GetNodeFlags() {
    CReadLock lock(TreeLock());
    DWORD marks = MarksLocked() & NODE_FLAG_AGGREGATED;
    if (DeletedLocked())
        return NODE_FLAG_VALID | NODE_FLAG_DELETED_MARK | NODE_FLAG_DELETED | marks;
    return NODE_FLAG_VALID | NODE_FLAG_LEAF | marks;
}

HRESULT COPCMemoryLeaf::DeleteNode(bool /*recursive*/, bool markSelf) {
    CWriteLock lock(TreeLock());
    // A leaf has no children, so a call that spares the node itself has nothing to do. The deleted
    // test makes a second deletion succeed without telling the listeners again.
    if (!markSelf || DeletedLocked()) return S_OK;
    // Marked before the listeners run, so a listener that asks for the node flags already sees the
    // leaf as deleted.
    MarkDeletedLocked();
    // A copy: a listener may remove itself while it is told.
    std::vector<LeafDeletionListener*> listeners;
    try {
        if (m_listener) listeners.push_back(m_listener);
        if (m_extras)
            listeners.insert(listeners.end(), m_extras->listeners.begin(),
                             m_extras->listeners.end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Runs with the write lock still held, so a listener that calls RemoveDeletionListener takes
    // the tree lock again on the same thread. The in-leaf listener is told first, then the others
    // in the order they were added.
    for (LeafDeletionListener* listener : listeners) listener->OnLeafDeleted(this);
    return S_OK;
}

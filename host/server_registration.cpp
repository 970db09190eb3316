// The registry scripts of the three classes, the AppID and the type library.
#include "host/server_registration.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "host/bus_service_file.h"
#include "host/server_guids.h"
#include "platform/registry/registry.h"
#include "platform/win32/codepage.h"
#include "platform/win32/error_text.h"

namespace {

// Describes the registry entries as trees and walks the same trees in both directions: Write
// creates them and Remove deletes them, so the two cannot drift apart. RunScript applies each
// top-level entry under HKEY_CLASSES_ROOT and stops at the first error. InOneTransaction encloses
// all scripts of one call, so a failure discards the registry changes made before it. The bus
// service file is handled last, inside the transaction, so its failure discards them too.
enum class Removal { kNormal, kForceRemove, kNeverRemove };

// One key of a script, with its default value, named text values and subkeys.
struct RegEntry {
    std::u16string name;
    // Without a value the key's default is left as it is; an empty string would be written.
    std::optional<std::u16string> defaultValue;
    std::vector<std::pair<std::u16string, std::u16string>> values;
    // kForceRemove deletes the whole subtree, both before writing and on removal. kNormal deletes
    // the key on removal only when no subkeys remain. kNeverRemove keeps the key but still works
    // through its children, as needed for CLSID, AppID and TypeLib, which other programs share.
    Removal removal = Removal::kNormal;
    std::vector<RegEntry> children;
};

std::u16string Braced(REFGUID guid) {
    // The braced form has 38 characters, so with its terminator it fits into 40.
    WCHAR text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// Named values are not a parameter; callers append them to the returned entry.
RegEntry Key(std::u16string name, std::optional<std::u16string> value = std::nullopt,
             std::vector<RegEntry> children = {}, Removal removal = Removal::kNormal) {
    return RegEntry{std::move(name), std::move(value), {}, removal, std::move(children)};
}

// Holds a reference and plain pointers, so what it names must outlive it, as the constants and
// literals used here do.
struct ClassNames {
    REFCLSID clsid;
    const char16_t* description;
    const char16_t* progId;
    const char16_t* versionIndependentProgId;
    bool opcVendor;
};

// The two ProgID keys and the CLSID key of one class.
std::vector<RegEntry> ClassScript(const ClassNames& names, const std::u16string& module) {
    const std::u16string clsid = Braced(names.clsid);
    // Only the version-independent key gets CurVer: "Brevane.QuorvexDA" points to
    // "Brevane.QuorvexDA.3", while the latter has no such subkey.
    auto progIdKey = [&](const char16_t* progId, bool withCurVer) {
        RegEntry key = Key(progId, names.description, {Key(u"CLSID", clsid)});
        if (withCurVer) key.children.push_back(Key(u"CurVer", names.progId));
        if (names.opcVendor) {
            RegEntry opc = Key(u"OPC");
            opc.values.emplace_back(u"Vendor", u"Brevane");
            key.children.push_back(std::move(opc));
        }
        return key;
    };
    // The class key is replaced as a whole, so subkeys left by an earlier registration do not
    // survive. The ProgID keys are merged into what exists.
    RegEntry classKey = Key(clsid, names.description,
                            {Key(u"ProgID", names.progId),
                             Key(u"VersionIndependentProgID", names.versionIndependentProgId),
                             Key(u"Programmable", std::nullopt, {}, Removal::kForceRemove),
                             Key(u"LocalServer32", u"\"" + module + u"\"")},
                            Removal::kForceRemove);
    classKey.values.emplace_back(u"AppID", Braced(APPID_Quorlin));
    return {progIdKey(names.progId, false), progIdKey(names.versionIndependentProgId, true),
            Key(u"CLSID", std::nullopt, {std::move(classKey)}, Removal::kNeverRemove)};
}

std::vector<RegEntry> AppIdScript() {
    const std::u16string appId = Braced(APPID_Quorlin);
    RegEntry program = Key(appId, u"Brevane Quorvex DA and Quorvex AE");
    program.values.emplace_back(u"RunAs", u"Interactive User");
    RegEntry exe = Key(u"Quorlin.EXE");
    exe.values.emplace_back(u"AppID", appId);
    return {
        Key(u"AppID", std::nullopt, {std::move(program), std::move(exe)}, Removal::kNeverRemove)};
}

// The type library is resource 1 of the executable; it declares no types.
std::vector<RegEntry> TypeLibScript(const std::u16string& module) {
    // Either kind of slash ends the directory: "/opt/q/run" gives "/opt/q". A bare file name gives
    // an empty HELPDIR.
    const size_t slash = module.find_last_of(u"/\\");
    const std::u16string directory = slash == std::u16string::npos ? u"" : module.substr(0, slash);
    RegEntry version = Key(u"1.0", u"Modbus 1.0 Type Library",
                           {Key(u"0", std::nullopt, {Key(u"linux", module)}), Key(u"FLAGS", u"0"),
                            Key(u"HELPDIR", directory)},
                           Removal::kForceRemove);
    version.values.emplace_back(u"Name", u"MODBUSLib");
    // Only version "1.0" is replaced as a whole. The library's own key is kNormal, so it stays on
    // removal while another version is registered below it.
    return {Key(u"TypeLib", std::nullopt, {Key(Braced(LIBID_MODBUSLib), std::nullopt, {version})},
                Removal::kNeverRemove)};
}

std::vector<std::vector<RegEntry>> ClassScripts(const std::u16string& module) {
    return {ClassScript({CLSID_QuorvexDA, u"Brevane QuorvexDA", u"Brevane.QuorvexDA.3",
                         u"Brevane.QuorvexDA", true},
                        module),
            ClassScript({CLSID_QuorvexAE, u"Brevane QuorvexAE", u"Brevane.QuorvexAE.1",
                         u"Brevane.QuorvexAE", false},
                        module),
            ClassScript({CLSID_QuorvexManager, u"Brevane Quorvex OPC Administrator",
                         u"Brevane.Quorvex.Manager.1", u"Brevane.Quorvex.Manager", false},
                        module)};
}

// A null name sets the key's default value. The size is in bytes and counts the terminator:
// "Brevane" takes (7 + 1) * 2 = 16.
LONG SetText(HKEY key, const char16_t* name, const std::u16string& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// Works from the top down, since a child needs its parent's open handle. After the first error the
// remaining steps are skipped, but control still reaches the one place that closes the key.
LONG Write(HKEY parent, const RegEntry& entry) {
    if (entry.removal == Removal::kForceRemove) {
        // A missing key is the normal case at a first registration.
        const LONG removed = RegDeleteTreeW(parent, entry.name.c_str());
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return removed;
    }
    HKEY key = nullptr;
    LONG result = RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) return result;
    if (entry.defaultValue) result = SetText(key, nullptr, *entry.defaultValue);
    for (const auto& [name, text] : entry.values) {
        if (result == ERROR_SUCCESS) result = SetText(key, name.c_str(), text);
    }
    for (const RegEntry& child : entry.children) {
        if (result == ERROR_SUCCESS) result = Write(key, child);
    }
    RegCloseKey(key);
    return result;
}

// Asking for the first subkey is enough. ERROR_MORE_DATA also proves that one exists, even though
// its name did not fit.
bool HasSubkeys(HKEY key) {
    WCHAR name[kMaxRegKeyNameLength + 1];
    DWORD length = kMaxRegKeyNameLength + 1;
    const LONG result = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    return result == ERROR_SUCCESS || result == ERROR_MORE_DATA;
}

// Works from the bottom up: children go first, so that a key holding only this server's entries is
// empty when it is tested. For "Brevane.QuorvexDA", the subkeys CLSID, CurVer and OPC are deleted,
// then the key itself; a subkey added by another program would keep it in place. Missing keys
// count as removed, so unregistering twice succeeds.
LONG Remove(HKEY parent, const RegEntry& entry) {
    if (entry.removal == Removal::kForceRemove) {
        const LONG removed = RegDeleteTreeW(parent, entry.name.c_str());
        return removed == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : removed;
    }
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (result != ERROR_SUCCESS) return result;
    for (const RegEntry& child : entry.children) {
        if (result == ERROR_SUCCESS) result = Remove(key, child);
    }
    // Values are deleted even after a child failed, but the first error is the one kept.
    for (const auto& [name, text] : entry.values) {
        const LONG removed = RegDeleteValueW(key, name.c_str());
        if (result == ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) result = removed;
    }
    // Tested while the handle is still open. Only subkeys count: values that the script does not
    // know are deleted together with the key.
    const bool empty = !HasSubkeys(key);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || entry.removal == Removal::kNeverRemove || !empty) return result;
    return RegDeleteTreeW(parent, entry.name.c_str());
}

// The store's explanation, if any, then the error in words: "...: access denied (error 5)".
std::string Explain(LONG result) {
    const std::string described = DescribeWin32Error(static_cast<DWORD>(result));
    const std::string problem = registry::StoreProblem();
    return problem.empty() ? described : problem + ": " + described;
}

template <class Step>
HRESULT RunScript(const std::vector<RegEntry>& script, Step step) {
    // The step is Write or Remove, which share one signature. The message names the top-level
    // entry, such as CLSID, even when the error arose in a key below it.
    for (const RegEntry& entry : script) {
        const LONG result = step(HKEY_CLASSES_ROOT, entry);
        if (result != ERROR_SUCCESS) {
            std::fprintf(stderr, "BrevaneQuorlinRun: registry entry HKEY_CLASSES_ROOT\\%s: %s\n",
                         Utf16ToUtf8(entry.name).c_str(), Explain(result).c_str());
            return HRESULT_FROM_WIN32(static_cast<DWORD>(result));
        }
    }
    return S_OK;
}

// Runs the scripts as one transaction of the store, so that registrations running at once take
// turns instead of deleting keys under each other; a failure drops the whole change.
HRESULT InOneTransaction(const std::function<HRESULT()>& scripts) {
    HRESULT hr = S_OK;
    // A result other than ERROR_SUCCESS makes the store drop the change. HRESULT_CODE keeps the
    // low 16 bits, so E_ACCESSDENIED (0x80070005) becomes 5; the full HRESULT stays in hr for the
    // caller.
    const LONG result = registry::RunTransaction([&] {
        hr = scripts();
        return SUCCEEDED(hr) ? ERROR_SUCCESS : static_cast<LONG>(HRESULT_CODE(hr));
    });
    // If the scripts failed, hr already holds their error and result only repeats it. If they
    // succeeded or never ran, hr is still a success and the store's own error must replace it.
    if (SUCCEEDED(hr) && result != ERROR_SUCCESS) {  // the store could not be locked, read or saved
        std::fprintf(stderr, "BrevaneQuorlinRun: registry store: %s\n", Explain(result).c_str());
        hr = HRESULT_FROM_WIN32(static_cast<DWORD>(result));
    }
    return hr;
}

}  // namespace

HRESULT RegisterServer(const std::u16string& modulePath) {
    return InOneTransaction([&] {
        HRESULT hr = RunScript(AppIdScript(), Write);
        for (const auto& script : ClassScripts(modulePath)) {
            if (SUCCEEDED(hr)) hr = RunScript(script, Write);
        }
        if (SUCCEEDED(hr)) hr = RunScript(TypeLibScript(modulePath), Write);
        // Last, because the file is not part of the store's transaction: a registry step that
        // fails earlier leaves it untouched.
        if (SUCCEEDED(hr)) hr = RegisterBusService(modulePath);
        return hr;
    });
}

// The path serves only to build the same trees. Remove goes by key and value names and does not
// compare texts, so it also removes a registration made from another path.
HRESULT UnregisterServer(const std::u16string& modulePath) {
    return InOneTransaction([&] {
        HRESULT hr = S_OK;
        for (const auto& script : ClassScripts(modulePath)) {
            if (SUCCEEDED(hr)) hr = RunScript(script, Remove);
        }
        if (SUCCEEDED(hr)) hr = RunScript(TypeLibScript(modulePath), Remove);
        // The AppID entries go after the classes that refer to them, the reverse of registration.
        if (SUCCEEDED(hr)) hr = RunScript(AppIdScript(), Remove);
        if (SUCCEEDED(hr)) hr = UnregisterBusService();
        return hr;
    });
}

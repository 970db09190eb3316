// AddressSpaceLoader: builds the object tree from the thirteen tree tables of the file.
#include "config/AddressSpaceLoader.h"

#include "config/item_setup.h"
#include "config/node_setup.h"
#include "config/table_loading.h"
#include "platform/opc/opc_errors.h"
#include "platform/win32/codepage.h"

using namespace tables;

namespace {

// Turns each row of the tree tables into a node of the address space. Load hands the rows to
// LoadRow, which picks the method for the table; that method sets the node up, finds its parent,
// usually through the map of a table loaded earlier or of the same table, attaches the node and
// only then records it under its identifier. The order of loading therefore matters: templates
// come before the devices and folders that refer to them, and parents before children. kSchemas is
// indexed by the enum value, so its entries must stay in the order of TreeTable.
const TableSchema* const kSchemas[kTreeTableCount] = {&tables::Template1FoldersRoot,
                                                      &tables::Template1Folders,
                                                      &tables::Template1DataItemsRoot,
                                                      &tables::Template1DataItems,
                                                      &tables::Template2FoldersRoot,
                                                      &tables::Template2Folders,
                                                      &tables::Template2DataItemsRoot,
                                                      &tables::Template2DataItems,
                                                      &tables::Ports,
                                                      &tables::Devices,
                                                      &tables::Folders,
                                                      &tables::DataItemsRoot,
                                                      &tables::DataItems};

std::string TableName(TreeTable table) {
    return Utf16ToUtf8(SchemaOf(table).Name());
}

// Builds the detail text for a missing parent: "PortId" and 7 give "PortId 7 is not a loaded",
// followed by the table's name and "row."
std::string NotLoaded(const char* column, LONG id, TreeTable table) {
    return std::string(column) + " " + std::to_string(id) + " is not a loaded " + TableName(table) +
           " row.";
}

// Device and folder rows keep their template columns under different constants; these two sets let
// ApplyTemplateColumns serve both.
const TemplateColumns kDeviceTemplateColumns{device::UseTemplate1, device::Template1Id,
                                             device::UseTemplate2, device::Template2Id,
                                             device::Template2Offset};
const TemplateColumns kFolderTemplateColumns{folder::UseTemplate1, folder::Template1Id,
                                             folder::UseTemplate2, folder::Template2Id,
                                             folder::Template2Offset};

}  // namespace

// The index is not checked, so table must be a real table and not TreeTable::Count.
const TableSchema& SchemaOf(TreeTable table) {
    return *kSchemas[static_cast<int>(table)];
}

// Ties a template family's registration name to its two branch tables, so that the same row
// methods serve both families.
struct AddressSpaceLoader::Family {
    std::u16string_view name;
    TreeTable root, folders;
};

// Bundles what the row methods need during one Load. It holds references only and lives on Load's
// stack, so nothing may keep it after Load returns.
struct AddressSpaceLoader::Context {
    COPCAddressSpace& space;
    const DefinitionTables& definitions;
    LoadReporter& reporter;

    HRESULT CreateFailed(HRESULT hr) {
        return reporter.Fail(hr, kMsgCreateFailed,
                             hr == E_OUTOFMEMORY ? "Out of memory." : std::string());
    }
    // Explains the two failures a user can act on, a duplicate name and lack of memory; other
    // codes are reported with an empty detail.
    HRESULT AddFailed(HRESULT hr, const COPCMemoryNode& child, COPCMemoryNode& parent) {
        std::string detail;
        if (hr == OPC_E_DUPLICATENAME) {
            detail = "A node named \"" + Utf16ToUtf8(child.GetName()) +
                     "\" already exists under \"" + Utf16ToUtf8(parent.GetName()) + "\".";
        } else if (hr == E_OUTOFMEMORY) {
            detail = "Out of memory.";
        }
        return reporter.Fail(hr, kMsgAddFailed, detail);
    }
};

HRESULT AddressSpaceLoader::Load(COPCAddressSpace& space, std::u16string_view connection,
                                 SectionIndex& sections, const DefinitionTables& definitions,
                                 LoadReporter& reporter) {
    Context context{space, definitions, reporter};
    m_folderLevels.clear();
    for (int t = 0; t < kTreeTableCount; ++t) {
        const auto table = static_cast<TreeTable>(t);
        Map(table).clear();
        const HRESULT hr = LoadTable(
            SchemaOf(table), connection, reporter,
            [&](const TableRecord& row) { return LoadRow(table, row, context); }, &sections);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

ComPtr<COPCMemoryNode> AddressSpaceLoader::Find(TreeTable table, LONG id) const {
    const auto found = Map(table).find(id);
    return found == Map(table).end() ? nullptr : found->second;
}

// Returns a borrowed pointer: the map's reference keeps the node alive, so the pointer is good
// only while the entry stays in the map. A missing identifier gives null, which the row methods
// use both to detect a new row and to detect a missing parent.
COPCMemoryBranch* AddressSpaceLoader::FindBranch(TreeTable table, LONG id) const {
    const auto found = Map(table).find(id);
    return found == Map(table).end() ? nullptr : found->second->AsBranch();
}

HRESULT AddressSpaceLoader::AddFolder(COPCMemoryBranch& parent, COPCMemoryBranch& folder,
                                      Context& context) {
    const auto parentLevel = m_folderLevels.find(&parent);
    // A parent without an entry is a device or template root and counts as level 0, so its folder
    // gets level 1. A parent at level 63 gives 64, which is accepted; a parent at 64 gives 65,
    // which is refused.
    const int level = parentLevel == m_folderLevels.end() ? 1 : parentLevel->second + 1;
    if (level > kMaxFolderLevels) {
        return context.reporter.Fail(E_INVALIDARG, kMsgAddFailed,
                                     "The folder would be nested " + std::to_string(level) +
                                         " levels deep; folders nest at most " +
                                         std::to_string(kMaxFolderLevels) + " levels.");
    }
    const HRESULT hr = parent.AddBranch(&folder);
    if (FAILED(hr)) return context.AddFailed(hr, folder, parent);
    // Recorded only once the folder is in the tree, because a refused folder is released by its
    // caller and must not leave its address behind as a key.
    m_folderLevels.emplace(&folder, level);
    return S_OK;
}

// Chooses the row method and, for item tables, the table that holds the parents. The families are
// static because they are fixed for every load.
HRESULT AddressSpaceLoader::LoadRow(TreeTable table, const TableRecord& row, Context& context) {
    static const Family kFamily1{kTemplate1Family, TreeTable::Template1FoldersRoot,
                                 TreeTable::Template1Folders};
    static const Family kFamily2{kTemplate2Family, TreeTable::Template2FoldersRoot,
                                 TreeTable::Template2Folders};
    switch (table) {
        case TreeTable::Template1FoldersRoot:
            return TemplateRootRow(kFamily1, row, context);
        case TreeTable::Template2FoldersRoot:
            return TemplateRootRow(kFamily2, row, context);
        case TreeTable::Template1Folders:
            return TemplateFolderRow(kFamily1, row, context);
        case TreeTable::Template2Folders:
            return TemplateFolderRow(kFamily2, row, context);
        case TreeTable::Template1DataItemsRoot:
            return ItemRow(table, TreeTable::Template1FoldersRoot, DataItemTable::Standard, row,
                           context);
        case TreeTable::Template1DataItems:
            return ItemRow(table, TreeTable::Template1Folders, DataItemTable::Standard, row,
                           context);
        case TreeTable::Template2DataItemsRoot:
            // The items of the second template family are set up as DataItemTable::Template2; the
            // other item tables use Standard.
            return ItemRow(table, TreeTable::Template2FoldersRoot, DataItemTable::Template2, row,
                           context);
        case TreeTable::Template2DataItems:
            return ItemRow(table, TreeTable::Template2Folders, DataItemTable::Template2, row,
                           context);
        case TreeTable::Ports:
            return PortRow(row, context);
        case TreeTable::Devices:
            return DeviceRow(row, context);
        case TreeTable::Folders:
            return FolderRow(row, context);
        case TreeTable::DataItemsRoot:
            return ItemRow(table, TreeTable::Devices, DataItemTable::Standard, row, context);
        case TreeTable::DataItems:
            return ItemRow(table, TreeTable::Folders, DataItemTable::Standard, row, context);
        case TreeTable::Count:
            break;
    }
    // Reached for Count or a value outside the enum, neither of which names a table.
    return E_INVALIDARG;
}

HRESULT AddressSpaceLoader::TemplateRootRow(const Family& family, const TableRecord& r,
                                            Context& context) {
    const LONG id = r.Int(template_root::TemplateId);
    // A repeated template identifier only renames and renumbers the root already registered; it is
    // not registered a second time.
    if (COPCMemoryBranch* existing = FindBranch(family.root, id)) {
        existing->SetName(r.Text(template_root::Name));
        existing->SetNodeNumber(r.Int(template_root::NodeNumber));
        return S_OK;
    }
    ComPtr<COPCMemoryBranch> root;
    HRESULT hr = COPCMemoryBranch::Create(r.Text(template_root::Name), root);
    if (FAILED(hr)) return context.CreateFailed(hr);
    root->SetNodeNumber(r.Int(template_root::NodeNumber));
    // Registration puts the template into the space under its family name and identifier. The map
    // entry follows only on success, so template folders cannot attach to a root that the space
    // refused.
    hr = context.space.RegisterTemplate(family.name, id, root.Get());
    if (FAILED(hr)) return context.reporter.Fail(hr, kMsgAddFailed);
    Map(family.root).emplace(id, root);
    return S_OK;
}

HRESULT AddressSpaceLoader::TemplateFolderRow(const Family& family, const TableRecord& r,
                                              Context& context) {
    const LONG id = r.Int(template_folder::FolderId);
    // Shared by the new and the repeated row so that both set the same properties; the name is
    // handled apart because Create already takes it.
    auto setUp = [&](COPCMemoryBranch& folder) {
        folder.SetNodeFlag(r.Bool(template_folder::NodeFlag));
        folder.SetNodeNumber(r.Int(template_folder::NodeNumber));
    };
    // For a repeated identifier the parent columns are not read, so a row naming another parent
    // does not move the folder.
    if (COPCMemoryBranch* existing = FindBranch(family.folders, id)) {
        existing->SetName(r.Text(template_folder::Name));
        setUp(*existing);
        return S_OK;
    }
    ComPtr<COPCMemoryBranch> folder;
    HRESULT hr = COPCMemoryBranch::Create(r.Text(template_folder::Name), folder);
    if (FAILED(hr)) return context.CreateFailed(hr);
    setUp(*folder);
    const LONG parentFolder = r.Int(template_folder::ParentFolderId);
    COPCMemoryBranch* parent = nullptr;
    // Zero means "directly below the template root". ParentFolderId 12 is looked up among the
    // folders of this family and TemplateId is ignored; ParentFolderId 0 with TemplateId 3
    // attaches the folder to root 3.
    if (parentFolder != 0) {
        parent = FindBranch(family.folders, parentFolder);
        if (!parent) {
            return context.reporter.Fail(E_INVALIDARG, kMsgNoRecursiveParent,
                                         NotLoaded("ParentFolderId", parentFolder, family.folders));
        }
    } else {
        const LONG templateId = r.Int(template_folder::TemplateId);
        parent = FindBranch(family.root, templateId);
        if (!parent) {
            return context.reporter.Fail(E_INVALIDARG, kMsgNoParent,
                                         NotLoaded("TemplateId", templateId, family.root));
        }
    }
    if (FAILED(hr = AddFolder(*parent, *folder, context))) return hr;
    Map(family.folders).emplace(id, folder);
    return S_OK;
}

// Serves all five item tables... the caller supplies the table whose map holds the parents, and
// kind tells SetUpDataItem how to read the row.
HRESULT AddressSpaceLoader::ItemRow(TreeTable table, TreeTable parentTable, DataItemTable kind,
                                    const TableRecord& r, Context& context) {
    const LONG id = r.Int(item::ItemId);
    NodeMap& map = Map(table);
    if (const auto found = map.find(id); found != map.end()) {
        // AsLeaf is used without a check because this method is the only one that fills the item
        // tables' maps, and it stores leaves.
        SetUpDataItem(*found->second->AsLeaf(), r, kind, context.definitions, context.reporter);
        return S_OK;
    }
    ComPtr<COPCMemoryLeaf> leaf;
    HRESULT hr = COPCMemoryLeaf::Create(r.Text(item::Name), leaf);
    if (FAILED(hr)) return context.CreateFailed(hr);
    // The leaf is configured before AddLeaf, so it does not enter the tree half set up.
    SetUpDataItem(*leaf, r, kind, context.definitions, context.reporter);
    const LONG parentId = r.Int(item::ParentId);
    COPCMemoryBranch* parent = FindBranch(parentTable, parentId);
    if (!parent) {
        return context.reporter.Fail(E_INVALIDARG, kMsgNoParent,
                                     NotLoaded("ParentId", parentId, parentTable));
    }
    if (FAILED(hr = parent->AddLeaf(leaf.Get()))) return context.AddFailed(hr, *leaf, *parent);
    // The move must come last, since the failure path above still needs leaf for its message.
    map.emplace(id, std::move(leaf));
    return S_OK;
}

HRESULT AddressSpaceLoader::PortRow(const TableRecord& r, Context& context) {
    const LONG id = r.Int(port::PortId);
    auto setUp = [&](COPCMemoryBranch& node) {
        node.SetNodeFlag(r.Bool(port::NodeFlag));
        node.SetNodeNumber(r.Int(port::NodeNumber));
        // A repeated row refills the settings object the node already has; a new one is made only
        // when the node has none.
        std::shared_ptr<PortSettings> settings = node.GetPortSettings();
        if (!settings) settings = std::make_shared<PortSettings>();
        SetUpPortSettings(*settings, r, context.reporter);
        node.SetPortSettings(settings);
    };
    if (COPCMemoryBranch* existing = FindBranch(TreeTable::Ports, id)) {
        existing->SetName(r.Text(port::Name));
        setUp(*existing);
        return S_OK;
    }
    ComPtr<COPCMemoryBranch> node;
    HRESULT hr = COPCMemoryBranch::Create(r.Text(port::Name), node);
    if (FAILED(hr)) return context.CreateFailed(hr);
    setUp(*node);
    // Ports are the top level of the device tree, so they have no parent column and go directly
    // below the root of the space.
    ComPtr<COPCMemoryBranch> root = context.space.GetRoot();
    if (FAILED(hr = root->AddBranch(node.Get()))) return context.AddFailed(hr, *node, *root);
    Map(TreeTable::Ports).emplace(id, node);
    return S_OK;
}

HRESULT AddressSpaceLoader::DeviceRow(const TableRecord& r, Context& context) {
    const LONG id = r.Int(device::DeviceId);
    // Runs for new and repeated rows alike. It does not touch the port link, which is made once
    // below, so a repeated device row keeps its first port.
    auto setUp = [&](COPCMemoryBranch& node) {
        node.SetNodeFlag(r.Bool(device::NodeFlag));
        node.SetNodeNumber(r.Int(device::NodeNumber));
        std::shared_ptr<DeviceSettings> settings = node.GetDeviceSettings();
        if (!settings) settings = std::make_shared<DeviceSettings>();
        SetUpDeviceSettings(*settings, r, context.definitions, context.reporter);
        node.SetDeviceSettings(settings);
        // Needs the templates to be registered in the space already, which the order of the tables
        // ensures.
        ApplyTemplateColumns(context.space, node, r, kDeviceTemplateColumns, context.reporter);
    };
    if (COPCMemoryBranch* existing = FindBranch(TreeTable::Devices, id)) {
        existing->SetName(r.Text(device::Name));
        setUp(*existing);
        return S_OK;
    }
    ComPtr<COPCMemoryBranch> node;
    HRESULT hr = COPCMemoryBranch::Create(r.Text(device::Name), node);
    if (FAILED(hr)) return context.CreateFailed(hr);
    setUp(*node);
    const LONG portId = r.Int(device::PortId);
    COPCMemoryBranch* port = FindBranch(TreeTable::Ports, portId);
    if (!port) {
        return context.reporter.Fail(E_INVALIDARG, kMsgNoParent,
                                     NotLoaded("PortId", portId, TreeTable::Ports));
    }
    // Relies on setUp having given the node its settings. The link is made before AddBranch, so
    // the device is in the tree only with its port settings attached.
    node->GetDeviceSettings()->Port = port->GetPortSettings();
    if (FAILED(hr = port->AddBranch(node.Get()))) return context.AddFailed(hr, *node, *port);
    Map(TreeTable::Devices).emplace(id, node);
    return S_OK;
}

HRESULT AddressSpaceLoader::FolderRow(const TableRecord& r, Context& context) {
    const LONG id = r.Int(folder::FolderId);
    auto setUp = [&](COPCMemoryBranch& node) {
        node.SetNodeFlag(r.Bool(folder::NodeFlag));
        node.SetNodeNumber(r.Int(folder::NodeNumber));
        ApplyTemplateColumns(context.space, node, r, kFolderTemplateColumns, context.reporter);
    };
    if (COPCMemoryBranch* existing = FindBranch(TreeTable::Folders, id)) {
        existing->SetName(r.Text(folder::Name));
        setUp(*existing);
        return S_OK;
    }
    ComPtr<COPCMemoryBranch> node;
    HRESULT hr = COPCMemoryBranch::Create(r.Text(folder::Name), node);
    if (FAILED(hr)) return context.CreateFailed(hr);
    setUp(*node);
    const LONG parentFolder = r.Int(folder::ParentFolderId);
    COPCMemoryBranch* parent = nullptr;
    // The same zero rule as for template folders: a nonzero ParentFolderId wins and DeviceId is
    // not read; with zero the folder goes directly below the device.
    if (parentFolder != 0) {
        parent = FindBranch(TreeTable::Folders, parentFolder);
        if (!parent) {
            return context.reporter.Fail(
                E_INVALIDARG, kMsgNoRecursiveParent,
                NotLoaded("ParentFolderId", parentFolder, TreeTable::Folders));
        }
    } else {
        const LONG deviceId = r.Int(folder::DeviceId);
        parent = FindBranch(TreeTable::Devices, deviceId);
        if (!parent) {
            return context.reporter.Fail(E_INVALIDARG, kMsgNoParent,
                                         NotLoaded("DeviceId", deviceId, TreeTable::Devices));
        }
    }
    // Goes through AddFolder and not AddBranch, so that the nesting limit holds and the level is
    // kept for this folder's own children.
    if (FAILED(hr = AddFolder(*parent, *node, context))) return hr;
    // Added after the folder is attached, so later folder and item rows find only parents that are
    // in the tree.
    Map(TreeTable::Folders).emplace(id, node);
    return S_OK;
}

// AddressSpaceLoader: builds the object tree from the thirteen tree tables of the file.
#pragma once

#include <array>
#include <string_view>
#include <unordered_map>

#include "config/DefinitionTables.h"
#include "config/LoadReporter.h"
#include "config/SectionIndex.h"
#include "config/TableRecord.h"
#include "engine/address_space/COPCAddressSpace.h"

// The tree tables in loading order.
enum class TreeTable : int {
    Template1FoldersRoot,
    Template1Folders,
    Template1DataItemsRoot,
    Template1DataItems,
    Template2FoldersRoot,
    Template2Folders,
    Template2DataItemsRoot,
    Template2DataItems,
    Ports,
    Devices,
    Folders,
    DataItemsRoot,
    DataItems,
    Count
};
constexpr int kTreeTableCount = static_cast<int>(TreeTable::Count);
const TableSchema& SchemaOf(TreeTable table);

// Folders nest at most this many levels below their device, template folders below their
// template root: far above any plant, and it keeps every walk over a loaded tree short. A row
// that would nest deeper is refused.
inline constexpr int kMaxFolderLevels = 64;

// One map per tree table from the row identifier to the node built for it; a row whose
// identifier is in its map sets that node up again where it is. Parents are looked up in these
// maps, so a row must come after the row of its parent and parent tables load first.
//
// Used on the loading thread under the ConfigurationDatabase's lock; the tree itself is guarded
// by the tree lock, which the engine's calls take.
class AddressSpaceLoader {
  public:
    // Loads the tree tables in order from the file `connection` (its tables indexed in
    // `sections`) into space, clearing each table's map first. Stops at the first failure (the
    // nodes built so far stay) and returns its error.
    HRESULT Load(COPCAddressSpace& space, std::u16string_view connection, SectionIndex& sections,
                 const DefinitionTables& definitions, LoadReporter& reporter);

    // The node built for a row; null when there is none.
    ComPtr<COPCMemoryNode> Find(TreeTable table, LONG id) const;
    size_t NodeCount(TreeTable table) const { return Map(table).size(); }
    template <class Visit>
    void ForEach(TreeTable table, Visit&& visit) const {
        for (const auto& [id, node] : Map(table)) visit(id, node);
    }

  private:
    using NodeMap = std::unordered_map<LONG, ComPtr<COPCMemoryNode>>;
    struct Family;
    struct Context;

    NodeMap& Map(TreeTable table) { return m_maps[static_cast<int>(table)]; }
    const NodeMap& Map(TreeTable table) const { return m_maps[static_cast<int>(table)]; }
    COPCMemoryBranch* FindBranch(TreeTable table, LONG id) const;
    // Adds a new folder under parent (a folder, or the device or template root at level 0)
    // unless it would nest deeper than kMaxFolderLevels, and keeps its level.
    HRESULT AddFolder(COPCMemoryBranch& parent, COPCMemoryBranch& folder, Context& context);

    HRESULT LoadRow(TreeTable table, const TableRecord& row, Context& context);
    HRESULT TemplateRootRow(const Family& family, const TableRecord& row, Context& context);
    HRESULT TemplateFolderRow(const Family& family, const TableRecord& row, Context& context);
    HRESULT ItemRow(TreeTable table, TreeTable parentTable, DataItemTable kind,
                    const TableRecord& row, Context& context);
    HRESULT PortRow(const TableRecord& row, Context& context);
    HRESULT DeviceRow(const TableRecord& row, Context& context);
    HRESULT FolderRow(const TableRecord& row, Context& context);

    std::array<NodeMap, kTreeTableCount> m_maps;
    // The level of every folder and template folder built, so that a child's level is found
    // without walking up its chain.
    std::unordered_map<const COPCMemoryBranch*, int> m_folderLevels;
};

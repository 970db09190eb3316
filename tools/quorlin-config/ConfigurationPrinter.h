// ConfigurationPrinter: writes what a loaded configuration holds as readable text.
#pragma once

#include <ostream>

#include "config/ConfigurationDatabase.h"

// Sections: the five definition tables, the templates, then the tree from the root with every
// node's item ID; data items show their data types (canonical, and device when it differs),
// access rights, object count and PLC address, and what they refer to.
class ConfigurationPrinter {
  public:
    ConfigurationPrinter(ConfigurationDatabase& database, std::ostream& out)
        : m_db(database), m_out(out) {}

    void PrintDefinitions();
    void PrintTemplates();
    void PrintTree();

  private:
    // Everything below top, its lines indented from depth on.
    void PrintBranch(COPCMemoryBranch& top, int depth);
    void PrintLeaves(COPCMemoryBranch& branch, const std::u16string& itemId, int depth);
    void PrintLeaf(COPCMemoryLeaf& leaf, const std::u16string& itemId, bool fromTemplate,
                   int depth);
    std::string BranchDescription(COPCMemoryBranch& branch);
    std::string TemplateName(const COPCMemoryBranch* root);

    ConfigurationDatabase& m_db;
    std::ostream& m_out;
};

// Fuzz target: arbitrary bytes as a configuration file through the whole loader (definitions
// and tree), with every message formatted as quorlin-config prints it.
#include <cstddef>
#include <cstdint>

#include "config/ConfigurationDatabase.h"
#include "tests/fuzz/config/input_file.h"

namespace {

class FormattingSink : public IConfigurationMessageSink {
  public:
    void OnConfigurationMessage(const ConfigurationMessage& message) override {
        length += FormatConfigurationMessage(message).size();
    }
    size_t length = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string& path = FuzzInputFile::Write(data, size);
    FormattingSink sink;
    ComPtr<ConfigurationDatabase> database;
    ConfigurationDatabase::CreateAndLoad(path, false, false, database, &sink);
    return 0;
}

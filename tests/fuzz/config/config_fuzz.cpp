// Fuzz target: arbitrary bytes as a configuration file, through the table reader and the whole
// loader (definitions and tree), with every message formatted as quorlin-config prints it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/ConfigurationDatabase.h"
#include "config/ITableReader.h"
#include "platform/oleaut/CVariant.h"
#include "platform/win32/codepage.h"

namespace {

class FormattingSink : public IConfigurationMessageSink {
  public:
    void OnConfigurationMessage(const ConfigurationMessage& message) override {
        length += FormatConfigurationMessage(message).size();
    }
    size_t length = 0;
};

// The file the reader reads, one per fuzzing process, removed when the process ends.
struct InputFile {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("quorlin-config-fuzz-" + std::to_string(std::random_device{}()) + ".txt");
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& InputPath() {
    static const InputFile file;
    return file.path;
}

// The reader on its own, without section mode: every line is a row.
void ReadAllRows(const std::u16string& path) {
    ComPtr<ITableReader> reader;
    if (FAILED(CreateTableReader(reader.ReleaseAndGetAddressOf()))) return;
    if (FAILED(reader->Open(path.c_str(), u"", 0, 1, 2))) return;
    VARIANT none;
    VariantInit(&none);
    while (reader->MoveNext() == S_OK) {
        CVariant rows;
        reader->GetRows(-1, none, none, &rows);
    }
    reader->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::u16string path = Utf8ToUtf16(InputPath().string());
    ReadAllRows(path);
    FormattingSink sink;
    ComPtr<ConfigurationDatabase> database;
    ConfigurationDatabase::CreateAndLoad(path, false, false, database, &sink);
    return 0;
}

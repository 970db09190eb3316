// Fuzz target: arbitrary bytes as a table file of its own, read by the table reader without
// section mode (every line is a row), as the loader reads a table kept in a separate file.
#include <cstddef>
#include <cstdint>

#include "config/ITableReader.h"
#include "platform/com/ComPtr.h"
#include "platform/oleaut/CVariant.h"
#include "tests/fuzz/config/input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string& path = FuzzInputFile::Write(data, size);
    ComPtr<ITableReader> reader;
    if (FAILED(CreateTableReader(reader.ReleaseAndGetAddressOf()))) return 0;
    if (FAILED(reader->Open(path.c_str(), u"", 0, 1, 2))) return 0;
    VARIANT none;
    VariantInit(&none);
    while (reader->MoveNext() == S_OK) {
        CVariant rows;
        reader->GetRows(-1, none, none, &rows);
        TableRowPosition position;
        reader->GetPosition(&position);
    }
    reader->Close();
    return 0;
}

// The file a configuration fuzz target hands to the reader: one per fuzzing process, rewritten
// for every input and removed when the process ends. The loader opens and rescans the file once
// per table, so it lives in memory-backed storage when there is some: a disk file costs a
// truncation and a write-back per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/win32/codepage.h"

class FuzzInputFile {
  public:
    // The path of a file that holds exactly these bytes.
    static const std::u16string& Write(const uint8_t* data, size_t size) {
        static const FuzzInputFile file;
        std::ofstream out(file.path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return file.widePath_;
    }

  private:
    FuzzInputFile() = default;
    ~FuzzInputFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    static std::filesystem::path Folder() {
        std::error_code ignored;
        const std::filesystem::path memory = "/dev/shm";
        if (std::filesystem::is_directory(memory, ignored)) return memory;
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path path_ =
        Folder() / ("quorlin-config-fuzz-" + std::to_string(std::random_device{}()) + ".txt");
    std::u16string widePath_ = Utf8ToUtf16(path_.string());
};

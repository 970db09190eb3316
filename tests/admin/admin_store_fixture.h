// A private registry store per test, and reads of the selector's two values.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/registry/registry.h"

class AdminStoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a store whose Configuration key holds `values` (.reg value lines).
    void WriteConfiguration(const std::string& values) const;
    std::string ReadStoreFile() const;
    // The value's text and type, or nullopt when it is absent or not a text.
    static std::optional<std::u16string> Value(const char16_t* name, DWORD* type = nullptr);

    std::string directory_;
    std::string storePath_;
};

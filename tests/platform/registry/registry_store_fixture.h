// A private store file per test: QUORLIN_REGISTRY points into a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"

class RegistryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string ReadStoreFile() const;
    void WriteStoreFile(const std::string& text) const;
    // Points the process at a copy of the store, so the next call parses the file afresh.
    void ReloadFromFile();

    // Creates (or opens) HKLM\SOFTWARE\Test for all access.
    HKEY CreateTestKey(const std::u16string& below = u"");
    static LONG SetString(HKEY key, const char16_t* name, const std::u16string& text,
                          DWORD type = REG_SZ);
    static std::u16string QueryString(HKEY key, const char16_t* name, LONG* error = nullptr);

    std::string directory_;
    std::string storePath_;
    int reloads_ = 0;
};

// BrevaneQuorlinRun when it cannot run: one line on standard error saying what failed and why.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include "host/ExeModule.h"
#include "host/server_guids.h"
#include "host/server_main.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/class_objects.h"
#include "tests/support/registry_sandbox.h"

namespace {

TEST(ServerRunFailure, ClassesHeldByAnotherServerInTheProcessAreNamedWithTheirResult) {
    RegistrySandbox sandbox;
    ASSERT_FALSE(ExeModule::Instance().InitFailed());
    // Another server in this process holds all three classes, so none of ours registers.
    ComPtr<ClassFactory> factory;
    ASSERT_EQ(CreateComObject(factory, ComCreator([](REFIID, void**) { return E_FAIL; })), S_OK);
    std::vector<DWORD> cookies;
    for (const CLSID* clsid : {&CLSID_QuorvexDA, &CLSID_QuorvexAE, &CLSID_QuorvexManager}) {
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(*clsid, factory.Get(), CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        cookies.push_back(cookie);
    }

    testing::internal::CaptureStderr();
    const int code = QuorlinRunMain(u"");
    const std::string printed = testing::internal::GetCapturedStderr();
    for (DWORD cookie : cookies) CoRevokeClassObject(cookie);

    EXPECT_EQ(code, 0);  // no loop ran; the documented exit code of this case
    EXPECT_EQ(printed,
              "BrevaneQuorlinRun: no class object could be registered, so the server does not "
              "run: 0x800401FC CO_E_OBJISREG (the class object is already registered)\n");
}

}  // namespace

// CoInitializeEx bookkeeping.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/apartment.h"

namespace {

// Checks how CoInitializeEx and CoUninitialize pair up on a thread, and how a worker thread enters
// and leaves the multithreaded apartment. The tests run on one main thread in one process, so each
// has to leave its count at zero for the next.
TEST(Apartment, RepeatedInitialisationCountsAndAnotherModelIsRefused) {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    EXPECT_TRUE(com::IsThreadInitialized());
    CoUninitialize();
    EXPECT_TRUE(com::IsThreadInitialized());
    CoUninitialize();
    EXPECT_FALSE(com::IsThreadInitialized());
    CoUninitialize();  // unbalanced: ignored
    // S_OK rather than S_FALSE shows that the unbalanced call left the count at zero, where the
    // thread may pick the other model.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
}

TEST(Apartment, MultithreadedApartmentIsSharedByTheProcessWhileAThreadIsInIt) {
    EXPECT_FALSE(com::IsMultithreadedApartmentActive());
    std::thread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_TRUE(com::IsMultithreadedApartmentActive());
        CoUninitialize();
    }).join();
    EXPECT_FALSE(com::IsMultithreadedApartmentActive());
}

TEST(Apartment, ThreadThatEndsInitialisedLeavesTheApartment) {
    // The lambda does not call CoUninitialize, so leaving the apartment depends on the thread's
    // end, which join waits for.
    std::thread([] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }).join();
    EXPECT_FALSE(com::IsMultithreadedApartmentActive());
}

TEST(Apartment, ReservedArgumentMustBeNull) {
    int reserved;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
}

}  // namespace

// The fan-out of an operation: one task per port group, then wait for all of them.
#pragma once

#include <memory>
#include <new>
#include <vector>

#include "common/out_of_memory.h"
#include "platform/win32/sync.h"
#include "plc/DeviceSettings.h"
#include "plc/PlcTaskRunner.h"

// The work of a device in the group of its port, made on first use: an operation groups its
// objects by port and, inside a port, by device.
template <typename Group>
auto& DeviceWorkFor(std::vector<std::unique_ptr<Group>>& groups,
                    const std::shared_ptr<DeviceSettings>& device) {
    Group* group = nullptr;
    for (auto& g : groups)
        if (g->port == device->Port) group = g.get();
    if (!group) {
        group = groups.emplace_back(std::make_unique<Group>()).get();
        group->port = device->Port;
    }
    for (auto& work : group->devices)
        if (work->device == device) return *work;
    using Work = typename decltype(Group::devices)::value_type::element_type;
    Work& work = *group->devices.emplace_back(std::make_unique<Work>());
    work.device = device;
    return work;
}

// A single group runs on the calling thread, and so do all groups one after the other when
// there is no runner (tools). Otherwise each group runs as one task on the runner, and a
// counting semaphore released once per task (or at once for a task that could not be queued,
// whose group then reports E_FAIL in portResult) tells when all are done.
template <typename Group, typename Run>
void RunPortGroups(const PlcTaskRunner& runner, std::vector<std::unique_ptr<Group>>& groups,
                   Run run) {
    if (groups.size() == 1 || !runner) {
        for (auto& group : groups) run(*group);
        return;
    }
    const LONG n = static_cast<LONG>(groups.size());
    HANDLE done = CreateSemaphoreW(nullptr, 0, n, nullptr);
    if (!done) {
        for (auto& group : groups) group->portResult = E_OUTOFMEMORY;
        return;
    }
    for (auto& group : groups) {
        Group* g = group.get();
        bool queued = false;
        try {
            queued = runner([g, &run, done] {
                         run(*g);
                         ReleaseSemaphore(done, 1, nullptr);
                     });
        } catch (const std::bad_alloc&) {
            NoteOutOfMemory();
        }
        if (!queued) {
            g->portResult = E_FAIL;
            ReleaseSemaphore(done, 1, nullptr);
        }
    }
    for (LONG i = 0; i < n; ++i) WaitForSingleObject(done, INFINITE);
    CloseHandle(done);
}

// The registered extension points and the host's built-in choices.
#include "host/server_extensions.h"

#include <mutex>

#include "host/AlarmEventComponentBase.h"
#include "host/AlarmEventServerObject.h"
#include "host/DataAccessComponent.h"
#include "host/DataAccessServerObject.h"

namespace {

// Keeps the replaceable factories in process-wide slots under one mutex. Setters overwrite a slot
// and the Current functions return a copy, so a caller runs the factory after the lock is
// released, and the factory may call back into these functions. For components and server objects
// an empty slot yields the built-in class. For the database, scanner and counter provider the
// empty function itself is returned, and the caller must test it before calling.
std::mutex g_lock;  // guards every choice below
ConfigurationDatabaseFactory g_databaseFactory;
ServerScannerFactory g_scannerFactory;
// Indexed by kind - 1, which relies on the two component kinds being 1 and 2.
ServerComponentFactory g_componentFactories[2];
ComCreator g_objectCreators[2];
ComputedCounterProvider g_counterProvider;

// Gives object creation the signature of a ServerComponentFactory, so that an instantiation can be
// returned as the built-in choice.
template <class T>
HRESULT MakeComponent(ServerModule* module, IServerComponent** component) {
    return CreateComObject<T>(IID_IServerComponent, reinterpret_cast<void**>(component), module);
}

// Protects the array index: setters ignore an unknown kind, and getters answer it with an empty
// function.
bool KnownKind(DWORD kind) {
    return kind == kDataAccessComponent || kind == kAlarmEventComponent;
}

}  // namespace

void SetConfigurationDatabaseFactory(ConfigurationDatabaseFactory factory) {
    std::lock_guard guard(g_lock);
    // The replaced function is destroyed with the lock held, so the destructor of anything it
    // captured must not call into these functions.
    g_databaseFactory = std::move(factory);
}

void SetServerScannerFactory(ServerScannerFactory factory) {
    std::lock_guard guard(g_lock);
    g_scannerFactory = std::move(factory);
}

void SetServerComponentFactory(DWORD kind, ServerComponentFactory factory) {
    if (!KnownKind(kind)) return;
    std::lock_guard guard(g_lock);
    g_componentFactories[kind - 1] = std::move(factory);
}

void SetServerObjectCreator(DWORD kind, ComCreator creator) {
    if (!KnownKind(kind)) return;
    std::lock_guard guard(g_lock);
    g_objectCreators[kind - 1] = std::move(creator);
}

void SetComputedCounterProvider(ComputedCounterProvider provider) {
    std::lock_guard guard(g_lock);
    g_counterProvider = std::move(provider);
}

namespace host {

ConfigurationDatabaseFactory CurrentConfigurationDatabaseFactory() {
    std::lock_guard guard(g_lock);
    return g_databaseFactory;
}

ServerScannerFactory CurrentServerScannerFactory() {
    std::lock_guard guard(g_lock);
    return g_scannerFactory;
}

ServerComponentFactory CurrentServerComponentFactory(DWORD kind) {
    if (!KnownKind(kind)) return {};
    {
        std::lock_guard guard(g_lock);
        if (g_componentFactories[kind - 1]) return g_componentFactories[kind - 1];
    }
    if (kind == kDataAccessComponent) return MakeComponent<DataAccessComponent>;
    return MakeComponent<AlarmEventComponentBase>;
}

ComCreator CurrentServerObjectCreator(DWORD kind) {
    if (!KnownKind(kind)) return {};
    {
        std::lock_guard guard(g_lock);
        if (g_objectCreators[kind - 1]) return g_objectCreators[kind - 1];
    }
    if (kind == kDataAccessComponent) return CreatorOf<DataAccessServerObject>();
    return CreatorOf<AlarmEventServerObject>();
}

ComputedCounterProvider CurrentComputedCounterProvider() {
    std::lock_guard guard(g_lock);
    return g_counterProvider;
}

}  // namespace host

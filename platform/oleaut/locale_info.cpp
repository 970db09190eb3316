// The process's user-default locale description.
#include "platform/oleaut/locale_info.h"

#include <mutex>

namespace oleaut {
namespace {

// Keeps one process-wide locale description behind a mutex and hands out copies, so a caller's
// LocaleInfo stays the same when another thread sets a new default.
std::mutex lock;  // guards userDefault
LocaleInfo& userDefault() {
    // Built on the first call, so it exists even during another file's static initialisation.
    static LocaleInfo info;
    return info;
}

}  // namespace

void SetUserDefaultLocale(const LocaleInfo& info) {
    std::lock_guard guard(lock);
    userDefault() = info;
}

LocaleInfo GetUserDefaultLocale() {
    std::lock_guard guard(lock);
    return userDefault();
}

LocaleInfo LocaleFor(LCID lcid) {
    std::lock_guard guard(lock);
    const LocaleInfo& user = userDefault();
    if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT || lcid == user.lcid) {
        return user;
    }
    return LocaleInfo{};
}

}  // namespace oleaut

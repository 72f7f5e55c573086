#include "app/service/RecorderLogins.h"

#include "recorder/Recorder/Recorder.h"
#include "recorder/Recorder/Users/UserStore.h"

namespace QVLib {

namespace {

using Recorder::UserStore;

using ApiMatch = HttpServer::IUserAuthenticator::Match;

ApiMatch toApi(UserStore::Match match) {
    switch (match) {
        case UserStore::Match::Yes:
            return ApiMatch::Yes;
        case UserStore::Match::YesLegacy:
            return ApiMatch::YesLegacy;
        case UserStore::Match::No:
            break;
    }
    return ApiMatch::No;
}

UserStore::Match fromApi(ApiMatch match) {
    switch (match) {
        case ApiMatch::Yes:
            return UserStore::Match::Yes;
        case ApiMatch::YesLegacy:
            return UserStore::Match::YesLegacy;
        case ApiMatch::No:
            break;
    }
    return UserStore::Match::No;
}

}  // namespace

RecorderLogins::StoredPassword RecorderLogins::storedPassword(const std::string& name) {
    UserStore::StoredPassword stored = recorder_.userStore().storedPassword(name);
    return {std::move(stored.hash), stored.userExists};
}

RecorderLogins::Match RecorderLogins::checkPassword(const std::string& hash,
                                                    const std::string& password) const {
    return toApi(UserStore::checkPassword(hash, password));
}

AutoContainer RecorderLogins::completeLogin(const std::string& name, const std::string& hash,
                                            const std::string& password, Match match) {
    return recorder_.userStore().completeLogin(name, hash, password, fromApi(match));
}

}  // namespace QVLib

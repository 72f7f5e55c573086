// The stored e-mail accounts that notifications are sent with.
//
// Every method runs on the service thread.
#pragma once

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IRecorderMailAccounts {
  public:
    virtual ~IRecorderMailAccounts() = default;

    // A copy of the account with that Id, without its Password; null when
    // there is none.
    virtual AutoContainer getMailAccount(int accountId) = 0;

    // Copies every parameter of the given Container over those of the
    // account with its Id (parameters it lacks keep their values) and saves.
    // 0; -1 when no account has that Id (nothing changes); a negative code
    // when the configuration could not be saved.
    virtual int updateMailAccount(Container* account) = 0;
};

}  // namespace QVLib::Recorder::CRUD

// The stored FTP accounts that recordings are uploaded to.
//
// Every method runs on the service thread.
#pragma once

#include "QVLib/Container/Container.h"

namespace QVLib::Recorder::CRUD {

class IRecorderFtpAccounts {
  public:
    virtual ~IRecorderFtpAccounts() = default;

    // A copy of the account with that Id, without its Password; null when
    // there is none.
    virtual AutoContainer getFtpAccount(int accountId) = 0;

    // Copies every parameter of the given Container over those of the
    // account with its Id, saves and hands the account to the FTP upload
    // thread. 0; -1 when no account has that Id (nothing changes); a
    // negative code when the configuration could not be saved.
    virtual int updateFtpAccount(Container* account) = 0;
};

}  // namespace QVLib::Recorder::CRUD

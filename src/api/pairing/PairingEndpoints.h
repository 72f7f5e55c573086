// The partner and pairing endpoints: a device without an account of its own
// asks for a pairing code (PairDevice, POST to the collection) and trades a
// code for the recorder's password (PairPassword, GET of the code); a
// partner service links an account token (HalvenorCRUD, POST or PUT of the
// account id). The service registers them only when its pairing setting is
// on; otherwise their paths are unknown.
//
// Threads: the recorder service thread; a pairing code comes back through
// the callback on the same thread.
#pragma once

#include <memory>
#include <string>

#include "api/BaseCrud.h"

namespace QVLib {
class Container;
}

namespace QVLib::Recorder::CRUD {

class ICreatePairingCodeCallback {
  public:
    virtual ~ICreatePairingCodeCallback() = default;
    // 0: no code could be made.
    virtual void onPairingCode(int code) = 0;
};

// What the endpoints ask of the recorder's cloud link.
class IRecorderPairing {
  public:
    virtual ~IRecorderPairing() = default;
    // 0 when the account was linked, with its id and user.
    virtual int linkAccount(const Container& token, std::string& id, std::string& user) = 0;
    // 0 when a code was asked for: it comes later through the callback,
    // which the implementation holds weakly.
    virtual int createPairingCode(std::weak_ptr<ICreatePairingCodeCallback> callback) = 0;
    // 0 with the password when the code is the current pairing code.
    virtual int getPairingPassword(int code, std::string& password) = 0;
};

}  // namespace QVLib::Recorder::CRUD

namespace QVLib::HttpServer::CRUD {

class PairDevice : public BaseCrud,
                   public Recorder::CRUD::ICreatePairingCodeCallback,
                   public std::enable_shared_from_this<PairDevice> {
  public:
    static constexpr const char* kPending =
        "Previous request for the Pairing Code is pending. Please retry later.";
    static constexpr const char* kNotAsked = "Could not create Pairing Code";
    static constexpr const char* kNotMade = "Could not create Pairing Code.";
    static constexpr const char* kCreated = "Pairing Code is created";

    explicit PairDevice(std::shared_ptr<Recorder::CRUD::IRecorderPairing> recorder)
        : recorder_(std::move(recorder)) {}
    void create(Request& request, ResponderPtr responder) override;
    void onPairingCode(int code) override;

  private:
    std::shared_ptr<Recorder::CRUD::IRecorderPairing> recorder_;
    ResponderPtr waiting_;
};

// Only full rights (an administrator or the local access token) may read:
// the password handed out is the local access token.
class PairPassword : public BaseCrud {
  public:
    static constexpr const char* kBadLength = "Invalid Pairing Code length";
    static constexpr const char* kBadCode = "Invalid Pairing Code";
    static constexpr const char* kCreated = "Password is created";

    explicit PairPassword(std::shared_ptr<Recorder::CRUD::IRecorderPairing> recorder)
        : recorder_(std::move(recorder)) {}
    void read(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    std::shared_ptr<Recorder::CRUD::IRecorderPairing> recorder_;
};

class HalvenorCRUD : public BaseCrud {
  public:
    static constexpr const char* kBadAccount = "unexpected account ID";
    static constexpr const char* kBadToken = "unexpected token format";
    static constexpr const char* kNotLinked = "Failed to Link";
    static constexpr const char* kUpdated = "The Token is updated.";
    // The one account id the endpoint accepts.
    static constexpr int kAccountId = 2;

    explicit HalvenorCRUD(std::shared_ptr<Recorder::CRUD::IRecorderPairing> recorder)
        : recorder_(std::move(recorder)) {}
    void update(Request& request, ResponderPtr responder, const std::string& id) override;

  private:
    std::shared_ptr<Recorder::CRUD::IRecorderPairing> recorder_;
};

}  // namespace QVLib::HttpServer::CRUD

// The local access token: the text with which the viewer logs in to the
// recorder service of its own process, and the reader of the texts that
// other local editions publish in shared memory.
//
// A local access text is the HTTP port in decimal, "_" and 30 letters and
// digits drawn from the system's random device; the whole text is the token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QVLib {

class QVILocalAccessToken;

class LocalAccessServer {
  public:
    static constexpr int kRandomLength = 30;
    static constexpr const char* kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    static constexpr const char* kRandomDevice = "/dev/urandom";

    // Makes a fresh token for `port` and hands it to `holder`, which stores it
    // and saves the recorder's configuration. A failure on the way is logged;
    // the server then holds no token and accepts nothing. The token is
    // registered with the log redaction (and stays registered, since the
    // saved configuration keeps it).
    // Runs on the recorder service thread.
    LocalAccessServer(QVILocalAccessToken& holder, uint16_t port, const char* randomDevice = kRandomDevice);
    ~LocalAccessServer();
    LocalAccessServer(const LocalAccessServer&) = delete;
    LocalAccessServer& operator=(const LocalAccessServer&) = delete;

    // True, with 0 stored in `userId`, when the server holds a token and
    // `presented` equals it; the comparison takes the same time whatever the
    // bytes. False otherwise (`userId` untouched).
    bool checkToken(const std::string& presented, int& userId) const;

    // Whether a complete token was made and handed to the holder.
    bool hasToken() const { return hasToken_; }

    // The port, "_" and kRandomLength characters drawn uniformly from
    // kAlphabet with bytes of `randomDevice`. Throws std::runtime_error when
    // the device cannot be read.
    static std::string makeLocalAccessText(uint16_t port, const char* randomDevice = kRandomDevice);

  private:
    // Set once the token is complete and handed to the holder; a failure on
    // the way leaves it clear, so a partly built text is never accepted.
    bool hasToken_ = false;
    std::string token_;
};

class LocalAccessClient {
  public:
    // Shared-memory name under which the viewer edition publishes its text.
    static constexpr const char* kDefaultName = "qvnvr_trevalo_6";
    // Longest text accepted from a shared-memory object.
    static constexpr std::size_t kMaxTextBytes = 256;

    // The whole content of the shared-memory object `name`, opened and mapped
    // read-only. Empty (and one log line) when the object does not exist,
    // cannot be read, belongs to another user or is larger than
    // kMaxTextBytes. Any thread; nothing is kept.
    static std::string getToken(const std::string& name);
    static std::string getDefaultToken();

    // The decimal number before the first "_" (atoi); 0 for an empty text.
    static int getPort(const std::string& localAccessText);

    // "http://localhost:<port>"; empty when the text is empty or its port
    // field is not a decimal number from 1 to 65535.
    static std::string getUrl(const std::string& localAccessText);
};

}  // namespace QVLib

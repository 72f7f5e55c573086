// What the recording engine hands to the notification and upload services:
// e-mail, push notifications, FTP upload and cloud-storage upload. The
// services themselves live in the notification subsystem and are handed to
// the recorder at start; a sender that is not there is simply not used.
//
// Threads: every call is made on the recorder service thread; a sender
// queues the work for a thread of its own and returns at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/VideoSample.h"
#include "QVLib/Util/Time.h"

// The interfaces are the recorder's own (the recorder declares them, the
// notification subsystem implements them); the e-mail itself keeps the
// network namespace of the mail thread that sends it.
namespace QVLib::Recorder {

// A finished recording to upload.
struct UploadFile {
    std::string path;
    Time start;
    Time end;
    int32_t cameraId = 0;
};

// Uploads recordings to the FTP account (queued; sent on the FTP thread).
class IFtpUploader {
  public:
    virtual ~IFtpUploader() = default;
    virtual void addFile(const UploadFile& file) = 0;
};

// Uploads recordings to cloud storage (queued; the caller uses no result).
class ICloudUploader {
  public:
    virtual ~ICloudUploader() = default;
    virtual void enqueueUpload(const UploadFile& file) = 0;
};

// The result of one queued e-mail, on the mail thread.
class IMailResultCallback {
  public:
    virtual ~IMailResultCallback() = default;
    virtual void mailResult(int result) = 0;
};

}  // namespace QVLib::Recorder

namespace QVLib::Network {

// One e-mail.
struct MailMessage {
    std::string server;
    int port = 0;
    std::string userName;
    std::string password;
    std::string recipient;
    std::string subject;
    std::string body;
    AutoVideoSample attachment;  // may be empty
    std::weak_ptr<Recorder::IMailResultCallback> callback;
    std::string extra;  // left empty by the recorder
};

}  // namespace QVLib::Network

namespace QVLib::Recorder {

// Queues e-mails and sends them on the mail thread.
class IMailSender {
  public:
    virtual ~IMailSender() = default;
    virtual void addMail(Network::MailMessage message) = 0;
};

// Push notifications to the users' devices.
class IPushNotifier {
  public:
    virtual ~IPushNotifier() = default;
    // Builds and queues the push for the camera's event. -1 when there is
    // nothing to send, else 0.
    virtual int sendNotification(const AutoContainer& camera, int32_t type, int32_t eventId, Time time) = 0;
};

}  // namespace QVLib::Recorder

// The requests for a recorder's camera-type catalogue: the list of types
// (130), the settings of one type by its name (131) and the settings of the
// type of one configured camera (132). They follow the resource requests
// (RecorderRequests.h) but report only to their delegate, carry their number
// themselves and read settings replies into a QVLib::CapabilityList.
//
// A failed start tells the delegate nothing: -1 in flight, -2 no recorder
// Container or device API, -3 the number is missing from the description.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge/requests/RecorderRequests.h"

namespace QVLib {
class CapabilityList;
}

namespace Bridge {

class QVMIListCameraTypesRequest;
class QVMIGetCameraTypeRequest;
class QVMIGetCameraInstanceTypeRequest;

class QVMIListCameraTypesRequestDelegate {
  public:
    virtual ~QVMIListCameraTypesRequestDelegate() = default;
    // The older form ("ver" below 2): the "types" array (a QVariantList).
    virtual void listTypesDone(QVMIListCameraTypesRequest& request, const QVariant& types) = 0;
    // The brand form ("ver" 2 or more): the reply's bytes as received.
    virtual void listTypesByBrands(QVMIListCameraTypesRequest& request,
                                   const std::vector<uint8_t>& reply) = 0;
    virtual void listTypesFailed(QVMIListCameraTypesRequest& request, const OptionalText& error) = 0;
};

// The settings live for the call only; a receiver that keeps them copies.
class QVMIGetCameraTypeRequestDelegate {
  public:
    virtual ~QVMIGetCameraTypeRequestDelegate() = default;
    virtual void getCameraTypeDone(QVMIGetCameraTypeRequest& request,
                                   const QVLib::CapabilityList& settings) = 0;
    virtual void getCameraTypeFailed(QVMIGetCameraTypeRequest& request, const OptionalText& error) = 0;
};

class QVMIGetCameraInstanceTypeRequestDelegate {
  public:
    virtual ~QVMIGetCameraInstanceTypeRequestDelegate() = default;
    virtual void getCameraInstanceTypeDone(QVMIGetCameraInstanceTypeRequest& request,
                                           const QVLib::CapabilityList& settings) = 0;
    virtual void getCameraInstanceTypeFailed(QVMIGetCameraInstanceTypeRequest& request,
                                             const OptionalText& error) = 0;
};

class QVMIListCameraTypesRequest {
  public:
    virtual ~QVMIListCameraTypesRequest() = default;
    virtual int listCameraTypes() = 0;
    virtual void close() = 0;
};

class QVMIGetCameraTypeRequest {
  public:
    virtual ~QVMIGetCameraTypeRequest() = default;
    // `typeName`: the DeviceType value that the camera will carry.
    virtual int getCameraType(const std::string& typeName) = 0;
    virtual void close() = 0;
};

class QVMIGetCameraInstanceTypeRequest {
  public:
    virtual ~QVMIGetCameraInstanceTypeRequest() = default;
    virtual int getCameraInstanceType(int cameraId) = 0;
    virtual void close() = 0;
};

// The construction throws std::logic_error ("nil in <class>") for a
// Container without a device API.
class QVMHListCameraTypesRequest final : public RecorderRequestBase, public QVMIListCameraTypesRequest {
  public:
    static constexpr int kRequestNumber = 130;  // arListCameraTypes
    static std::shared_ptr<QVMHListCameraTypesRequest> initWithServer(
        QVLib::Container* server, LoaderFactoryPtr loaders,
        std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate);
    QVMHListCameraTypesRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                               std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate);
    ~QVMHListCameraTypesRequest() override;

    int listCameraTypes() override;
    void close() override { closeRequest(); }

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override { delegate_.reset(); }
    void cancelPending() override {}

    std::shared_ptr<QVMIListCameraTypesRequestDelegate> delegate_;
};

class QVMHGetCameraTypeRequest final : public RecorderRequestBase, public QVMIGetCameraTypeRequest {
  public:
    static constexpr int kRequestNumber = 131;  // arGetCameraType
    static std::shared_ptr<QVMHGetCameraTypeRequest> initWithServer(
        QVLib::Container* server, LoaderFactoryPtr loaders,
        std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate);
    QVMHGetCameraTypeRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                             std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate);
    ~QVMHGetCameraTypeRequest() override;

    int getCameraType(const std::string& typeName) override;
    void close() override { closeRequest(); }

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override { delegate_.reset(); }
    void cancelPending() override {}

    std::shared_ptr<QVMIGetCameraTypeRequestDelegate> delegate_;
};

class QVMHGetCameraInstanceTypeRequest final : public RecorderRequestBase,
                                               public QVMIGetCameraInstanceTypeRequest {
  public:
    static constexpr int kRequestNumber = 132;  // arGetCameraInstanceType
    static std::shared_ptr<QVMHGetCameraInstanceTypeRequest> initWithServer(
        QVLib::Container* server, LoaderFactoryPtr loaders,
        std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate);
    QVMHGetCameraInstanceTypeRequest(QVLib::Container* server, LoaderFactoryPtr loaders,
                                     std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate);
    ~QVMHGetCameraInstanceTypeRequest() override;

    int getCameraInstanceType(int cameraId) override;
    void close() override { closeRequest(); }

  private:
    void replied(QVIObjCUrlLoader& loader) override;
    void failed(const LoaderError& error, QVIObjCUrlLoader& loader) override;
    void dropDelegate() override { delegate_.reset(); }
    void cancelPending() override {}

    std::shared_ptr<QVMIGetCameraInstanceTypeRequestDelegate> delegate_;
};

}  // namespace Bridge

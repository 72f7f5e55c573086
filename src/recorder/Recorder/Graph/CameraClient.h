// A camera's start-up conversation and its PTZ commands.
//
// At each init the client rebuilds the camera's preset children from the
// driver, optionally probes the camera's base address for a redirect
// (request 31), then sends the driver's start-up requests one after the other
// (0 to 9, then the second set 20 to 29), hands each reply to the driver's
// start-up reply parser and finally tells its delegate (the recording graph)
// that start-up is complete or has failed. PTZ moves and preset requests are
// sent on demand; their replies are not read.
//
// Every request is the driver's template for this device (getDeviceRequest)
// filled from the camera Container and sent through a URL loader.
//
// Threads: the recorder service thread only (the thread of the shared I/O
// context): every operation, every loader callback and every delegate call.
// The delegate may call close() or init() from inside its callbacks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QVLib/Container/Container.h"
#include "QVLib/Container/DeviceRequest.h"
#include "QVLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "recorder/Recorder/Graph/CameraStatus.h"
#include "recorder/Recorder/Graph/IClientDelegate.h"

namespace QVLib::Recorder {

class CameraClient : public Network::Client::IUrlLoaderDelegate,
                     public std::enable_shared_from_this<CameraClient> {
  public:
    using IUrlLoaderPtr = Network::Client::IUrlLoaderPtr;

    // Results of ptzMove.
    enum PtzMoveResult : int {
        kPtzSent = 0,
        kPtzNoCamera = -1,
        kPtzBadCommand = -2,
        kPtzNoRequest = -3,
    };
    // Results of ptzGotoPreset.
    enum GotoPresetResult : int {
        kPresetSent = 0,
        kPresetNoCamera = -1,
        kPresetNoRequest = -2,
        kPresetUnknown = -3,
    };

    // Texts of initError that the client makes itself.
    static constexpr const char* kInternalError = "Internal Error";
    static constexpr const char* kAccessDenied = "Access to the camera is denied: ";
    static constexpr const char* kCameraError = "Camera reported error: ";
    // A reply that the driver's parser could not take (it threw).
    static constexpr const char* kUnreadableReply = "The camera's reply could not be read";

    // The PTZ commands that ptzMove takes are 1 to 22.
    static constexpr int kFirstPtzCommand = 1;
    static constexpr int kLastPtzCommand = 22;

    // Holds a reference to the camera; its requests go out through loaders.
    // Throws std::invalid_argument ("camera", "camera api", "delegate",
    // "loaders") when the camera is null or has no device API, or the
    // delegate or loaders is null.
    CameraClient(std::shared_ptr<IClientDelegate> delegate, Container* camera,
                 Network::Client::AsioUrlLoaderFactoryPtr loaders);
    ~CameraClient() override;
    CameraClient(const CameraClient&) = delete;
    CameraClient& operator=(const CameraClient&) = delete;

    // Starts (or restarts) the start-up: cancels everything in flight,
    // rebuilds the preset children, forgets a redirected base address and
    // sends the address probe or the first start-up request. Without any of
    // them the delegate hears clientInitComplete before this returns.
    // 0, or -1 after close().
    int init();
    // Releases the camera, drops the delegate and closes every loader: no
    // delegate call follows. Returns 0.
    int close();

    // Sends the PTZ request of a command (1 to 22, see the .cpp's table).
    // PtzMoveResult.
    int ptzMove(int command);
    // Sends request 222 filled from the camera's preset child whose Id is the
    // preset. GotoPresetResult.
    int ptzGotoPreset(int preset);

    // The address and start-up fields of the camera's connection report
    // (addressState, addressError, redirectedBaseUrl, initState, initError).
    const CameraStatus& getStatus() const { return status_; }

    // The request that a PTZ command sends; -1 outside 1 to 22.
    static int ptzRequestOf(int command);

    void urlLoaderComplete(IUrlLoaderPtr loader) override;
    void urlLoaderFailed(IUrlLoaderPtr loader, const boost::system::error_code& error) override;
    // The address probe's head: read at once (see takeAddressProbe).
    void urlLoaderReceivedData(IUrlLoaderPtr loader) override;

  private:
    void cancelLoaders();
    void rebuildPresets();
    int startInitRequests();
    int sendInitRequest(int requestId);
    int firstSetDone();
    void initComplete();
    void failWith(const std::string& text);
    void readAddressProbe(const std::string& reply);
    // Reads the address probe's answer so far, closes its loader and goes on
    // with the start-up requests.
    void takeAddressProbe(const IUrlLoaderPtr& loader);
    void handleInitReply(int requestId, const IUrlLoaderPtr& loader);
    // Ends the start-up on a reply that could not be read (`what` says why).
    void failUnreadable(const IUrlLoaderPtr& loader, const std::string& what);
    // A started loader for the device's request, filled from `fill` (the
    // camera or one of its children); null when the loader factory failed.
    IUrlLoaderPtr startLoader(const QVLib::Request& request, Container* fill, int loaderId);
    bool removePtzLoader(const IUrlLoaderPtr& loader);
    std::string cameraName() const;

    IUrlLoaderPtr initLoader_;
    // Weak: the delegate (the graph) owns the client.
    std::weak_ptr<IClientDelegate> delegate_;
    AutoContainer camera_;
    Network::Client::AsioUrlLoaderFactoryPtr loaders_;
    CameraStatus status_;
    std::vector<IUrlLoaderPtr> ptzLoaders_;
};

using CameraClientPtr = std::shared_ptr<CameraClient>;

}  // namespace QVLib::Recorder

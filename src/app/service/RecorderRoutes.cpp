#include "app/service/RecorderRoutes.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "api/HttpRecorderApi.h"
#include "api/endpoints/CameraStatusCRUD.h"
#include "api/endpoints/CameraTypesCRUD.h"
#include "api/endpoints/CloudUnavailableCRUD.h"
#include "api/endpoints/DevicesCRUD.h"
#include "api/endpoints/EventsEndpoints.h"
#include "api/endpoints/FileResponder.h"
#include "api/endpoints/LiveImagesCRUD.h"
#include "api/endpoints/LiveVideoCRUD.h"
#include "api/endpoints/MapEndpoints.h"
#include "api/endpoints/MotionEndpoints.h"
#include "api/endpoints/NotificationEndpoints.h"
#include "api/endpoints/PtzCRUD.h"
#include "api/endpoints/RecImageCRUD.h"
#include "api/endpoints/RecInfoCRUD.h"
#include "api/endpoints/RecVideoPullCRUD.h"
#include "api/endpoints/ScheduleCRUD.h"
#include "api/endpoints/StorageCRUD.h"
#include "api/endpoints/SystemInfoEndpoint.h"
#include "api/endpoints/UsersCRUD.h"
#include "api/endpoints/VideoExportCRUD.h"
#include "api/pairing/PairingEndpoints.h"
#include "recorder/Recorder/Interfaces/IRecorderCloud.h"
#include "recorder/Recorder/Interfaces/IRecorderSystemInfo.h"
#include "recorder/Recorder/Recorder.h"

namespace QVLib {

namespace {

// The pairing endpoints' view of the Recorder's cloud link. The Recorder
// links no partner account; a pairing code it makes is handed to the
// callback from the loop, after the request has been kept.
class RecorderPairing final : public Recorder::CRUD::IRecorderPairing {
  public:
    RecorderPairing(Recorder::CRUD::IRecorderCloud& cloud, boost::asio::io_context& io)
        : cloud_(cloud), io_(io) {}

    int linkAccount(const Container&, std::string&, std::string&) override { return -1; }
    int createPairingCode(std::weak_ptr<Recorder::CRUD::ICreatePairingCodeCallback> callback) override {
        const int code = cloud_.createPairingCode();
        if (code < 0) return code;
        boost::asio::post(io_, [callback = std::move(callback), code] {
            if (const auto receiver = callback.lock()) receiver->onPairingCode(code);
        });
        return 0;
    }
    int getPairingPassword(int code, std::string& password) override {
        return cloud_.getPairingSecret(code, password);
    }

  private:
    Recorder::CRUD::IRecorderCloud& cloud_;
    boost::asio::io_context& io_;
};

}  // namespace

void addRecorderRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io,
                       NotificationSenders senders, const WebFiles& web) {
    // A path no endpoint serves is answered "unexpected request" once it has
    // passed the access check.
    api.addCrud("/qvnvr/events", std::make_shared<HttpServer::CRUD::RecEvents>(&recorder.recEvents()));
    api.addCrud("/qvnvr/eventthumbnail",
                std::make_shared<HttpServer::CRUD::EventThumbnail>(&recorder.recEvents()));
    api.addCrud("/qvnvr/deviceevents",
                std::make_shared<HttpServer::CRUD::DeviceEvents>(&recorder.recEvents()));
    api.addCrud("/qvnvr/system", std::make_shared<HttpServer::CRUD::SystemInfo>(&recorder.systemInfo()));
    api.addCrud("/qvnvr/cameratypes/types", std::make_shared<HttpServer::CameraTypesCRUD>(&recorder));
    api.addCrud("/qvnvr/cameratypes/cameras",
                std::make_shared<HttpServer::CameraTypesCamerasCRUD>(&recorder));
    api.addCrud("/qvnvr/devices", std::make_shared<HttpServer::DevicesCRUD>(recorder, recorder.drivers()));
    api.addCrud("/qvnvr/status/camera", std::make_shared<HttpServer::CRUD::CameraStatusCRUD>(recorder));
    api.addCrud("/qvnvr/video/rec/info", std::make_shared<HttpServer::RecInfoCRUD>(recorder.recInfo()));
    api.addCrud("/qvnvr/video/rec/video",
                std::make_shared<HttpServer::RecVideoPullCRUD>(
                    recorder.catalogue(), recorder.recImage(), io,
                    HttpServer::RecVideoPullCRUD::Options::withClock(recorder.clock())));
    api.addCrud("/qvnvr/video/rec/image",
                std::make_shared<HttpServer::RecImageCRUD>(&recorder.recImage(), recorder.clock()));
    api.addCrud("/qvnvr/video/export",
                std::make_shared<HttpServer::VideoExportCRUD>(&recorder.recImage(), &recorder.recInfo(), io));
    api.addCrud("/qvnvr/users", std::make_shared<HttpServer::UsersCRUD>(&recorder));
    api.addCrud("/qvnvr/schedule",
                std::make_shared<HttpServer::CRUD::Schedule>(&recorder.schedules(), &recorder));
    api.addCrud("/qvnvr/storage", std::make_shared<HttpServer::CRUD::Storage>(&recorder.storage()));
    api.addCrud("/qvnvr/space/used",
                std::make_shared<HttpServer::CRUD::SpaceUsed>(&recorder.spaceUsed(), recorder.clock()));
    api.addCrud("/qvnvr/video/live/image",
                std::make_shared<HttpServer::LiveImagesCRUD>(recorder.liveImages(), io));
    api.addCrud(
        "/qvnvr/video/live/video",
        std::make_shared<HttpServer::LiveVideoCRUD>(
            recorder.liveImages(), io, HttpServer::LiveVideoCRUD::Options::withClock(recorder.clock())));
    api.addCrud("/qvnvr/mail/account",
                std::make_shared<HttpServer::CRUD::MailAccount>(&recorder.mailAccounts()));
    api.addCrud("/qvnvr/ftp/account",
                std::make_shared<HttpServer::CRUD::FtpAccount>(&recorder.ftpAccounts()));
    // Served by the cloud connection, which the service never starts.
    const auto cloudUnavailable = std::make_shared<HttpServer::CRUD::CloudUnavailableCRUD>();
    api.addCrud("/qvnvr/cloud/pairdevice", cloudUnavailable);
    api.addCrud("/qvnvr/cloud/cameraplan", cloudUnavailable);
    if (senders.mail)
        api.addCrud("/qvnvr/mail/test",
                    std::make_shared<HttpServer::CRUD::MailTestCRUD>(senders.mail, [&recorder] {
                        // The account the recorder's event mails go out with.
                        Container* accounts = recorder.getRoot()->findNamedChild(ContainerType::MailAccounts);
                        Container* account = accounts ? accounts->getChild(0) : nullptr;
                        AutoContainer copy;
                        if (account) {
                            copy = Container::create();
                            copy->copyParams(account);
                        }
                        return copy;
                    }));
    if (senders.ftp)
        api.addCrud("/qvnvr/ftp/history", std::make_shared<HttpServer::CRUD::FtpHistory>(senders.ftp));
    if (senders.push)
        api.addCrud("/qvnvr/push/apns", std::make_shared<HttpServer::CRUD::SubscribeAPNS>(senders.push));
    api.addCrud("/qvnvr/cloud/token", std::make_shared<HttpServer::CRUD::CloudCRUD>(&recorder.cloud()));
    api.addCrud("/qvnvr/cloud/link", std::make_shared<HttpServer::CRUD::CloudLink>(&recorder.cloudLink()));
    api.addCrud("/qvnvr/cloud/history",
                std::make_shared<HttpServer::CRUD::CloudUploadHistory>(senders.cloud));
    api.addCrud("/qvnvr/ptz", std::make_shared<HttpServer::CRUD::PTZCRUD>(&recorder.ptz()));
    api.addCrud("/qvnvr/presets", std::make_shared<HttpServer::CRUD::PTZPresets>(&recorder.ptz()));
    api.addCrud("/qvnvr/analytics/motion",
                std::make_shared<HttpServer::CRUD::MotionPolygons>(&recorder.motionPolygons()));
    api.addCrud("/qvnvr/analytics/search", std::make_shared<HttpServer::MotionSearchCRUD>(
                                               recorder.catalogue(), &recorder.motionSearch()));
    // The map pictures are kept in the data folder; without one there are none.
    const std::string mapFolder =
        web.dataFolder.empty() ? std::string() : web.dataFolder + "/" + Recorder::Recorder::kMapFolderName;
    api.addCrud("/qvnvr/map/info", std::make_shared<HttpServer::CRUD::MapInfo>(&recorder.maps(), mapFolder));
    if (web.dataFolder.empty()) return;
    api.addCrud("/qvnvr/map/image",
                std::make_shared<HttpServer::CRUD::MapImage>(mapFolder, &recorder.maps(), io));
    auto webFiles =
        std::make_shared<HttpServer::CRUD::FileResponder>("/qv/", web.dataFolder + "/web", web.webArchive);
    // The login page names the recorder it signs in to.
    std::string recorderId = recorder.systemInfo().getSystemInfo().id;
    std::erase(recorderId, '-');
    AutoContainer loginPage = Container::create();
    loginPage->setParam(ParamName::Id, recorderId);
    webFiles->addPage("login.html", loginPage);
    api.addCrud("/qv", webFiles);
    auto pages =
        std::make_shared<HttpServer::CRUD::FileResponder>("/n/", web.dataFolder + "/n", web.secondWebArchive);
    pages->setDefaultFile("index.html");
    api.addCrud("/n", pages);
}

void addPairingRoutes(HttpRecorderApi& api, Recorder::Recorder& recorder, boost::asio::io_context& io) {
    const auto pairing = std::make_shared<RecorderPairing>(recorder.cloud(), io);
    api.addCrud("/qvnvr/pairing/code", std::make_shared<HttpServer::CRUD::PairDevice>(pairing));
    api.addCrud("/qvnvr/pairing/password", std::make_shared<HttpServer::CRUD::PairPassword>(pairing));
    api.addCrud("/qvnvr/partner/token", std::make_shared<HttpServer::CRUD::HalvenorCRUD>(pairing));
}

}  // namespace QVLib

#include "recorder/Recorder/Config/ConfigurationUpgrade.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "QVLib/Container/DriverRegistry.h"
#include "QVLib/Container/IHttpApi.h"
#include "devices/CameraCapabilities.h"
#include "devices/ONVIF/OnvifIpCamera.h"

namespace QVLib::Recorder {
namespace {

constexpr int kLastStep = 8;
// Retention choice added by step 1: "1" to "365" days, 30 by default.
constexpr int kRetentionFirstDay = 1;
constexpr int kRetentionLastDay = 365;
constexpr int kRetentionDefaultDays = 30;

std::string weekText(bool (*on)(int day, int hour)) {
    std::string text(kHoursPerWeek, '0');
    for (int day = 0; day < 7; ++day)
        for (int hour = 0; hour < 24; ++hour)
            if (on(day, hour)) text[static_cast<size_t>(day * 24 + hour)] = '1';
    return text;
}

bool isWeekday(int day) {
    return day >= 1 && day <= 5;
}

std::vector<Container*> cameraList(const Container& root) {
    const Container* cameras = root.findNamedChild(ContainerType::Cameras);
    return cameras ? cameras->getChildren() : std::vector<Container*>();
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void applyStep(int step, Container& root, const UpgradeContext& context) {
    const std::vector<Container*> cameras = cameraList(root);
    switch (step) {
        case 1:
            for (Container* camera : cameras) {
                addEnumCapability(camera->getCapabilities(), ParamName::Duration, kRetentionFirstDay,
                                  kRetentionLastDay, kRetentionDefaultDays, false);
                camera->setParamInt(ParamName::Duration, kRetentionDefaultDays);
            }
            break;
        case 2:
            for (Container* camera : cameras) {
                addFtpUploadCapability(camera->getCapabilities());
                camera->setParamInt(ParamName::FtpUpload, 0);
            }
            break;
        case 3:
            for (Container* camera : cameras) {
                addPushCooldownCapability(camera->getCapabilities());
                addMailCooldownCapability(camera->getCapabilities());
                camera->setParam(ParamName::iPhoneNotificationCooldown, "0");
                camera->setParam(ParamName::EmailCooldown, "0");
            }
            break;
        case 4:
            if (Container* mail = root.findNamedChild(ContainerType::MailAccounts)) {
                if (Container* account = mail->findChild(ParamName::Id, 1);
                    account && account->hasParam(ParamName::UserName, Inherit::No))
                    account->setParam(ParamName::Recipient,
                                      account->getParam(ParamName::UserName, Inherit::No));
            }
            break;
        case 5:
            if (context.faceDetectionSupported && context.faceDetectionSupported())
                for (Container* camera : cameras) addFaceDetectionCapability(camera->getCapabilities());
            break;
        case 6: {
            IHttpApi* lilin = context.drivers ? context.drivers->findApi(kLilinDriverName) : nullptr;
            if (!lilin) break;
            for (Container* camera : cameras) {
                if (lowerCase(camera->getParam(ParamName::DeviceType, Inherit::No)).find("lilin") ==
                    std::string::npos)
                    continue;
                camera->setParam(ParamName::DeviceType, lilin->getTypeName());
                camera->setApi(lilin);
                camera->resetResolutionAndDefaults();
            }
            break;
        }
        case 7:
            for (Container* camera : cameras) addBackgroundSubstractorCapability(camera->getCapabilities());
            break;
        case 8: {
            const Capability security = OnvifIpCamera::securityCapability();
            for (Container* camera : cameras) {
                if (!OnvifIpCamera::isOnvifApi(camera->getApi())) continue;
                camera->getCapabilities().setCapability(OnvifIpCamera::kSecurityParam, security);
                camera->setParamDefault(OnvifIpCamera::kSecurityParam, security);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

void addDefaultSchedules(Container& schedules) {
    struct Default {
        int id;
        const char* name;
        std::string week;
    };
    const Default defaults[] = {
        {1, "Always", std::string(kHoursPerWeek, '1')},
        {2, "Never", std::string(kHoursPerWeek, '0')},
        {3, "Monday-Friday, 8am-6pm",
         weekText([](int day, int hour) { return isWeekday(day) && hour >= 8 && hour < 18; })},
        {4, "Monday-Friday", weekText([](int day, int) { return isWeekday(day); })},
        {5, "Saturday and Sunday", weekText([](int day, int) { return !isWeekday(day); })},
    };
    for (const Default& d : defaults) {
        Container* schedule = schedules.createChild();
        schedule->setParamInt(ParamName::Id, d.id);
        schedule->setParam(ParamName::Name, d.name);
        schedule->setParam(ParamName::Schedule, d.week);
    }
    schedules.setParamInt(ParamName::Id, 5);
}

int firstUpgradeStep(int storedVersion) {
    if (storedVersion <= 1) return 1;
    if (storedVersion <= 4) return storedVersion;
    if (storedVersion <= 6) return 5;
    if (storedVersion <= 9) return storedVersion - 1;
    return 0;
}

int upgradeConfiguration(Container& root, const UpgradeContext& context) {
    const int first = firstUpgradeStep(root.getParamInt(ParamName::V, Inherit::No));
    if (first == 0) return 0;
    for (int step = first; step <= kLastStep; ++step) applyStep(step, root, context);
    return first;
}

}  // namespace QVLib::Recorder

// Button and label texts that several windows share, translated once.
// Each is looked up in the application's translations (context
// "CommonStrings") with its English text as key; an untranslated text comes
// back as the key itself.
#pragma once

#include <QString>

namespace Viewer {

// The translation of `key` in the application's translations, or `key`.
QString localized(const char* key, const char* context = "CommonStrings");

struct CommonStrings {
#define QV_COMMON_STRING(name, key) \
    static QString name() {         \
        return localized(key);      \
    }
    QV_COMMON_STRING(aboutButton, "About")
    QV_COMMON_STRING(addButton, "Add")
    QV_COMMON_STRING(emailButton, "e-mail")
    QV_COMMON_STRING(backButton, "Back")
    QV_COMMON_STRING(cancelButton, "Cancel")
    QV_COMMON_STRING(closeButton, "Close")
    QV_COMMON_STRING(clearButton, "Clear")
    QV_COMMON_STRING(phoneButton, "Phone")
    QV_COMMON_STRING(settingsButton, "Settings")
    QV_COMMON_STRING(saveImageButton, "Save Image")
    QV_COMMON_STRING(sendImageButton, "Send Image")
    QV_COMMON_STRING(deleteButton, "Delete")
    QV_COMMON_STRING(editButton, "Edit")
    QV_COMMON_STRING(executeButton, "Execute")
    QV_COMMON_STRING(continueButton, "Continue")
    QV_COMMON_STRING(helpButton, "Help")
    QV_COMMON_STRING(okButton, "OK")
    QV_COMMON_STRING(refreshButton, "Refresh")
    QV_COMMON_STRING(autoDetectButton, "Auto Detect")
    QV_COMMON_STRING(viewButton, "View")
    QV_COMMON_STRING(nextButton, "Next")
    QV_COMMON_STRING(add, "add")
    QV_COMMON_STRING(addressOrHostName, "IP Address or Host Name")
    QV_COMMON_STRING(builtInHelp, "Built-in Help")
    QV_COMMON_STRING(durationInMinutes, "Duration, minutes")
    QV_COMMON_STRING(error, "Error")
    QV_COMMON_STRING(friendlyName, "Friendly Name")
    QV_COMMON_STRING(isRequired, "is required")
    QV_COMMON_STRING(password, "Password")
    QV_COMMON_STRING(userName, "User Name")
    QV_COMMON_STRING(pushNotificationTitle, "Push Notification")
    QV_COMMON_STRING(thankYou, "Thank you")
    QV_COMMON_STRING(ptz, "PTZ")
    QV_COMMON_STRING(technicalSupport, "Technical Support")
    QV_COMMON_STRING(support, "Support")
    QV_COMMON_STRING(pleaseWait, "Please wait...")
    QV_COMMON_STRING(webServers, "Web Servers")
    QV_COMMON_STRING(newDevice, "New Device")
    QV_COMMON_STRING(online, "Online")
    QV_COMMON_STRING(offline, "offline")
    QV_COMMON_STRING(startTime, "Start Time")
    QV_COMMON_STRING(theDeveloper, "The Developer")
    QV_COMMON_STRING(errors, "errors")
    QV_COMMON_STRING(Suggestions, "Email a Suggestion")
    QV_COMMON_STRING(Time, "Time")
    QV_COMMON_STRING(AboutDeveloper, "About Developers")
    QV_COMMON_STRING(coundNotDetectDeviceModel, "Could not detect device model")
    QV_COMMON_STRING(visitOnvif, "Visit ONVIF")
    QV_COMMON_STRING(mapsScreen, "Maps")
    QV_COMMON_STRING(rulesScreen, "Rules")
    QV_COMMON_STRING(VideoRecorders, "Sorimel Computers")
    QV_COMMON_STRING(cameras, "Cameras")
    QV_COMMON_STRING(good, "Good")
    QV_COMMON_STRING(better, "Better")
    QV_COMMON_STRING(best, "Best")
    QV_COMMON_STRING(userManual, "User Manual")
#undef QV_COMMON_STRING
};

}  // namespace Viewer

// Tests of the viewer application with its embedded recorder: a fresh folder
// per test for its data, log, media and settings, the log captured, and the
// application made on system-picked ports.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QVLib/Util/Clock.h"
#include "QVLib/Util/Log.h"
#include "platform/core/Settings.h"
#include "support/LogCapture.h"
#include "ui/app/QVMacViewerApp.h"
#include "viewer/context/ViewerContext.h"
#include "viewer/support/AppInformation.h"

namespace ViewerTesting {

class ViewerAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const Viewer::BundleInfo bundle{"Trevalo", "1.0", "net.qvision-systems.trevalo",
                                        "https://www.qvision-systems.net", "support@qvision-systems.net"};
        Viewer::installAppInfo(bundle);
        context_.appInfo = Viewer::buildAppInfo(bundle);
        root_ = std::filesystem::temp_directory_path() /
                ("qvviewer-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        QVLib::setLogSink(log_);
    }
    void TearDown() override {
        QVLib::setLogSink(nullptr);
        std::filesystem::remove_all(root_);
    }

    // `ownFolders`: what a reset may delete (nothing by default).
    std::unique_ptr<Ui::QVMacViewerApp> makeApp(Ui::ServiceOptions options = {},
                                                std::vector<std::string> ownFolders = {}) {
        return makeAppIn(context_, root_, std::move(options), std::move(ownFolders));
    }
    // An application of its own context with its folders under `root`.
    static std::unique_ptr<Ui::QVMacViewerApp> makeAppIn(Viewer::ViewerContext& context,
                                                         const std::filesystem::path& root,
                                                         Ui::ServiceOptions options = {},
                                                         std::vector<std::string> ownFolders = {}) {
        Ui::QVMacViewerApp::Paths paths;
        paths.service.databaseFolder = dataFolderIn(root).string();
        paths.service.videoFolder = (root / "Videos").string();
        paths.service.logFolder = (root / "state").string();
        paths.service.resourceFolder = (root / "resources").string();
        paths.picturesFolder = QString::fromStdString((root / "Pictures").string());
        paths.moviesFolder = QString::fromStdString((root / "Videos").string());
        paths.cacheFolder = QString::fromStdString((root / "cache").string());
        paths.ownFolders = std::move(ownFolders);
        options.systemPickedPorts = true;
        return std::make_unique<Ui::QVMacViewerApp>(
            context, paths,
            std::make_unique<Platform::Settings>(
                QString::fromStdString((root / "config" / "viewer.conf").string())),
            options);
    }
    std::filesystem::path settingsFile() const { return root_ / "config" / "viewer.conf"; }
    // The embedded recorder's data folder (its "qv_storage" and token file).
    static std::filesystem::path dataFolderIn(const std::filesystem::path& root) {
        return root / "data" / "Trevalo";
    }
    std::filesystem::path dataFolder() const { return dataFolderIn(root_); }

    std::filesystem::path root_;
    Viewer::ViewerContext context_{QVLib::makeSystemClock()};
    std::shared_ptr<QVLib::Testing::CapturingSink> log_ = std::make_shared<QVLib::Testing::CapturingSink>();
};

}  // namespace ViewerTesting

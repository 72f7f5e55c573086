// main() of the test programs that need a QApplication (widgets, painting,
// events). Without a display chosen by the caller the widgets draw offscreen,
// and the C locale holds so texts and numbers do not follow the machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include <clocale>
#include <cstdlib>

#include "support/SkipReport.h"
#include "support/ThreadGuard.h"

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("LC_ALL", "C", 1);
    std::setlocale(LC_ALL, "C");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    ::testing::InitGoogleTest(&argc, argv);
    QVTest::reportSkippedTests();
    return QVTest::checkThreadLabel(RUN_ALL_TESTS());
}

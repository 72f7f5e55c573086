// main() of the test programs without a QApplication.
#include <gtest/gtest.h>

#include "support/SkipReport.h"
#include "support/ThreadGuard.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QVTest::reportSkippedTests();
    return QVTest::checkThreadLabel(RUN_ALL_TESTS());
}

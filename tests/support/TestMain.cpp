// main() of the test programs without a QApplication.
#include <gtest/gtest.h>

#include "support/ThreadGuard.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return QVTest::checkThreadLabel(RUN_ALL_TESTS());
}

#include <QCoreApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

// The updater needs a running application object for its network and timers.
int main(int argc, char** argv) {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The model's objects post their results to the Qt main thread, so every test runs with a
// QCoreApplication on this thread; tests wait for results with QTest::qWaitFor.

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

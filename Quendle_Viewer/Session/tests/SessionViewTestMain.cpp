// The session window's widget tests run on Qt's offscreen platform, with the Qt main queue and
// clipboard installed as the application installs them. An empty data folder keeps known SSH
// hosts and saved connections away from the user's own.
#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "Clipboard/VNCClipboard.h"
#include "MainThread.h"
#include "Support/VNCMainQueue.h"
#include "support/TestFiles.h"
#include "VNCQtClipboard.h"
#include "VNCQtMainQueue.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::TemporaryFolder data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication application(argc, argv);
        VNCClipboard::setGeneral(std::make_shared<VNCQtClipboard>());
        VNCMainQueue::setMain(std::make_shared<VNCQtMainQueue>());
        result = RUN_ALL_TESTS();
        while (MainThread::activeBackgroundThreads() > 0) QThread::msleep(10);
        VNCMainQueue::setMain(nullptr);
        VNCClipboard::setGeneral(nullptr);
    }
    return result;
}

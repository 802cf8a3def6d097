// Test entry for widget tests: a QApplication on Qt's offscreen platform unless the
// environment chose another.
#include <QApplication>
#include <gtest/gtest.h>

#include "support/test_home.h"

int main(int argc, char **argv)
{
    TestHome home; // before the application: Qt reads the folders when it first needs them
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

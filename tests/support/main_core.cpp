// Test entry for code without widgets: a QCoreApplication, so waits can pump events.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "support/test_home.h"

int main(int argc, char **argv)
{
    TestHome home; // before the application: Qt reads the folders when it first needs them
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// Entry point of the widget tests: they need a QApplication around every test.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The build lists the tests by running this program without the test environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

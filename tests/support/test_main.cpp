#include <QCoreApplication>

#include <gmock/gmock.h>

// Translators and the module's label lookup need an application object.
int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include <QApplication>

#include <gmock/gmock.h>

#include <cstring>

// Widgets need a QApplication. Without --on-screen the tests run on Qt's
// offscreen platform, so that no display is needed; with it, on the display
// the environment names (Xvfb under CI).
int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    bool onScreen = false;
    for (int i = 1; i < argc; ++i) {
        onScreen = onScreen || std::strcmp(argv[i], "--on-screen") == 0;
    }
    if (!onScreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include <QApplication>

#include <gmock/gmock.h>

#include <cstring>
#include <memory>

// Widgets need a QApplication. Without --on-screen the tests run on Qt's
// offscreen platform, so that no display is needed; with it, on the display
// the environment names (Xvfb under CI). Listing the tests makes none: the
// build lists them, and needs no platform for that.
int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    bool onScreen = false;
    for (int i = 1; i < argc; ++i) {
        onScreen = onScreen || std::strcmp(argv[i], "--on-screen") == 0;
    }
    qputenv("QT_QPA_PLATFORM", onScreen ? "xcb" : "offscreen");
    std::unique_ptr<QApplication> app;
    if (!testing::GTEST_FLAG(list_tests)) {
        app = std::make_unique<QApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}

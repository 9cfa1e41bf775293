#pragma once

#include "gui/circle_geometry.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace calicenter::gui {

// What cali-center-gui was asked to do on its command line.
struct GuiOptions {
    QString modulePath;                 // empty: the module installed with the program
    std::optional<MarkedCircle> circle;  // marked from the start
    QString framePath;                  // empty: the window opens without a frame
    QString screenshotPath;             // save a picture of the window and quit
};

// Reads the program's arguments (its name first). --help and --version print
// and exit, as QCommandLineParser does. Refuses, with one line in `error`,
// what cali-center refuses too: a circle that is not X,Y,R (its values
// given with spaces would leave the rest as file names) and more than one
// frame.
std::optional<GuiOptions> parseGuiCommandLine(const QStringList& arguments, QString& error);

}  // namespace calicenter::gui

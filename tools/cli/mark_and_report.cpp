/*
 * Reads the circle mark for a run from the command line's options, and sends the finished report
 * to standard output.
 */
#include "cli/mark_and_report.h"

#include "common/console/standard_error.h"
#include "common/input/frame_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace calicenter::cli {

// Standard output is buffered, so a full disk may show up only at the flush, which therefore
// counts towards the answer.
bool printReport(const QByteArray& json) {
    const bool printed =
        std::fputs(json.constData(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!printed) {
        writeErrorLine(QStringLiteral("the report was not written to standard output: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    return printed;
}

std::optional<RoiInput> readMark(const CliOptions& options, QString& error) {
    if (!options.roiFromFile) {
        return parseCircle(options.circleText, error);
    }
    QByteArray json;
    if (!readInputFile(options.roiPath, json, error)) {
        return std::nullopt;
    }
    std::optional<RoiInput> roi = parseRoiJson(json, error);
    if (!roi) {
        // The parser sees only bytes, so the path is added here; readInputFile's error passes
        // unchanged.
        error = options.roiPath + QStringLiteral(": ") + error;
    }
    return roi;
}

}  // namespace calicenter::cli

/*
 * Names the output files of each frame and finds clashes between them before they are written.
 * patternCollision expands each pattern for each frame, brings the path to its canonical spelling
 * and looks it up among the inputs and the writers recorded so far. It stops at the first clash
 * and words the reason by who the other party is.
 */
#include "common/batch/frame_outputs.h"

#include "common/output/write_mode.h"

#include <QFileInfo>
#include <QHash>

namespace calicenter {

QString frameName(const QString& frame, bool fromVideo) {
    // Just the last extension is cut: "shots/a.b.png" gives "a.b".
    return fromVideo ? frame : QFileInfo(frame).completeBaseName();
}

QString expandPattern(const QString& pattern, int index, const QString& name) {
    QString path = pattern;
    // The index goes in before the name, so a file name that itself contains "{index}" is left
    // alone: "{index}-{name}" with frame 3 and name "a{index}" gives "3-a{index}".
    path.replace(QLatin1String("{index}"), QString::number(index));
    path.replace(QLatin1String("{name}"), name);
    return path;
}

QString patternCollision(const std::vector<OutputPattern>& patterns, const std::vector<PatternFrame>& frames,
                         const QStringList& inputs, const std::vector<OutputPattern>& once,
                         QString (*canonical)(const QString&)) {
    // Keyed by the canonical spelling, with the input as given for the value, so that the message
    // shows the path the user wrote.
    QHash<QString, QString> inputOf;
    for (const QString& input : inputs) {
        inputOf.insert(canonical(input), input);
    }
    // Each file any frame would write, with who writes it.
    struct Writer {
        QString option;
        int index;
        QString path;
    };
    QHash<QString, Writer> writers;
    // Frame indices start at 0, so -1 cannot be mistaken for one.
    constexpr int kOnce = -1;
    for (const OutputPattern& output : once) {
        writers.insert(canonical(output.pattern), Writer{output.option, kOnce, output.pattern});
    }
    for (const OutputPattern& output : patterns) {
        for (const PatternFrame& frame : frames) {
            const QString path = expandPattern(output.pattern, frame.index, frame.name);
            const QString target = canonical(path);
            // This test comes before the one for files written in place, so a device the batch
            // reads from is refused as an output too.
            if (const auto input = inputOf.constFind(target); input != inputOf.constEnd()) {
                return QStringLiteral("%1 %2 would write frame %3's output to %4, which the batch reads; "
                                      "choose another pattern")
                    .arg(output.option, output.pattern)
                    .arg(frame.index)
                    .arg(*input);
            }
            if (writeModeFor(path) == WriteMode::InPlace) {
                // Written into, frame after frame, as "cp" into a device does.
                continue;
            }
            const auto earlier = writers.constFind(target);
            // The first writer of a file claims it; later ones are measured against that claim.
            if (earlier == writers.constEnd()) {
                writers.insert(target, Writer{output.option, frame.index, path});
                continue;
            }
            if (earlier->index == kOnce) {
                return QStringLiteral("%1 %2 would write frame %3's output to %4, the file of %5; choose "
                                      "another name")
                    .arg(output.option, output.pattern)
                    .arg(frame.index)
                    .arg(path, earlier->option);
            }
            if (earlier->option == output.option) {
                // With {name} already in the pattern, frames such as a/1.png and b/1.png still
                // share a file, so {index} alone is suggested.
                const QString placeholders = output.pattern.contains(QLatin1String("{name}"))
                                                 ? QStringLiteral("{index}")
                                                 : QStringLiteral("{index} or {name}");
                return QStringLiteral("%1 %2 gives frames %3 and %4 the same file %5; put %6 in it")
                    .arg(output.option, output.pattern)
                    .arg(earlier->index)
                    .arg(frame.index)
                    .arg(path, placeholders);
            }
            // Here two options meet, and both numbers may be the same frame: two options given the
            // pattern "{index}.png" clash at frame 0 with frame 0.
            return QStringLiteral("%1 and %2 both write %3 (frames %4 and %5); one would overwrite the other")
                .arg(earlier->option, output.option, path)
                .arg(earlier->index)
                .arg(frame.index);
        }
    }
    return QString();
}

}  // namespace calicenter

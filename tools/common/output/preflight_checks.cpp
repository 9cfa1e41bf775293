#include "common/output/preflight_checks.h"

#include "common/output/write_mode.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace calicenter {

namespace {

// Where a write to `path` lands: QSaveFile follows symbolic links, also those
// whose target does not exist yet. Past 40 links, the system's own limit,
// the path is taken as it stands and the write itself fails.
QString linkTarget(const QString& path) {
    QString target = path;
    for (int hop = 0; hop < 40 && QFileInfo(target).isSymLink(); ++hop) {
        target = QFileInfo(target).symLinkTarget();
    }
    return target;
}

bool sameFile(const QString& a, const QString& b) {
    if (canonicalTarget(a) == canonicalTarget(b)) {
        return true;
    }
    // Hard links have canonical paths of their own.
    std::error_code ignored;
    return std::filesystem::equivalent(std::filesystem::u8path(a.toStdString()),
                                       std::filesystem::u8path(b.toStdString()), ignored);
}

}  // namespace

QString canonicalTarget(const QString& path) {
    const QFileInfo info(linkTarget(path));
    if (info.exists()) {
        return info.canonicalFilePath();
    }
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

QString targetProblem(const QString& option, const QString& path) {
    const QFileInfo target(linkTarget(path));
    const QFileInfo folder(target.absolutePath());
    QString problem;
    if (target.fileName().isEmpty()) {
        problem = QStringLiteral("the path names a folder, not a file");
    } else if (!folder.exists()) {
        problem = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder.filePath()));
    } else if (!folder.isDir()) {
        problem = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder.filePath()));
    } else if (target.isDir()) {
        problem = QStringLiteral("it is a folder");
    } else if (!folder.isWritable() && writeModeFor(path) == WriteMode::ThroughTemporaryFile) {
        // QSaveFile writes beside the target and renames, so the folder must take new files.
        problem = QStringLiteral("the folder %1 is not writable").arg(QDir::toNativeSeparators(folder.filePath()));
    } else if (target.exists() && !target.isWritable()) {
        problem = QStringLiteral("the file exists and is not writable");
    }
    return problem.isEmpty() ? problem : QStringLiteral("cannot write %1 %2: %3").arg(option, path, problem);
}

QString pathCollision(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        const NamedPath& output = outputs[o];
        for (const NamedPath& input : inputs) {
            if (sameFile(output.path, input.path)) {
                return QStringLiteral("%1 %2 is the same file as %3 %4, which the run reads; choose another name")
                    .arg(output.option, output.path, input.option, input.path);
            }
        }
        if (writeModeFor(output.path) == WriteMode::InPlace) {
            // Outputs written into a device or a FIFO take their turns, as
            // "cp a /dev/null; cp b /dev/null" would: neither replaces the other.
            continue;
        }
        for (std::size_t other = 0; other < o; ++other) {
            if (sameFile(output.path, outputs[other].path)) {
                return QStringLiteral("%1 %2 and %3 %4 name the same file; one would overwrite the other")
                    .arg(outputs[other].option, outputs[other].path, output.option, output.path);
            }
        }
    }
    return QString();
}

}  // namespace calicenter

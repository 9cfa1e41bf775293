#pragma once

// Runs the built cali-center as a user would, in a folder of the test's own.
// The test defines CALI_CENTER_EXE and CALICENTER_TEST_OUTPUT_DIR.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <map>

#ifndef _WIN32
#include <unistd.h>
#endif

struct CliResult {
    int exitCode = -1;
    QByteArray out;
    QString err;

    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    QStringList errLines() const { return err.split('\n', Qt::SkipEmptyParts); }
};

// Each test gets a folder of its own in the build tree, for its inputs and outputs.
class Cli : public testing::Test {
protected:
    Cli() : Cli(QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/cli-XXXXXX")) {}
    explicit Cli(const QString& folderTemplate) : dir_(folderTemplate) {}

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
        ASSERT_TRUE(dir_.isValid());
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The arguments with each "@name" standing for the file of that name in the test's folder.
    QStringList inFolder(const QStringList& arguments) const {
        QStringList expanded;
        for (const QString& argument : arguments) {
            expanded << (argument.startsWith('@') ? path(argument.mid(1)) : argument);
        }
        return expanded;
    }

    QString writeImage(const QString& name, const cv::Mat& image) const {
        EXPECT_TRUE(cv::imwrite(path(name).toStdString(), image));
        return path(name);
    }

    QString writeText(const QString& name, const QByteArray& text) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path(name);
    }

    // `prefix` runs cali-center through another program (a shell that limits
    // file sizes, a change of user); `environment` adds variables.
    CliResult run(const QStringList& arguments, const QStringList& prefix = {},
                  const QStringList& environment = {}) const {
        QProcess process;
        process.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& variable : environment) {
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        }
        process.setProcessEnvironment(env);
        if (prefix.isEmpty()) {
            process.start(QStringLiteral(CALI_CENTER_EXE), arguments);
        } else {
            process.start(prefix.first(), prefix.mid(1) + QStringList{CALI_CENTER_EXE} + arguments);
        }
        CliResult result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << "cali-center did not finish normally";
            return result;
        }
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    // Every file below the test's folder with its bytes: equal snapshots mean
    // that nothing was created, removed or changed.
    std::map<QString, QByteArray> snapshot() const {
        std::map<QString, QByteArray> files;
        QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            files[it.filePath()] = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
        }
        return files;
    }

    QTemporaryDir dir_;
};

// For what only permissions refuse: cali-center runs as a user without
// root's privileges (as root, the user nobody), in a folder under the
// system's temporary folder, which every user may enter wherever the build
// tree lies (root's home folder is closed to others). Skipped, with the
// reason, where that user cannot run cali-center on a frame of that folder.
class CliUnprivileged : public Cli {
protected:
    CliUnprivileged() : Cli(QDir(QDir::tempPath()).filePath(QStringLiteral("calicenter-cli-XXXXXX"))) {}

    void SetUp() override {
        Cli::SetUp();
#ifdef _WIN32
        GTEST_SKIP() << "the permissions tried are POSIX ones";
#else
        // QTemporaryDir opens its folder to its owner alone.
        ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                           QFile::ExeOther));
        if (::geteuid() == 0) {
            if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
                GTEST_SKIP() << "no setpriv to run cali-center as the user nobody";
            }
            asUser_ = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
        }
        const QString frame = writeImage("probe.png", cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)));
        const CliResult probe = runUnprivileged({"--image", frame, "--circle", "4,4,2"});
        QFile::remove(frame);
        if (probe.exitCode != 0) {
            GTEST_SKIP() << "cannot run cali-center on a frame of " << dir_.path().toStdString()
                         << (asUser_.isEmpty() ? "" : " as the user nobody") << " (setpriv, or a folder of the build "
                         << "tree closed to that user): " << probe.err.toStdString();
        }
#endif
    }

    CliResult runUnprivileged(const QStringList& arguments) const { return run(arguments, asUser_); }

    QStringList asUser_;
};

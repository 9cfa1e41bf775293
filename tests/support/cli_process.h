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
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <map>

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
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(CALICENTER_TEST_OUTPUT_DIR));
        ASSERT_TRUE(dir_.isValid());
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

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

    QTemporaryDir dir_{QStringLiteral(CALICENTER_TEST_OUTPUT_DIR "/cli-XXXXXX")};
};

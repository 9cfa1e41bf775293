// A batch keeps what it measured: its table is on disk row by row, goes
// where it is pointed without replacing what is there, and a signal stops the
// run with its results written.

#include "support/case_name.h"
#include "support/cli_process.h"
#ifndef _WIN32
#include "support/fifo_reader.h"
#endif

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include <csignal>

namespace {

using testing::HasSubstr;

constexpr const char* kMark = "80,60,30";

class Kept : public Cli {
protected:
    // `count` copies of one frame with a bright disk under the mark.
    QStringList frames(int count, cv::Size size = {160, 120}) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(40, 40, 40));
        cv::circle(frame, {size.width / 2, size.height / 2}, size.height / 4, cv::Scalar(200, 210, 190), cv::FILLED,
                   cv::LINE_AA);
        const QString file = writeImage("frame.png", frame);
        QStringList list;
        for (int i = 0; i < count; ++i) {
            list << file;
        }
        return list;
    }

    static QByteArray readAll(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

#ifndef _WIN32
struct InPlaceCase {
    const char* what;
    bool link;  // --csv names a link to the FIFO
};
CALICENTER_PRINT_CASE(InPlaceCase)

class CsvInPlace : public Kept, public testing::WithParamInterface<InPlaceCase> {};

// --csv pointed at a device, or a link to one, used to replace it with an
// ordinary file. A FIFO stands in for the device here (the machine's own
// devices are not to be touched by a test): it is written into, row by row,
// and stays a FIFO; a link stays a link.
TEST_P(CsvInPlace, CsvOnAFifoOrDeviceIsWrittenIntoNotReplaced) {
    const InPlaceCase& c = GetParam();
    const QString fifo = path("rows.fifo");
    ASSERT_TRUE(makeFifo(fifo));
    const QString named = c.link ? path("rows.csv") : fifo;
    if (c.link) {
        ASSERT_TRUE(QFile::link(fifo, named));
    }
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.reading());
    const CliResult result = run(QStringList{"--circle", kMark, "--jobs", "2", "--csv", named} + frames(3));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray& table = reader.bytes();
    EXPECT_EQ(table.count('\n'), 4) << table.toStdString();
    EXPECT_THAT(table.toStdString(), testing::StartsWith("index,frame,ok,"));
    EXPECT_TRUE(isFifo(fifo)) << "the FIFO was replaced";
    EXPECT_EQ(QFileInfo(named).isSymLink(), c.link);
    EXPECT_FALSE(QFile::exists(fifo + ".partial"));
}

INSTANTIATE_TEST_SUITE_P(Cases, CsvInPlace,
                         testing::Values(InPlaceCase{"fifo", false}, InPlaceCase{"link to a fifo", true}),
                         CaseName());

// A link to an ordinary file: the file it points to gets the table, the link stays.
TEST_F(Kept, CsvThroughALinkWritesItsTargetAndKeepsTheLink) {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("tables"));
    ASSERT_TRUE(QFile::link(path("tables/real.csv"), path("table.csv")));
    const CliResult result = run(QStringList{"--circle", kMark, "--csv", path("table.csv")} + frames(2));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(QFileInfo(path("table.csv")).isSymLink());
    EXPECT_EQ(readAll(path("tables/real.csv")).count('\n'), 3);
    EXPECT_FALSE(QFile::exists(path("tables/real.csv.partial")));
}

struct UnwrittenCase {
    const char* what;
    QStringList prefix;  // how cali-center is started
    bool toStandardOutput;
    int status;
    const char* message;
};
CALICENTER_PRINT_CASE(UnwrittenCase)

class CsvUnwritten : public Kept, public testing::WithParamInterface<UnwrittenCase> {};

// The table's writes used to go unchecked: a table cut short answered 0.
// Now a row that cannot be written stops the run with status 3 and a line; a
// header that cannot be written refuses the run before its first frame.
TEST_P(CsvUnwritten, CsvThatCannotBeWrittenWholeAnswersThree) {
    const UnwrittenCase& c = GetParam();
    const QString table = c.toStandardOutput ? QStringLiteral("-") : path("table.csv");
    const CliResult result = run(QStringList{"--circle", kMark, "--jobs", "2", "--csv", table} + frames(400), c.prefix);
    EXPECT_EQ(result.exitCode, c.status) << result.err.toStdString();
    EXPECT_EQ(result.errLines().size(), 1) << result.err.toStdString();
    EXPECT_THAT(result.err.toStdString(), HasSubstr(c.message));
    EXPECT_FALSE(QFile::exists(path("table.csv"))) << "a table cut short is not given the table's name";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvUnwritten,
    testing::Values(
        // Ignoring SIGXFSZ makes a write beyond the limit fail with EFBIG, as a full disk fails with ENOSPC.
        UnwrittenCase{"file size limit", {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\""}, false,
                      3, "a row was not written, the run stops: cannot write"},
        UnwrittenCase{"full standard output", {"/bin/bash", "-c", "exec \"$0\" \"$@\" > /dev/full"}, true, 2,
                      "cannot write standard output: No space left on device"}),
    CaseName());
#endif

// --csv - (or a name for this process's own standard output) leaves standard
// output to the table; the summary goes to standard error as one JSON line.
TEST_F(Kept, CsvOnStandardOutputHoldsOnlyTheTable) {
    for (const char* name : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(name);
#ifdef _WIN32
        if (QString(name) != "-") {
            continue;
        }
#endif
        const CliResult result = run(QStringList{"--circle", kMark, "--refine", "--csv", name} + frames(3));
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        const QList<QByteArray> rows = result.out.split('\n');
        ASSERT_EQ(rows.size(), 5) << result.out.toStdString();  // the header, three rows, and nothing after the last '\n'
        EXPECT_THAT(rows[0].toStdString(), testing::StartsWith("index,frame,ok,center_x"));
        EXPECT_THAT(rows[1].toStdString(), testing::StartsWith("0,"));
        const QStringList err = result.errLines();
        ASSERT_EQ(err.size(), 1) << result.err.toStdString();
        const QJsonObject summary = QJsonDocument::fromJson(err[0].toUtf8()).object().value("summary").toObject();
        EXPECT_EQ(summary.value("frames").toInt(), 3);
        EXPECT_TRUE(summary.value("stopped").isNull());
    }
}

#ifndef _WIN32
// Runs cali-center until it has printed `lines` lines, sends it `signal`,
// and answers how it ended.
struct Stopped {
    int exitCode = -1;
    bool normalExit = false;
    QByteArray out;
    QString err;
    int printedBefore = 0;
};

Stopped stopAfter(const QString& folder, const QStringList& arguments, int lines, const std::vector<int>& sent) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(CALI_CENTER_EXE), arguments);
    Stopped stopped;
    EXPECT_TRUE(process.waitForStarted());
    QByteArray out;
    while (out.count('\n') < lines && process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        out += process.readAllStandardOutput();
    }
    stopped.printedBefore = out.count('\n');
    for (const int signal : sent) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
    }
    EXPECT_TRUE(process.waitForFinished(30000));
    stopped.normalExit = process.exitStatus() == QProcess::NormalExit;
    stopped.exitCode = process.exitCode();
    stopped.out = out + process.readAllStandardOutput();
    stopped.err = QString::fromLocal8Bit(process.readAllStandardError());
    return stopped;
}

struct SignalCase {
    const char* what;
    std::vector<int> sent;
    int status;
    const char* name;
};
CALICENTER_PRINT_CASE(SignalCase)

class StoppedBySignal : public Kept, public testing::WithParamInterface<SignalCase> {};

// Ctrl-C used to end a batch at once with no summary, table or plot. Now the
// frames done are kept: each line, the table and the plot for them, the
// summary saying which signal stopped the run, and the shell's status for it.
TEST_P(StoppedBySignal, SignalMidRunKeepsEveryFrameDone) {
    const SignalCase& c = GetParam();
    const QStringList arguments = QStringList{"--circle", "320,240,120", "--refine", "--jobs", "2", "--csv",
                                              path("table.csv"), "--plot", path("plot.png")} +
                                  frames(3000, {640, 480});
    const Stopped stopped = stopAfter(dir_.path(), arguments, 5, c.sent);
    ASSERT_TRUE(stopped.normalExit) << "ended by the signal itself";
    EXPECT_EQ(stopped.exitCode, c.status) << stopped.err.toStdString();
    QList<QByteArray> lines = stopped.out.split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray()) << "the last line is whole";
    ASSERT_GE(lines.size(), 6);
    const QJsonObject summary = QJsonDocument::fromJson(lines.takeLast()).object().value("summary").toObject();
    const int frames = summary.value("frames").toInt();
    EXPECT_EQ(frames, lines.size()) << "every line printed is counted";
    EXPECT_LT(frames, 3000);
    EXPECT_EQ(summary.value("stopped").toString(), c.name);
    EXPECT_EQ(summary.value("refined").toObject().value("count").toInt(), frames);
    for (int i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(QJsonDocument::fromJson(lines[i]).object().value("index").toInt(-1), i);
    }
    EXPECT_EQ(readAll(path("table.csv")).count('\n'), frames + 1);
    EXPECT_FALSE(QFile::exists(path("table.csv.partial")));
    EXPECT_TRUE(QFile::exists(path("plot.png")));
    EXPECT_THAT(stopped.err.toStdString(),
                HasSubstr(QStringLiteral("stopped after %1 frames (%2)").arg(frames).arg(c.name).toStdString()));
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedBySignal,
                         testing::Values(SignalCase{"sigint", {SIGINT}, 130, "SIGINT"},
                                         SignalCase{"sigterm", {SIGTERM}, 143, "SIGTERM"},
                                         SignalCase{"second signal ends at once", {SIGINT, SIGINT}, 130, "SIGINT"}),
                         CaseName());

// After SIGKILL nothing can be written at the end: the rows of the frames
// done are in FILE.partial, each whole.
TEST_F(Kept, KilledRunLeavesItsRowsInThePartialFile) {
    const QStringList arguments =
        QStringList{"--circle", "320,240,120", "--refine", "--jobs", "2", "--csv", path("table.csv")} +
        frames(3000, {640, 480});
    const Stopped stopped = stopAfter(dir_.path(), arguments, 5, {SIGKILL});
    EXPECT_FALSE(stopped.normalExit);
    EXPECT_FALSE(QFile::exists(path("table.csv")));
    const QByteArray rows = readAll(path("table.csv.partial"));
    ASSERT_TRUE(rows.endsWith('\n')) << "rows are written whole";
    // A line is printed before its row is written: the last one may miss its row.
    const int printed = stopped.out.count('\n');
    EXPECT_GE(rows.count('\n'), printed) << "the header and a row for each line but perhaps the last";
    EXPECT_GE(printed, stopped.printedBefore);
    const int commas = rows.left(rows.indexOf('\n')).count(',');  // the header's
    for (const QByteArray& row : rows.split('\n')) {
        if (!row.isEmpty()) {
            EXPECT_EQ(row.count(','), commas) << row.toStdString();
        }
    }
}
#endif

}  // namespace

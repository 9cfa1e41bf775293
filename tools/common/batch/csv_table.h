#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

namespace calicenter {

// A CSV file (RFC 4180 quoting, one row a line, '\n' line ends) written row
// by row as a run goes. A run may be stopped or killed, and what it measured
// must not be lost with it, so an ordinary file is not held back until the
// end: its rows go to `FILE.partial`, each on disk as it is added, and the
// file takes its name on commit. A target that is not an ordinary file (a
// device, a FIFO, a socket, standard output) is written into directly, as
// `cp` and the shell do; one that is a symbolic link is written through it,
// and the link stays.
class CsvTable {
public:
    // "-" is standard output.
    bool open(const QString& path, const QStringList& header, QString& error);
    // False, with `error`, when the row did not reach the file whole.
    bool addRow(const QStringList& fields, QString& error);
    bool addRow(const QStringList& fields);
    // Gives the rows their file's name.
    bool commit(QString& error);

    // Where the rows go while the run lasts: `FILE.partial` beside the file
    // that `path` names through its links, or that file itself when it is
    // not an ordinary file.
    static QString rowsPath(const QString& path);
    // The file `path` names through its links.
    static QString targetPath(const QString& path);

private:
    bool writeAll(const QByteArray& bytes, QString& error);

    QFile file_;
    QString target_;   // what the rows are renamed to; empty when written in place
    QString written_;  // what the rows are written into
};

// Whether `path` is "-" or names the file (a pipe, a terminal) this process's
// standard output already is, however spelt (/dev/stdout, /proc/self/fd/1).
bool isStandardOutput(const QString& path);

// One field as CSV holds it: quoted, with inner quotes doubled, when it holds
// a comma, a quote or a line break, or starts or ends with a space.
QString csvField(const QString& text);

// Numbers as JSON writes them: the shortest text that reads back the same
// double; empty for NaN.
QString csvNumber(double value);

}  // namespace calicenter

#pragma once

#include <QSaveFile>
#include <QString>
#include <QStringList>

namespace calicenter {

// A CSV file (RFC 4180 quoting, one row a line, '\n' line ends) written as
// rows come and committed whole at the end: a run that dies leaves no half
// table behind.
class CsvTable {
public:
    bool open(const QString& path, const QStringList& header, QString& error);
    void addRow(const QStringList& fields);
    bool commit(QString& error);

private:
    QSaveFile file_;
};

// One field as CSV holds it: quoted, with inner quotes doubled, when it holds
// a comma, a quote or a line break, or starts or ends with a space.
QString csvField(const QString& text);

// Numbers as JSON writes them: the shortest text that reads back the same
// double; empty for NaN.
QString csvNumber(double value);

}  // namespace calicenter

#include "common/batch/csv_table.h"

#include <cmath>
#include <QLocale>

namespace calicenter {

QString csvField(const QString& text) {
    const bool quoted = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                        text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '));
    if (!quoted) {
        return text;
    }
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString csvNumber(double value) {
    if (std::isnan(value)) {
        return QString();
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool CsvTable::open(const QString& path, const QStringList& header, QString& error) {
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file_.errorString());
        return false;
    }
    addRow(header);
    return true;
}

void CsvTable::addRow(const QStringList& fields) {
    QStringList cells;
    for (const QString& field : fields) {
        cells << csvField(field);
    }
    file_.write((cells.join(QLatin1Char(',')) + QLatin1Char('\n')).toUtf8());
}

bool CsvTable::commit(QString& error) {
    if (!file_.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString());
        return false;
    }
    return true;
}

}  // namespace calicenter

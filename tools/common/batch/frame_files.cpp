/*
 * Picks the image files of a folder by extension and puts them in natural order. imageFilesIn
 * filters and sorts the bare names, then adds the folder. The order comes from naturalCompare,
 * which cuts both names into runs of digits and of other text and lets the first differing pair
 * decide; naturalLess settles what it calls equal.
 */
#include "common/batch/frame_files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace calicenter {

namespace {

// ASCII digits alone count; QChar::isDigit would also accept digits of other scripts, whose zeros
// compareNumbers does not strip.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Needs `from` inside the text, as the character there sets the kind of run. In "frame-10.png" the
// runs end at 6, 8 and 12.
int runEnd(const QString& s, int from) {
    const bool digits = isDigit(s[from]);
    int end = from;
    while (end < s.size() && isDigit(s[end]) == digits) {
        ++end;
    }
    return end;
}

// Compares two runs of digits by value, whatever their length; 0 when equal.
int compareNumbers(QStringView a, QStringView b) {
    auto significant = [](QStringView digits) {
        int zeros = 0;
        // Stops before the last digit, so "000" becomes "0" and not an empty run.
        while (zeros + 1 < digits.size() && digits[zeros] == QLatin1Char('0')) {
            ++zeros;
        }
        return digits.mid(zeros);
    };
    const QStringView x = significant(a);
    const QStringView y = significant(b);
    // With leading zeros gone the longer number is the larger, so "10" follows "9". Equal lengths
    // compare digit by digit, and no conversion can overflow on a long number.
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    return x.compare(y);
}

// Natural comparison, with 0 for names that differ only in case or in
// leading zeros.
int naturalCompare(const QString& a, const QString& b) {
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        const int endA = runEnd(a, i);
        const int endB = runEnd(b, j);
        const QStringView runA = QStringView(a).mid(i, endA - i);
        const QStringView runB = QStringView(b).mid(j, endB - j);
        const bool numbers = isDigit(a[i]) && isDigit(b[j]);
        const int order = numbers ? compareNumbers(runA, runB) : runA.compare(runB, Qt::CaseInsensitive);
        if (order != 0) {
            return order;
        }
        i = endA;
        j = endB;
    }
    // At least one name is used up here, and the one with text left comes later: "a" against "a1"
    // gives 0 - 1 = -1.
    return (i < a.size()) - (j < b.size());
}

}  // namespace

bool naturalLess(const QString& a, const QString& b) {
    const int order = naturalCompare(a, b);
    if (order != 0) {
        return order < 0;
    }
    // "frame-01" and "frame-1", "A" and "a": the plain code-point order decides.
    return a < b;
}

bool hasImageExtension(const QString& fileName) {
    static const QStringList extensions{
        QStringLiteral("bmp"), QStringLiteral("dib"), QStringLiteral("jpeg"), QStringLiteral("jpg"),
        QStringLiteral("jpe"), QStringLiteral("jp2"), QStringLiteral("png"),  QStringLiteral("webp"),
        QStringLiteral("pbm"), QStringLiteral("pgm"), QStringLiteral("ppm"),  QStringLiteral("pxm"),
        QStringLiteral("pnm"), QStringLiteral("pfm"), QStringLiteral("sr"),   QStringLiteral("ras"),
        QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("exr"), QStringLiteral("hdr"),
        QStringLiteral("pic")};
    // The suffix is what follows the last dot, so "a.b.PNG" passes and a name without a dot does
    // not.
    return extensions.contains(QFileInfo(fileName).suffix(), Qt::CaseInsensitive);
}

QStringList imageFilesIn(const QString& folder) {
    const QDir dir(folder);
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files)) {
        if (hasImageExtension(name)) {
            names << name;
        }
    }
    std::sort(names.begin(), names.end(), naturalLess);
    QStringList paths;
    for (const QString& name : names) {
        paths << dir.filePath(name);
    }
    return paths;
}

}  // namespace calicenter

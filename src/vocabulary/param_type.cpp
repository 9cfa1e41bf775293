/*
 * Defines the text of each parameter type code; the included extern declaration gives this const
 * array external linkage.
 */
#include "vocabulary/param_type_names.h"

// The position is the code: LIST_INT, twelfth here, answers to 11, so an entry inserted before it
// would shift its text to 12. An entry too many fails to compile, but one too few compiles and
// leaves a null QString at the end.
const QString kParamTypeNames[kParamTypeCount] = {
    QStringLiteral("INT"),           QStringLiteral("BOOLEAN"),      QStringLiteral("STRING"),
    QStringLiteral("DOUBLE"),        QStringLiteral("IMAGE"),        QStringLiteral("POINT"),
    QStringLiteral("POINTF"),        QStringLiteral("RECT"),         QStringLiteral("RECTF"),
    QStringLiteral("ROI"),           QStringLiteral("MAT"),          QStringLiteral("LIST_INT"),
    QStringLiteral("LIST_BOOLEAN"),  QStringLiteral("LIST_STRING"),  QStringLiteral("LIST_DOUBLE"),
    QStringLiteral("USERLINE"),      QStringLiteral("LINEF"),        QStringLiteral("CIRCLE"),
    QStringLiteral("CIRCLEF"),       QStringLiteral("POLYGON"),      QStringLiteral("POLYGONF"),
    QStringLiteral("TRANSFORM"),     QStringLiteral("WORD"),         QStringLiteral("VARIANT"),
    QStringLiteral("MAP_VARIANT"),   QStringLiteral("LIST_POLYGON"), QStringLiteral("LIST_POLYGONF"),
    QStringLiteral("LIST_CIRCLE"),   QStringLiteral("LIST_CIRCLEF"), QStringLiteral("LIST_POINT"),
    QStringLiteral("LIST_POINTF"),   QStringLiteral("LIST_LINE"),    QStringLiteral("LIST_LINEF"),
};

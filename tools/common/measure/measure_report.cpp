#include "common/measure/measure_report.h"

namespace calicenter {

QString polarityName(measure::EdgePolarity polarity) {
    switch (polarity) {
    case measure::EdgePolarity::DarkToBright: return QStringLiteral("dark-to-bright");
    case measure::EdgePolarity::BrightToDark: return QStringLiteral("bright-to-dark");
    case measure::EdgePolarity::Automatic: break;
    }
    return QStringLiteral("automatic");
}

namespace {

QJsonObject sigmaJson(double x, double y, double radius, double xy) {
    return QJsonObject{{QStringLiteral("x"), x},
                       {QStringLiteral("y"), y},
                       {QStringLiteral("radius"), radius},
                       {QStringLiteral("xy"), xy}};
}

}  // namespace

QJsonObject refinedJson(const measure::CircleMeasurement& m) {
    QJsonObject o{
        {QStringLiteral("x"), m.x},
        {QStringLiteral("y"), m.y},
        {QStringLiteral("radius"), m.radius},
        {QStringLiteral("sigma"), sigmaJson(m.sigmaX, m.sigmaY, m.sigmaRadius, m.covXY)},
        {QStringLiteral("rms"), m.rms},
        {QStringLiteral("edges"), m.edges},
        {QStringLiteral("inliers"), m.inliers},
        {QStringLiteral("coverage"), m.coverage},
        {QStringLiteral("largestGap"), m.largestGap},
        {QStringLiteral("polarity"), polarityName(m.polarity)},
        {QStringLiteral("shift"), m.shift},
    };
    if (m.shape == measure::CircleShape::Ring) {
        o.insert(QStringLiteral("inner"), m.innerRadius);
        o.insert(QStringLiteral("outer"), m.outerRadius);
    }
    if (m.ideal.present) {
        o.insert(QStringLiteral("ideal"),
                 QJsonObject{{QStringLiteral("x"), m.ideal.x},
                             {QStringLiteral("y"), m.ideal.y},
                             {QStringLiteral("radius"), m.ideal.radius},
                             {QStringLiteral("sigma"), sigmaJson(m.ideal.sigmaX, m.ideal.sigmaY,
                                                                 m.ideal.sigmaRadius, m.ideal.covXY)}});
    }
    if (m.pixelsFitted > 0) {
        o.insert(QStringLiteral("pixels"), m.pixelsFitted);
    }
    if (!m.warnings.empty()) {
        QJsonArray warnings;
        for (const std::string& w : m.warnings) {
            warnings.append(QString::fromStdString(w));
        }
        o.insert(QStringLiteral("warnings"), warnings);
    }
    return o;
}

QJsonArray foundJson(const std::vector<measure::CircleProposal>& found) {
    QJsonArray list;
    for (const measure::CircleProposal& p : found) {
        list.append(QJsonObject{{QStringLiteral("x"), p.circle.x},
                                {QStringLiteral("y"), p.circle.y},
                                {QStringLiteral("radius"), p.circle.radius},
                                {QStringLiteral("score"), p.score},
                                {QStringLiteral("refined"), refinedJson(p.refined)}});
    }
    return list;
}

}  // namespace calicenter

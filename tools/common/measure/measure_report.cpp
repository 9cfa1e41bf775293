/*
 * Turns the measuring library's results into JSON, and its polarity and outline values into words.
 * foundJson calls refinedJson for each proposal, so a proposal's refinement has the same layout as
 * a lone one. The measurement itself decides which optional members appear: its outline, its ring
 * shape, its ideal circle and its count of fitted pixels. No state is kept, so the order of calls
 * does not matter.
 */
#include "common/measure/measure_report.h"

namespace calicenter {

QString polarityName(measure::EdgePolarity polarity) {
    switch (polarity) {
    case measure::EdgePolarity::DarkToBright: return QStringLiteral("dark-to-bright");
    case measure::EdgePolarity::BrightToDark: return QStringLiteral("bright-to-dark");
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    case measure::EdgePolarity::Automatic: break;
    }
    return QStringLiteral("automatic");
}

// Any outline but Ellipse reads "circle", Automatic included, so "auto" does not survive a round
// trip through outlineFromName.
QString outlineName(measure::OutlineShape outline) {
    return outline == measure::OutlineShape::Ellipse ? QStringLiteral("ellipse") : QStringLiteral("circle");
}

// The match is exact and case-sensitive: "Circle" gives nothing.
std::optional<measure::OutlineShape> outlineFromName(const QString& name) {
    if (name == QLatin1String("auto")) {
        return measure::OutlineShape::Automatic;
    }
    if (name == QLatin1String("circle")) {
        return measure::OutlineShape::Circle;
    }
    if (name == QLatin1String("ellipse")) {
        return measure::OutlineShape::Ellipse;
    }
    return std::nullopt;
}

namespace {

// The fitted ellipse and the ideal one are written with sigma, a ring's inner and outer ellipses
// without it.
QJsonObject axesJson(const measure::EllipseAxes& e, bool withSigma) {
    QJsonObject o{{QStringLiteral("a"), e.a}, {QStringLiteral("b"), e.b}, {QStringLiteral("angle"), e.angle}};
    if (withSigma) {
        o.insert(QStringLiteral("sigma"), QJsonObject{{QStringLiteral("a"), e.sigmaA},
                                                      {QStringLiteral("b"), e.sigmaB},
                                                      {QStringLiteral("angle"), e.sigmaAngle}});
    }
    return o;
}

// x, y and radius are standard deviations, but xy is the covariance of the centre's coordinates, a
// squared quantity that may be negative.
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
        {QStringLiteral("shape"), outlineName(m.outline)},
    };
    const bool ellipse = m.outline == measure::OutlineShape::Ellipse;
    if (ellipse) {
        o.insert(QStringLiteral("ellipse"), axesJson(m.ellipse, true));
    }
    // inner and outer change type with the outline: plain numbers for a circle, objects for an
    // ellipse. A reader has to look at "shape" first. The QJsonValue wrappers give both branches
    // of the conditional one type.
    if (m.shape == measure::CircleShape::Ring) {
        o.insert(QStringLiteral("inner"), ellipse ? QJsonValue(axesJson(m.innerEllipse, false)) : QJsonValue(m.innerRadius));
        o.insert(QStringLiteral("outer"), ellipse ? QJsonValue(axesJson(m.outerEllipse, false)) : QJsonValue(m.outerRadius));
    }
    // The ideal circle carries its own centre, radius and sigma beside the frame's, which stay at
    // the top level.
    if (m.ideal.present) {
        QJsonObject ideal{{QStringLiteral("x"), m.ideal.x},
                          {QStringLiteral("y"), m.ideal.y},
                          {QStringLiteral("radius"), m.ideal.radius},
                          {QStringLiteral("sigma"),
                           sigmaJson(m.ideal.sigmaX, m.ideal.sigmaY, m.ideal.sigmaRadius, m.ideal.covXY)}};
        if (ellipse) {
            ideal.insert(QStringLiteral("ellipse"), axesJson(m.ideal.ellipse, true));
        }
        o.insert(QStringLiteral("ideal"), ideal);
    }
    // A count of zero leaves the member out, so a reader must not expect "pixels" in each report.
    if (m.pixelsFitted > 0) {
        o.insert(QStringLiteral("pixels"), m.pixelsFitted);
    }
    // The array is written even when it is empty.
    QJsonArray warnings;
    for (const std::string& warning : m.warnings) {
        warnings.append(QString::fromStdString(warning));
    }
    o.insert(QStringLiteral("warnings"), warnings);
    return o;
}

// Keeps the order of the given list and does not sort. The outer x, y and radius are the circle as
// proposed; the measured one is under "refined".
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

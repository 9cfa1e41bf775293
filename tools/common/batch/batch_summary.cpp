/*
 * Turns the figures of a batch's frames into the counts and spreads of its summary. add() keeps
 * running counts and appends centres and radii to vectors; json() works the statistics out from
 * those vectors at each call, so it covers what was added up to then. spreadJson builds on
 * seriesJson, and lineJson wraps the whole as one object.
 */
#include "common/batch/batch_summary.h"

namespace calicenter {

void BatchSummary::add(const FrameFigures& frame) {
    ++frames_;
    // The enumerator's value is the index, so counts_ needs a slot for each outcome; a sixth
    // outcome would write past its five.
    ++counts_[static_cast<int>(frame.outcome)];
    nothingFound_ += frame.nothingFound ? 1 : 0;
    if (frame.center) {
        centers_.push_back(*frame.center);
    }
    if (frame.refinedCenter) {
        // Centre and index are added together, so entry i of both vectors belongs to the same
        // frame: circles in frames 0 and 3 alone give the indices 0 and 3.
        refinedCenters_.push_back(*frame.refinedCenter);
        refinedIndices_.push_back(frame.index);
    }
    if (frame.refinedRadius) {
        refinedRadii_.push_back(*frame.refinedRadius);
    }
}

QString framesText(int count) {
    return count == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(count);
}

// NaN becomes null in QJsonDocument's text.
QJsonObject seriesJson(const SeriesStats& stats) {
    return QJsonObject{{QStringLiteral("mean"), stats.mean}, {QStringLiteral("std"), stats.std},
                       {QStringLiteral("min"), stats.min},   {QStringLiteral("max"), stats.max},
                       {QStringLiteral("range"), stats.range}};
}

QJsonObject spreadJson(const CentreSpread& spread) {
    return QJsonObject{{QStringLiteral("count"), spread.x.count},
                       {QStringLiteral("x"), seriesJson(spread.x)},
                       {QStringLiteral("y"), seriesJson(spread.y)},
                       {QStringLiteral("radius95"), spread.radius95}};
}

QJsonObject BatchSummary::json(bool refined) const {
    using Outcome = FrameFigures::Outcome;
    // "read" is whatever was not unreadable, so frames that raised or were not run count too: 10
    // frames with 2 unreadable and 1 raised give 8.
    QJsonObject summary{
        {QStringLiteral("frames"), frames_},
        {QStringLiteral("read"), frames_ - count(Outcome::Unreadable)},
        {QStringLiteral("unreadable"), count(Outcome::Unreadable)},
        {QStringLiteral("raised"), count(Outcome::Raised)},
        {QStringLiteral("notRun"), count(Outcome::NotRun)},
        {QStringLiteral("runsTrue"), count(Outcome::RunTrue)},
        {QStringLiteral("runsFalse"), count(Outcome::RunFalse)},
        {QStringLiteral("center"), spreadJson(centreSpread(centers_))},
    };
    if (refined) {
        QJsonObject figures = spreadJson(centreSpread(refinedCenters_));
        QJsonObject radius = seriesJson(seriesStats(refinedRadii_));
        // seriesJson gives no count, so the radius series gets its own here.
        radius.insert(QStringLiteral("count"), static_cast<int>(refinedRadii_.size()));
        figures.insert(QStringLiteral("radius"), radius);
        summary.insert(QStringLiteral("refined"), figures);
        summary.insert(QStringLiteral("nothingFound"), nothingFound_);
    }
    return summary;
}

QJsonObject BatchSummary::lineJson(bool refined) const { return QJsonObject{{QStringLiteral("summary"), json(refined)}}; }

}  // namespace calicenter

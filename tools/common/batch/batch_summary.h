#pragma once

#include <QStringList>

#include "common/batch/spread_stats.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace calicenter {

// What one frame of a batch gave, as far as the summary counts it.
struct FrameFigures {
    // NotRun: no mark to run with (--find proposed no circle).
    enum class Outcome { RunTrue, RunFalse, Unreadable, Raised, NotRun };
    Outcome outcome = Outcome::RunTrue;
    bool nothingFound = false;  // the measurement asked for found no circle
    int index = 0;
    std::optional<cv::Point2d> center;  // the module's, on runs that answered true
    // The measured circle, when measured and found.
    std::optional<cv::Point2d> refinedCenter;
    std::optional<double> refinedRadius;
    bool notFollowed = false;  // --find: no proposal continued the previous frame's circle
    // The measured outline's shape ("circle" or "ellipse"), an ellipse's
    // semi-axes and direction, and the measurement's warnings.
    QString refinedShape;
    std::optional<double> refinedA, refinedB, refinedAngle;
    QStringList refinedWarnings;
};

// The figures of a whole batch, added to frame by frame in frame order.
class BatchSummary {
public:
    void add(const FrameFigures& frame);

    int frames() const { return frames_; }
    int count(FrameFigures::Outcome outcome) const { return counts_[static_cast<int>(outcome)]; }
    int nothingFound() const { return nothingFound_; }
    int notFollowed() const { return notFollowed_; }

    // Frames a live source gave that were not measured: dropped to keep up
    // (--latest), lost on the way (the source said so).
    void setDropped(int frames) { dropped_ = frames; }
    void setLost(int frames) { lost_ = frames; }
    // The signal that stopped the run ("SIGINT"), or empty.
    void setStopped(const QString& signal) { stopped_ = signal; }

    const std::vector<cv::Point2d>& centers() const { return centers_; }
    const std::vector<cv::Point2d>& refinedCenters() const { return refinedCenters_; }
    const std::vector<int>& refinedIndices() const { return refinedIndices_; }
    const std::vector<double>& refinedRadii() const { return refinedRadii_; }

    // {"frames", "read", "unreadable", "raised", "notRun", "runsTrue",
    //  "runsFalse", "dropped", "lost", "stopped" (the signal's name or null),
    //  "center": spread, and with `refined` "nothingFound", "notFollowed" and
    //  "refined": spread plus "radius"}
    // where a spread is {"count", "x": series, "y": series, "radius95"} and a
    // series {"mean", "std", "min", "max", "range"}; what a count cannot say
    // (the deviation of one value) is null.
    QJsonObject json(bool refined) const;
    // The batch's last line: {"summary": json(refined)}.
    QJsonObject lineJson(bool refined) const;

private:
    int frames_ = 0;
    int counts_[5] = {0, 0, 0, 0, 0};
    int nothingFound_ = 0;
    int notFollowed_ = 0;
    int dropped_ = 0;
    int lost_ = 0;
    QString stopped_;
    std::vector<cv::Point2d> centers_;
    std::vector<cv::Point2d> refinedCenters_;
    std::vector<int> refinedIndices_;
    std::vector<double> refinedRadii_;
};

// "1 frame", "3 frames": a count of frames in the words of a line.
QString framesText(int count);

QJsonObject seriesJson(const SeriesStats& stats);
QJsonObject spreadJson(const CentreSpread& spread);

}  // namespace calicenter

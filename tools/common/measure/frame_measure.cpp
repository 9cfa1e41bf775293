/*
 * Finds, picks and refines the circle of one frame, then turns the outcome into report members and
 * an overlay picture. Two paths fill the shared Measured: proposeCircles lists candidates and
 * takeProposal copies one of them into the mark, the refined result and the module's record, while
 * refineMark starts from a record that already exists. measuredJson and writeRefinedOverlay only
 * read what those steps left, so they come last.
 */
#include "common/measure/frame_measure.h"

#include "common/measure/measure_report.h"
#include "common/measure/refined_overlay.h"
#include "common/output/output_files.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace calicenter {

// found is set even when the list ends up empty, so measuredJson then writes an empty "found"
// array instead of leaving the member out.
void proposeCircles(const cv::Mat& frame, const FindSettings& settings, Measured& measured) {
    measured.found = true;
    measured.proposals = measure::findCircles(frame, settings.options);
    // The test is strict: a proposal that scores exactly minScore stays. remove_if keeps the order
    // of the rest.
    const auto low = [&](const measure::CircleProposal& p) { return p.score < settings.minScore; };
    measured.proposals.erase(std::remove_if(measured.proposals.begin(), measured.proposals.end(), low),
                             measured.proposals.end());
    if (measured.proposals.empty()) {
        measured.refined.reason = "no circle found in the frame";
    }
}

// chosen indexes the list after filtering; at() throws std::out_of_range beyond it, so an empty
// list has to be caught first, as proposeMark does.
void takeProposal(std::size_t chosen, RoiInput& roi, Measured& measured) {
    const measure::CircleProposal& proposal = measured.proposals.at(chosen);
    // The mark keeps the circle as proposed while roi gets the refined one, so the overlay can
    // show both.
    measured.mark = proposal.circle;
    measured.refined = proposal.refined;
    const measure::CircleMeasurement& m = proposal.refined;
    roi = circleRecord(static_cast<float>(m.x), static_cast<float>(m.y), static_cast<float>(m.radius));
}

bool proposeMark(const cv::Mat& frame, RoiInput& roi, Measured& measured, const FindSettings& settings) {
    proposeCircles(frame, settings, measured);
    if (measured.proposals.empty()) {
        return false;
    }
    takeProposal(0, roi, measured);
    return true;
}

namespace {

// How far a proposal's refined circle lies from `mark`, centre and radius
// together, in pixels.
double distance(const measure::CircleProposal& proposal, const measure::CircleMark& mark) {
    // A refined circle 3 px right of, 4 px below and 2 px larger than the mark lies 5 + 2 = 7
    // away.
    const measure::CircleMeasurement& m = proposal.refined;
    return std::hypot(m.x - mark.x, m.y - mark.y) + std::abs(m.radius - mark.radius);
}

}  // namespace

// Answers 0 for an empty list too, which is then no valid index. On a tie the earlier proposal
// wins.
std::size_t nearestProposal(const std::vector<measure::CircleProposal>& proposals, const measure::CircleMark& mark) {
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < proposals.size(); ++i) {
        if (distance(proposals[i], mark) < distance(proposals[nearest], mark)) {
            nearest = i;
        }
    }
    return nearest;
}

std::optional<std::size_t> followingProposal(const std::vector<measure::CircleProposal>& proposals,
                                             const measure::CircleMark& previous) {
    std::optional<std::size_t> following;
    // The tolerances scale with the previous radius: for 50, the centre may move up to 50 px and
    // the radius may lie between about 40 and 60.
    const double r = std::abs(previous.radius);
    for (std::size_t i = 0; i < proposals.size(); ++i) {
        const measure::CircleMeasurement& m = proposals[i].refined;
        const bool near = std::hypot(m.x - previous.x, m.y - previous.y) <= kFollowCentre * r &&
                          std::abs(m.radius - r) <= kFollowRadius * r;
        if (near && (!following || distance(proposals[i], previous) < distance(proposals[*following], previous))) {
            following = i;
        }
    }
    return following;
}

// Without a usable circle only the reason is set; the mark and the lens stay as they were.
void refineMark(const cv::Mat& frame, const RoiInput& roi, Measured& measured, const measure::RefineOptions& options) {
    const ShapeEntry* circle = usableCircle(roi);
    if (circle == nullptr) {
        measured.refined.reason = noUsableCircleReason(roi).toStdString();
        return;
    }
    // The module takes the radius's magnitude (a circle of radius -80 is
    // its circle of radius 80): measure that circle, and speak of it.
    measured.mark = {circle->values[0], circle->values[1], std::fabs(circle->values[2])};
    // The outline comes from measured.options and overrides the caller's; the other settings are
    // the caller's.
    measure::RefineOptions refineOptions = options;
    refineOptions.outline = measured.options.outline;
    measured.refined = measure::refineCircle(frame, measured.mark, refineOptions);
    measured.lens = options.lens;
}

JsonMembers measuredJson(const Measured& measured) {
    JsonMembers members;
    if (measured.found) {
        members.push_back({QStringLiteral("found"), jsonValue(foundJson(measured.proposals))});
    }
    if (measured.requested) {
        if (measured.refined.found) {
            members.push_back({QStringLiteral("refined"), jsonValue(refinedJson(measured.refined))});
        } else {
            members.push_back({QStringLiteral("refineError"),
                               jsonValue(QString::fromStdString(measured.refined.reason))});
            members.push_back({QStringLiteral("refined"), QByteArrayLiteral("null")});
        }
    }
    return members;
}

QString writeRefinedOverlay(const cv::Mat& frame, const Measured& measured, const QString& path) {
    const cv::Mat drawn = drawRefinedOverlay(frame, measured.mark, measured.refined,
                                            measured.lens ? &*measured.lens : nullptr);
    // QImage wraps drawn's pixels without copying them, so drawn must outlive picture. The step is
    // passed because QImage would otherwise assume rows aligned to four bytes.
    const QImage picture(drawn.data, drawn.cols, drawn.rows, static_cast<int>(drawn.step), QImage::Format_BGR888);
    QString reason;
    writePicture(picture, path, reason);
    return reason;
}

}  // namespace calicenter

// The accuracy lab: renders the conditions' images, refines each from a
// hand's mark, runs the stock baselines on the same mark, and prints the
// table against the Cramer-Rao bound and the goals. Run by
// scripts/accuracy.sh, which also writes the results where the README and
// the tests' tolerances come from.

#include "lab.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <opencv2/core/persistence.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>

namespace {

// Arrays rather than pointers, because replaceBlock takes the begin marker's length with sizeof.
// Both texts have to match the README's marker comments byte for byte, spaces included.
const char kTableBegin[] = "<!-- accuracy table: begin -->";
const char kTableEnd[] = "<!-- accuracy table: end -->";

// QSaveFile writes to a temporary file and puts it in place of path only on commit, so a failure
// leaves what stood at path before untouched.
bool writeWhole(const QString& path, const std::string& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The result of write needs no check here: QSaveFile remembers a failed write, and commit then
    // returns false.
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

// Replaces what stands between the two markers of the README.
bool replaceBlock(const QString& path, const std::string& block) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    std::string text = in.readAll().toStdString();
    // The first occurrence of each marker counts. A README that lacks one, or has the end before
    // the begin, is left as it is and reported as a failure.
    const size_t begin = text.find(kTableBegin), end = text.find(kTableEnd);
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return false;
    }
    // sizeof counts the terminating zero, hence the minus one. The begin marker is 30 characters
    // long, so found at offset 100 it makes the replaced span start at 130. Both markers stay in
    // the text, and the next run finds them again.
    const size_t from = begin + sizeof(kTableBegin) - 1;
    // Everything between the markers goes, the newlines of an earlier run included, so repeated
    // runs do not pile up blank lines.
    text.replace(from, end - from, "\n" + block + "\n");
    return writeWhole(path, text);
}

// The lab's condition or situation called name, into found; false where
// none is.
bool namedCondition(const QString& name, LabCondition& found) {
    // Both lists are searched, the conditions first, so that --frame and --only accept a
    // situation's name as well as a condition's. The match is exact and case-sensitive.
    std::vector<LabCondition> every(std::begin(kAllConditions), std::end(kAllConditions));
    every.insert(every.end(), std::begin(kSituations), std::end(kSituations));
    for (LabCondition condition : every) {
        if (name == conditionName(condition)) {
            found = condition;
            return true;
        }
    }
    return false;
}

// One lab image as a file, for pictures and for trying the command line on.
int writeFrame(const QString& what, std::uint64_t seed) {
    // Exactly three parts are needed, as in NAME:3:out.png. A path with a colon of its own gives a
    // fourth part and ends in the usage error below. The index stays -1 unless the split succeeds,
    // and ok stays false unless the middle part is a number.
    const QStringList parts = what.split(':');
    bool ok = false;
    const int index = parts.size() == 3 ? parts[1].toInt(&ok) : -1;
    LabCondition condition{};
    if (ok && index >= 0 && namedCondition(parts[0], condition)) {
        // The index counts from zero: 3 makes four cases and takes the last. For this to be image
        // 3 of a measured run with the same seed, a case must not depend on how many are asked
        // for.
        const LabCase lab = makeLabCases(condition, index + 1, seed).back();
        if (!cv::imwrite(parts[2].toStdString(), renderScene(lab.scene))) {
            std::cerr << "error: cannot write " << parts[2].toStdString() << "\n";
            return 2;
        }
        if (lab.options.lens) {
            // The calibration beside the frame, as OpenCV's calibration writes it, for --lens.
            const std::string calibration = parts[2].toStdString() + ".lens.yml";
            cv::FileStorage out(calibration, cv::FileStorage::WRITE);
            out << "image_width" << lab.scene.size.width << "image_height" << lab.scene.size.height;
            out << "camera_matrix" << cv::Mat(lab.options.lens->cameraMatrix);
            out << "distortion_coefficients" << cv::Mat(lab.options.lens->distortion).t();
            std::fprintf(stderr, "lens %s\n", calibration.c_str());
        }
        const SceneCircle truth = shownCircle(lab.scene);
        // Only the mark goes to stdout, in the x,y,radius form, so that a script can capture it
        // alone; the truth and the calibration's path go to stderr.
        std::printf("%.3f,%.3f,%.3f\n", lab.mark.x, lab.mark.y, lab.mark.radius);
        std::fprintf(stderr, "truth %.4f, %.4f, radius %.4f\n", truth.x, truth.y, truth.radius);
        return 0;
    }
    std::cerr << "error: --frame takes condition:index:file, the condition one of the lab's\n";
    return 2;
}

}  // namespace

// Checks the options, measures the conditions and then the situations, builds the report's pieces
// as strings, and puts them together differently for stdout, the results file and the README.
// Goals that are not met are only reported: the exit code is 2 for bad options or unwritable files
// and 0 otherwise.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Measures the circle refinement against rendered truth, the Cramer-Rao "
        "bound and stock OpenCV baselines.");
    parser.addHelpOption();
    const QCommandLineOption perCondition("images", "Images per condition (default 100).", "count", "100");
    const QCommandLineOption seed("seed", "Seed of the images (default 2024).", "number", "2024");
    const QCommandLineOption results("results", "Write the table and the goals as Markdown to FILE.", "file");
    const QCommandLineOption readme("readme", "Put the table between the accuracy markers of FILE.", "file");
    const QCommandLineOption frame("frame",
                                   "Write image INDEX of CONDITION (of the --seed) to FILE, print its mark as "
                                   "x,y,radius and its truth, and stop.",
                                   "condition:index:file");
    const QCommandLineOption only("only",
                                  "Measure only CONDITION (a condition or situation of the lab's); the goals are "
                                  "those of the conditions measured.",
                                  "condition");
    const QCommandLineOption perFrame("per-frame",
                                      "Write one line per image to FILE: condition, index, whether found, centre error, "
                                      "the bound's median error, their ratio, the oracle's error, the reported sigma, "
                                      "the squared Mahalanobis distance of the error, the reason of a refusal, the signed "
                                      "radius error and the reported radius sigma.",
                                      "file");
    parser.addOptions({perCondition, seed, results, readme, frame, only, perFrame});
    // process ends the program itself on --help and on an unknown option, so what follows sees
    // only options declared above.
    parser.process(app);

    bool countOk = false, seedOk = false;
    const int count = parser.value(perCondition).toInt(&countOk);
    const qulonglong seedValue = parser.value(seed).toULongLong(&seedOk);
    if (!countOk || !seedOk || count <= 0) {
        std::cerr << "error: --images and --seed take positive whole numbers\n";
        return 2;
    }
    // Comes before anything is measured: writing one frame needs only the seed, and --images and
    // --only have no influence on it.
    if (parser.isSet(frame)) {
        return writeFrame(parser.value(frame), seedValue);
    }

    // Times are of one core, as the goals are.
    cv::setNumThreads(1);
    LabRun run;
    // The lab reaches the library only through these two callables. measureCase skips whichever is
    // empty, which the situations below use to leave out the search without a mark.
    run.refine = [](const cv::Mat& frame, const measure::CircleMark& mark, const measure::RefineOptions& options) {
        return measure::refineCircle(frame, mark, options);
    };
    run.find = [](const cv::Mat& frame) { return measure::findCircles(frame); };

    // A name the lab does not know would measure nothing and write tables
    // of nothing over the files named; the README's table is the whole lab's.
    const QString onlyName = parser.value(only);
    LabCondition onlyCondition{};
    if (parser.isSet(only) && !namedCondition(onlyName, onlyCondition)) {
        std::cerr << "error: --only takes a condition or situation of the lab's\n";
        return 2;
    }
    if (parser.isSet(only) && parser.isSet(readme)) {
        std::cerr << "error: --only measures part of the lab, and --readme's table is the whole lab's\n";
        return 2;
    }
    // Without --only everything is measured. onlyCondition then still holds its initial value, so
    // the option has to be tested before the comparison.
    auto measured = [&](LabCondition condition) { return !parser.isSet(only) || condition == onlyCondition; };
    // The outcomes of all conditions gather in one vector, since the pooled median and the table's
    // last row are taken over single images and cannot be had from the rows.
    std::vector<ImageOutcome> all;
    std::vector<ConditionRow> rows;
    for (LabCondition condition : kAllConditions) {
        if (!measured(condition)) {
            continue;
        }
        // Progress goes to stderr, which keeps stdout to the report. The line is left open here
        // and finished with the condition's figures once its images are done.
        std::fprintf(stderr, "%-9s %d images...", conditionName(condition), count);
        std::fflush(stderr);
        for (const LabCase& lab : makeLabCases(condition, count, seedValue)) {
            all.push_back(measureCase(lab, run));
        }
        // all already holds the earlier conditions too; this overload of summarize picks out the
        // images of the condition it is given.
        rows.push_back(summarize(condition, all));
        std::fprintf(stderr, " median %.4f px, max %.4f px, %d failed\n", rows.back().median, rows.back().max,
                     rows.back().failures);
    }

    // Kept apart from all and rows, so that the pooled figures, the comparison with the baselines
    // and the proposal rates cover the conditions alone.
    std::vector<ImageOutcome> situations;
    std::vector<ConditionRow> situationRows;
    for (LabCondition condition : kSituations) {
        if (!measured(condition)) {
            continue;
        }
        std::fprintf(stderr, "%-14s %d images...", conditionName(condition), count);
        std::fflush(stderr);
        for (const LabCase& lab : makeLabCases(condition, count, seedValue)) {
            // A copy with the search switched off: no table or goal of the situations uses
            // proposals, so searching each frame would only cost time.
            LabRun plain = run;
            plain.find = nullptr;
            situations.push_back(measureCase(lab, plain));
        }
        situationRows.push_back(summarize(condition, situations));
        std::fprintf(stderr, " median %.4f px, max %.4f px, %d failed\n", situationRows.back().median,
                     situationRows.back().max, situationRows.back().failures);
    }
    if (parser.isSet(perFrame)) {
        std::ostringstream lines;
        // The names here must stay in the order of the fields streamed below.
        lines << "condition,index,found,error,bound,ratio,oracle,sigma,mahalanobis2,reason,radius_error,sigma_radius\n"
              << std::setprecision(6);
        for (const std::vector<ImageOutcome>* outcomes : {&all, &situations}) {
            for (const ImageOutcome& o : *outcomes) {
                // For a refused image found is 0, and the error, the sigmas and the Mahalanobis
                // distance were never measured, so read those columns only where found is 1. The
                // bound and the oracle's error are filled in either way. The reason is quoted
                // because it is free text in a comma-separated line.
                lines << conditionName(o.condition) << "," << o.index << "," << o.refined << "," << o.error << ","
                      << o.bound.medianError << "," << o.error / o.bound.medianError << "," << o.oracleError << ","
                      << o.reportedSigma << "," << o.mahalanobis2 << ",\"" << o.reason << "\"," << o.radiusError << ","
                      << o.sigmaRadius << "\n";
            }
        }
        if (!writeWhole(parser.value(perFrame), lines.str())) {
            std::cerr << "error: cannot write " << parser.value(perFrame).toStdString() << "\n";
            return 2;
        }
    }
    // Built once and used three times: on stdout, in the results file and in the README's block.
    std::ostringstream beyond;
    beyond << "\nSituations beyond the circle-and-step model (disks and rings as above unless the situation says "
              "otherwise; where the frame clips, the bound is the clipped model's, from the pixels the frame does not "
              "clip):\n\n"
           << situationTable(situationRows, situations) << "\n";
    int situationsMet = 0;
    std::ostringstream situationGoals;
    const std::vector<std::string> situationChecks = checkSituationGoals(situationRows, situations);
    for (const std::string& line : situationChecks) {
        // rfind from position 0 is a test for a prefix. A plain find would also count the unmet
        // goals, since "NOT met: " contains "met: " at position 4.
        situationsMet += line.rfind("met: ", 0) == 0;
        situationGoals << "- " << line << "\n";
    }
    beyond << "Their goals: " << situationsMet << " of " << situationChecks.size() << " met.\n\n"
           << situationGoals.str();

    const std::string table = markdownTable(rows, all, true);
    const std::vector<std::string> checked = checkGoals(rows, all, true, true);
    std::ostringstream goalsText, shortfalls;
    int met = 0;
    // Each goal goes into the full list; those not met are gathered a second time for the README's
    // summary, which names only the shortfalls.
    for (const std::string& line : checked) {
        goalsText << "- " << line << "\n";
        if (line.rfind("met: ", 0) == 0) {
            ++met;
        } else {
            shortfalls << "- " << line << "\n";
        }
    }
    std::ostringstream summary;
    // The rates as proposed, before refinement; the goals check the refined ones as well.
    const FindRates proposed = findRates(rows, false);
    summary << std::fixed << std::setprecision(1) << "\nProposals without a mark (`findCircles`, before refinement): "
            << "the best within 0.5 px of the truth in " << 100 * proposed.aloneRate() << " % of the " << proposed.alone
            << " frames without clutter, one of the proposals in " << 100 * proposed.amongRate() << " % of the "
            << proposed.among << " with clutter or occluders.\n";
    summary << "\nGoals: " << met << " of " << checked.size() << " met";
    if (met < static_cast<int>(checked.size())) {
        summary << "; not met:\n\n" << shortfalls.str();
    } else {
        summary << ".\n";
    }
    // Printed before the results file and the README are written, so a failure there does not lose
    // the figures of a long run.
    std::cout << table << "\nGoals:\n" << goalsText.str() << beyond.str();

    std::ostringstream find;
    find << "| condition | images | best proposed within 0.5 px | any proposed | best refined within 0.5 px | "
            "any refined | ms per frame |\n|---|---:|---:|---:|---:|---:|---:|\n";
    for (const ConditionRow& r : rows) {
        find << "| " << conditionName(r.condition) << " | " << r.findImages << " | " << r.findTop << " | " << r.findAny
             << " | " << r.findTopRefined << " | " << r.findAnyRefined << " | " << std::fixed << std::setprecision(1)
             << r.findMedianMilliseconds << " |\n";
    }
    std::cout << "\nProposals without a mark (findCircles):\n\n" << find.str();

    // This table goes only into the results file.
    std::ostringstream figures;
    figures << "| condition | max centre error px | max radius error px | reported sigma / bound sigma (median) | "
               "95 % region holds | oracle median / bound | disk or ring taken for the other |\n"
               "|---|---:|---:|---:|---:|---:|---:|\n"
            << std::fixed;
    for (const ConditionRow& r : rows) {
        // setprecision stays in force until the next one, so each figure that needs another number
        // of digits sets it first; fixed was set once with the heading.
        figures << "| " << conditionName(r.condition) << " | " << std::setprecision(4) << r.max << " | "
                << r.maxRadiusError << " | " << std::setprecision(2) << r.sigmaToBound << " | " << std::setprecision(0)
                << 100 * r.coverage95 << " % | " << std::setprecision(2) << r.oracleToBound << " | "
                << r.shapeMismatches << " |\n";
    }

    // all.size() counts the images of the conditions only; those of the situations are not in it.
    std::ostringstream header;
    header << "Lab run: " << count << " images per condition, seed " << seedValue << ", " << all.size()
           << " images in all; one core.\n\n";
    if (parser.isSet(results)) {
        const std::string text =
            "# Accuracy lab results\n\nWritten by `scripts/accuracy.sh`; the tests' tolerances "
            "come from these figures.\n\n" +
            header.str() + table + "\n## Goals\n\n" + goalsText.str() + beyond.str() + "\n## Proposals without a mark\n\n" +
            find.str() + "\n## Figures for tolerances\n\n" + figures.str();
        if (!writeWhole(parser.value(results), text)) {
            std::cerr << "error: cannot write " << parser.value(results).toStdString() << "\n";
            return 2;
        }
    }
    // The README gets the summary with the shortfalls in place of the full list of goals. The
    // results file is written first and stays even if this step fails.
    if (parser.isSet(readme) && !replaceBlock(parser.value(readme), header.str() + table + summary.str() + beyond.str())) {
        std::cerr << "error: cannot put the table into " << parser.value(readme).toStdString()
                  << " (are both accuracy markers there?)\n";
        return 2;
    }
    return 0;
}

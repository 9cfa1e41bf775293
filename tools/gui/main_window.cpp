/*
 * Assembles the main window and passes data between the frame document, the mark, the module
 * runner, the circle proposer and the panels. A change of frame or mark ends in runIfMarked(),
 * which submits the pair; the answer comes back by signal to showResult(), which keeps it in
 * shown_ and refreshes the view. Proposals take a separate path through proposeCircles() and
 * showProposals() into proposals_. updateRunMarks() draws from shown_ and proposals_, so code that
 * changes either calls it afterwards. Saving the overlay or the template needs a result that
 * belongs to the present mark; the region record needs only the mark and a frame.
 */
#include "gui/main_window.h"

#include "calicenter/value_types.h"
#include "common/output/output_files.h"
#include "common/output/preflight_checks.h"
#include "common/report/region_record_json.h"
#include "gui/mark_editor.h"
#include "gui/marking_view.h"
#include "gui/message_bar.h"
#include "gui/off_thread.h"
#include "gui/refinement_panel.h"
#include "gui/result_panel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace calicenter::gui {

namespace {

// Room for the frame at a useful scale beside the side panel.
const QSize kPreferredSize(1280, 860);
// A title bar and borders, which the window's size does not include.
const QSize kWindowFrame(8, 40);
// The list's maximum height is worked out from these two in buildSidePanel().
constexpr int kProposalsInView = 3;
constexpr int kProposalPadding = 4;  // px around a list item's text, with its focus frame

const char* const kMarkHint = QT_TRANSLATE_NOOP(
    "MainWindow", "Mark the circle: drag from its centre outwards, or click three points on its edge.");

// For a POSIX shell: bare when safe, else in single quotes.
QString shellQuoted(const QString& word) {
    // The + demands at least one character, so an empty word is quoted as '' and still counts as
    // an argument. A space, a quote, a dollar sign or a non-ASCII letter also leads to quoting.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_./,:=+@%-]+$"));
    if (safe.match(word).hasMatch()) {
        return word;
    }
    QString quoted = word;
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Gives no circle when the measurement failed, so its numbers are not read then. The double values
// are narrowed to float, the precision in which the mark is kept.
std::optional<MarkedCircle> refinedCircle(const measure::CircleMeasurement& m) {
    if (!m.found) {
        return std::nullopt;
    }
    return MarkedCircle{float(m.x), float(m.y), float(m.radius)};
}

// A proposal as it would be marked: refined when the refinement found it.
MarkedCircle proposedCircle(const measure::CircleProposal& p) {
    // The dashed ring, the list's text and the mark set by a click all come from here, so what is
    // picked is what was shown.
    return refinedCircle(p.refined).value_or(
        MarkedCircle{float(p.circle.x), float(p.circle.y), float(p.circle.radius)});
}

}  // namespace

// The order matters. mark_ is a member declared before view_ and editor_, so it exists when they
// take its address. buildMenus() runs before the signals are connected, because the slots read
// showOverlay_ and showSamples_ without a null check. The module is loaded last, when messages_ is
// in place to show why loading failed; the window stays usable for opening frames either way.
MainWindow::MainWindow(const QString& modulePath, QWidget* parent)
    : QMainWindow(parent),
      view_(new MarkingView(&mark_)),
      editor_(new MarkEditor(&mark_)),
      results_(new ResultPanel),
      refinement_(new RefinementPanel),
      propose_(new QPushButton(tr("Propose Circles"))),
      proposalList_(new QListWidget),
      messages_(new MessageBar),
      pointer_(new QLabel),
      running_(new QLabel) {
    setWindowTitle(tr("cali-center-gui"));
    setAcceptDrops(true);

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->addWidget(messages_);
    leftLayout->addWidget(view_, 1);

    auto* splitter = new QSplitter;
    splitter->addWidget(left);
    splitter->addWidget(buildSidePanel());
    // The view, at index 0, takes the width gained when the window grows; the side panel keeps its
    // own.
    splitter->setStretchFactor(0, 1);
    setCentralWidget(splitter);
    statusBar()->addPermanentWidget(running_);
    statusBar()->addPermanentWidget(pointer_);
    buildMenus();

    connect(&document_, &FrameDocument::frameChanged, this, &MainWindow::frameChanged);
    connect(&document_, &FrameDocument::openFailed, messages_, &MessageBar::showMessage);
    connect(&mark_, &MarkModel::changed, this, &MainWindow::runIfMarked);
    connect(&runner_, &ModuleRunner::finished, this, &MainWindow::showResult);
    // Marks keep coming while the module runs; say that a newer result is on its way.
    connect(&runner_, &ModuleRunner::started, running_, [this] { running_->setText(tr("running…")); });
    // A finished run does not mean that the runner is idle: a mark changed in the meantime may
    // still be in work, and the label stays until that is answered too.
    connect(&runner_, &ModuleRunner::finished, running_, [this] {
        if (!runner_.isBusy()) {
            running_->clear();
        }
    });
    connect(view_, &FrameView::pointerMoved, this, &MainWindow::showPointer);
    connect(view_, &FrameView::pointerLeft, pointer_, &QLabel::clear);
    connect(refinement_, &RefinementPanel::snapRequested, this, &MainWindow::snapToRefined);
    connect(propose_, &QPushButton::clicked, this, &MainWindow::proposeCircles);
    connect(&proposer_, &CircleProposer::proposed, this, &MainWindow::showProposals);
    // The row in the list is the index into proposals_, since showProposals() fills both in the
    // same order.
    connect(proposalList_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pickProposal(proposalList_->row(item)); });
    connect(view_, &MarkingView::notice, this, [this](const QString& text) { statusBar()->showMessage(text, 5000); });

    QString error;
    if (!runner_.loadModule(modulePath, error)) {
        messages_->showMessage(error);
    }
    results_->showIdle(tr("Open a frame: File ▸ Open, or drop a file here."));
    resize(defaultSize(screen()->availableGeometry().size()));
}

QSize MainWindow::defaultSize(const QSize& available) {
    // Takes the smaller value in each direction on its own. With 1024 × 768 available, the frame
    // leaves 1016 × 728, which is the result; with 1920 × 1080 the preferred 1280 × 860 fits
    // unchanged.
    return kPreferredSize.boundedTo(available - kWindowFrame);
}

QWidget* MainWindow::buildSidePanel() {
    auto* markBox = new QGroupBox(tr("Mark"));
    (new QVBoxLayout(markBox))->addWidget(editor_);
    auto* resultBox = new QGroupBox(tr("Module"));
    (new QVBoxLayout(resultBox))->addWidget(results_);
    auto* measuredBox = new QGroupBox(tr("Measured from the edges"));
    (new QVBoxLayout(measuredBox))->addWidget(refinement_);
    auto* proposalBox = new QGroupBox(tr("Proposals"));
    auto* proposalLayout = new QVBoxLayout(proposalBox);
    propose_->setToolTip(tr("Look for circles on the whole frame; click one to mark it."));
    // There is nothing to search yet; frameChanged() enables the button when a frame arrives.
    propose_->setEnabled(false);
    // Room for kProposalsInView proposals of two lines each; the list scrolls for more.
    const int proposalHeight = 2 * proposalList_->fontMetrics().lineSpacing() + kProposalPadding;
    // With a line spacing of 17 px a proposal takes 2 * 17 + 4 = 38 px, so three take 114 px, plus
    // the list's border at top and bottom.
    proposalList_->setMaximumHeight(kProposalsInView * proposalHeight + 2 * proposalList_->frameWidth());
    proposalList_->setAlternatingRowColors(true);  // where one proposal's two lines end
    proposalLayout->addWidget(propose_);
    proposalLayout->addWidget(proposalList_);

    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->addWidget(markBox);
    sideLayout->addWidget(resultBox);
    sideLayout->addWidget(measuredBox);
    sideLayout->addWidget(proposalBox);
    sideLayout->addStretch(1);
    // The panel scrolls rather than make the window taller than the screen.
    auto* scroll = new QScrollArea;
    scroll->setWidget(side);
    // The panel follows the width of the scroll area. Without this it would keep its own width,
    // and with the horizontal bar switched off a part cut off at the right could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumWidth(340);
    return scroll;
}

// Creates showOverlay_ and showSamples_, which are null until then and which showFrameOrOverlay()
// and updateRunMarks() use unchecked, so it must run before a frame or a result can arrive.
void MainWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open…"), this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Open Frame"), QFileInfo(document_.path()).path(),
                                                          tr("Images (*.png *.tif *.tiff *.jpg *.jpeg *.bmp *.pgm "
                                                             "*.ppm *.pnm *.webp *.jp2 *.exr *.hdr);;All files (*)"));
        // A cancelled dialog returns an empty path, and the present frame stays.
        if (!path.isEmpty()) {
            openFrame(path);
        }
    });
    open->setShortcut(QKeySequence::Open);
    file->addSeparator();
    file->addAction(tr("Save &Overlay…"), this, [this] {
        askAndSave(tr("Save Overlay"), tr("PNG (*.png);;All files (*)"), &MainWindow::saveOverlay);
    });
    file->addAction(tr("Save &Template…"), this, [this] {
        askAndSave(tr("Save Template"), tr("PNG (*.png);;TIFF (*.tif *.tiff);;All files (*)"),
                   &MainWindow::saveTemplate);
    });
    file->addAction(tr("Save &Region Record…"), this, [this] {
        askAndSave(tr("Save Region Record"), tr("JSON (*.json)"), &MainWindow::saveRegionRecord);
    });
    file->addSeparator();
    QAction* copy = file->addAction(tr("&Copy cali-center Command Line"), this, &MainWindow::copyCommandLine);
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    file->addSeparator();
    file->addAction(tr("&Quit"), this, &QWidget::close)->setShortcut(QKeySequence::Quit);

    QMenu* viewMenu = menuBar()->addMenu(tr("&View"));
    QAction* fit = viewMenu->addAction(tr("&Fit to Window"), view_, &FrameView::fitToWindow);
    fit->setShortcut(Qt::Key_F);
    QAction* actual = viewMenu->addAction(tr("&Actual Pixels (1:1)"), view_, &FrameView::actualSize);
    // A plain key without a modifier works here because a focused QLineEdit claims printable keys
    // before shortcuts see them: typing 1 into a value field edits the field and does not zoom.
    actual->setShortcut(Qt::Key_1);
    viewMenu->addAction(tr("Zoom &In"), view_, &FrameView::zoomIn)->setShortcut(QKeySequence::ZoomIn);
    viewMenu->addAction(tr("Zoom &Out"), view_, &FrameView::zoomOut)->setShortcut(QKeySequence::ZoomOut);
    viewMenu->addSeparator();
    showOverlay_ = viewMenu->addAction(tr("Show the Module's &Overlay"));
    showOverlay_->setCheckable(true);
    showOverlay_->setShortcut(Qt::Key_O);
    connect(showOverlay_, &QAction::toggled, this, &MainWindow::showFrameOrOverlay);
    showSamples_ = viewMenu->addAction(tr("Show the &Edge Samples"));
    showSamples_->setCheckable(true);
    // Set before toggled is connected, so that updateRunMarks() is not called while the window is
    // still being built.
    showSamples_->setChecked(true);
    showSamples_->setShortcut(Qt::Key_E);
    connect(showSamples_, &QAction::toggled, this, &MainWindow::updateRunMarks);

    QToolBar* tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("tools"));
    tools->addAction(open);
    tools->addSeparator();
    tools->addAction(fit);
    tools->addAction(actual);
    tools->addAction(showOverlay_);
    tools->addSeparator();
    tools->addAction(copy);
}

void MainWindow::openFrame(const QString& path) { document_.open(path); }

// Drops everything that belonged to the former frame before anything is redrawn: the result, the
// proposals and the half-collected edge points hold coordinates of the old pixels. The mark itself
// is kept, so the last step runs the module on the new frame with the same circle.
void MainWindow::frameChanged() {
    messages_->hide();
    // shown_ is emptied first and the old result handed over, so updateRunMarks() and
    // showFrameOrOverlay() below find no result and fall back to the bare frame.
    releaseOffThread(std::exchange(shown_, nullptr));
    proposals_.clear();
    proposalList_->clear();
    refinement_->clear();
    view_->forgetEdgePoints();
    propose_->setEnabled(true);
    updateRunMarks();
    showFrameOrOverlay();
    setWindowTitle(tr("%1 – cali-center-gui").arg(QFileInfo(document_.path()).fileName()));
    const cv::Mat& frame = document_.frame();
    // elemSize1() is the size of one channel in bytes, so a 16-bit frame gives 2 * 8 = 16 whatever
    // its number of channels.
    statusBar()->showMessage(
        tr("%1 × %2, %3 channel(s), %4-bit").arg(frame.cols).arg(frame.rows).arg(frame.channels()).arg(
            frame.elemSize1() * 8),
        5000);
    runIfMarked();
}

// Called for a new frame and for each change of the mark. Without a frame it does nothing, so a
// mark set beforehand waits until one is opened; with a frame but no mark it shows the hint. It
// does not wait for the run: the answer arrives in showResult().
void MainWindow::runIfMarked() {
    if (document_.isEmpty()) {
        return;
    }
    if (!mark_.circle()) {
        results_->showIdle(tr(kMarkHint));
        return;
    }
    runner_.submit(document_.frame(), *mark_.circle());
}

void MainWindow::showResult(const RunResultPtr& result) {
    // Compares the address of the pixel buffer, not the pixels. This relies on the runner handing
    // back a Mat that shares the document's buffer; with a deep copy every result would look stale
    // and be dropped.
    if (result->frame.data != document_.frame().data) {
        return;  // a run on the frame shown before
    }
    // The result may answer an earlier mark on the same frame. It is shown all the same, so the
    // display keeps up during a drag; whyNoResultForTheMark() makes the distinction when saving.
    releaseOffThread(std::exchange(shown_, result));
    results_->showResult(result);
    refinement_->showMeasurement(result->measured.refined);
    updateRunMarks();
    showFrameOrOverlay();
}

// Builds the set of marks from scratch each time, so whatever is gone from shown_ or proposals_
// disappears from the view as well. The samples switch affects only the edge samples; the reported
// centre and the refined circle stay.
void MainWindow::updateRunMarks() {
    RunMarks marks;
    if (shown_) {
        marks.reportedCenter = shown_->outputs.center;
        marks.refined = refinedCircle(shown_->measured.refined);
        if (showSamples_->isChecked()) {
            for (const measure::EdgeSample& sample : shown_->measured.refined.samples) {
                marks.samples.push_back({QPointF(sample.point.x, sample.point.y), sample.inlier});
            }
        }
    }
    for (const measure::CircleProposal& proposal : proposals_) {
        marks.proposals.push_back(proposedCircle(proposal));
    }
    view_->setRunMarks(marks);
}

void MainWindow::snapToRefined() {
    if (shown_ && shown_->measured.refined.found) {
        // The found test above is what allows the dereference, as refinedCircle() is empty
        // otherwise. Changing the mark starts a new run through runIfMarked(), whose refinement
        // may differ slightly from the circle just taken.
        mark_.setCircle(*refinedCircle(shown_->measured.refined));
    }
}

void MainWindow::proposeCircles() {
    if (document_.isEmpty()) {
        return;
    }
    // The button stays disabled until showProposals() or a new frame enables it again, so repeated
    // clicks do not pile up searches on one frame.
    propose_->setEnabled(false);
    propose_->setText(tr("Looking for Circles…"));
    proposer_.propose(document_.frame());
}

void MainWindow::showProposals(const cv::Mat& frame, const std::vector<measure::CircleProposal>& proposals) {
    // frameChanged() enables the button even while a search is running, so a request for the new
    // frame can overlap the old one. The button is then left to the later answer.
    if (proposer_.isBusy()) {
        return;  // a later request is under way
    }
    propose_->setEnabled(true);
    propose_->setText(tr("Propose Circles"));
    // Checked only after the button is reset: the search is over even when its frame is no longer
    // the one on screen, and only its proposals are discarded.
    if (frame.data != document_.frame().data) {
        return;
    }
    proposals_ = proposals;
    proposalList_->clear();
    for (size_t i = 0; i < proposals_.size(); ++i) {
        // Numbered from 1 for the reader, while the row and the index start at 0. A score of 0.874
        // is shown as support 87%.
        const MarkedCircle c = proposedCircle(proposals_[i]);
        // Two lines, narrow enough for the side panel.
        proposalList_->addItem(tr("%1. centre %2, %3\nradius %4, support %5%")
                                   .arg(i + 1)
                                   .arg(c.x, 0, 'f', 2)
                                   .arg(c.y, 0, 'f', 2)
                                   .arg(c.radius, 0, 'f', 2)
                                   .arg(qRound(proposals_[i].score * 100)));
    }
    if (proposals_.empty()) {
        statusBar()->showMessage(tr("No circle found on the frame."), 5000);
    }
    updateRunMarks();
}

void MainWindow::pickProposal(int row) {
    // The row comes from the list widget, where row() gives -1 for an item it does not hold. The
    // sign is tested before the cast, which would turn -1 into a huge index.
    if (row < 0 || size_t(row) >= proposals_.size()) {
        return;
    }
    mark_.setCircle(proposedCircle(proposals_[size_t(row)]));
}

void MainWindow::showFrameOrOverlay() {
    // With the switch on but no result yet, or a result without an overlay, the plain frame is
    // shown. The switch stays on, so the overlay appears as soon as showResult() brings one.
    const bool overlay = showOverlay_->isChecked() && shown_ && !shown_->overlay.isNull();
    view_->setDisplay(overlay ? shown_->overlay : document_.display());
}

void MainWindow::showPointer(const QPointF& framePoint) {
    // Whole numbers are taken as pixel centres: 12.4 belongs to pixel 12 and 12.6 to pixel 13. The
    // label shows the unrounded position beside the value of that pixel, and is blank where there
    // is no pixel text.
    const int x = int(std::lround(framePoint.x()));
    const int y = int(std::lround(framePoint.y()));
    const QString pixel = document_.pixelText(x, y);
    pointer_->setText(pixel.isEmpty() ? QString()
                                      : QStringLiteral("(%1, %2)  %3")
                                            .arg(framePoint.x(), 0, 'f', 2)
                                            .arg(framePoint.y(), 0, 'f', 2)
                                            .arg(pixel));
}

QString MainWindow::commandLine() const {
    if (document_.path().isEmpty() || !mark_.circle()) {
        return QString();
    }
    const MarkedCircle& c = *mark_.circle();
    // Prefers the tool that lies beside this program, by its full path, and otherwise leaves it to
    // the shell's search path.
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("cali-center"));
    QStringList words{QFileInfo::exists(beside) ? beside : QStringLiteral("cali-center"), QStringLiteral("--image"),
                      QFileInfo(document_.path()).absoluteFilePath(),
                      QStringLiteral("--circle=%1,%2,%3").arg(exactText(c.x), exactText(c.y), exactText(c.radius)),
                      QStringLiteral("--refine")};
    if (!runner_.modulePath().isEmpty()) {
        words << QStringLiteral("--module") << QFileInfo(runner_.modulePath()).absoluteFilePath();
    }
    // Quoting comes last and word by word, so the spaces added by join() are the only unquoted
    // ones.
    for (QString& word : words) {
        word = shellQuoted(word);
    }
    return words.join(QLatin1Char(' '));
}

void MainWindow::copyCommandLine() {
    const QString line = commandLine();
    if (line.isEmpty()) {
        messages_->showMessage(tr("Nothing to copy: open a frame from a file and mark a circle first."));
        return;
    }
    QApplication::clipboard()->setText(line);
    statusBar()->showMessage(tr("Copied: %1").arg(line), 5000);
}

// Both checks come before write(), so a refused target is not touched, and the first problem found
// is the one reported. write() returns an empty string for success and is called before this
// method returns, which is why the callers may capture by reference.
bool MainWindow::saveOutput(const QString& what, const QString& path, const std::function<QString()>& write) {
    // cali-center's checks: a file that can be written, and never the frame.
    QString problem = targetProblem(what, path);
    // A frame without a file has nothing that could be overwritten.
    if (problem.isEmpty() && !document_.path().isEmpty()) {
        problem = pathCollision({{tr("the frame"), document_.path()}}, {{what, path}});
    }
    if (problem.isEmpty()) {
        const QString reason = write();
        if (!reason.isEmpty()) {
            // One arg() call with all the strings replaces the markers in a single pass, so a path
            // that contains %1 or %3 is left as it is.
            problem = tr("%1 %2 not written: %3").arg(what, path, reason);
        }
    }
    if (!problem.isEmpty()) {
        messages_->showMessage(problem);
        return false;
    }
    statusBar()->showMessage(tr("%1 written to %2").arg(what, path), 5000);
    return true;
}

QString MainWindow::whyNoResultForTheMark() const {
    if (!shown_) {
        return tr("nothing has run yet");
    }
    // Saved a moment after a change, the result on screen is still the
    // previous mark's.
    if (!mark_.circle() || shown_->mark != *mark_.circle()) {
        return tr("the run for the present mark has not answered yet");
    }
    return QString();
}

bool MainWindow::saveOverlay(const QString& path) {
    return saveOutput(tr("the overlay"), path, [&] {
        // Must come before shown_ is used: an empty answer guarantees that there is a result. The
        // text otherwise returned becomes the reason in saveOutput()'s message.
        const QString missing = whyNoResultForTheMark();
        return missing.isEmpty() ? writeRunOverlay(shown_->outputs, path, shown_->frame.depth()) : missing;
    });
}

bool MainWindow::saveTemplate(const QString& path) {
    return saveOutput(tr("the template"), path, [&] {
        const QString missing = whyNoResultForTheMark();
        return missing.isEmpty() ? writeRunTemplate(shown_->outputs, path) : missing;
    });
}

bool MainWindow::saveRegionRecord(const QString& path) {
    return saveOutput(tr("the region record"), path, [&] {
        // Needs no result, as the record is made from the mark and the size of the frame alone; it
        // can be saved while the module is still running or when none is loaded.
        if (!mark_.circle() || document_.isEmpty()) {
            return tr("nothing is marked");
        }
        const MarkedCircle& c = *mark_.circle();
        RoiInput record = circleRecord(c.x, c.y, c.radius);
        record.roiSize = document_.frame().size();
        QString reason;
        writeBytes(regionRecordJson(record) + '\n', path, reason);
        // Empty unless writeBytes() has put a reason there, which saveOutput() reads as success.
        return reason;
    });
}

// The save method's return value is not needed here, because saveOutput() has already told the
// user what came of it. A cancelled dialog gives an empty path and saves nothing.
void MainWindow::askAndSave(const QString& what, const QString& filter, bool (MainWindow::*save)(const QString&)) {
    const QString path = QFileDialog::getSaveFileName(this, what, QFileInfo(document_.path()).path(), filter);
    if (!path.isEmpty()) {
        (this->*save)(path);
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Qt delivers the drop only if the drag was accepted here. Only the first URL counts, and it
    // must be a local file; a link dragged from a browser is refused.
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile()) {
        openFrame(urls.first().toLocalFile());
        event->acceptProposedAction();
    }
}

}  // namespace calicenter::gui

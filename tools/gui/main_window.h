#pragma once

#include "gui/circle_proposer.h"
#include "gui/frame_document.h"
#include "gui/mark_model.h"
#include "gui/module_runner.h"

#include <QMainWindow>

#include <functional>

class QAction;
class QLabel;
class QListWidget;
class QPushButton;

namespace calicenter::gui {

class MarkEditor;
class MarkingView;
class MessageBar;
class RefinementPanel;
class ResultPanel;

// The marking window: the frame with the mark, the mark's values and what
// the module makes of it, rerun on every change.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const QString& modulePath, QWidget* parent = nullptr);

    // The window's first size on a screen whose free area is `available`:
    // its preferred size, less what a window manager adds around it, so
    // that the whole window, the side panel at its right, is on the screen.
    static QSize defaultSize(const QSize& available);

    FrameDocument& document() { return document_; }
    MarkModel& mark() { return mark_; }
    ModuleRunner& runner() { return runner_; }
    MarkingView* view() const { return view_; }
    MarkEditor* markEditor() const { return editor_; }
    ResultPanel* resultPanel() const { return results_; }
    RefinementPanel* refinementPanel() const { return refinement_; }
    QPushButton* proposeButton() const { return propose_; }
    QListWidget* proposalList() const { return proposalList_; }
    CircleProposer& proposer() { return proposer_; }
    MessageBar* messageBar() const { return messages_; }
    QAction* overlayAction() const { return showOverlay_; }
    const RunResultPtr& shownResult() const { return shown_; }

    void openFrame(const QString& path);
    // cali-center's command line for the frame's file and the current mark;
    // empty when the frame has no file or nothing is marked.
    QString commandLine() const;
    void copyCommandLine();

    // Each refuses, with a message, what cali-center refuses: the frame's own
    // file among others.
    bool saveOverlay(const QString& path);
    bool saveTemplate(const QString& path);
    bool saveRegionRecord(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void frameChanged();
    void runIfMarked();
    void showResult(const RunResultPtr& result);
    void showFrameOrOverlay();
    void showPointer(const QPointF& framePoint);
    void updateRunMarks();
    void snapToRefined();
    void proposeCircles();
    void showProposals(const cv::Mat& frame, const std::vector<measure::CircleProposal>& proposals);
    void pickProposal(int row);
    QWidget* buildSidePanel();
    // Empty when the result on screen answers the present mark; else why not.
    QString whyNoResultForTheMark() const;
    // Checks the target, writes through `write`, which answers why it did not,
    // and says what came of it.
    bool saveOutput(const QString& what, const QString& path, const std::function<QString()>& write);
    void askAndSave(const QString& what, const QString& filter, bool (MainWindow::*save)(const QString&));

    FrameDocument document_;
    MarkModel mark_;
    ModuleRunner runner_;
    CircleProposer proposer_;
    RunResultPtr shown_;
    std::vector<measure::CircleProposal> proposals_;

    MarkingView* view_;
    MarkEditor* editor_;
    ResultPanel* results_;
    RefinementPanel* refinement_;
    QPushButton* propose_;
    QListWidget* proposalList_;
    MessageBar* messages_;
    QLabel* pointer_;
    QLabel* running_;
    QAction* showOverlay_ = nullptr;
    QAction* showSamples_ = nullptr;
};

}  // namespace calicenter::gui

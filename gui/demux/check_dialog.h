// The result of a transport stream check in the Demux window: a one-line
// verdict, the text report and, per PID, the pictures of its buffers and PCRs.
// Non-modal, so the user can keep it open beside the window or another result.
#pragma once
#include <QDialog>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include "check/check_report.h"

class QLabel;
class QPlainTextEdit;
class QTabWidget;

// "no fault found", or the count of fault kinds and the first few of them,
// e.g. "1 fault kind found: PID 0x0101 buffer overflow B".
QString checkVerdict(const CheckReport& report);

class CheckDialog : public QDialog {
    Q_OBJECT
public:
    // Writes the plots of report into a folder of its own, removed with the dialog.
    CheckDialog(const CheckReport& report, QWidget* parent);

    QLabel* verdictLabel() const { return verdict_; }
    QPlainTextEdit* reportView() const { return reportView_; }
    QTabWidget* tabs() const { return tabs_; }
    // One label per PID picture, in the report's PID order.
    const QList<QLabel*>& plotLabels() const { return plots_; }
    QString plotDirectory() const { return plotDir_.path(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Draws the pictures again at the width the tabs now offer, for the
    // screen's device pixel ratio, and shows them.
    void redrawPlots();

    CheckReport report_;
    QTimer redraw_;
    int drawnWidth_ = 0;
    QTemporaryDir plotDir_;
    QLabel* verdict_ = nullptr;
    QPlainTextEdit* reportView_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QList<QLabel*> plots_;
};

/*
 * Shows a finished check as a coloured verdict, a text report and a tab for each picture drawn.
 * The constructor has the plots written as PNG files into a temporary folder and loads them by a
 * name built from the PID; when that fails, the reason is added to the report text. Later resizes
 * start a short timer, and its timeout writes the pictures again at the new width and puts them
 * into the existing labels. The dialog keeps its own copy of the report for this.
 */
#include "gui/demux/check_dialog.h"

#include <algorithm>
#include <string>

#include <QDialogButtonBox>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "check/plot/check_plot.h"
#include "gui/common/file_names.h"
#include "check/ts_check.h"

namespace {

// More fault kinds than this are counted, not named, so the verdict stays one line.
constexpr int kNamedFaults = 3;

// Room beside a tab's content for the dialog's margins, the tab frame and a
// vertical scroll bar.
constexpr int kFrameWidth = 64;
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 400;
constexpr int kPreferredHeight = 760;

// PID 257 becomes "PID 0x0101"; a negative value stands for a fault or stream without a PID.
QString pidName(int pid)
{
    if (pid < 0)
        return QStringLiteral("stream");
    return QStringLiteral("PID 0x%1").arg(QString::number(pid, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

}  // namespace

QString checkVerdict(const CheckReport& report)
{
    // An unreadable file is dealt with first, since an empty fault list would otherwise read as
    // "no fault found".
    if (report.status == CheckStatus::Unreadable)
        return QStringLiteral("cannot be checked: %1").arg(QString::fromStdString(report.error));
    const int count = static_cast<int>(report.faults.size());
    if (count == 0)
        return QStringLiteral("no fault found");
    QStringList named;
    // With five fault kinds the first three are named and the line ends in " and 2 more".
    for (int i = 0; i < count && i < kNamedFaults; ++i) {
        const Fault& f = report.faults[static_cast<std::size_t>(i)];
        QString text = pidName(f.pid) + QLatin1Char(' ') + QLatin1String(faultKindName(f.kind));
        if (!f.buffer.empty())
            text += QLatin1Char(' ') + QString::fromStdString(f.buffer);
        named << text;
    }
    QString verdict = QStringLiteral("%1 fault kind%2 found: %3")
                          .arg(count)
                          .arg(count == 1 ? QString() : QStringLiteral("s"))
                          .arg(named.join(QStringLiteral(", ")));
    if (count > kNamedFaults)
        verdict += QStringLiteral(" and %1 more").arg(count - kNamedFaults);
    return verdict;
}

CheckDialog::CheckDialog(const CheckReport& report, QWidget* parent) : QDialog(parent), report_(report)
{
    const QString file = fromByteString(report.file);
    setWindowTitle(QStringLiteral("LOMBRIX - Check: %1").arg(QFileInfo(file).fileName()));
    setModal(false);
    auto* layout = new QVBoxLayout(this);

    verdict_ = new QLabel(QStringLiteral("Verdict: ") + checkVerdict(report), this);
    verdict_->setWordWrap(true);
    verdict_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = verdict_->font();
    bold.setBold(true);
    verdict_->setFont(bold);
    // Red for a fault, green for a sound file: the answer at a glance.
    QPalette palette = verdict_->palette();
    palette.setColor(QPalette::WindowText, report.status == CheckStatus::Pass ? QColor(0, 110, 0) : QColor(170, 0, 0));
    verdict_->setPalette(palette);
    layout->addWidget(verdict_);

    tabs_ = new QTabWidget(this);
    reportView_ = new QPlainTextEdit(tabs_);
    reportView_->setReadOnly(true);
    reportView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    reportView_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The text is collected here and shown only after the plots, because a failure to draw them
    // adds a line to it.
    QString text = QString::fromLocal8Bit(checkReportText(report).c_str());
    tabs_->addTab(reportView_, QStringLiteral("Report"));

    if (report.status != CheckStatus::Unreadable) {
        std::string error;
        if (!plotDir_.isValid()) {
            text += QStringLiteral("\nPlots not drawn: no temporary folder for them\n");
        } else if (writeCheckPlots(report, toByteString(plotDir_.path()), &error) != 0) {
            text += QStringLiteral("\nPlots not drawn: %1\n").arg(QString::fromStdString(error));
        } else {
            for (const PidReport& pid : report.pids) {
                // The name has to match the one the plot writer gives the file: four upper-case
                // hex digits, so PID 257 is looked up as "pid_0x0101.png". redrawPlots builds it
                // the same way.
                const QString hex = QString::number(pid.pid, 16).toUpper().rightJustified(4, QLatin1Char('0'));
                const QPixmap picture(QDir(plotDir_.path()).filePath(QStringLiteral("pid_0x%1.png").arg(hex)));
                if (picture.isNull())
                    continue;  // a PID without buffers or PCRs has no picture
                auto* scroll = new QScrollArea(tabs_);
                auto* label = new QLabel(scroll);
                label->setPixmap(picture);
                label->setToolTip(QStringLiteral("%1 %2 %3").arg(pidName(pid.pid), QString::fromStdString(pid.kind),
                                                                 QString::fromStdString(pid.format)).trimmed());
                scroll->setWidget(label);
                scroll->setBackgroundRole(QPalette::Base);
                tabs_->addTab(scroll, pidName(pid.pid));
                // Only PIDs with a picture get a label, so an index into plots_ is not an index
                // into the report's PIDs.
                plots_ << label;
            }
        }
    }
    reportView_->setPlainText(text);
    layout->addWidget(tabs_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &CheckDialog::reject);
    layout->addWidget(buttons);

    // Wide enough for a whole plot and the report's longest line where the
    // screen allows, so neither needs scrolling sideways.
    int widest = 0;
    const QFontMetrics metrics(reportView_->font());
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    for (const QLabel* plot : plots_)
        widest = std::max(widest, plot->pixmap().width());
    const QRect screenArea = screen()->availableGeometry();
    // A widest line of 900 pixels asks for 964. The upper bound is never below the minimum, as
    // std::clamp requires: on a screen 600 wide it is 640, not 560.
    resize(std::clamp(widest + kFrameWidth, kMinimumWidth, std::max(kMinimumWidth, screenArea.width() - 40)),
           std::clamp(screenArea.height() - 80, kMinimumHeight, kPreferredHeight));

    // Resizing draws the plots again, once the size has settled.
    redraw_.setSingleShot(true);
    // Each start of a running timer begins the 150 ms again, so dragging the window's edge causes
    // one redraw at its end and not one per event.
    redraw_.setInterval(150);
    connect(&redraw_, &QTimer::timeout, this, &CheckDialog::redrawPlots);
}

void CheckDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Without pictures there is nothing to redraw, as for an unreadable file or a failed plot run.
    if (!plots_.isEmpty())
        redraw_.start();
}

void CheckDialog::redrawPlots()
{
    // Tabs 900 pixels wide give plots of 868; the lower limit is 640 - 64 = 576, below which the
    // scroll area takes over.
    const int width = std::max(kMinimumWidth - kFrameWidth, tabs_->width() - kFrameWidth / 2);
    // A change of height alone ends here, as the pictures already have this width.
    if (width == drawnWidth_)
        return;
    std::string error;
    CheckPlotSize size;
    size.width = width;
    size.pixelRatio = devicePixelRatioF();
    if (writeCheckPlotsSized(report_, QFile::encodeName(plotDir_.path()).toStdString(), &error, size) != 0)
        return;  // the pictures drawn before stay
    // The width is noted only after a successful run, so after a failure the next resize tries
    // again even at the same width.
    drawnWidth_ = width;
    int shown = 0;
    for (const PidReport& pid : report_.pids) {
        const QString hex = QString::number(pid.pid, 16).toUpper().rightJustified(4, QLatin1Char('0'));
        QPixmap picture(QDir(plotDir_.path()).filePath(QStringLiteral("pid_0x%1.png").arg(hex)));
        // The label counter moves on only for a PID with a picture, as in the constructor, so each
        // picture returns to the label of its own PID. The second test keeps the index inside the
        // list.
        if (picture.isNull() || shown >= plots_.size())
            continue;
        // Without the ratio the label would take device pixels for logical ones and show the
        // picture too large on a high-density screen.
        picture.setDevicePixelRatio(size.pixelRatio);
        QLabel* label = plots_[shown++];
        label->setPixmap(picture);
        // The scroll area does not resize its widget, so the label has to take the new picture's
        // size itself.
        label->adjustSize();
    }
}

#include "check/plot/check_plot.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1200;
constexpr int kPanelHeight = 260;
constexpr int kLeft = 96;    // room for the y labels
constexpr int kRight = 24;
constexpr int kTop = 34;     // room for the title
constexpr int kBottom = 44;  // room for the x labels and unit

// Text needs a QGuiApplication; a console caller has none.
void ensureGuiApplication()
{
    if (QGuiApplication::instance())
        return;
    static int argc = 3;
    static char name[] = "quarvel-probe";
    static char option[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

// Tick spacing of 1, 2 or 5 times a power of ten, about count ticks over range.
double tickStep(double range, int count)
{
    if (!(range > 0.0))
        return 1.0;
    const double raw = range / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10.0 * power;
}

QString number(double v, double step)
{
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    return QString::number(v, 'f', std::min(decimals, 6));
}

struct Limit {
    double value;
    QString label;
};

struct Panel {
    QString title;
    QString unit;       // of the y axis
    double scale = 1.0; // value units per y unit
    const TimeSeries* series = nullptr;
    std::vector<Limit> limits;
    // How samples are joined: a buffer holds its level until the next event
    // (steps); a transport buffer's samples are peaks it drains from at once
    // (no joins); PCR deviations are points on a line (straight joins).
    enum class Join { Steps, None, Straight } join = Join::Steps;
};

void drawPanel(QPainter& p, const QRect& area, const Panel& panel, double t0, double t1)
{
    const QRect plot(area.left() + kLeft, area.top() + kTop, area.width() - kLeft - kRight,
                     area.height() - kTop - kBottom);
    const TimeSeries& s = *panel.series;
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (std::size_t i = 0; i < s.low.size(); ++i) {
        if (std::isnan(s.low[i]))
            continue;
        lo = any ? std::min(lo, static_cast<double>(s.low[i])) : s.low[i];
        hi = any ? std::max(hi, static_cast<double>(s.high[i])) : s.high[i];
        any = true;
    }
    for (const Limit& l : panel.limits) {
        lo = std::min(lo, l.value);
        hi = std::max(hi, l.value);
    }
    lo = std::min(lo, 0.0);
    if (hi - lo <= 0.0)
        hi = lo + 1.0;
    const double margin = (hi - lo) * 0.06;
    hi += margin;
    if (lo < 0.0)
        lo -= margin;
    if (t1 <= t0)
        t1 = t0 + 1.0;
    auto x = [&](double t) { return plot.left() + (t - t0) / (t1 - t0) * plot.width(); };
    auto y = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(Qt::black);
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(15);
    p.setFont(bold);
    p.drawText(QRect(area.left() + 8, area.top() + 6, area.width() - 16, kTop - 8),
               Qt::AlignLeft | Qt::AlignVCenter, panel.title);
    p.setFont(font);

    // Grid and axes with their numbers.
    const double ys = tickStep((hi - lo) / panel.scale, 5) * panel.scale;
    for (double v = std::ceil(lo / ys) * ys; v <= hi; v += ys) {
        const int py = static_cast<int>(y(v));
        p.setPen(QColor(225, 225, 225));
        p.drawLine(plot.left(), py, plot.right(), py);
        p.setPen(Qt::black);
        p.drawText(QRect(area.left(), py - 9, kLeft - 8, 18), Qt::AlignRight | Qt::AlignVCenter,
                   number(v / panel.scale, ys / panel.scale));
    }
    const double xs = tickStep(t1 - t0, 10);
    for (double t = std::ceil(t0 / xs) * xs; t <= t1 + 1e-9; t += xs) {
        const int px = static_cast<int>(x(t));
        p.setPen(QColor(225, 225, 225));
        p.drawLine(px, plot.top(), px, plot.bottom());
        p.setPen(Qt::black);
        p.drawText(QRect(px - 40, plot.bottom() + 4, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                   number(t, xs));
    }
    p.drawRect(plot);
    p.drawText(QRect(plot.left(), plot.bottom() + 20, plot.width(), 18), Qt::AlignHCenter,
               QStringLiteral("time (s)"));
    p.save();
    p.translate(area.left() + 14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, -10, plot.height(), 20), Qt::AlignCenter, panel.unit);
    p.restore();

    // The level: the minimum to maximum of each bucket, and the maxima joined.
    p.setClipRect(plot);
    QPainterPath top;
    bool begun = false;
    p.setPen(QPen(QColor(40, 90, 200), 1));
    for (std::size_t i = 0; i < s.low.size(); ++i) {
        if (std::isnan(s.low[i]))
            continue;
        const double t = s.start + (static_cast<double>(i) + 0.5) * s.width;
        const QPointF a(x(t), y(s.low[i]));
        const QPointF b(x(t), y(s.high[i]));
        p.drawLine(a, b);
        if (!begun || panel.join == Panel::Join::None) {
            top.moveTo(b);
        } else if (panel.join == Panel::Join::Steps) {
            top.lineTo(b.x(), top.currentPosition().y());
            top.lineTo(b);
        } else {
            top.lineTo(b);
        }
        begun = true;
    }
    p.setPen(QPen(QColor(20, 60, 170), 1.5));
    p.drawPath(top);
    for (const Limit& l : panel.limits) {
        p.setPen(QPen(QColor(200, 30, 30), 1.5, Qt::DashLine));
        const double ly = y(l.value);
        p.drawLine(QPointF(plot.left(), ly), QPointF(plot.right(), ly));
        p.setPen(QColor(200, 30, 30));
        // Above the line, or below it where the line runs along the top.
        const double textTop = ly - plot.top() < 20 ? ly + 2 : ly - 18;
        p.drawText(QRectF(plot.left() + 6, textTop, plot.width() - 12, 16),
                   Qt::AlignRight | Qt::AlignVCenter, l.label);
    }
    p.setClipping(false);
}

QString hexPid(int pid)
{
    return QString::number(pid, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

}  // namespace

int writeCheckPlots(const CheckReport& report, const std::string& directory, std::string* error)
{
    ensureGuiApplication();
    const QString dir = QString::fromStdString(directory);
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = "cannot create " + directory;
        return 1;
    }
    const double t0 = 0.0;
    const double t1 = std::max(report.duration, 0.001);
    for (const PidReport& pid : report.pids) {
        std::vector<Panel> panels;
        const QString name = QStringLiteral("PID 0x%1 %2%3")
                                 .arg(hexPid(pid.pid), QString::fromStdString(pid.kind))
                                 .arg(pid.format.empty() ? QString()
                                                         : QStringLiteral(" (%1)").arg(QString::fromStdString(pid.format)));
        for (const BufferReport& b : pid.buffers) {
            if (b.fill.empty())
                continue;
            const bool big = b.size >= 10000.0;
            Panel panel;
            panel.title = QStringLiteral("%1: %2 fill level, highest %3 bytes, %4 overflows, %5 underflows")
                              .arg(name, QString::fromStdString(b.name))
                              .arg(b.highest, 0, 'f', 0)
                              .arg(b.overflows)
                              .arg(b.underflows);
            panel.unit = big ? QStringLiteral("kbyte") : QStringLiteral("byte");
            panel.scale = big ? 1000.0 : 1.0;
            panel.series = &b.fill;
            panel.join = b.name == "TB" ? Panel::Join::None : Panel::Join::Steps;
            panel.limits.push_back({b.size, QStringLiteral("size %1 bytes").arg(b.size, 0, 'f', 0)});
            panels.push_back(panel);
        }
        if (pid.hasPcr && !pid.pcr.deviationNs.empty()) {
            Panel panel;
            panel.title = QStringLiteral("%1: PCR deviation from the constant-rate line, largest %2 ns")
                              .arg(name)
                              .arg(pid.pcr.largestDeviationNs, 0, 'f', 0);
            const double largest = pid.pcr.largestDeviationNs;
            panel.unit = largest >= 1e6 ? QStringLiteral("ms") : largest >= 5e3 ? QStringLiteral("us")
                                                                                : QStringLiteral("ns");
            panel.scale = largest >= 1e6 ? 1e6 : largest >= 5e3 ? 1e3 : 1.0;
            panel.join = Panel::Join::Straight;
            panel.series = &pid.pcr.deviationNs;
            panel.limits = {{500.0, QStringLiteral("+500 ns")}, {-500.0, QStringLiteral("-500 ns")}};
            panels.push_back(panel);
        }
        if (panels.empty())
            continue;
        QImage image(kWidth, kPanelHeight * static_cast<int>(panels.size()), QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            for (std::size_t i = 0; i < panels.size(); ++i)
                drawPanel(painter, QRect(0, static_cast<int>(i) * kPanelHeight, kWidth, kPanelHeight),
                          panels[i], t0, t1);
        }
        const QString file = QDir(dir).filePath(QStringLiteral("pid_0x%1.png").arg(hexPid(pid.pid)));
        if (!image.save(file, "PNG")) {
            if (error)
                *error = "cannot write " + file.toStdString();
            return 1;
        }
    }
    return 0;
}

/*
 * Turns a finished check report into one PNG per PID that has something to draw, its panels
 * stacked from top to bottom. The sized entry point collects a Panel for each buffer with fill
 * samples and one for the PCR deviation, then drawPanel renders each into its own band of a shared
 * image. A panel borrows its series from the report by pointer, so the report must stay alive and
 * unchanged until the image is drawn. Within a panel, resample reduces the series to one low and
 * one high value per pixel column in axis space, and the range, the envelope and the label
 * placement all work from those columns.
 */
#include "check/plot/check_plot.h"

#include <QDir>
#include <QFontMetrics>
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
// Less the top and bottom margins, this leaves 260 - 44 - 44 = 172 logical pixels for the plot
// itself.
constexpr int kPanelHeight = 260;
constexpr int kLeft = 96;    // room for the y labels
constexpr int kRight = 24;
constexpr int kTop = 44;     // room for the title and the legend
constexpr int kBottom = 44;  // room for the x labels and unit

// Text needs a QGuiApplication; a console caller has none.
void ensureGuiApplication()
{
    // A process may hold one application object, so a window program's own is used as it is.
    if (QGuiApplication::instance())
        return;
    // QGuiApplication takes argc by reference and keeps using it and argv for as long as it lives,
    // so these are static and not locals. The strings are writable arrays because argv is an array
    // of char*.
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
    // Written as a negated comparison so that a NaN range ends here too, before the logarithm.
    if (!(range > 0.0))
        return 1.0;
    // For a range of 12 and a count of 5, raw is 2.4 and power is 1, so the first multiple not
    // below raw is 5. As the step is not below raw, at most count steps fit into the range.
    const double raw = range / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    // Reached when raw lies above five times its power of ten: 7 gives 10.
    return 10.0 * power;
}

// Formats a tick with just the decimals its step needs: a step of 0.05 gives ceil(1.301) = 2
// decimals, a step of 20 gives none. Six is the cap, however fine the step.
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
    // Only the tick spacing and tick labels use this; the series, the limits and the mapping to
    // pixels stay in value units.
    double scale = 1.0; // value units per y unit
    // Not owned. It must be set before drawPanel, which dereferences it without a test.
    const TimeSeries* series = nullptr;
    std::vector<Limit> limits;
    double firstOverflow = -1.0;  // seconds; -1 none
    // PCR deviations spread over decades: a signed logarithmic axis keeps
    // the +-500 ns limits in sight beside an outlier of milliseconds.
    bool logarithmic = false;
    QString traceName;  // in the legend
    // How columns without a sample are crossed: a buffer holds its level
    // until the next event (steps); PCR deviations are points on a line
    // (straight); a transport buffer's peaks drain at once (not joined).
    enum class Join { Steps, Straight, None } join = Join::Steps;
};

// The signed logarithmic axis: linear within +-100 ns, decades beyond.
double logAxis(double v)
{
    // 500 ns gives log10(6) = 0.78, 900 ns gives 1, and -900 ns gives -1. The mapping rises
    // steadily and keeps zero at zero, so the minimum and maximum of mapped values are those of
    // the raw ones.
    return std::copysign(std::log10(1.0 + std::fabs(v) / 100.0), v);
}

QString nanoseconds(double v)
{
    // The unit follows the magnitude, so both signs of a value read alike: 1500 gives "1.5 us" and
    // -1500 gives "-1.5 us".
    const double a = std::fabs(v);
    if (a >= 1e6)
        return QStringLiteral("%1 ms").arg(v / 1e6, 0, 'g', 3);
    if (a >= 1e3)
        return QStringLiteral("%1 us").arg(v / 1e3, 0, 'g', 3);
    return QStringLiteral("%1 ns").arg(v, 0, 'f', 0);
}

// The lowest and highest value of each pixel column's time span; NaN where
// the series has no sample. A bucket wider than a column fills all it covers.
struct Columns {
    std::vector<double> low, high;
};

// Maps each bucket's two values to axis space and merges them into the columns the bucket touches.
// The width must be positive and t1 above t0, which drawPanel sees to before the call.
Columns resample(const TimeSeries& s, int width, double t0, double t1, double (*map)(double))
{
    Columns c;
    c.low.assign(static_cast<std::size_t>(width), NAN);
    c.high.assign(static_cast<std::size_t>(width), NAN);
    const double perColumn = (t1 - t0) / width;
    for (std::size_t i = 0; i < s.low.size(); ++i) {
        // The low value alone tells whether a bucket is empty; the high one is expected to be set
        // whenever the low one is.
        if (std::isnan(s.low[i]))
            continue;
        const double bs = s.start + static_cast<double>(i) * s.width;
        const double be = bs + s.width;
        int first = static_cast<int>(std::floor((bs - t0) / perColumn));
        // The end is exclusive, so a bucket ending exactly on a column border does not spill over:
        // columns 2.0 to 3.0 fill just column 2, while 2.0 to 4.5 fill 2, 3 and 4.
        int last = static_cast<int>(std::ceil((be - t0) / perColumn)) - 1;
        // Buckets beyond either end are folded into the edge column instead of being dropped.
        // Raising last to first makes even a bucket of no width fill one column.
        first = std::clamp(first, 0, width - 1);
        last = std::clamp(std::max(last, first), 0, width - 1);
        const double lo = map(s.low[i]);
        const double hi = map(s.high[i]);
        for (int k = first; k <= last; ++k) {
            auto& l = c.low[static_cast<std::size_t>(k)];
            auto& h = c.high[static_cast<std::size_t>(k)];
            // NaN marks a column not touched yet: the first bucket sets it and later ones can only
            // widen it.
            l = std::isnan(l) ? lo : std::min(l, lo);
            h = std::isnan(h) ? hi : std::max(h, hi);
        }
    }
    return c;
}

// Gives the linear axis the same function type as logAxis, so drawPanel can pick either one as its
// map.
double identity(double v) { return v; }

const QColor kShade(150, 180, 235);
const QColor kTrace(20, 60, 170);
const QColor kLow(60, 110, 210);
const QColor kLimit(200, 30, 30);
const QColor kOverflow(230, 120, 0);

// Works from back to front: title, legend, grid and axes first, then the envelope, the limits and
// the overflow mark clipped to the plot. The local y takes values already in axis space, so a raw
// limit or tick value has to go through map first.
void drawPanel(QPainter& p, const QRect& area, const Panel& panel, double t0, double t1)
{
    const QRect plot(area.left() + kLeft, area.top() + kTop, area.width() - kLeft - kRight,
                     area.height() - kTop - kBottom);
    // An empty time span would make resample and x divide by zero.
    if (t1 <= t0)
        t1 = t0 + 1.0;
    const auto map = panel.logarithmic ? logAxis : identity;
    const Columns cols = resample(*panel.series, std::max(plot.width(), 1), t0, t1, map);
    // Starting from zero keeps the zero level in view, whatever the samples are.
    double lo = 0.0, hi = 0.0;
    for (std::size_t i = 0; i < cols.low.size(); ++i) {
        if (std::isnan(cols.low[i]))
            continue;
        lo = std::min(lo, cols.low[i]);
        hi = std::max(hi, cols.high[i]);
    }
    // The limits widen the range as well, so their lines are visible even when the trace stays far
    // from them.
    for (const Limit& l : panel.limits) {
        lo = std::min(lo, map(l.value));
        hi = std::max(hi, map(l.value));
    }
    if (hi - lo <= 0.0)
        hi = lo + 1.0;
    // A margin below zero too, so that a buffer that never fills shows its
    // level as a line above the frame.
    const double margin = (hi - lo) * 0.06;
    // With a range of 0 to 100 the axis runs from -6 to 106.
    hi += margin;
    lo -= margin;
    auto x = [&](double t) { return plot.left() + (t - t0) / (t1 - t0) * plot.width(); };
    // Pixel rows grow downwards, so the value is subtracted from the bottom edge.
    auto y = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

    QFont font = p.font();
    font.setPixelSize(13);
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(15);
    p.setPen(Qt::black);
    p.setFont(bold);
    p.drawText(QRect(area.left() + 8, area.top() + 2, area.width() - 16, 18),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(bold).elidedText(panel.title, Qt::ElideRight, area.width() - 16));
    p.setFont(font);

    // The legend: one entry for every shade and line the panel draws.
    {
        struct Entry {
            QString text;
            QColor color;
            int kind;  // 0 shade, 1 line, 2 dashed, 3 dotted
        };
        std::vector<Entry> entries = {{QStringLiteral("lowest to highest per pixel column"), kShade, 0},
                                      {panel.traceName, kTrace, 1}};
        if (!panel.limits.empty())
            entries.push_back({QStringLiteral("limit"), kLimit, 2});
        if (panel.firstOverflow >= 0.0)
            entries.push_back({QStringLiteral("first overflow"), kOverflow, 3});
        const QFontMetrics m(font);
        int lx = plot.left();
        const int ly = area.top() + 22;
        for (const Entry& e : entries) {
            if (e.kind == 0) {
                p.fillRect(QRect(lx, ly + 2, 18, 8), e.color);
            } else {
                QPen pen(e.color, 2, e.kind == 2 ? Qt::DashLine : e.kind == 3 ? Qt::DotLine : Qt::SolidLine);
                p.setPen(pen);
                p.drawLine(lx, ly + 6, lx + 18, ly + 6);
            }
            p.setPen(Qt::black);
            p.drawText(QRect(lx + 22, ly - 2, 400, 16), Qt::AlignLeft | Qt::AlignVCenter, e.text);
            // An entry takes 18 pixels of swatch and 4 of gap, its measured text, and 18 more
            // before the next one.
            lx += 22 + m.horizontalAdvance(e.text) + 18;
        }
    }

    // Grid and axes with their numbers.
    p.setPen(Qt::black);
    if (panel.logarithmic) {
        std::vector<double> ticks = {0.0};
        // Both signs of a decade are added while either end of the axis reaches it; the drawing
        // loop skips the one out of range. With the top at 4.6, the decades go up to 1 ms, which
        // maps to about 4.0, and stop before 10 ms at about 5.0.
        for (double v = 1000.0; map(v) <= hi || -map(v) >= lo; v *= 10.0) {
            ticks.push_back(v);
            ticks.push_back(-v);
        }
        std::vector<int> drawn;
        for (const double v : ticks) {
            if (map(v) < lo || map(v) > hi)
                continue;
            const int py = static_cast<int>(y(map(v)));
            // Decades crowd where the axis is short: one label per 16 pixels.
            if (std::any_of(drawn.begin(), drawn.end(), [&](int d) { return std::abs(d - py) < 16; }))
                continue;
            // The ticks run from zero outwards, so where labels crowd, zero and the smaller
            // decades keep theirs and the larger ones give way.
            drawn.push_back(py);
            p.setPen(QColor(225, 225, 225));
            p.drawLine(plot.left(), py, plot.right(), py);
            p.setPen(Qt::black);
            p.drawText(QRect(area.left(), py - 9, kLeft - 8, 18), Qt::AlignRight | Qt::AlignVCenter,
                       nanoseconds(v));
        }
    } else {
        // The step is chosen in the displayed unit and scaled back, so that the labels come out
        // round: 47000 bytes shown in kbyte give 47 / 5 = 9.4, hence a step of 10 kbyte or 10000
        // bytes.
        const double ys = tickStep((hi - lo) / panel.scale, 5) * panel.scale;
        for (double v = std::ceil(lo / ys) * ys; v <= hi; v += ys) {
            const int py = static_cast<int>(y(v));
            p.setPen(QColor(225, 225, 225));
            p.drawLine(plot.left(), py, plot.right(), py);
            p.setPen(Qt::black);
            p.drawText(QRect(area.left(), py - 9, kLeft - 8, 18), Qt::AlignRight | Qt::AlignVCenter,
                       number(v / panel.scale, ys / panel.scale));
        }
    }
    // Aims at one label per 110 pixels: a plot 1080 wide asks for about 9.
    const double xs = tickStep(t1 - t0, std::max(2, plot.width() / 110));
    // The small tolerance keeps a tick that belongs at t1 when repeated addition has carried it
    // slightly past.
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
    // The rotation is confined by save and restore. In the turned system the text runs along the
    // plot's height, which is why the rectangle is that wide.
    p.save();
    p.translate(area.left() + 14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, -10, plot.height(), 20), Qt::AlignCenter,
               panel.logarithmic ? QStringLiteral("%1 (logarithmic)").arg(panel.unit) : panel.unit);
    p.restore();

    // The envelope: shaded from each column's lowest to its highest, the
    // highest joined as the trace, the lowest as a lighter line.
    p.setClipRect(plot);
    // Peaks that drain at once are not joined at the top, but their lows
    // are, so a buffer that never fills still shows as a line.
    QPainterPath shade, top, bottom;
    // The two paths open separately: begun covers the low line, which is joined across every gap,
    // and topOpen the high trace, which a gap can interrupt.
    bool begun = false, topOpen = false;
    for (std::size_t i = 0; i < cols.low.size(); ++i) {
        const double px = plot.left() + static_cast<double>(i) + 0.5;
        if (std::isnan(cols.low[i])) {
            // With Steps or Straight the trace stays open, and the next sample is joined across
            // the gap.
            topOpen = topOpen && panel.join != Panel::Join::None;
            continue;
        }
        const QPointF a(px, y(cols.low[i]));
        const QPointF b(px, y(cols.high[i]));
        // At least one pixel high, so a column whose lowest and highest values are equal still
        // leaves a mark.
        shade.addRect(QRectF(px - 0.5, b.y(), 1.0, std::max(1.0, a.y() - b.y())));
        if (!begun) {
            bottom.moveTo(a);
        } else if (panel.join == Panel::Join::Straight) {
            bottom.lineTo(a);
        } else {
            // Holds the earlier level up to this column, then moves vertically to the new one.
            bottom.lineTo(a.x(), bottom.currentPosition().y());
            bottom.lineTo(a);
        }
        if (!topOpen) {
            // A peak standing alone would be a move without a stroke and leave nothing, so with
            // None a short line to the column's edge is added.
            top.moveTo(b);
            if (panel.join == Panel::Join::None)
                top.lineTo(b.x() + 0.5, b.y());
        } else if (panel.join == Panel::Join::Straight) {
            top.lineTo(b);
        } else {
            // None arrives here too when the column before had a sample, so neighbouring peaks are
            // joined as steps and only gaps break the trace.
            top.lineTo(b.x(), top.currentPosition().y());
            top.lineTo(b);
        }
        begun = true;
        topOpen = true;
    }
    p.fillPath(shade, kShade);
    p.setPen(QPen(kLow, 1.0));
    p.drawPath(bottom);
    p.setPen(QPen(kTrace, 1.6));
    p.drawPath(top);

    // Whether a label's rectangle would cover the trace.
    const auto covers = [&](const QRectF& r) {
        // Column 0 lies at the plot's left edge, so subtracting that edge turns a pixel into a
        // column. The bounds keep a label that reaches beyond the plot from indexing outside the
        // columns.
        const int first = std::max(0, static_cast<int>(r.left()) - plot.left());
        const int last = std::min(static_cast<int>(cols.low.size()) - 1, static_cast<int>(r.right()) - plot.left());
        for (int k = first; k <= last; ++k) {
            const auto i = static_cast<std::size_t>(k);
            if (std::isnan(cols.low[i]))
                continue;
            // The two vertical spans overlap when the envelope starts above the label's bottom and
            // ends below its top.
            if (y(cols.high[i]) <= r.bottom() && y(cols.low[i]) >= r.top())
                return true;
        }
        return false;
    };
    const QFontMetrics metrics(font);
    double outside = 0.0;  // labels placed above the plot so far
    for (const Limit& l : panel.limits) {
        p.setPen(QPen(kLimit, 1.5, Qt::DashLine));
        const double ly = y(map(l.value));
        p.drawLine(QPointF(plot.left(), ly), QPointF(plot.right(), ly));
        // Above or below the line, at the right or the left: the first place
        // free of the trace; else above the plot, at the legend's right end.
        const double w = metrics.horizontalAdvance(l.label) + 8;
        // Listed in order of preference, as the loop below takes the first that fits.
        const QRectF places[] = {
            {plot.right() - w - 4, ly - 17, w, 15}, {plot.left() + 4.0, ly - 17, w, 15},
            {plot.right() - w - 4, ly + 2, w, 15},  {plot.left() + 4.0, ly + 2, w, 15},
        };
        QRectF place = places[0];
        bool free = false;
        for (const QRectF& r : places)
            if (r.top() >= plot.top() && r.bottom() <= plot.bottom() && !covers(r)) {
                place = r;
                free = true;
                break;
            }
        if (!free) {
            // Labels that find no place line up from right to left, each moved by the widths
            // already used. Clipping has to be off for them, as they lie above the plot, and is
            // set again for the next limit's line.
            place = QRectF(plot.right() - w - outside, area.top() + 20, w, 15);
            outside += w + 8;
            p.setClipping(false);
        }
        p.setPen(kLimit);
        p.drawText(place, Qt::AlignCenter, l.label);
        p.setClipRect(plot);
    }
    if (panel.firstOverflow >= 0.0) {
        const double ox = x(panel.firstOverflow);
        p.setPen(QPen(kOverflow, 2, Qt::DotLine));
        p.drawLine(QPointF(ox, plot.top()), QPointF(ox, plot.bottom()));
        const QString text = QStringLiteral("first overflow %1 s").arg(panel.firstOverflow, 0, 'f', 3);
        const double w = metrics.horizontalAdvance(text) + 8;
        // The text goes to the right of the mark unless it would cross the plot's edge, in which
        // case it goes to the left.
        QRectF r(ox + 4 + w > plot.right() ? ox - 4 - w : ox + 4, plot.top() + 2, w, 15);
        // A nearly opaque ground keeps the text readable over the trace.
        p.fillRect(r, QColor(255, 255, 255, 230));
        p.setPen(kOverflow);
        p.drawText(r, Qt::AlignCenter, text);
    }
    // The panels share one painter, so a clip left on would cut off the next panel's title and
    // axis.
    p.setClipping(false);
}

// Pads to four digits: PID 17 gives "0011".
QString hexPid(int pid)
{
    return QString::number(pid, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

}  // namespace

int writeCheckPlots(const CheckReport& report, const std::string& directory, std::string* error)
{
    return writeCheckPlotsSized(report, directory, error, CheckPlotSize{});
}

// Stops at the first failure and returns 1; pictures written before it stay in the directory. A
// PID without any samples gets no picture and is not an error.
int writeCheckPlotsSized(const CheckReport& report, const std::string& directory,
                         std::string* error, const CheckPlotSize& size)
{
    ensureGuiApplication();
    const QString dir = QString::fromStdString(directory);
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = "cannot create " + directory;
        return 1;
    }
    // At least 96 + 24 + 100 = 220 pixels, so that the plot between the margins is never narrower
    // than 100.
    const int width = std::max(size.width, kLeft + kRight + 100);
    const double ratio = std::clamp(size.pixelRatio, 1.0, 4.0);
    const double t0 = 0.0;
    // All panels of all PIDs share the axis from 0 to the stream's duration, which makes the
    // pictures comparable. The floor of 1 ms covers a report without a duration.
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
            panel.traceName = b.name == "TB" ? QStringLiteral("highest peak") : QStringLiteral("highest level");
            panel.join = b.name == "TB" ? Panel::Join::None : Panel::Join::Steps;
            panel.limits.push_back({b.size, QStringLiteral("size %1 bytes").arg(b.size, 0, 'f', 0)});
            // Checker::fault folds repeats into one entry per kind, PID and buffer, so its reports
            // have at most one match here, and that entry holds the first time.
            for (const Fault& f : report.faults)
                if (f.kind == FaultKind::BufferOverflow && f.pid == pid.pid && f.buffer == b.name)
                    panel.firstOverflow = f.firstTime;
            panels.push_back(panel);
        }
        if (pid.hasPcr && !pid.pcr.deviationNs.empty()) {
            Panel panel;
            panel.title = QStringLiteral("%1: PCR deviation from the constant-rate line, largest %2")
                              .arg(name, nanoseconds(pid.pcr.largestDeviationNs));
            panel.unit = QStringLiteral("ns");
            // Beyond ten times the limit a linear axis would press the two limit lines together
            // around zero.
            panel.logarithmic = pid.pcr.largestDeviationNs > 5000.0;
            panel.series = &pid.pcr.deviationNs;
            panel.traceName = QStringLiteral("largest deviation");
            panel.join = Panel::Join::Straight;
            panel.limits = {{500.0, QStringLiteral("+500 ns")}, {-500.0, QStringLiteral("-500 ns")}};
            panels.push_back(panel);
        }
        if (panels.empty())
            continue;
        const int height = kPanelHeight * static_cast<int>(panels.size());
        // The image is sized in device pixels: 1200 logical pixels at a ratio of 2 make 2400.
        QImage image(static_cast<int>(std::lround(width * ratio)), static_cast<int>(std::lround(height * ratio)),
                     QImage::Format_RGB32);
        // With the ratio set on the image, drawPanel goes on working in logical pixels.
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        {
            // The enclosing block ends the painter before the image is saved.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            for (std::size_t i = 0; i < panels.size(); ++i)
                drawPanel(painter, QRect(0, static_cast<int>(i) * kPanelHeight, width, kPanelHeight),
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

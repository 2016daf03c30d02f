// Draws the seven 16x16 tree icons of the Demux window into a folder: build
// the target draw_demux_icons, then `draw_demux_icons images/demux`.
#include <functional>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

using Drawing = std::function<void(QPainter&)>;

// Runs draw on a transparent image and writes the result as a PNG. The folder is not created here,
// so it must exist; a failed write gives false.
bool save(const QString& folder, const char* name, const Drawing& draw)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    return image.save(folder + QLatin1Char('/') + QLatin1String(name), "PNG");
}

// The one-pixel outline is centred on the edge of r, so callers pass edges on half pixels: an edge
// at 0.5 covers pixel 0 exactly. Pen and brush stay set afterwards, which is why each caller sets
// its own before drawing on top.
void tile(QPainter& p, const QRectF& r, const QColor& c, qreal radius = 2.5)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, c.lighter(140));
    g.setColorAt(1, c);
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
}

// Transport stream: a blue tile with a row of equal packets.
void transportRoot(QPainter& p)
{
    tile(p, QRectF(0.5, 2.5, 15, 11), QColor(40, 100, 190));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The packets start at x = 2, 5, 8 and 11, each 2 wide with a gap of 1.
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(2 + i * 3, 6, 2, 4));
}

// Program or system stream: a violet tile holding packs of unequal length.
void programStreamRoot(QPainter& p)
{
    tile(p, QRectF(0.5, 2.5, 15, 11), QColor(120, 60, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // Both rows run from x = 2 to 14 with a gap of 1: 6 + 1 + 5 above, 3.5 + 1 + 7.5 below.
    p.drawRect(QRectF(2, 5, 6, 2.4));
    p.drawRect(QRectF(9, 5, 5, 2.4));
    p.drawRect(QRectF(2, 8.6, 3.5, 2.4));
    p.drawRect(QRectF(6.5, 8.6, 7.5, 2.4));
}

// Program: a green screen on a stand.
void program(QPainter& p)
{
    tile(p, QRectF(1.5, 1.5, 13, 9.5), QColor(40, 140, 70), 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 245, 215));
    p.drawRect(QRectF(3.5, 3.5, 9, 5.5));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(7, 11.5, 2, 2));
    p.drawRoundedRect(QRectF(4, 13.5, 8, 2), 1, 1);
}

// Video: a strip of film with a picture.
void video(QPainter& p)
{
    p.setPen(QPen(QColor(30, 30, 30), 1));
    p.setBrush(QColor(60, 60, 60));
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 235, 235));
    // Holes start at x = 2.5, 5.5, 8.5 and 11.5; the last ends at 13.1, inside the film's edge at
    // 14.5.
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(2.5 + i * 3, 3.5, 1.6, 1.4));
        p.drawRect(QRectF(2.5 + i * 3, 11.1, 1.6, 1.4));
    }
    QLinearGradient sky(0, 5.5, 0, 10.5);
    sky.setColorAt(0, QColor(120, 180, 250));
    sky.setColorAt(1, QColor(40, 100, 200));
    p.setBrush(sky);
    p.drawRect(QRectF(3, 5.8, 10, 4.4));
}

// Audio: an orange loudspeaker with sound waves.
void audio(QPainter& p)
{
    QPainterPath speaker;
    speaker.moveTo(1.5, 6);
    speaker.lineTo(4.5, 6);
    speaker.lineTo(8.5, 2.5);
    speaker.lineTo(8.5, 13.5);
    speaker.lineTo(4.5, 10);
    speaker.lineTo(1.5, 10);
    speaker.closeSubpath();
    p.setPen(QPen(QColor(150, 70, 0), 1));
    p.setBrush(QColor(240, 140, 30));
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 70, 0), 1.3, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock, so each arc
    // runs from -50 to +50 degrees and opens towards the speaker.
    p.drawArc(QRectF(7, 5, 5, 6), -50 * 16, 100 * 16);
    p.drawArc(QRectF(6.5, 2.5, 8.5, 11), -50 * 16, 100 * 16);
}

// SMPTE 302M: PCM sample bars on a teal tile.
void smpte(QPainter& p)
{
    tile(p, QRectF(0.5, 1.5, 15, 13), QColor(0, 130, 130));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const qreal heights[] = {3, 6, 9, 7, 4, 8, 5};
    // y grows downwards, so a bar's top is the baseline 12.5 minus its height: the tallest, 9,
    // starts at 3.5. The last bar runs from x = 12.8 to 14.
    for (int i = 0; i < 7; ++i)
        p.drawRect(QRectF(2 + i * 1.8, 12.5 - heights[i], 1.2, heights[i]));
}

// Other stream: a grey page with a question mark.
void other(QPainter& p)
{
    QPainterPath page;
    page.moveTo(3.5, 1.5);
    page.lineTo(10, 1.5);
    page.lineTo(13.5, 5);
    page.lineTo(13.5, 14.5);
    page.lineTo(3.5, 14.5);
    page.closeSubpath();
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(QColor(235, 235, 235));
    p.drawPath(page);
    p.setPen(QPen(QColor(90, 90, 90), 1.5, Qt::SolidLine, Qt::RoundCap));
    // With the page's brush still set, drawPath would fill the open curve of the mark.
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(6.5, 6.5);
    mark.cubicTo(6.5, 4, 11, 4, 11, 6.5);
    mark.cubicTo(11, 8, 8.5, 8.2, 8.5, 10);
    p.drawPath(mark);
    // The round cap turns this single point into a dot as wide as the pen.
    p.drawPoint(QPointF(8.5, 12.3));
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = true;
    // Using &= instead of && lets the remaining icons be drawn after one fails; any failure still
    // makes the exit status 1.
    ok &= save(folder, "ts_root.png", transportRoot);
    ok &= save(folder, "ps_root.png", programStreamRoot);
    ok &= save(folder, "program.png", program);
    ok &= save(folder, "video.png", video);
    ok &= save(folder, "audio.png", audio);
    ok &= save(folder, "smpte.png", smpte);
    ok &= save(folder, "other.png", other);
    return ok ? 0 : 1;
}

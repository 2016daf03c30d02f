// Draws lombrix's artwork into images/: the 16x16 tree and browse icons, the
// 22x22 tool-bar icons, the 170x170 About logo and the Demux window's tree
// icons (images/demux/), and the desktop icons of the installed program in
// three sizes. Run it after changing a drawing: build the target draw_icons,
// then `draw_icons <images folder> <packaging/icons folder>`.
#include <cmath>
#include <functional>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

namespace {

using Drawing = std::function<void(QPainter&)>;

bool save(const QString& folder, const char* name, int size, const Drawing& draw)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p);
    p.end();
    return image.save(folder + QLatin1Char('/') + QLatin1String(name), "PNG");
}

// A rounded tile with a vertical gradient, the base of the tree icons.
void tile(QPainter& p, const QRectF& r, const QColor& c)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, c.lighter(135));
    g.setColorAt(1, c);
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 2.5, 2.5);
}

// Transport: a blue tile carrying a row of packets.
void transport(QPainter& p)
{
    tile(p, QRectF(0.5, 2.5, 15, 11), QColor(40, 100, 190));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(2.5 + i * 4.0, 6, 3, 4));
}

// Program: a green screen on a stand.
void program(QPainter& p)
{
    tile(p, QRectF(0.5, 1.5, 15, 10.5), QColor(40, 140, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 245, 225));
    p.drawRect(QRectF(2.5, 3.5, 11, 6.5));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(6, 12, 4, 2));
    p.drawRect(QRectF(3.5, 14, 9, 1.5));
}

// Video: a strip of film.
void video(QPainter& p)
{
    tile(p, QRectF(0.5, 2.5, 15, 11), QColor(90, 90, 100));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(2 + i * 3.5, 3.5, 2, 1.5));
        p.drawRect(QRectF(2 + i * 3.5, 11, 2, 1.5));
    }
    p.setBrush(QColor(250, 190, 60));
    p.drawRect(QRectF(2.5, 6, 5, 4));
    p.setBrush(QColor(120, 190, 250));
    p.drawRect(QRectF(8.5, 6, 5, 4));
}

// Audio: a loudspeaker with two sound waves.
void audio(QPainter& p)
{
    const QColor c(200, 90, 30);
    QPainterPath speaker;
    speaker.moveTo(1.5, 6);
    speaker.lineTo(4.5, 6);
    speaker.lineTo(8.5, 2.5);
    speaker.lineTo(8.5, 13.5);
    speaker.lineTo(4.5, 10);
    speaker.lineTo(1.5, 10);
    speaker.closeSubpath();
    QLinearGradient g(0, 2, 0, 14);
    g.setColorAt(0, c.lighter(140));
    g.setColorAt(1, c);
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(g);
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c.darker(120), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(7, 5, 5, 6), -60 * 16, 120 * 16);
    p.drawArc(QRectF(7, 2.5, 8, 11), -60 * 16, 120 * 16);
}

// A folder, open or closed, scaled into a square of side s.
void folder(QPainter& p, double s, bool open)
{
    const double k = s / 16.0;
    p.scale(k, k);
    const QColor c(225, 170, 50);
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(c.darker(110));
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    QLinearGradient g(0, 6, 0, 14);
    g.setColorAt(0, c.lighter(130));
    g.setColorAt(1, c);
    p.setBrush(g);
    QPainterPath front;
    if (open) {
        front.moveTo(3.5, 7);
        front.lineTo(15.5, 7);
        front.lineTo(13.5, 13.5);
        front.lineTo(1.5, 13.5);
    } else {
        front.moveTo(1.5, 6.5);
        front.lineTo(14.5, 6.5);
        front.lineTo(14.5, 13.5);
        front.lineTo(1.5, 13.5);
    }
    front.closeSubpath();
    p.drawPath(front);
}

// A sheet of paper with a folded corner, in a 22x22 square.
void page(QPainter& p)
{
    QPainterPath sheet;
    sheet.moveTo(4.5, 1.5);
    sheet.lineTo(13.5, 1.5);
    sheet.lineTo(18.5, 6.5);
    sheet.lineTo(18.5, 20.5);
    sheet.lineTo(4.5, 20.5);
    sheet.closeSubpath();
    QLinearGradient g(4, 1, 18, 20);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(220, 225, 235));
    p.setPen(QPen(QColor(110, 115, 130), 1));
    p.setBrush(g);
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(13.5, 1.5);
    corner.lineTo(13.5, 6.5);
    corner.lineTo(18.5, 6.5);
    p.setBrush(QColor(200, 205, 215));
    p.drawPath(corner);
}

void badge(QPainter& p, const QPointF& centre, const QColor& c, bool plus)
{
    QRadialGradient g(centre - QPointF(1.5, 1.5), 7);
    g.setColorAt(0, c.lighter(150));
    g.setColorAt(1, c);
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(g);
    p.drawEllipse(centre, 5.5, 5.5);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    if (plus) {
        p.drawLine(centre - QPointF(3, 0), centre + QPointF(3, 0));
        p.drawLine(centre - QPointF(0, 3), centre + QPointF(0, 3));
    } else {
        p.drawLine(centre - QPointF(2.3, 2.3), centre + QPointF(2.3, 2.3));
        p.drawLine(centre - QPointF(2.3, -2.3), centre + QPointF(2.3, -2.3));
    }
}

void newIcon(QPainter& p)
{
    page(p);
    // A small star: something new.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 40));
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 ? 2.2 : 5.0;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF q(11.5 + r * std::cos(a), 12.5 + r * std::sin(a));
        i ? star.lineTo(q) : star.moveTo(q);
    }
    star.closeSubpath();
    p.drawPath(star);
}

void openIcon(QPainter& p)
{
    p.translate(0, 1);
    folder(p, 22, true);
}

void saveIcon(QPainter& p)
{
    const QColor c(50, 90, 160);
    QLinearGradient g(0, 2, 0, 20);
    g.setColorAt(0, c.lighter(140));
    g.setColorAt(1, c);
    p.setPen(QPen(c.darker(170), 1));
    p.setBrush(g);
    QPainterPath body;
    body.moveTo(2.5, 2.5);
    body.lineTo(17, 2.5);
    body.lineTo(19.5, 5);
    body.lineTo(19.5, 19.5);
    body.lineTo(2.5, 19.5);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(QColor(235, 238, 245));
    p.drawRect(QRectF(5.5, 2.5, 10, 6));
    p.setBrush(c.darker(130));
    p.drawRect(QRectF(12, 3.5, 2, 4));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5.5, 12.5, 11, 7));
    p.setPen(QPen(QColor(160, 165, 180), 1));
    p.drawLine(QPointF(7.5, 15), QPointF(14.5, 15));
    p.drawLine(QPointF(7.5, 17), QPointF(14.5, 17));
}

void insertIcon(QPainter& p)
{
    page(p);
    badge(p, QPointF(15.5, 15.5), QColor(40, 150, 60), true);
}

void removeIcon(QPainter& p)
{
    page(p);
    badge(p, QPointF(15.5, 15.5), QColor(200, 40, 40), false);
}

// Run Mux: three streams flowing into one, with an arrow head.
void muxIcon(QPainter& p)
{
    const QColor colours[] = {QColor(250, 180, 40), QColor(60, 150, 230), QColor(220, 80, 50)};
    for (int i = 0; i < 3; ++i) {
        QPainterPath path;
        path.moveTo(1.5, 4.5 + i * 6.5);
        path.cubicTo(7, 4.5 + i * 6.5, 8, 11, 13, 11);
        p.setPen(QPen(colours[i], 2.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    QPainterPath arrow;
    arrow.moveTo(12, 5.5);
    arrow.lineTo(20.5, 11);
    arrow.lineTo(12, 16.5);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(30, 110, 50), 1));
    p.setBrush(QColor(60, 170, 80));
    p.drawPath(arrow);
}

// The Demux window's own tree icons; its transport, program, video and audio
// entries look as the main tree's.
// Program or system stream: a violet tile holding packs of unequal length.
void programStreamRoot(QPainter& p)
{
    tile(p, QRectF(0.5, 2.5, 15, 11), QColor(120, 60, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2, 5, 6, 2.4));
    p.drawRect(QRectF(9, 5, 5, 2.4));
    p.drawRect(QRectF(2, 8.6, 3.5, 2.4));
    p.drawRect(QRectF(6.5, 8.6, 7.5, 2.4));
}

// SMPTE 302M: PCM sample bars on a teal tile.
void smpte(QPainter& p)
{
    tile(p, QRectF(0.5, 1.5, 15, 13), QColor(0, 130, 130));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const qreal heights[] = {3, 6, 9, 7, 4, 8, 5};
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
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(6.5, 6.5);
    mark.cubicTo(6.5, 4, 11, 4, 11, 6.5);
    mark.cubicTo(11, 8, 8.5, 8.2, 8.5, 10);
    p.drawPath(mark);
    p.drawPoint(QPointF(8.5, 12.3));
}

// The disc with three streams merging into one, on a 170-unit square;
// lift moves the streams up to make room for a name below them.
void mergingStreams(QPainter& p, double lift)
{
    const QRectF disc(6, 6, 158, 158);
    QRadialGradient g(QPointF(60, 50), 150);
    g.setColorAt(0, QColor(70, 130, 220));
    g.setColorAt(1, QColor(20, 50, 120));
    p.setPen(QPen(QColor(15, 35, 90), 3));
    p.setBrush(g);
    p.drawEllipse(disc);
    const QColor colours[] = {QColor(250, 190, 50), QColor(140, 210, 255), QColor(240, 100, 70)};
    for (int i = 0; i < 3; ++i) {
        QPainterPath path;
        path.moveTo(26, 63 - lift + i * 22);
        path.cubicTo(62, 63 - lift + i * 22, 70, 85 - lift, 104, 85 - lift);
        p.setPen(QPen(colours[i], 9, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    QPainterPath arrow;
    arrow.moveTo(100, 63 - lift);
    arrow.lineTo(142, 85 - lift);
    arrow.lineTo(100, 107 - lift);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawPath(arrow);
}

// The About logo: the merging streams and the program's name.
void logo(QPainter& p)
{
    mergingStreams(p, 15);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(6, 108, 158, 32), Qt::AlignCenter, QStringLiteral("LOMBRIX"));
    font.setPixelSize(12);
    font.setBold(false);
    p.setFont(font);
    p.setPen(QColor(210, 225, 250));
    p.drawText(QRectF(6, 134, 158, 18), Qt::AlignCenter, QStringLiteral("MPEG-2 TS"));
}

}  // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString folderPath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = true;
    ok &= save(folderPath, "transport.png", 16, transport);
    ok &= save(folderPath, "program.png", 16, program);
    ok &= save(folderPath, "video.png", 16, video);
    ok &= save(folderPath, "audio.png", 16, audio);
    ok &= save(folderPath, "browse.png", 16, [](QPainter& p) { folder(p, 16, false); });
    ok &= save(folderPath, "new.png", 22, newIcon);
    ok &= save(folderPath, "open.png", 22, openIcon);
    ok &= save(folderPath, "save.png", 22, saveIcon);
    ok &= save(folderPath, "insert.png", 22, insertIcon);
    ok &= save(folderPath, "remove.png", 22, removeIcon);
    ok &= save(folderPath, "mux.png", 22, muxIcon);
    ok &= save(folderPath, "logo.png", 170, logo);
    const QString demux = folderPath + QStringLiteral("/demux");
    ok &= save(demux, "ts_root.png", 16, transport);
    ok &= save(demux, "ps_root.png", 16, programStreamRoot);
    ok &= save(demux, "program.png", 16, program);
    ok &= save(demux, "video.png", 16, video);
    ok &= save(demux, "audio.png", 16, audio);
    ok &= save(demux, "smpte.png", 16, smpte);
    ok &= save(demux, "other.png", 16, other);
    // The desktop icons: the streams alone, which stay readable when small.
    if (argc > 2) {
        const QString icons = QString::fromLocal8Bit(argv[2]);
        for (const int size : {48, 128, 256}) {
            const QByteArray name = "lombrix-" + QByteArray::number(size) + ".png";
            ok &= save(icons, name.constData(), size, [size](QPainter& p) {
                p.scale(size / 170.0, size / 170.0);
                mergingStreams(p, 0);
            });
        }
    }
    return ok ? 0 : 1;
}

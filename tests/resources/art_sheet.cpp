// Draws every picture of the program on light, dark and blue grounds so a
// person can judge them: quorral-art-sheet OUTDIR writes icons.png (small
// pictures, twice their size and once at their size) and art.png (the large
// pictures, scaled down).
#include "art_manifest.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMovie>
#include <QPainter>

#include <cstdio>

namespace {

// White, dark grey and blue, in the order writeIcons draws its three boxes. The functions below
// also pick from it by index, so a new order changes which ground a picture gets.
const QColor grounds[] = {QColor(255, 255, 255), QColor(0x39, 0x37, 0x36),
                          QColor(0x19, 0xa4, 0xff)};

// Looks only at the start of the theme: "light-normal" matches neither prefix and falls through to
// white, as does a theme unknown here.
QColor ownGround(const QString &theme) {
    if (theme.startsWith(QLatin1String("dark")))
        return grounds[1];
    if (theme.startsWith(QLatin1String("blue")))
        return grounds[2];
    return grounds[0];
}

// A GIF goes through QMovie, held at frame 0, so an animation yields one still. A picture that
// does not load comes back null with size 0x0; its cell then shows the caption and grounds only.
QImage picture(const ArtEntry &e) {
    if (e.path.endsWith(QLatin1String(".gif"))) {
        QMovie movie(e.path);
        movie.jumpToFrame(0);
        return movie.currentImage();
    }
    return QImage(e.path);
}

// Takes pictures whose listed width and height are both at most 50. writeArt takes exactly the
// rest, so the two tests must change together or a picture lands on both sheets or on neither.
bool writeIcons(const QVector<ArtEntry> &entries, const QString &file) {
    const int cellW = 330, cellH = 132, columns = 6;
    QVector<ArtEntry> small;
    for (const ArtEntry &e : entries)
        if (e.size.width() <= 50 && e.size.height() <= 50)
            small.append(e);
    // Rounds up so a part-filled last row gets its space: 13 pictures give 18 / 6 = 3 rows, 12
    // give 17 / 6 = 2. With no pictures the sheet has no height and save returns false.
    const int rows = (small.size() + columns - 1) / columns;
    QImage sheet(cellW * columns, cellH * rows, QImage::Format_RGB32);
    sheet.fill(QColor(200, 200, 200));
    QPainter p(&sheet);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    p.setFont(font);
    for (int i = 0; i < small.size(); ++i) {
        const ArtEntry &e = small[i];
        const QImage image = picture(e);
        // Fills row by row: picture 7 is in column 1 of row 1, so its cell starts at (330, 132).
        const int x0 = (i % columns) * cellW, y0 = (i / columns) * cellH;
        p.fillRect(x0 + 1, y0 + 1, cellW - 2, cellH - 2, QColor(236, 236, 236));
        p.setPen(Qt::black);
        p.drawText(x0 + 6, y0 + 14, QFileInfo(e.path).fileName());
        p.drawText(
            x0 + 6, y0 + 28,
            QStringLiteral("%1x%2 %3").arg(e.size.width()).arg(e.size.height()).arg(e.theme));
        // Boxes 104 wide at steps of 106 leave 2 pixels between them, and the last ends at 6 + 212
        // + 104 = 322, inside the 330 of the cell.
        for (int g = 0; g < 3; ++g) {
            const QRect box(x0 + 6 + g * 106, y0 + 32, 104, 104 - 8);
            p.fillRect(box, grounds[g]);
            const QSize twice = image.size() * 2;
            // The target is twice the image's size, so drawImage does the enlarging. No smoothing
            // hint is set here, which keeps single pixels visible as blocks.
            p.drawImage(QRect(box.center() - QPoint(twice.width() / 2, twice.height() / 2), twice),
                        image);
        }
        // At its own size on its own ground, in the corner.
        const QRect own(x0 + cellW - 62, y0 + 2, 56, 28);
        p.fillRect(own, ownGround(e.theme));
        // Shrinks to fit but never enlarges: 50x50 becomes 28x28, while 15x15 would grow to 28x28
        // and is cut back to 15x15 by boundedTo.
        const QSize one =
            image.size().scaled(own.size(), Qt::KeepAspectRatio).boundedTo(image.size());
        p.drawImage(QRect(own.center() - QPoint(one.width() / 2, one.height() / 2), one), image);
    }
    // Painting ends before the save; otherwise the painter would stay active on the sheet until
    // the function returns.
    p.end();
    return sheet.save(file);
}

bool writeArt(const QVector<ArtEntry> &entries, const QString &file) {
    QVector<ArtEntry> large;
    for (const ArtEntry &e : entries)
        if (e.size.width() > 50 || e.size.height() > 50)
            large.append(e);
    const int cellW = 580, cellH = 420, columns = 3;
    const int rows = (large.size() + columns - 1) / columns;
    QImage sheet(cellW * columns, cellH * rows, QImage::Format_RGB32);
    sheet.fill(QColor(200, 200, 200));
    QPainter p(&sheet);
    // Pictures here are scaled by uneven factors, where plain pixel picking would drop or double
    // lines.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < large.size(); ++i) {
        const ArtEntry &e = large[i];
        const QImage image = picture(e);
        const int x0 = (i % columns) * cellW, y0 = (i / columns) * cellH;
        p.setPen(Qt::black);
        p.drawText(x0 + 6, y0 + 14,
                   QStringLiteral("%1 %2x%3")
                       .arg(QFileInfo(e.path).fileName())
                       .arg(e.size.width())
                       .arg(e.size.height()));
        // Guides lie on a dark veil; everything else on a half light, half dark ground.
        const QRect box(x0 + 6, y0 + 20, cellW - 12, cellH - 26);
        if (e.path.contains(QLatin1String("guide"))) {
            // The veil is half-transparent black, so it needs the light fill below it: 246 per
            // channel comes out at about 122.
            p.fillRect(box, QColor(0xf6, 0xf6, 0xf6));
            p.fillRect(box, QColor(0, 0, 0, 128));
        } else {
            // The box is 568 wide, so each half is 284: the left one is pulled in from the right
            // edge, the right one from the left.
            p.fillRect(box.adjusted(0, 0, -box.width() / 2, 0), grounds[0]);
            p.fillRect(box.adjusted(box.width() / 2, 0, 0, 0), grounds[1]);
        }
        // Fits the box but stops at twice the picture's size: 100x100 could reach 394x394 and is
        // held to 200x200, while 1136x788 shrinks to 568x394.
        const QSize fit =
            image.size().scaled(box.size(), Qt::KeepAspectRatio).boundedTo(image.size() * 2);
        p.drawImage(QRect(box.center() - QPoint(fit.width() / 2, fit.height() / 2), fit), image);
    }
    p.end();
    return sheet.save(file);
}

} // namespace

int main(int argc, char **argv) {
    // Fonts and text drawing need the application object, so it comes before everything else.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorral-art-sheet OUTDIR\n");
        return 2;
    }
    QVector<ArtEntry> entries;
    QString error;
    if (!readArtManifest(QStringLiteral(QUORRAL_ART_MANIFEST), &entries, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates OUTDIR with its missing parents, and also succeeds when it already exists.
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    // The second sheet is not tried when the first fails.
    if (!writeIcons(entries, out.filePath(QStringLiteral("icons.png"))) ||
        !writeArt(entries, out.filePath(QStringLiteral("art.png")))) {
        std::fprintf(stderr, "cannot write the sheets into %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// The program's pictures: every listed picture is in the resources at its
// size, the looks of one button can be told apart, icons stand out from the
// bar they sit on, the busy animation moves and loops, and every picture the
// program's code names exists.
#include "art_manifest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QMovie>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Keeps one QGuiApplication alive for all tests. Googletest calls SetUp before the first test and
// TearDown after the last, so the application goes away before static objects are destroyed.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static because QGuiApplication keeps referring to argc and argv for as long as it lives;
        // locals would be gone once SetUp returns.
        static int argc = 1;
        static char name[] = "test_resources";
        static char *argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

// Registered while statics are initialised, before the tests run. Googletest takes ownership of
// the environment and deletes it, so nothing here frees it. The variable exists only to make the
// call happen.
[[maybe_unused]] ::testing::Environment *const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// A failed read is reported without stopping the caller, since ASSERT cannot be used in a function
// that returns a value. The calling test fails even if its loop then has nothing to visit.
QVector<ArtEntry> manifest() {
    QVector<ArtEntry> entries;
    QString error;
    EXPECT_TRUE(readArtManifest(QStringLiteral(QUORRAL_ART_MANIFEST), &entries, &error))
        << error.toStdString();
    return entries;
}

// One common format for palette and true-colour files, so alpha can be read alike from both. A
// null image stays null.
QImage load(const QString &path) {
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

// The picture laid over a plain background, as the screen shows it.
QImage over(const QImage &image, QRgb background) {
    QImage out(image.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int a = qAlpha(p);
            // Alpha 255 gives the picture, 0 the background; black at alpha 128 on white gives 255
            // * 127 / 255 = 127. The result is opaque, so differences in transparency turn into
            // differences in colour.
            auto mix = [a](int fg, int bg) { return (fg * a + bg * (255 - a)) / 255; };
            out.setPixel(x, y,
                         qRgb(mix(qRed(p), qRed(background)), mix(qGreen(p), qGreen(background)),
                              mix(qBlue(p), qBlue(background))));
        }
    }
    return out;
}

// Share of pixels whose colour differs by more than 48 levels in a channel.
double differingShare(const QImage &a, const QImage &b) {
    // Walks the size of a and reads b at the same places, so b must be at least as large, and a
    // must not be empty because its area is the divisor.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // The largest channel gap decides, so a change in one channel is enough: red 200
            // against 140 gives 60 and counts, while a gap of exactly 48 does not.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            if (d > 48)
                ++differing;
        }
    }
    return double(differing) / double(a.width() * a.height());
}

// The weights add up to 10000, so the result stays within 0 to 255. The grounds below come to 255
// for white, 55 for dark and 141 for blue.
int luminance(QRgb c) {
    return (2126 * qRed(c) + 7152 * qGreen(c) + 722 * qBlue(c)) / 10000;
}

// The background each family of looks is drawn for.
QRgb groundOf(const QString &theme) {
    // The same prefixes and colours as on the art sheet (57 is 0x39), so the sheet shows the
    // grounds these tests measure against.
    if (theme.startsWith(QLatin1String("dark")))
        return qRgb(57, 55, 54);
    if (theme.startsWith(QLatin1String("blue")))
        return qRgb(0x19, 0xa4, 0xff);
    return qRgb(255, 255, 255);
}

// "play_over.png", "play_normal.png" and "play.png" are looks of one stem.
QString stemOf(const QString &path) {
    QString name = QFileInfo(path).completeBaseName();
    static const char *const suffixes[] = {"_normal", "_hover", "_pressed",
                                           "_press",  "_over",  "_disable"};
    // One suffix at most is cut, then the loop stops. The order does not matter: "play_pressed"
    // does not end in "_press", so the shorter suffix cannot cut it wrongly.
    for (const char *s : suffixes) {
        if (name.endsWith(QLatin1String(s))) {
            name.chop(int(qstrlen(s)));
            break;
        }
    }
    return name;
}

TEST(ArtManifest, ListsEachPictureOnce) {
    const QVector<ArtEntry> entries = manifest();
    // Without this, an empty list would pass, as the loop would check nothing.
    ASSERT_FALSE(entries.isEmpty());
    QSet<QString> seen;
    for (const ArtEntry &e : entries) {
        EXPECT_FALSE(seen.contains(e.path)) << e.path.toStdString() << " is listed twice";
        seen.insert(e.path);
        EXPECT_FALSE(e.meaning.isEmpty()) << e.path.toStdString() << " has no meaning";
    }
}

TEST(ArtManifest, ReadsLinesAndRefusesBrokenOnes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("good.txt");
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // Covers a comment, a blank line, columns parted by more than one space, and a last column
    // that keeps the space inside it.
    g.write("# comment\n\nclose_normal.png  15x15  icons/close  light-normal  close button\n");
    // Closing flushes the text to disk before the reader opens the file by name.
    g.close();
    QVector<ArtEntry> entries;
    QString error;
    ASSERT_TRUE(readArtManifest(good, &entries, &error)) << error.toStdString();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].path, QStringLiteral(":/resources/close_normal.png"));
    EXPECT_EQ(entries[0].size, QSize(15, 15));
    EXPECT_EQ(entries[0].theme, QStringLiteral("light-normal"));
    EXPECT_EQ(entries[0].meaning, QStringLiteral("close button"));

    const QString bad = dir.filePath("bad.txt");
    QFile b(bad);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("close_normal.png 15by15 icons/close light-normal\n");
    b.close();
    entries.clear();
    EXPECT_FALSE(readArtManifest(bad, &entries, &error));
    EXPECT_TRUE(error.contains("bad.txt:1")) << error.toStdString();
    EXPECT_FALSE(readArtManifest(dir.filePath("missing.txt"), &entries, &error));
}

TEST(ArtResources, EveryPictureLoadsAtItsSizeAndShowsSomething) {
    for (const ArtEntry &e : manifest()) {
        SCOPED_TRACE(e.path.toStdString());
        // Checked apart from loading, so a picture absent from the resources is told from one that
        // cannot be decoded.
        ASSERT_TRUE(QFile::exists(e.path));
        const QImage image = load(e.path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), e.size);
        // Counts pixels more than half opaque; a single one is enough to pass.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 128)
                    ++inked;
        EXPECT_GT(inked, 0) << "the picture is fully transparent";
    }
}

TEST(ArtResources, LooksOfOneButtonCanBeToldApart) {
    QMap<QString, QVector<ArtEntry>> stems;
    for (const ArtEntry &e : manifest())
        stems[stemOf(e.path)].append(e);
    int compared = 0;
    for (auto it = stems.cbegin(); it != stems.cend(); ++it) {
        const QVector<ArtEntry> &looks = it.value();
        for (int i = 0; i < looks.size(); ++i) {
            for (int j = i + 1; j < looks.size(); ++j) {
                // Pixels are compared place by place, which needs equal sizes.
                if (looks[i].size != looks[j].size)
                    continue;
                SCOPED_TRACE((looks[i].path + " / " + looks[j].path).toStdString());
                // Both looks are laid on the ground of the first, so a difference comes from the
                // pictures and not from their grounds.
                const QRgb ground = groundOf(looks[i].theme);
                const double share = differingShare(over(load(looks[i].path), ground),
                                                    over(load(looks[j].path), ground));
                // For a 15x15 button, 4% is 9 of 225 pixels, so at least 10 must differ.
                EXPECT_GT(share, 0.04) << "only " << share * 100 << "% of the pixels differ";
                ++compared;
            }
        }
    }
    // Guards the grouping: if stemOf no longer brought looks together, the loops would compare
    // nothing and pass.
    EXPECT_GT(compared, 40);
}

TEST(ArtResources, IconsStandOutFromTheirBar) {
    for (const ArtEntry &e : manifest()) {
        // These have no bar to stand out from.
        if (e.theme == QLatin1String("art"))
            continue;
        SCOPED_TRACE((e.path + " (" + e.theme + ")").toStdString());
        const QRgb ground = groundOf(e.theme);
        const QImage shown = over(load(e.path), ground);
        // The strongest pixel decides. At 80 wanted, a picture on white needs a pixel of luminance
        // 175 or less, and one on the dark ground needs 135 or more.
        int contrast = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                contrast =
                    std::max(contrast, std::abs(luminance(shown.pixel(x, y)) - luminance(ground)));
        // A disabled look is meant to be faint, a dimmed one a little less.
        const int wanted = e.theme.endsWith(QLatin1String("disabled")) ? 30
                           : e.theme.endsWith(QLatin1String("dim"))    ? 50
                                                                       : 80;
        EXPECT_GE(contrast, wanted);
    }
}

TEST(ArtResources, BusyAnimationMovesAndLoops) {
    QMovie movie(QStringLiteral(":/resources/loading.gif"));
    ASSERT_TRUE(movie.isValid()) << movie.lastErrorString().toStdString();
    // Does not stop the test, which is why the count is asserted again before frames[3] is read.
    EXPECT_GE(movie.frameCount(), 8);
    EXPECT_EQ(movie.loopCount(), -1) << "the animation should loop forever";
    QVector<QImage> frames;
    for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_TRUE(movie.jumpToFrame(i));
        frames.append(movie.currentImage().convertToFormat(QImage::Format_ARGB32));
        EXPECT_EQ(frames.last().size(), QSize(100, 100));
        // The corner has to stay see-through in each frame, since the animation lies over other
        // content.
        EXPECT_EQ(qAlpha(frames.last().pixel(0, 0)), 0)
            << "frame " << i << " hides what lies below";
        EXPECT_GT(movie.nextFrameDelay(), 0);
    }
    ASSERT_GE(frames.size(), 4);
    // Compares frames three steps apart, where movement shows more than between neighbours. Of
    // 10000 pixels, more than 100 must differ.
    EXPECT_GT(
        differingShare(over(frames[0], qRgb(255, 255, 255)), over(frames[3], qRgb(255, 255, 255))),
        0.01);
}

TEST(ArtUses, FindsWholeNamesOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath("sub");
    QFile f(dir.filePath("sub/view.cpp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Two names on one line and one inside a style sheet must be found. The name with a %1
    // placeholder and the bare directory are only parts of names and must be left out.
    f.write("setImages(\":/resources/play_normal.png\", \":/resources/play_hover.png\");\n"
            "QString p = QString(\":/resources/layout%1_normal.png\").arg(n);\n"
            "QString q = \":/resources/\" + name;\n"
            "sheet(\"QLabel{background-image:url(:/resources/device_bg.png)};\");\n");
    f.close();
    const QVector<ArtUse> uses = findArtUses(dir.path());
    QStringList paths;
    for (const ArtUse &u : uses)
        paths << u.path;
    // Compares the order too: by line, and from left to right within a line.
    EXPECT_EQ(paths, QStringList({":/resources/play_normal.png", ":/resources/play_hover.png",
                                  ":/resources/device_bg.png"}));
    ASSERT_FALSE(uses.isEmpty());
    EXPECT_TRUE(uses[0].where.endsWith("view.cpp:1")) << uses[0].where.toStdString();
}

TEST(ArtUses, EveryPictureTheProgramNamesExists) {
    const QString app = QStringLiteral(QUORRAL_APP_SOURCE_DIR);
    // The sources may be absent where the tests run; that skips the test instead of failing it.
    if (!QDir(app).exists())
        GTEST_SKIP() << "no program sources at " << app.toStdString();
    for (const ArtUse &use : findArtUses(app)) {
        EXPECT_TRUE(QFile::exists(use.path))
            << use.where.toStdString() << " names " << use.path.toStdString()
            << ", which is not among the resources";
        // Loading by either route is enough: a still that QImage decodes, or an animation in which
        // QMovie counts frames.
        EXPECT_FALSE(QImage(use.path).isNull() && QMovie(use.path).frameCount() <= 0)
            << use.where.toStdString() << ": " << use.path.toStdString() << " does not load";
    }
}

} // namespace

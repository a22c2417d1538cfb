/*
 * Checks how camera groups are numbered, stored, compared, copied and pictured, using real files
 * on disk. The constructor picks the kind: one camera pointer makes an entry keyed by that
 * camera's UID, while a vector, even of one camera, makes a group that draws a number from a
 * settings counter at its first save. That key names the XML file and the picture's cache folder,
 * which is why most tests save before they look at either. Reading a file back restores the UIDs
 * but no camera objects.
 */
#include "core_test_support.h"
#include "fake_device.h"
#include "zoconfigure.h"
#include "zodevicegroup.h"
#include "zoyelmdevice.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <memory>

namespace {

class ZoDeviceGroupTest : public CoreProfileTest {
protected:
    QString groupDir() const { return appData() + "/Devices/ZoYELMGroup"; }
    // The test keeps ownership and groups get the raw pointer, so each camera has to be declared
    // before the groups that use it and thus outlive them.
    std::unique_ptr<ZoYELMDevice> camera(const QString &uid) {
        auto cam = std::make_unique<ZoYELMDevice>();
        cam->setUid(uid);
        return cam;
    }
};

TEST(ZoDeviceBase, DistinctObjectsAreNotEqual) {
    // The shared UID is deliberate: at the base class equality means the same object, and
    // comparing by UID is left to the camera kinds that want it.
    FakeDevice a("U1"), b("U1");
    EXPECT_FALSE(a.isEqual(&b));
    EXPECT_TRUE(a.isEqual(&a));
    EXPECT_TRUE(a.equals(&a));
    EXPECT_EQ(QString(), a.displayName());
    EXPECT_EQ(0, a.save());
    EXPECT_EQ(0, a.remove());
}

TEST_F(ZoDeviceGroupTest, GroupIdsAreNeverReused) {
    auto cam = camera("U1");
    ZoDeviceGroup first(QVector<ZoDevice *>{cam.get()});
    first.setName("First");
    ASSERT_TRUE(first.save());
    EXPECT_EQ(1, first.groupId());
    EXPECT_TRUE(QFileInfo::exists(groupDir() + "/1.xml"));
    EXPECT_TRUE(first.remove());
    EXPECT_FALSE(first.remove()); // nothing left to delete

    // 1.xml is gone by now, so a search for a free file name would hand out 1 again. Getting 2
    // shows that the number comes from the stored counter.
    ZoDeviceGroup second(QVector<ZoDevice *>{cam.get()});
    second.setName("Second");
    ASSERT_TRUE(second.save());
    EXPECT_EQ(2, second.groupId());
    // The counter holds the last number given out, not the next one.
    ZoConfigure conf;
    EXPECT_EQ(2, conf.intValue("group_max_id", 0));
}

// A lost or damaged settings file must not make a new group take the id,
// and so the file, of a stored one.
TEST_F(ZoDeviceGroupTest, NewGroupNeverReplacesAStoredOneWhenTheCounterIsLost) {
    auto cam = camera("U1");
    ZoDeviceGroup first(QVector<ZoDevice *>{cam.get()});
    first.setName("First");
    ASSERT_TRUE(first.save());
    ASSERT_EQ(1, first.groupId());
    const QByteArray stored = readFile(groupDir() + "/1.xml");
    // Each pass leaves its file behind, so the expected number climbs by one: with 1.xml stored
    // the first pass gets 2, the next 3, and so on. None of the counters is usable, the last
    // because adding one to 2147483647 overflows an int, so the new number has to follow from the
    // files already there.
    const struct {
        const char *counter; // null: key removed
        int expected;
    } cases[] = {{nullptr, 2}, {"abc", 3}, {"-7", 4}, {"2147483647", 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.counter ? c.counter : "removed");
        {
            // The block ends this settings object before save() looks up the counter.
            ZoConfigure conf;
            if (c.counter)
                conf.setString("group_max_id", c.counter);
            else
                conf.remove("group_max_id");
        }
        ZoDeviceGroup next(QVector<ZoDevice *>{cam.get()});
        next.setName("Next");
        ASSERT_TRUE(next.save());
        EXPECT_EQ(c.expected, next.groupId());
        EXPECT_EQ(stored, readFile(groupDir() + "/1.xml"));
    }
}

TEST_F(ZoDeviceGroupTest, DamagedIdIsTakenFromTheFileNameSoSavesKeepOneFile) {
    // The number in the file name stands in only when the stored one is unreadable or not
    // positive: 5.xml holding -2 becomes 5, while 7.xml holding a valid 9 stays 9. A name without
    // a number, as in x.xml, leaves the 0 that "abc" reads as.
    const struct {
        const char *file;
        const char *idText;
        int expected;
    } cases[] = {
        {"4.xml", "abc", 4}, {"5.xml", "-2", 5},  {"6.xml", "0", 6},
        {"7.xml", "9", 9},   {"x.xml", "abc", 0}, // no id anywhere: left as read
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = groupDir() + "/" + c.file;
        writeFile(path, QByteArray("<ZoDeviceGroup><groupId>") + c.idText +
                            "</groupId><type>1</type><name>G</name><uids><uid>U1</uid></uids>"
                            "</ZoDeviceGroup>");
        ZoDeviceGroup g;
        ASSERT_TRUE(g.readFromFile(path));
        EXPECT_EQ(c.expected, g.groupId());
    }
    ZoDeviceGroup g;
    ASSERT_TRUE(g.readFromFile(groupDir() + "/4.xml"));
    // An unchanged listing proves that the save went back into 4.xml. Had the group drawn a new
    // number, a second file would have appeared and the same group would be stored twice.
    const QStringList before = QDir(groupDir()).entryList(QDir::Files);
    ASSERT_TRUE(g.save());
    EXPECT_EQ(before, QDir(groupDir()).entryList(QDir::Files));
    EXPECT_TRUE(readFile(groupDir() + "/4.xml").contains("<groupId>4</groupId>"));
}

TEST_F(ZoDeviceGroupTest, SingleCameraEntryIsNamedByItsUid) {
    auto cam = camera("CAMUID");
    ZoDeviceGroup entry(cam.get());
    entry.setName("Hall");
    ASSERT_TRUE(entry.save());
    ASSERT_TRUE(entry.save());
    // Saving twice still draws no number, since the UID already gives the entry its file name.
    EXPECT_EQ(-1, entry.groupId());
    // Hidden files are listed too, so a temporary file left over from saving would fail the
    // comparison.
    EXPECT_EQ(QStringList{"CAMUID.xml"}, QDir(groupDir()).entryList(QDir::Files | QDir::Hidden));
}

TEST_F(ZoDeviceGroupTest, EntryWithoutItsCameraFallsBackToTheStoredUid) {
    // The file lies outside the group folder and is called g.xml, so the key LOSTUID can only come
    // from the stored UID, not from the file name.
    writeFile(profile() + "/g.xml", "<ZoDeviceGroup><type>0</type><name>Lost</name>"
                                    "<uids count=\"1\"><uid>LOSTUID</uid></uids></ZoDeviceGroup>");
    ZoDeviceGroup entry;
    ASSERT_TRUE(entry.readFromFile(profile() + "/g.xml"));
    EXPECT_EQ(nullptr, entry.firstDevice());
    EXPECT_EQ(QString("LOSTUID"), entry.key());
    EXPECT_TRUE(entry.save());
    EXPECT_TRUE(QFileInfo::exists(groupDir() + "/LOSTUID.xml"));
    EXPECT_TRUE(entry.remove());

    ZoDeviceGroup empty; // no camera and no UID: no file name at all
    empty.setName("Nothing");
    EXPECT_EQ(QString(), empty.key());
    EXPECT_FALSE(empty.save());
    EXPECT_FALSE(empty.remove());
    EXPECT_TRUE(QDir(groupDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ZoDeviceGroupTest, RoundTripIgnoresCountAndUnknownElements) {
    auto a = camera("A1"), b = camera("B2");
    ZoDeviceGroup g(QVector<ZoDevice *>{a.get(), b.get()});
    g.setName("Yard <east> & west");
    g.layout = 4;
    g.groupIndex = 3;
    ASSERT_TRUE(g.save());
    const QByteArray xml = readFile(groupDir() + "/1.xml");
    EXPECT_TRUE(xml.contains("<uids count=\"2\">")) << xml.constData();
    // The line break and the eight spaces are part of the check: they pin the layout of the
    // written file.
    EXPECT_TRUE(xml.contains("\n        <uid>A1</uid>")) << xml.constData();
    EXPECT_TRUE(xml.contains("&lt;east&gt; &amp; west"));

    ZoDeviceGroup back;
    ASSERT_TRUE(back.readFromFile(groupDir() + "/1.xml"));
    EXPECT_EQ(1, back.groupId());
    EXPECT_EQ(1, back.type);
    EXPECT_EQ(4, back.layout);
    EXPECT_EQ(3, back.groupIndex);
    EXPECT_EQ(g.name(), back.name());
    EXPECT_EQ((QVector<QString>{"A1", "B2"}), back.uids());
    EXPECT_TRUE(back.devices().isEmpty()); // linking is the manager's work

    // The count says 7 but there are four children, and two of them survive. The root name and the
    // extra element are ignored as well, and an unreadable index reads as 0.
    writeFile(profile() + "/odd.xml",
              "<Anything><extra>1</extra><name>N</name><groupIndex>abc</groupIndex>"
              "<uids count=\"7\"><uid>X1</uid><camera>Y2</camera><uid>../../z</uid>"
              "<uid></uid></uids></Anything>");
    ZoDeviceGroup odd;
    ASSERT_TRUE(odd.readFromFile(profile() + "/odd.xml"));
    EXPECT_EQ(QString("N"), odd.name());
    EXPECT_EQ(0, odd.groupIndex);
    // Children decide, whatever their names; unsafe and empty UIDs are dropped.
    EXPECT_EQ((QVector<QString>{"X1", "Y2"}), odd.uids());

    // XML that breaks off and a file that does not exist give the same answer, false.
    writeFile(profile() + "/bad.xml", "<ZoDeviceGroup><name>");
    ZoDeviceGroup bad;
    EXPECT_FALSE(bad.readFromFile(profile() + "/bad.xml"));
    EXPECT_FALSE(bad.readFromFile(profile() + "/missing.xml"));
}

TEST_F(ZoDeviceGroupTest, Equality) {
    // a and a2 are separate objects with one UID, which shows that single entries compare by UID
    // and not by camera pointer.
    auto a = camera("A1"), a2 = camera("A1"), b = camera("B2");
    ZoDeviceGroup singleA(a.get()), singleA2(a2.get()), singleB(b.get()), noCamera;
    ZoDeviceGroup g1(QVector<ZoDevice *>{a.get(), b.get()});
    ZoDeviceGroup g2(QVector<ZoDevice *>{a.get(), b.get()});
    EXPECT_TRUE(singleA.isEqual(&singleA2));
    EXPECT_FALSE(singleA.isEqual(&singleB));
    EXPECT_FALSE(noCamera.isEqual(&singleA));
    EXPECT_FALSE(singleA.isEqual(&noCamera));
    EXPECT_FALSE(singleA.isEqual(nullptr));
    EXPECT_TRUE(g1.isEqual(&g1));
    EXPECT_FALSE(g1.isEqual(&g2)); // unsaved groups equal only themselves
    g1.setName("1");
    g2.setName("2");
    ASSERT_TRUE(g1.save());
    ASSERT_TRUE(g2.save());
    EXPECT_FALSE(g1.isEqual(&g2));
    // The loaded group has no linked cameras, so its equality with g1 rests on the number 1 that
    // both carry.
    ZoDeviceGroup loaded;
    ASSERT_TRUE(loaded.readFromFile(groupDir() + "/1.xml"));
    EXPECT_TRUE(g1.isEqual(&loaded));
}

TEST_F(ZoDeviceGroupTest, CopiesAndGroupsContaining) {
    auto a = camera("A1"), b = camera("B2"), c = camera("C3");
    ZoDeviceGroup g(QVector<ZoDevice *>{a.get(), b.get()});
    g.setName("G");
    g.layout = 2;
    ASSERT_TRUE(g.save());
    // Set after the save so that the copy has both a number and an index to leave behind; it takes
    // the content but starts at -1 in both.
    g.groupIndex = 4;
    ZoDeviceGroup copy(g);
    EXPECT_EQ(-1, copy.groupId());
    EXPECT_EQ(-1, copy.groupIndex);
    EXPECT_EQ(2, copy.layout);
    EXPECT_EQ(g.uids(), copy.uids());

    // UIDs and camera pointers are two parallel lists. Both need the same swap, or a position
    // would name one camera and point to another.
    copy.swapUids(0, 1);
    copy.swapDevices(0, 1);
    EXPECT_EQ(b.get(), copy.firstDevice());
    // The reverse of copying: g takes over the swapped content but keeps its own number 1 and
    // index 4, although the copy holds -1 in both. An edited copy can therefore be written back
    // without changing the group's file or place.
    g.updateFrom(copy);
    EXPECT_EQ(1, g.groupId());
    EXPECT_EQ(4, g.groupIndex);
    EXPECT_EQ(QString("B2"), g.uids().first());

    ZoDeviceGroup other(QVector<ZoDevice *>{c.get()});
    ZoDeviceGroup singleA(a.get()), singleC(c.get());
    // The search answers for a single entry's camera: singleA finds g and copy in list order and
    // leaves itself out. Asked of a group, as with g below, it finds nothing.
    const QVector<ZoDeviceGroup *> all{&singleA, &g, &other, &copy};
    EXPECT_EQ((QVector<ZoDeviceGroup *>{&g, &copy}), singleA.groupsContaining(all));
    EXPECT_EQ(QVector<ZoDeviceGroup *>{&other}, singleC.groupsContaining(all));
    EXPECT_TRUE(g.groupsContaining(all).isEmpty());
    g.clear();
    EXPECT_FALSE(g.hasUids());
    EXPECT_EQ(nullptr, g.firstDevice());
}

QImage solid(QColor color) {
    // 320 x 180 has the same 16:9 shape as a 960 x 540 quadrant, so a scaled picture covers its
    // quadrant without bars.
    QImage img(320, 180, QImage::Format_RGB32);
    img.fill(color);
    return img;
}

bool near(QRgb got, QColor want) {
    // The pictures pass through lossy JPEG, so each channel may be off by up to 39.
    return qAbs(qRed(got) - want.red()) < 40 && qAbs(qGreen(got) - want.green()) < 40 &&
           qAbs(qBlue(got) - want.blue()) < 40;
}

TEST_F(ZoDeviceGroupTest, MosaicOfTwoCamerasFillsTheUpperQuadrants) {
    auto a = camera("A1"), b = camera("B2");
    ZoDeviceGroup g(QVector<ZoDevice *>{a.get(), b.get()});
    g.setName("Two");
    ASSERT_TRUE(g.save());
    ASSERT_TRUE(solid(Qt::red).save(g.deviceThumbPath(0)));
    ASSERT_TRUE(solid(Qt::green).save(g.deviceThumbPath(1)));
    EXPECT_EQ(appData() + "/cache/A1/thumb.jpg", g.deviceThumbPath(0));
    // A position past the last camera gives an empty path.
    EXPECT_EQ(QString(), g.deviceThumbPath(2));

    const QString path = g.thumbPath();
    ASSERT_EQ(appData() + "/cache/1/thumb.jpg", path);
    QImage mosaic(path);
    ASSERT_EQ(QSize(1920, 1080), mosaic.size());
    // Quadrants are 960 x 540. (480, 270) and (1440, 270) are the centres of the upper two, while
    // (10, 10) and (1900, 500) lie near edges and would catch a border. The last two points are
    // the centres of the lower quadrants, black because there is no third or fourth camera.
    const struct {
        QPoint at;
        QColor color;
    } probes[] = {
        {{480, 270}, Qt::red},    {{10, 10}, Qt::red},     {{1440, 270}, Qt::green},
        {{1900, 500}, Qt::green}, {{480, 810}, Qt::black}, {{1440, 810}, Qt::black},
    };
    for (const auto &p : probes)
        EXPECT_TRUE(near(mosaic.pixel(p.at), p.color))
            << p.at.x() << "," << p.at.y() << " = " << std::hex << mosaic.pixel(p.at);
    EXPECT_TRUE(QDir(appData() + "/cache/1").entryList(QDir::Files | QDir::Hidden) ==
                QStringList{"thumb.jpg"});

    // Built once: a later camera picture does not change it within the run.
    const QDateTime built = QFileInfo(path).lastModified();
    ASSERT_TRUE(solid(Qt::blue).save(g.deviceThumbPath(0)));
    EXPECT_EQ(path, g.thumbPath());
    EXPECT_TRUE(near(QImage(path).pixel(480, 270), Qt::red));
    EXPECT_EQ(built, QFileInfo(path).lastModified());
    // An edit rebuilds it.
    g.updateFrom(ZoDeviceGroup(g));
    // Updating from an unchanged copy already counts as an edit, and the rebuild at the same path
    // picks up the blue picture saved above.
    EXPECT_EQ(path, g.thumbPath());
    EXPECT_TRUE(near(QImage(path).pixel(480, 270), Qt::blue));
}

// A picture far beyond any camera's (here a white 8192 x 8192 PNG named
// thumb.jpg) is refused by its stated size before it is decoded: its
// quadrant stays black.
TEST_F(ZoDeviceGroupTest, OversizePicturesAreNotDecoded) {
    auto a = camera("A1"), b = camera("B2");
    ZoDeviceGroup g(QVector<ZoDevice *>{a.get(), b.get()});
    g.setName("Big");
    ASSERT_TRUE(g.save());
    {
        // One bit per pixel keeps the test's own picture at 8 MiB instead of 256 MiB at four bytes
        // each. It is filled with white so that, if it were decoded, its quadrant could not pass
        // for the black of an empty one.
        QImage huge(8192, 8192, QImage::Format_Mono);
        huge.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        huge.fill(1);
        // The format has to be given, as the path ends in .jpg and would otherwise select JPEG.
        ASSERT_TRUE(huge.save(g.deviceThumbPath(0), "PNG"));
    }
    ASSERT_TRUE(solid(Qt::green).save(g.deviceThumbPath(1)));
    const QString path = g.thumbPath();
    // One usable picture is enough for a mosaic to be built.
    ASSERT_FALSE(path.isEmpty());
    QImage mosaic(path);
    EXPECT_TRUE(near(mosaic.pixel(480, 270), Qt::black)) << std::hex << mosaic.pixel(480, 270);
    EXPECT_TRUE(near(mosaic.pixel(1440, 270), Qt::green));
}

TEST_F(ZoDeviceGroupTest, NoCameraPicturesNoMosaic) {
    auto a = camera("A1"), b = camera("B2");
    ZoDeviceGroup g(QVector<ZoDevice *>{a.get(), b.get()});
    g.setName("None");
    ASSERT_TRUE(g.save());
    // A leftover from earlier must not be shown once no camera has a picture: the call deletes it
    // and returns an empty path.
    writeFile(appData() + "/cache/1/thumb.jpg", "stale");
    EXPECT_EQ(QString(), g.thumbPath());
    EXPECT_FALSE(QFileInfo::exists(appData() + "/cache/1/thumb.jpg"));

    // A single entry hands out its camera's own path even though no picture has been saved there.
    ZoDeviceGroup single(a.get());
    EXPECT_EQ(appData() + "/cache/A1/thumb.jpg", single.thumbPath());
}

} // namespace

/*
 * Runs the device manager over folders of hand-written camera and group files and checks what it
 * loads, in which order and how groups are tied to cameras. Loading reads the cameras, drops bad
 * files and duplicates, then links each group's UIDs to the cameras found. Groups are ordered by
 * index, and sorting renumbers them from 0 and writes them back, so several tests compare the
 * files as well as the lists. Cameras and groups are passed as raw pointers: a successful add
 * hands them to the manager, a refused add or a removal leaves them with the caller.
 */
#include "core_test_support.h"
#include "fake_device.h"
#include "zodevicegroup.h"
#include "zodevicemanager.h"
#include "zofileutils.h"
#include "zoyelmdevice.h"

#include <QDir>

namespace {

class ZoDeviceManagerTest : public CoreProfileTest {
protected:
    QString devicesDir() const { return appData() + "/Devices"; }
    // The file name is separate from the UID, so a test can store one UID in two files or a UID
    // that could not be a file name.
    void camFile(const QString &file, const QByteArray &uid, const QByteArray &name = "cam") {
        writeFile(devicesDir() + "/ZoYELM/" + file,
                  "<ZoYELMDevice><uid>" + uid + "</uid><name>" + name + "</name></ZoYELMDevice>");
    }
    // Type 1 is a numbered group and needs an id; type 0 is the entry of a single camera, which
    // has no number and keeps the default -1.
    void groupFile(const QString &file, int type, int index, const QByteArray &name,
                   const QList<QByteArray> &uids, int id = -1) {
        QByteArray xml = "<ZoDeviceGroup><groupId>" + QByteArray::number(id) + "</groupId><type>" +
                         QByteArray::number(type) + "</type><groupIndex>" +
                         QByteArray::number(index) + "</groupIndex><name>" + name + "</name><uids>";
        for (const QByteArray &u : uids)
            xml += "<uid>" + u + "</uid>";
        writeFile(devicesDir() + "/ZoYELMGroup/" + file, xml + "</uids></ZoDeviceGroup>");
    }
    static QStringList names(const QVector<ZoDeviceGroup *> &groups) {
        QStringList out;
        for (ZoDeviceGroup *g : groups)
            out << g->name();
        return out;
    }
    // A null pointer is listed as "null", so a broken link shows up as a failed comparison and not
    // as a crash.
    static QStringList uids(const QVector<ZoDevice *> &devices) {
        QStringList out;
        for (ZoDevice *d : devices)
            out << (d ? d->deviceUid() : QString("null"));
        return out;
    }
};

TEST_F(ZoDeviceManagerTest, LoadsCamerasFirstFileOfAUidWinsAndBadOnesAreDropped) {
    camFile("a.xml", "UID1", "first");
    camFile("b.xml", "UID1", "second"); // same UID, later by name
    camFile("c.xml", "UID2");
    camFile("d.xml", "");                                                 // empty UID
    camFile("e.xml", "../../evil");                                       // unsafe UID
    camFile("f.xml", "AB-CD");                                            // not letters and digits
    writeFile(devicesDir() + "/ZoYELM/g.xml", "<ZoYELMDevice><uid>UID3"); // malformed
    // Well-formed, but passed over because its name does not end in .xml.
    writeFile(devicesDir() + "/ZoYELM/h.txt", "<ZoYELMDevice><uid>UID4</uid></ZoYELMDevice>");

    ZoDeviceManager m;
    m.load(devicesDir());
    // Two of the eight files are left, in the order of their file names.
    EXPECT_EQ((QStringList{"UID1", "UID2"}), uids(m.devices()));
    EXPECT_EQ(QString("first"), static_cast<ZoYELMDevice *>(m.devices().first())->name());
}

TEST_F(ZoDeviceManagerTest, DuplicateGroupFilesFirstWinsAndNeitherIsOverwritten) {
    camFile("a.xml", "UID1");
    camFile("b.xml", "UID2");
    // Groups count as duplicates by their number, single entries by their camera. 3.xml wins over
    // 3copy.xml, and UID1.xml over UID1b.xml, because "." sorts before a letter.
    groupFile("3.xml", 1, 0, "first", {"UID1", "UID2"}, 3);
    groupFile("3copy.xml", 1, 1, "second", {"UID2"}, 3); // same id
    groupFile("UID1.xml", 0, 2, "cam", {"UID1"});
    groupFile("UID1b.xml", 0, 3, "cam again", {"UID1"}); // same camera
    const QByteArray copy = readFile(devicesDir() + "/ZoYELMGroup/3copy.xml");

    ZoDeviceManager m;
    m.load(devicesDir());
    ASSERT_EQ((QStringList{"first", "cam"}), names(m.groups()));
    m.sortGroups(); // rewrites every loaded entry
    // Files are named by number, so a second loaded group with number 3 would have been written
    // over 3.xml by the sort. Reading "first" back rules that out.
    ZoDeviceGroup back;
    ASSERT_TRUE(back.readFromFile(devicesDir() + "/ZoYELMGroup/3.xml"));
    EXPECT_EQ(QString("first"), back.name());
    EXPECT_EQ(copy, readFile(devicesDir() + "/ZoYELMGroup/3copy.xml"));
}

TEST_F(ZoDeviceManagerTest, EmptyFolderPathLoadsNothing) {
    camFile("a.xml", "UID1");
    ZoDeviceManager m;
    // QDir takes an empty path for the working directory, so the manager has to stop here or it
    // would load whatever happens to lie there.
    m.load(QString());
    EXPECT_TRUE(m.devices().isEmpty());
    m.load(profile() + "/nowhere");
    EXPECT_TRUE(m.devices().isEmpty());
}

TEST_F(ZoDeviceManagerTest, LoadsGroupsSortedAndLinked) {
    camFile("a.xml", "UID1");
    camFile("b.xml", "UID2");
    groupFile("1.xml", 1, 5, "five", {"UID1", "UID2", "GONE"}, 1);
    groupFile("2.xml", 1, 2, "two", {"MISSING1", "MISSING2"}, 2);
    groupFile("UID1.xml", 0, 9, "nine", {"UID1"});
    groupFile("3.xml", 1, 1, "", {"UID1"}, 3); // no name: dropped
    writeFile(devicesDir() + "/ZoYELMGroup/4.xml", "<ZoDeviceGroup>");

    ZoDeviceManager m;
    m.load(devicesDir());
    ASSERT_EQ((QStringList{"two", "five", "nine"}), names(m.groups()));
    EXPECT_EQ(2, m.groups()[0]->groupIndex); // values kept until the next sort
    EXPECT_EQ(5, m.groups()[1]->groupIndex);
    EXPECT_EQ(9, m.groups()[2]->groupIndex);
    // A group whose cameras are all absent is still kept, with its UIDs, so it can be linked again
    // if they return.
    EXPECT_TRUE(m.groups()[0]->devices().isEmpty());
    EXPECT_EQ(2, m.groups()[0]->uids().size());
    EXPECT_EQ((QStringList{"UID1", "UID2"}), uids(m.groups()[1]->devices()));
    EXPECT_EQ(3, m.groups()[1]->uids().size()); // the UID without a camera stays

    EXPECT_EQ(QStringList{"nine"}, names(m.singleDeviceGroups()));
    // The lookup returns the camera's own single entry, not a group that contains it. UID1 is also
    // in "five" yet gives "nine", and UID2, which is only in "five", gives null.
    EXPECT_EQ(m.groups()[2], m.findDeviceGroup(m.findDevice("UID1")));
    EXPECT_EQ(nullptr, m.findDeviceGroup(m.findDevice("UID2")));
    EXPECT_EQ(nullptr, m.findDeviceGroup(nullptr));
    EXPECT_EQ(nullptr, m.findDevice("uid1")); // case-sensitive
}

TEST_F(ZoDeviceManagerTest, SortRenumbersAndRewritesEveryFile) {
    camFile("a.xml", "UID1");
    groupFile("1.xml", 1, 5, "five", {"UID1"}, 1);
    groupFile("2.xml", 1, 2, "two", {"UID1"}, 2);
    groupFile("3.xml", 1, 9, "nine", {"UID1"}, 3);
    ZoDeviceManager m;
    m.load(devicesDir());
    m.sortGroups();
    EXPECT_EQ((QStringList{"two", "five", "nine"}), names(m.groups()));
    // Indices 2, 5 and 9 become 0, 1 and 2. The files keep their names, as these follow the group
    // number and not its position.
    const struct {
        const char *file;
        const char *index;
    } expect[] = {{"2.xml", "0"}, {"1.xml", "1"}, {"3.xml", "2"}};
    for (const auto &e : expect) {
        const QByteArray xml = readFile(devicesDir() + "/ZoYELMGroup/" + e.file);
        EXPECT_TRUE(xml.contains(QByteArray("<groupIndex>") + e.index + "</groupIndex>"))
            << e.file << "\n"
            << xml.constData();
    }
    // Nothing but the group files remains (no temporary files).
    EXPECT_EQ((QStringList{"1.xml", "2.xml", "3.xml"}),
              QDir(devicesDir() + "/ZoYELMGroup").entryList(QDir::Files | QDir::Hidden));
}

TEST_F(ZoDeviceManagerTest, EqualIndicesKeepTheirOrderThroughLoadAndSort) {
    // Enough entries that an unstable sort would shuffle equal keys.
    camFile("a.xml", "UID1");
    QStringList expected;
    // Even entries get index 3 and odd ones 7. Counting from 100 keeps the names at three digits,
    // so file name order equals the order of i, and distinct ids keep any from being dropped as a
    // duplicate.
    for (int i = 0; i < 60; ++i) {
        const QByteArray name = "g" + QByteArray::number(100 + i);
        groupFile(name + ".xml", 1, i % 2 ? 7 : 3, name, {"UID1"}, i + 1);
    }
    // Expected are g100, g102 up to g158, then g101, g103 up to g159.
    for (int i = 0; i < 60; i += 2)
        expected << QString("g%1").arg(100 + i);
    for (int i = 1; i < 60; i += 2)
        expected << QString("g%1").arg(100 + i);
    ZoDeviceManager m;
    m.load(devicesDir());
    EXPECT_EQ(expected, names(m.groups()));
    m.sortGroups();
    EXPECT_EQ(expected, names(m.groups()));
    // With all indices equal, the list must stay as it is, evens first. Falling back to file names
    // would put g101 second.
    for (ZoDeviceGroup *g : m.groups())
        g->groupIndex = 0;
    m.sortGroups();
    EXPECT_EQ(expected, names(m.groups()));
}

TEST_F(ZoDeviceManagerTest, NewGroupGoesToTheTopAndEqualIndicesKeepTheirOrder) {
    camFile("a.xml", "UID1");
    ZoDeviceManager m;
    m.load(devicesDir());
    ZoDevice *cam = m.findDevice("UID1");
    ASSERT_NE(nullptr, cam);
    // Groups that share an index keep the order they were added in.
    for (const char *name : {"g0", "g1", "g2", "g3", "g4", "g5"}) {
        auto *g = new ZoDeviceGroup(QVector<ZoDevice *>{cam});
        g->setName(name);
        g->groupIndex = 0;
        ASSERT_TRUE(m.addGroup(g)) << name;
        // Adding renumbers the list, so the indices are set back to 0 each time. Otherwise g2,
        // added with 0, would tie with g0 alone and land ahead of g1 at 1.
        for (ZoDeviceGroup *each : m.groups())
            each->groupIndex = 0;
    }
    EXPECT_EQ((QStringList{"g0", "g1", "g2", "g3", "g4", "g5"}), names(m.groups()));

    // This numbers the six groups 0 to 5. The next one is given no index, unlike those above, and
    // so goes in before 0.
    m.sortGroups();
    auto *fresh = new ZoDeviceGroup(QVector<ZoDevice *>{cam});
    fresh->setName("new");
    ASSERT_TRUE(m.addGroup(fresh));
    EXPECT_EQ((QStringList{"new", "g0", "g1", "g2", "g3", "g4", "g5"}), names(m.groups()));
    // The numbers already run from 0 to 6 without another call to sortGroups().
    for (int i = 0; i < m.groups().size(); ++i)
        EXPECT_EQ(i, m.groups()[i]->groupIndex);
    EXPECT_FALSE(m.addGroup(fresh)); // already there
    EXPECT_FALSE(m.addGroup(nullptr));

    // Removal only takes the group off the list; its file is still there, which is why remove()
    // can succeed below.
    m.removeGroup(fresh);
    EXPECT_FALSE(m.containsGroup(fresh));
    EXPECT_EQ(6, m.groups().size());
    EXPECT_TRUE(fresh->remove()); // the caller deletes file and object
    delete fresh;
}

TEST_F(ZoDeviceManagerTest, AddAndRemoveCamerasRelinksGroups) {
    camFile("a.xml", "UID1");
    camFile("b.xml", "UID2");
    groupFile("1.xml", 1, 0, "both", {"UID1", "UID2"}, 1);
    ZoDeviceManager m;
    m.load(devicesDir());
    ZoDevice *first = m.findDevice("UID1");
    ASSERT_NE(nullptr, first);

    auto *dup = new ZoYELMDevice();
    dup->setUid("UID1");
    EXPECT_TRUE(m.containsDevice(dup, true));
    EXPECT_FALSE(m.addDevice(dup)); // refused: the caller keeps it
    delete dup;

    // The camera object survives its removal and is added again below. The group loses the link at
    // once but keeps the UID, and that is what allows relinking.
    m.removeDevice(first);
    EXPECT_EQ(QStringList{"UID2"}, uids(m.devices()));
    EXPECT_EQ(QStringList{"UID2"}, uids(m.groups()[0]->devices()));
    EXPECT_EQ(2, m.groups()[0]->uids().size());

    ASSERT_TRUE(m.addDevice(first)); // back again, owned by the manager
    // Links follow the order of the group's UIDs, not the manager's list: the group shows UID1
    // first again, while the manager now has it last.
    m.relinkGroups();
    EXPECT_EQ((QStringList{"UID1", "UID2"}), uids(m.groups()[0]->devices()));

    FakeDevice other("UID1"); // a different kind never equals a P2P camera
    EXPECT_FALSE(m.containsDevice(&other, false));

    // A UID that could reach outside the program's folders is refused.
    for (const char *uid : {"", "../../x", "UID/3", "UID 3", "A\\B"}) {
        // A local object will do only because the add is refused; an accepted one would leave the
        // manager with a pointer to a destroyed camera.
        ZoYELMDevice unsafe;
        unsafe.setUid(uid);
        EXPECT_FALSE(m.addDevice(&unsafe)) << uid;
    }
    EXPECT_EQ((QStringList{"UID2", "UID1"}), uids(m.devices()));
}

TEST_F(ZoDeviceManagerTest, InstanceLoadsFromTheGivenFolder) {
    camFile("a.xml", "UID1");
    // Zero means success.
    ASSERT_EQ(0, ZoDeviceManager::createInstance(devicesDir()));
    ASSERT_NE(nullptr, ZoDeviceManager::instance());
    EXPECT_EQ(1, ZoDeviceManager::instance()->devices().size());
    // The instance is shared by the whole process, so the test has to destroy it or a later test
    // would find these cameras loaded.
    ZoDeviceManager::destroyInstance();
    EXPECT_EQ(nullptr, ZoDeviceManager::instance());
    ZoDeviceManager::destroyInstance(); // no instance: nothing happens
}

} // namespace

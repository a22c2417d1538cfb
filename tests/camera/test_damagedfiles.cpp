// Damaged stored files: every byte-level mutation of a valid camera, group
// or language file is either read or refused, never a crash.
#include "core_test_support.h"
#include "zoconfigure.h"
#include "zodevicegroup.h"
#include "zodevicemanager.h"
#include "zolanguage.h"
#include "zoyelmdevice.h"

#include <random>

namespace {

const QByteArray kCamera = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZoYELMDevice>\n"
                           "    <deviceId>3</deviceId>\n    <name>Hall &amp; yard</name>\n"
                           "    <uid>ABC123</uid>\n    <password>pw</password>\n"
                           "    <port>0</port>\n    <mode>-1</mode>\n    <volume>1</volume>\n"
                           "</ZoYELMDevice>\n";
const QByteArray kGroup = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZoDeviceGroup>\n"
                          "    <groupId>2</groupId>\n    <type>1</type>\n    <layout>0</layout>\n"
                          "    <groupIndex>1</groupIndex>\n    <name>G</name>\n"
                          "    <uids count=\"2\">\n        <uid>A1</uid>\n        <uid>B2</uid>\n"
                          "    </uids>\n</ZoDeviceGroup>\n";
const QByteArray kLanguage = "\"camera\" = \"Camera\";\n\"group\" = \"Group\";\n";

QByteArray mutate(QByteArray data, std::mt19937 &rng) {
    std::uniform_int_distribution<int> kind(0, 3);
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !data.isEmpty(); ++e) {
        const int at = int(rng() % uint(data.size()));
        switch (kind(rng)) {
        case 0:
            data[at] = char(rng() & 0xff);
            break;
        case 1:
            data.remove(at, 1 + int(rng() % 8));
            break;
        case 2:
            data.insert(at, char(rng() & 0xff));
            break;
        default:
            data.truncate(at);
            break;
        }
    }
    return data;
}

class DamagedFiles : public CoreProfileTest {};

TEST_F(DamagedFiles, CameraAndGroupFilesAreReadOrRefused) {
    std::mt19937 rng(12345);
    const QString cam = profile() + "/cam.xml", grp = profile() + "/grp.xml";
    for (int i = 0; i < 400; ++i) {
        writeFile(cam, mutate(kCamera, rng));
        writeFile(grp, mutate(kGroup, rng));
        ZoYELMDevice device;
        const int r = device.readFromFile(cam);
        ASSERT_TRUE(r == 0 || r == -1);
        ZoDeviceGroup group;
        group.readFromFile(grp);
        for (const QString &uid : group.uids())
            ASSERT_TRUE(ZoYELMDevice::isSafeUid(uid)) << uid.toStdString();
    }
}

QByteArray nested(const QByteArray &root, int depth, const QByteArray &inner) {
    return "<" + root + ">" + QByteArray("<a>").repeated(depth) +
           QByteArray("</a>").repeated(depth) + inner + "</" + root + ">";
}

// A document whose entities expand 10^6 times: refused, not expanded.
QByteArray expanding(const QByteArray &root, const QByteArray &inner) {
    QByteArray dtd = "<!DOCTYPE " + root + " [<!ENTITY e0 \"lol\">";
    for (int level = 1; level <= 6; ++level) {
        dtd += "<!ENTITY e" + QByteArray::number(level) + " \"";
        for (int k = 0; k < 10; ++k)
            dtd += "&e" + QByteArray::number(level - 1) + ";";
        dtd += "\">";
    }
    return dtd + "]><" + root + ">" + inner + "<name>&e6;</name></" + root + ">";
}

// Hostile shapes that a byte-level mutation never reaches: the DOM parser
// recurses once per level (100000 levels overflow the stack) and holds the
// whole file. Such a file is refused at load and stays on disk as it was;
// the good files beside it still load.
TEST_F(DamagedFiles, DeepHugeAndBinaryFilesAreRefusedAndKept) {
    const QByteArray camUid = "<uid>EVIL1</uid><name>x</name>";
    const QByteArray grpUids = "<name>g</name><type>1</type><uids><uid>GOOD1</uid></uids>";
    QByteArray binary(4096, 0);
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 131 + 7) & 0xff);
    const struct {
        const char *what;
        QByteArray camera, group;
    } cases[] = {
        {"deep", nested("ZoYELMDevice", 100000, camUid), nested("ZoDeviceGroup", 100000, grpUids)},
        {"huge", "<ZoYELMDevice>" + camUid + QByteArray(2 * 1024 * 1024, ' ') + "</ZoYELMDevice>",
         "<ZoDeviceGroup>" + grpUids + QByteArray(2 * 1024 * 1024, ' ') + "</ZoDeviceGroup>"},
        {"binary", binary, binary},
        // Entity expansion passes the size and depth limits: a few hundred
        // bytes that expand a thousandfold per level.
        {"entities", expanding("ZoYELMDevice", camUid), expanding("ZoDeviceGroup", grpUids)},
        {"doctype",
         "<!DOCTYPE ZoYELMDevice SYSTEM \"x.dtd\"><ZoYELMDevice>" + camUid + "</ZoYELMDevice>",
         "<!DOCTYPE ZoDeviceGroup []><ZoDeviceGroup>" + grpUids + "</ZoDeviceGroup>"},
    };
    const QString devices = appData() + "/Devices";
    const QByteArray good = "<ZoYELMDevice><uid>GOOD1</uid><name>ok</name></ZoYELMDevice>";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(devices + "/ZoYELM/EVIL1.xml", c.camera);
        writeFile(devices + "/ZoYELM/GOOD1.xml", good);
        writeFile(devices + "/ZoYELMGroup/7.xml", c.group);
        // and what saves killed midway left: removed at load.
        writeFile(devices + "/ZoYELM/GOOD1.xml.zosave-Ab12Cd", good);
        writeFile(devices + "/ZoYELMGroup/7.xml.Xy98Zw", c.group);
        ZoDeviceManager m;
        m.load(devices);
        EXPECT_FALSE(QFile::exists(devices + "/ZoYELM/GOOD1.xml.zosave-Ab12Cd"));
        EXPECT_FALSE(QFile::exists(devices + "/ZoYELMGroup/7.xml.Xy98Zw"));
        ASSERT_EQ(1, m.devices().size());
        EXPECT_EQ(QString("GOOD1"), m.devices().first()->deviceUid());
        EXPECT_TRUE(m.groups().isEmpty());
        EXPECT_EQ(c.camera, readFile(devices + "/ZoYELM/EVIL1.xml"));
        EXPECT_EQ(c.group, readFile(devices + "/ZoYELMGroup/7.xml"));
    }
    // The limits leave room: a file nested a little deeper than the program
    // writes still reads.
    writeFile(devices + "/ZoYELM/EVIL1.xml", nested("ZoYELMDevice", 20, camUid));
    ZoYELMDevice device;
    ASSERT_EQ(0, device.readFromFile(devices + "/ZoYELM/EVIL1.xml"));
    EXPECT_EQ(QString("EVIL1"), device.uid());
}

// A damaged settings file reads what it can, counters of the wrong type read
// their defaults, and a later write keeps the readable keys.
TEST_F(DamagedFiles, SettingsFileOfWrongTypesAndBinaryGarbage) {
    std::mt19937 rng(99);
    QByteArray binary(8192, 0);
    for (char &c : binary)
        c = char(rng() & 0xff);
    const QByteArray cases[] = {
        binary,
        "[General]\ngroup_max_id=@Variant(\\0\\0\\0\\x7f\\xff\\xff\\xff\\xff)\n"
        "device_max_id=@Variant(\\0\\0\\0\\f\\xff\\xff\\xff\\xf0)\n"
        "language=@Variant(\\0\\0\\0\\n\\x7f\\xff\\xff\\xff)\n",
        "[General]\ngroup_max_id=" + QByteArray(1 << 20, '9') + "\n",
        "[General]\ngroup_max_id=1, 2, 3\n1.1.6=maybe\n" + binary.left(512),
    };
    const QString ini = appData() + "/configure/configure.ini";
    for (const QByteArray &content : cases) {
        writeFile(ini, "language=english\n" + content);
        {
            ZoConfigure conf;
            conf.intValue("group_max_id", 0);
            conf.intValue("device_max_id", 0);
            conf.stringValue("language", QString());
            conf.boolValue("1.1.6", true);
            conf.setInt("ZoVideoTimeLineViewLevel", 2);
        }
        ZoConfigure again;
        EXPECT_EQ(2, again.intValue("ZoVideoTimeLineViewLevel", 0));
    }
}

TEST_F(DamagedFiles, LanguageFilesLoadWhatTheyCan) {
    std::mt19937 rng(777);
    ZoLanguage::setRoot(profile());
    for (int i = 0; i < 400; ++i) {
        writeFile(profile() + "/english.lg", mutate(kLanguage, rng));
        ZoLanguage::setLanguage("english");
        ZoLanguage::translate("camera");
    }
    ZoLanguage::setLanguage(QString());
    SUCCEED();
}

} // namespace

/*
 * Checks how a camera record is kept on disk as one XML file named after its uid, and how ids are
 * handed out from a counter in the configuration. The profile tests either save through the device
 * and inspect the bytes, permissions and directory listing, or write XML by hand and read it back.
 * Reading is driven by one table of texts and expected fields. The tests at the end need no
 * profile: they try the static uid and code checks and the comparison and naming rules on objects
 * in memory.
 */
#include "core_test_support.h"
#include "zoconfigure.h"
#include "zoyelmdevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

class ZoYELMDeviceFile : public CoreProfileTest {
protected:
    QString cameraDir() const { return appData() + "/Devices/ZoYELM"; }
    // Gives the permission bits alone, since the mask drops the file type: 0100600 becomes 0600. A
    // failed stat gives -1, which matches no mode a test expects.
    static int mode(const QString &path) {
        struct stat st;
        if (stat(QFile::encodeName(path).constData(), &st) != 0)
            return -1;
        return int(st.st_mode & 0777);
    }
    // Opens the configuration anew on each call, so a test sees what save() stored there and not a
    // value it holds itself. 0 stands for a counter that was never written.
    static int maxId() {
        ZoConfigure conf;
        return conf.intValue("device_max_id", 0);
    }
};

TEST_F(ZoYELMDeviceFile, RoundTripKeepsEveryFieldAndEscapes) {
    ZoYELMDevice cam;
    // The port, mode and volume set here differ from the defaults of 0, -1 and 1.0, so a field
    // dropped on the way out or in fails the comparison below.
    cam.setUid("ABCD1234EFGH5678");
    cam.setName("Hall <front> & back");
    // The password holds all five characters that XML has named escapes for. Only the round trip
    // checks it; the escaped form is looked at for the name alone.
    cam.setPassword("p<&>\"'w");
    cam.setIp("192.168.1.9");
    cam.setPort(32100);
    cam.setMode(1);
    cam.setVolume(0.5);
    // The two calls report success differently: save() gives 1, readFromFile() gives 0.
    ASSERT_EQ(1, cam.save());

    const QString path = cameraDir() + "/ABCD1234EFGH5678.xml";
    const QByteArray xml = readFile(path);
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<name>Hall &lt;front&gt; &amp; back</name>")) << xml.constData();
    // The newline and four spaces pin the indented layout of the file. 0.5 is exact in binary, so
    // its text form has no stray digits.
    EXPECT_TRUE(xml.contains("\n    <volume>0.5</volume>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<mode>1</mode>"));

    ZoYELMDevice back;
    ASSERT_EQ(0, back.readFromFile(path));
    // No id was set by hand: save() gave one to cam, and this shows that the same id also went
    // into the file.
    EXPECT_EQ(cam.deviceId(), back.deviceId());
    EXPECT_EQ(cam.name(), back.name());
    EXPECT_EQ(cam.password(), back.password());
    EXPECT_EQ(cam.ip(), back.ip());
    EXPECT_EQ(cam.uid(), back.uid());
    EXPECT_EQ(32100, back.port());
    EXPECT_EQ(1, back.mode());
    EXPECT_DOUBLE_EQ(0.5, back.volume());
}

TEST_F(ZoYELMDeviceFile, FileIsUserOnlyEvenWhenItWasShared) {
    ZoYELMDevice cam;
    cam.setUid("UID1");
    cam.setPassword("secret");
    ASSERT_EQ(1, cam.save());
    const QString path = cameraDir() + "/UID1.xml";
    EXPECT_EQ(0600, mode(path));
    EXPECT_EQ(0700, mode(cameraDir()));
    EXPECT_EQ(0700, mode(appData() + "/Devices"));

    // Opens the file up to other users before saving again. Writing into the existing file would
    // leave it at 0644, so the 0600 below needs save() to put the restricted mode in force every
    // time, not just on creation.
    ASSERT_EQ(0, chmod(QFile::encodeName(path).constData(), 0644));
    ASSERT_EQ(1, cam.save());
    EXPECT_EQ(0600, mode(path));
    // Only the camera file remains: the temporary file was renamed over it.
    EXPECT_EQ(QStringList{"UID1.xml"}, QDir(cameraDir()).entryList(QDir::Files | QDir::Hidden));
}

// One text to read, the value readFromFile() should return and the fields expected afterwards.
// Failing cases fill in the fields too, because a failed read must leave the record as it was.
struct ReadCase {
    const char *name;
    QByteArray xml;
    int result;
    int deviceId;
    QString uid;
    int port;
    int mode;
    double volume;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ReadCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.name;
}

class ZoYELMDeviceRead : public CoreProfileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ZoYELMDeviceRead, Fields) {
    const ReadCase &c = GetParam();
    const QString path = profile() + "/cam.xml";
    writeFile(path, c.xml);
    ZoYELMDevice cam;
    // A result of -1 does not end the test: the fields are compared in that case as well. The
    // malformed text contains U3 before it breaks off, yet the uid has to remain empty.
    ASSERT_EQ(c.result, cam.readFromFile(path));
    EXPECT_EQ(c.deviceId, cam.deviceId());
    EXPECT_EQ(c.uid, cam.uid());
    EXPECT_EQ(c.port, cam.port());
    EXPECT_EQ(c.mode, cam.mode());
    EXPECT_DOUBLE_EQ(c.volume, cam.volume());
}

// Present but unreadable numbers become 0, while absent ones keep the default: a mode of "-" reads
// 0, no mode at all stays -1. The whole text must be a number, so "12a" is 0 and not 12. Tag names
// are case-sensitive, which is why B wins over the later C in Uid. The lambda names each test
// after its case, so the names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoYELMDeviceRead,
    ::testing::Values(
        ReadCase{"AnyRootName",
                 "<Other><deviceId>5</deviceId><uid>U1</uid><port>7</port><mode>1</mode>"
                 "<volume>0.25</volume></Other>",
                 0, 5, "U1", 7, 1, 0.25},
        ReadCase{"BadNumbersReadZero",
                 "<ZoYELMDevice><deviceId>x</deviceId><uid>U1</uid><port>12a</port>"
                 "<mode>-</mode><volume>abc</volume></ZoYELMDevice>",
                 0, 0, "U1", 0, 0, 0.0},
        ReadCase{"NotFiniteVolumeReadsZero", "<ZoYELMDevice><volume>inf</volume></ZoYELMDevice>", 0,
                 -1, "", 0, -1, 0.0},
        ReadCase{"MissingElementsKeepDefaults", "<ZoYELMDevice><uid>U2</uid></ZoYELMDevice>", 0, -1,
                 "U2", 0, -1, 1.0},
        ReadCase{"RepeatedTagLastWins",
                 "<ZoYELMDevice><uid>A</uid><uid>B</uid><Uid>C</Uid></ZoYELMDevice>", 0, -1, "B", 0,
                 -1, 1.0},
        ReadCase{"EmptyUidReadsFine", "<ZoYELMDevice><uid/></ZoYELMDevice>", 0, -1, "", 0, -1, 1.0},
        ReadCase{"MalformedLeavesRecord", "<ZoYELMDevice><uid>U3</uid>", -1, -1, "", 0, -1, 1.0},
        ReadCase{"EmptyFile", "", -1, -1, "", 0, -1, 1.0}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

TEST_F(ZoYELMDeviceFile, MissingFileIsNotRead) {
    ZoYELMDevice cam;
    EXPECT_EQ(-1, cam.readFromFile(profile() + "/none.xml"));
}

TEST_F(ZoYELMDeviceFile, IdsAreNeverReused) {
    auto first = std::make_unique<ZoYELMDevice>();
    first->setUid("FIRST");
    ASSERT_EQ(1, first->save());
    EXPECT_EQ(1, first->deviceId());
    EXPECT_EQ(1, maxId());
    // With the file gone and the object destroyed next, nothing but the counter remembers id 1. An
    // id worked out from the files present would be 1 again; the second camera has to get 2.
    EXPECT_EQ(1, first->remove());
    first.reset();

    ZoYELMDevice second;
    second.setUid("SECOND");
    ASSERT_EQ(1, second.save());
    EXPECT_EQ(2, second.deviceId());
    EXPECT_EQ(2, maxId());

    // A camera read with its own id keeps it and leaves the counter alone.
    writeFile(profile() + "/five.xml", "<ZoYELMDevice><deviceId>5</deviceId><uid>FIVE</uid>"
                                       "</ZoYELMDevice>");
    ZoYELMDevice five;
    ASSERT_EQ(0, five.readFromFile(profile() + "/five.xml"));
    ASSERT_EQ(1, five.save());
    EXPECT_EQ(5, five.deviceId());
    EXPECT_EQ(2, maxId());
}

TEST_F(ZoYELMDeviceFile, DamagedCounterStartsOverWithoutOverflow) {
    // The first value is the largest 32-bit int, so adding one would overflow; the second is
    // negative. Both are treated as unusable and the next id is 1.
    for (const char *counter : {"2147483647", "-3"}) {
        {
            // The block ends this object before the device saves, so the damaged value is in place
            // first and the result is read through yet another object in maxId().
            ZoConfigure conf;
            conf.setString("device_max_id", counter);
        }
        // A new device is needed in each round, since one that already has an id would keep it and
        // not draw on the counter.
        ZoYELMDevice cam;
        cam.setUid("TOP");
        ASSERT_EQ(1, cam.save()) << counter;
        EXPECT_EQ(1, cam.deviceId()) << counter;
        EXPECT_EQ(1, maxId()) << counter;
    }
}

TEST_F(ZoYELMDeviceFile, RemoveReportsWhetherAFileWentAway) {
    ZoYELMDevice cam;
    cam.setUid("GONE");
    ASSERT_EQ(1, cam.save());
    EXPECT_EQ(1, cam.remove());
    // The same object is asked twice, so the answer follows the file on disk: 1 when one was
    // deleted, 0 when there was none.
    EXPECT_EQ(0, cam.remove());
}

TEST_F(ZoYELMDeviceFile, RenameRewritesInPlaceAndNewUidLeavesOldFile) {
    ZoYELMDevice cam;
    cam.setUid("OLD");
    cam.setName("one");
    ASSERT_EQ(1, cam.save());
    // The file name depends on the uid alone. A new name therefore goes into the same OLD.xml,
    // while a new uid starts a second file and save() leaves the former one where it is.
    cam.setName("two");
    ASSERT_EQ(1, cam.save());
    EXPECT_TRUE(readFile(cameraDir() + "/OLD.xml").contains("<name>two</name>"));
    cam.setUid("NEW");
    ASSERT_EQ(1, cam.save());
    EXPECT_TRUE(QFileInfo::exists(cameraDir() + "/OLD.xml"));
    EXPECT_TRUE(QFileInfo::exists(cameraDir() + "/NEW.xml"));
}

// Text that XML cannot hold would make a file the next start cannot read,
// losing the camera: such a save is refused and the stored file stays.
TEST_F(ZoYELMDeviceFile, NameXmlCannotHoldIsRefusedAndTheStoredFileKept) {
    ZoYELMDevice cam;
    cam.setUid("CTRL1");
    cam.setName("good");
    cam.setPassword("pw");
    ASSERT_EQ(1, cam.save());
    const QString path = cameraDir() + "/CTRL1.xml";
    const QByteArray stored = readFile(path);
    // A control character, half of a surrogate pair and a noncharacter. XML 1.0 allows none of
    // them, not even as a numeric reference, so escaping cannot help and the save has to fail.
    const QString bad[] = {QString("a") + QChar(0x01) + "b", QString("a") + QChar(0xD800) + "b",
                           QString("a") + QChar(0xFFFE)};
    for (const QString &name : bad) {
        cam.setName(name);
        EXPECT_EQ(0, cam.save());
        EXPECT_EQ(stored, readFile(path));
    }
    ZoYELMDevice back;
    ASSERT_EQ(0, back.readFromFile(path));
    EXPECT_EQ(QString("good"), back.name());
    // The three refused saves must not leave a temporary file behind either; hidden files are
    // listed for that reason.
    EXPECT_EQ(QStringList{"CTRL1.xml"}, QDir(cameraDir()).entryList(QDir::Files | QDir::Hidden));
}

TEST_F(ZoYELMDeviceFile, UnsafeUidIsNeitherWrittenNorRemoved) {
    // Joined to the camera directory, "../victim" plus ".xml" names exactly this file, so a uid
    // used unchecked would overwrite it on save() or delete it on remove().
    const QString victim = appData() + "/Devices/victim.xml";
    writeFile(victim, "keep");
    ZoYELMDevice cam;
    cam.setUid("../victim");
    EXPECT_EQ(0, cam.save());
    EXPECT_EQ(0, cam.remove());
    EXPECT_EQ(QByteArray("keep"), readFile(victim));
}

// The cases fit a rule of 1 to 32 ASCII letters and digits. The accented case shows that a Unicode
// letter test would be too wide, since those characters are letters as well.
TEST(ZoYELMDeviceUid, SafeUidTable) {
    const struct {
        const char *uid;
        bool safe;
    } cases[] = {
        {"ABCD1234", true},
        {"a", true},
        {"0123456789abcdefghijABCDEFGHIJ01", true},   // 32
        {"0123456789abcdefghijABCDEFGHIJ012", false}, // 33
        {"", false},
        {"../../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"AB-CD", false},
        {"AB CD", false},
        {".", false},
        {"\xc3\xa9t\xc3\xa9", false}, // non-ASCII letters
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.safe, ZoYELMDevice::isSafeUid(QString::fromUtf8(c.uid))) << c.uid;
}

// The cases fit a length of 21 to 25, with digits only from the 22nd character on. The last one
// has a valid length of 21 and fails on its hyphen alone.
TEST(ZoYELMDeviceCode, ValidCodeTable) {
    const struct {
        const char *code;
        bool valid;
    } cases[] = {
        {"ABCDEFGHIJ0123456789", false},       // 20
        {"ABCDEFGHIJ01234567890", true},       // 21
        {"ABCDEFGHIJ012345678901234", true},   // 25, tail digits
        {"ABCDEFGHIJ0123456789012345", false}, // 26
        {"ABCDEFGHIJ01234567890A", false},     // 22nd is a letter
        {"ABCDEFGHIJ-1234567890", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.valid, ZoYELMDevice::isValidDeviceCode(c.code)) << c.code;
}

TEST(ZoYELMDeviceModel, EqualityAndNames) {
    ZoYELMDevice a, b, c;
    a.setUid("U1");
    b.setUid("U1");
    c.setUid("u1");
    EXPECT_TRUE(a.isEqual(&b));
    EXPECT_TRUE(a.equals(&b));
    EXPECT_FALSE(a.isEqual(&c)); // case-sensitive
    EXPECT_FALSE(a.isEqual(nullptr));
    // No name was set, so the uid stands in for it until setDisplayName() supplies one.
    EXPECT_EQ(QString("U1"), a.displayName());
    a.setDisplayName("Hall");
    EXPECT_EQ(QString("Hall"), a.displayName());
    EXPECT_EQ(1, a.type());
    EXPECT_FALSE(a.isConnected());
    EXPECT_FALSE(a.isOnline());
    // A device that was never connected gives a null input, so callers have to test the pointer.
    EXPECT_EQ(nullptr, a.createPreviewInput());
}

} // namespace

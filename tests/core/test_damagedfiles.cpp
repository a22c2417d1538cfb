// Damaged stored files: every byte-level mutation of a valid camera, group
// or language file is either read or refused, never a crash.
#include "core_test_support.h"
#include "zodevicegroup.h"
#include "zolanguage.h"
#include "zoyelmdevice.h"

#include <random>

namespace {

const QByteArray kCamera = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZoYELMDevice>\n"
                           "    <deviceId>3</deviceId>\n    <name>Hall &amp; yard</name>\n"
                           "    <uid>ABC123</uid>\n    <password>pw</password>\n"
                           "    <port>0</port>\n    <mode>-1</mode>\n    <volume>1</volume>\n"
                           "</ZoYELMDevice>\n";
// The uids element states a count beside its entries, so a mutation can make the two disagree.
const QByteArray kGroup = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZoDeviceGroup>\n"
                          "    <groupId>2</groupId>\n    <type>1</type>\n    <layout>0</layout>\n"
                          "    <groupIndex>1</groupIndex>\n    <name>G</name>\n"
                          "    <uids count=\"2\">\n        <uid>A1</uid>\n        <uid>B2</uid>\n"
                          "    </uids>\n</ZoDeviceGroup>\n";
const QByteArray kLanguage = "\"camera\" = \"Camera\";\n\"group\" = \"Group\";\n";

// Applies one to four random edits to a copy of the data. All randomness comes from rng, so a
// fixed seed and the same order of calls repeat the same files.
QByteArray mutate(QByteArray data, std::mt19937 &rng) {
    std::uniform_int_distribution<int> kind(0, 3);
    const int edits = 1 + int(rng() % 4);
    // An edit can leave nothing, and the modulo below needs a size above zero, so the loop stops
    // on empty data.
    for (int e = 0; e < edits && !data.isEmpty(); ++e) {
        const int at = int(rng() % uint(data.size()));
        switch (kind(rng)) {
        case 0:
            // The random byte can equal the old one, so a result may also be the unchanged file.
            data[at] = char(rng() & 0xff);
            break;
        case 1:
            // Removes one to eight bytes; near the end it removes just what is left.
            data.remove(at, 1 + int(rng() % 8));
            break;
        case 2:
            data.insert(at, char(rng() & 0xff));
            break;
        default:
            // Cuts everything from the position on; position 0 gives an empty file.
            data.truncate(at);
            break;
        }
    }
    return data;
}

class DamagedFiles : public CoreProfileTest {};

TEST_F(DamagedFiles, CameraAndGroupFilesAreReadOrRefused) {
    // The fixed seed makes a failing round repeatable. Both files draw from the same generator, so
    // swapping the two writes would change every later mutation.
    std::mt19937 rng(12345);
    const QString cam = profile() + "/cam.xml", grp = profile() + "/grp.xml";
    for (int i = 0; i < 400; ++i) {
        writeFile(cam, mutate(kCamera, rng));
        writeFile(grp, mutate(kGroup, rng));
        // New objects in each round keep values read from one damaged file out of the next.
        ZoYELMDevice device;
        const int r = device.readFromFile(cam);
        ASSERT_TRUE(r == 0 || r == -1);
        ZoDeviceGroup group;
        // The result is not checked, because either outcome is allowed. What counts is that each
        // uid the group holds afterwards passes isSafeUid().
        group.readFromFile(grp);
        for (const QString &uid : group.uids())
            ASSERT_TRUE(ZoYELMDevice::isSafeUid(uid)) << uid.toStdString();
    }
}

TEST_F(DamagedFiles, LanguageFilesLoadWhatTheyCan) {
    std::mt19937 rng(777);
    ZoLanguage::setRoot(profile());
    for (int i = 0; i < 400; ++i) {
        writeFile(profile() + "/english.lg", mutate(kLanguage, rng));
        ZoLanguage::setLanguage("english");
        // The text returned does not matter, since the entry may be damaged; the call exercises a
        // lookup after such a load.
        ZoLanguage::translate("camera");
    }
    // The language is chosen through static calls, so the test does not end with "english" still
    // selected.
    ZoLanguage::setLanguage(QString());
    SUCCEED();
}

} // namespace

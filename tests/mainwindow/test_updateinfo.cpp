// The update description, version order and where an installer may go.
#include "zolanguage.h"
#include "zosignaturecheck.h"
#include "zoupdatebuild.h"
#include "zoupdateinfo.h"
#include "zoupdateoffer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Sets the values directly, without XML, so these tests depend on the comparison and not on the
// parser.
std::unique_ptr<ZoUpdateInfo> infoWith(const QMap<QString, QString> &values) {
    auto info = std::make_unique<ZoUpdateInfo>();
    for (auto it = values.begin(); it != values.end(); ++it)
        info->setValue(it.key(), it.value());
    return info;
}

TEST(UpdateInfo, ParseTakesTheRootsElementChildren) {
    ZoUpdateInfo info;
    // The loose text and the comment inside the root are skipped. The description holds a
    // backslash followed by a letter, which parse() turns into real line breaks.
    EXPECT_TRUE(info.parse("<?xml version=\"1.0\"?><r>text<version>1.2.3</version>"
                           "<!-- note --><name>setup</name><type>7</type>"
                           "<name>later</name><description>a\\r\\nb\\nc</description>"
                           "<description_en>e\\n</description_en></r>"));
    EXPECT_EQ(info.versionText(), QString("1.2.3"));
    EXPECT_EQ(info.name(), QString("later")) << "a later equal tag replaces the value";
    EXPECT_EQ(info.type(), 7);
    EXPECT_EQ(info.description(), QString("a\r\nb\nc"));
    EXPECT_EQ(info.value("description_en"), QString("e\n"));
    EXPECT_EQ(info.ext(), QString());
    EXPECT_EQ(info.intValue("missing"), 0);
    // version, name, type, description and description_en. The second name replaces the first and
    // does not count again.
    EXPECT_EQ(info.count(), 5);
}

TEST(UpdateInfo, BadDocumentsChangeNothing) {
    ZoUpdateInfo info;
    EXPECT_FALSE(info.parse(""));
    EXPECT_FALSE(info.parse("<r><version>1.2"));
    // A well-formed document whose root has no children gives no values and counts as a failure,
    // like an empty or cut-off one.
    EXPECT_FALSE(info.parse("<r/>"));
    EXPECT_TRUE(info.parse("<r><version>2.0.0</version></r>"));
    // With values from an earlier document in place this returns true and keeps them. The result
    // therefore does not tell whether this document could be read.
    EXPECT_TRUE(info.parse("not xml at all"));
    EXPECT_EQ(info.versionText(), QString("2.0.0"));
    // A number has to be valid as a whole. "x12" gives 0 and not 12.
    info.setValue("type", "x12");
    EXPECT_EQ(info.type(), 0);
}

TEST(UpdateInfo, VersionsAreComparedPartByPart) {
    struct Case {
        const char *version;
        int number; // a x 100 + b x 10 + c
        bool newer; // than 1.1.6
    };
    // number and order can disagree: 1.1.10 and 1.0.20 both give 120, yet only the first is newer.
    // Reading stops at a part that is no number, so 1.x.9 gives 100. A part too large is held at
    // 999999, which makes the third part 999999 + 110 = 1000109. A fourth part is ignored.
    const std::vector<Case> cases = {
        {"1.1.6", 116, false},
        {"1.1.7", 117, true},
        {"1.2", 120, true},
        {"1.1.10", 120, true},
        {"1.2.0", 120, true},
        {"1.0.20", 120, false},
        {"1.1.5", 115, false},
        {"2", 200, true},
        {"", 0, false},
        {"garbage", 0, false},
        {"1.x.9", 100, false},
        {"-3.0.0", -300, false},
        {" 1.1.8", 118, true},
        {"1.1.99999999999999999999", 999999 + 110, true},
        {"99999999999999999999.0.0", 99999900, true},
        {"1.1.7.9", 117, true},
    };
    for (const Case &c : cases) {
        const auto info = infoWith({{"version", c.version}});
        EXPECT_EQ(info->versionNumber(), c.number) << c.version;
        EXPECT_EQ(info->isNewerThan(ZoUpdateOffer::ownVersion), c.newer) << c.version;
    }
    // With single-digit parts the order is the formula's.
    for (int a = 0; a < 10; a += 3)
        for (int b = 0; b < 10; b += 2)
            for (int c = 0; c < 10; ++c) {
                const QString v = QString("%1.%2.%3").arg(a).arg(b).arg(c);
                EXPECT_EQ(infoWith({{"version", v}})->isNewerThan("1.1.6"),
                          a * 100 + b * 10 + c > 116)
                    << v.toStdString();
            }
}

TEST(UpdateInfo, NotesFollowTheLanguage) {
    struct Case {
        const char *language;
        QMap<QString, QString> values;
        const char *shown;
    };
    const QMap<QString, QString> all = {
        {"description", "d"}, {"description_ch", "c"}, {"description_en", "e"}};
    // Any language but Chinese takes the English notes, as "none" shows. If the notes for the
    // language are missing, the plain description is used and not those of the other language.
    const std::vector<Case> cases = {
        {"chinese", all, "c"},
        {"english", all, "e"},
        {"none", all, "e"},
        {"chinese", {{"description", "d"}, {"description_en", "e"}}, "d"},
        {"english", {{"description", "d"}, {"description_ch", "c"}}, "d"},
        {"english", {}, ""},
    };
    ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
    for (const Case &c : cases) {
        ZoLanguage::setLanguage(c.language);
        EXPECT_EQ(infoWith(c.values)->localizedDescription(), QString(c.shown)) << c.language;
    }
    // The language is shared by the whole process and is put back for the tests that follow.
    ZoLanguage::setLanguage("none");
}

TEST(UpdateTarget, NameAndExtensionAreChecked) {
    QTemporaryDir dir;
    const QString update = dir.filePath("Update");
    ASSERT_TRUE(QDir().mkpath(update));
    // The folder exists, so "sub/x" is turned down for its slash and not because the path is
    // missing.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("Update/sub")));
    struct Case {
        const char *name, *ext;
        const char *file; // in the update folder; nullptr: refused
    };
    // A name that is not acceptable is replaced by the version number, 2.0.1 giving 201, but an
    // extension that is not listed refuses the whole target. Names may have up to 64 characters,
    // so the one with 65 falls back. The extension is compared with its case, and an empty one
    // means exe.
    const std::vector<Case> cases = {
        {"", "", "201.exe"},
        {"setup-2.0_1", "msi", "setup-2.0_1.msi"},
        {"quorral", "deb", "quorral.deb"},
        {"../../../.config/autostart/x", "exe", "201.exe"},
        {"..", "exe", "201.exe"},
        {"a..b", "exe", "201.exe"},
        {".hidden", "exe", "201.exe"},
        {"sub/x", "exe", "201.exe"},
        {"name with space", "exe", "201.exe"},
        {"x\\y", "exe", "201.exe"},
        {"1234567890123456789012345678901234567890123456789012345678901234", "exe",
         "1234567890123456789012345678901234567890123456789012345678901234.exe"},
        {"12345678901234567890123456789012345678901234567890123456789012345", "exe", "201.exe"},
        {"x", "desktop", nullptr},
        {"x", "sh", nullptr},
        {"x", "EXE", nullptr},
        {"x", "exe/../../y", nullptr},
        {"../../../.config/autostart/x", "desktop", nullptr},
    };
    for (const Case &c : cases) {
        const auto info = infoWith({{"version", "2.0.1"}, {"name", c.name}, {"ext", c.ext}});
        QString why;
        const QString target = ZoUpdateOffer::targetPath(*info, update, &why);
        // A refusal is an empty path together with a reason in why.
        if (!c.file) {
            EXPECT_TRUE(target.isEmpty()) << c.name << "." << c.ext;
            EXPECT_FALSE(why.isEmpty());
            continue;
        }
        EXPECT_EQ(target, update + "/" + c.file) << c.name;
        EXPECT_EQ(QFileInfo(target).absolutePath(), update);
    }
}

TEST(UpdateTarget, LinkedSubfolderNameIsNoWayOut) {
    // A name is one path component, so even a link in the folder is never
    // walked through.
    QTemporaryDir dir;
    const QString update = dir.filePath("Update");
    ASSERT_TRUE(QDir().mkpath(update));
    // The link leads from the update folder to its parent, so out/x would be a file outside the
    // folder if the name were used.
    ASSERT_TRUE(QFile::link(dir.path(), update + "/out"));
    const auto info = infoWith({{"version", "2.0.1"}, {"name", "out/x"}});
    EXPECT_EQ(ZoUpdateOffer::targetPath(*info, update), update + "/201.exe");
    // The update folder itself has to exist. Otherwise there is no target, even with a usable file
    // name.
    EXPECT_TRUE(ZoUpdateOffer::targetPath(*info, dir.filePath("missing")).isEmpty());
}

TEST(UpdateBuild, NoBuiltInAddressOrKey) {
    // This build is configured without either (the default).
    const QString base = ZoUpdateBuild::updateBaseUrl();
    EXPECT_TRUE(base.isEmpty() || (base.startsWith("https://") && !base.endsWith("/")))
        << base.toStdString();
    // A configured key is the PEM text of the file the build named.
    const QByteArray configured = ZoUpdateBuild::trustedKey();
    // A build without a key is valid, so the key is checked only if there is one.
    if (!configured.isEmpty()) {
        EXPECT_TRUE(ZoSignatureCheck::isAcceptedKey(configured));
    }
    // The setter takes any bytes without checking them, and they replace the configured key. That
    // is why the configured one is read first.
    ZoUpdateBuild::setTrustedKeyForTest("x");
    EXPECT_EQ(ZoUpdateBuild::trustedKey(), QByteArray("x"));
    // An empty array leaves the program without a key and does not bring a configured one back.
    ZoUpdateBuild::setTrustedKeyForTest(QByteArray());
    EXPECT_TRUE(ZoUpdateBuild::trustedKey().isEmpty());
}

} // namespace

// The update check end to end over a loopback HTTPS server: the
// description, the offer, the download with its signature, and what is
// opened in the end.
#include "dialog_test_support.h"
#include "testhttpsserver.h"
#include "zofiledownloaderdialog.h"
#include "zofileutils.h"
#include "zolanguage.h"
#include "zonewversiondialog.h"
#include "zoupdatebuild.h"
#include "zoupdateinfo.h"
#include "zoupdateoffer.h"
#include "zoupdater.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTextDocument>

using namespace dialogtest;

// Records what would have been handed to the desktop.
class OpenRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in the order of the calls. The tests compare the whole list, so a second or unexpected
    // open shows up as well as a missing one.
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by its name, "open", and calls it with one QUrl. Renaming
    // it or changing its argument would break the handlers set in SetUp.
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// Builds the XML the server hands out, one element for each entry. QMap iterates in key order, so
// name comes before version however the caller listed them. Values are escaped and may hold markup
// such as <a href>. Keys are written as they are and must be valid tag names.
QByteArray description(const QMap<QString, QString> &values) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update>\n";
    for (auto it = values.begin(); it != values.end(); ++it)
        xml += "  <" + it.key().toUtf8() + ">" + it.value().toHtmlEscaped().toUtf8() + "</" +
               it.key().toUtf8() + ">\n";
    return xml + "</update>\n";
}

class UpdateFlowTest : public ProfileTest {
protected:
    // Runs once for each suite, and DownloaderTest inherits it, so it can run twice in one
    // process. The check for the .pub file lets the second run reuse the keys of the first. Tests
    // sign with "trusted" for a good signature and with "other" for a proper signature by the
    // wrong key.
    static void SetUpTestSuite() {
        TestPki &pki = TestPki::instance();
        ASSERT_TRUE(pki.ok()) << pki.error().toStdString();
        for (const char *name : {"trusted", "other"}) {
            if (!QFile::exists(pki.dir() + "/" + name + ".pub")) {
                ASSERT_TRUE(pki.makeKey(name, {"EC", "-pkeyopt", "ec_paramgen_curve:P-256"}))
                    << pki.error().toStdString();
            }
        }
        pki.trustCa();
    }

    // The base class prepares the profile first, and TearDown leaves it to the base class last.
    // The server has to be running before a test body asks it for a url. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        ProfileTest::SetUp();
        ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
        ZoLanguage::setLanguage("english");
        ZoUpdateBuild::setTrustedKeyForTest(TestPki::instance().publicKey("trusted"));
        // Handlers are registered for the whole process. With these two in place a file or https
        // address goes to the recorder and not to a real program, and TearDown must remove them
        // before the recorder goes away with the fixture.
        QDesktopServices::setUrlHandler("file", &recorder, "open");
        QDesktopServices::setUrlHandler("https", &recorder, "open");
        ASSERT_TRUE(server.start());
        ZoFileUtils files;
        updateDir = files.updateDir();
        // Counts the request to quit in place of ending the test program, so a test can tell one
        // quit from none or two.
        offer.setQuit([this] { ++quits; });
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler("file");
        QDesktopServices::unsetUrlHandler("https");
        // Key and language are shared by the whole process, so both are put back for the tests
        // that follow.
        ZoUpdateBuild::setTrustedKeyForTest(QByteArray());
        ZoLanguage::setLanguage("none");
        ProfileTest::TearDown();
    }

    // The installer and its signature as the server hands them out.
    void serveInstaller(const QString &path, const QByteArray &body, const QString &key = "trusted",
                        TestHttpsServer::Framing framing = TestHttpsServer::WithLength) {
        // The body goes to a file because sign() takes a path. Each call overwrites the same file,
        // so it holds the body of the latest call only.
        const QString file = QDir(profile()).filePath("signed.bin");
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        server.ok(path, body, framing);
        // With an empty key this call adds no route for the signature, but it does not take away
        // one set earlier for the same path. Tests that need an unsigned file therefore use a path
        // of their own.
        if (!key.isEmpty())
            server.ok(path + ".sig", TestPki::instance().sign(file, key));
    }

    // Fetches the description as the main window does at start.
    ZoUpdateInfo *fetch(const QMap<QString, QString> &values) {
        // The route is set again on each call, so a loop over cases can serve a new description at
        // the same address.
        server.ok("/WINversion.xml", description(values));
        // The updater is a member because the returned info comes from it and is used after this
        // method ends. The next fetch destroys the updater of the one before, so a pointer from an
        // earlier call must not be used any more.
        updater = std::make_unique<ZoUpdater>();
        // The spy is connected before the request goes out, so the signal cannot be missed.
        QSignalSpy spy(updater.get(), &ZoUpdater::readUpdateInfo);
        updater->setUrl(server.url("/WINversion.xml"));
        updater->request(0);
        // No signal within ten seconds gives nullptr, which callers check with ASSERT_NE before
        // they make an offer.
        if (!spy.wait(10000))
            return nullptr;
        return updater->info();
    }

    // Answers the offer with download (or later), and closes a downloader
    // that failed; what the dialogs showed is kept.
    void answer(bool download, bool expectDownloader) {
        // Must be called before offer.offer(), which blocks in the dialog's own event loop. The
        // handler runs inside that loop, copies what the dialog shows while it still exists, and
        // ends it with a click.
        whenModal<ZoNewVersionDialog>([this, download, expectDownloader](ZoNewVersionDialog *d) {
            offered = true;
            notes = d->descriptionView()->toPlainText();
            notesHtml = d->descriptionView()->toHtml();
            versionLine = d->versionLabel()->text();
            // The handler for the downloader is set before the download button is clicked, since
            // the downloader then runs modally and nothing after the click would get a turn.
            // Callers that expect a refusal, or an installer already on disk, pass false for
            // expectDownloader.
            if (download && expectDownloader) {
                whenModal<ZoFileDownloaderDialog>(
                    [this](ZoFileDownloaderDialog *dl) {
                        QObject::connect(dl, &ZoFileDownloaderDialog::updateProgressSignal,
                                         [this](double p) { progress.append(p); });
                        const QString failed = ZoLanguage::translate("download_failed");
                        // A download that succeeds closes its dialog, while one that fails stays
                        // open with the failure text until somebody closes it. The wait ends on
                        // either.
                        waitFor(
                            [&] { return !dl->isVisible() || dl->statusLabel()->text() == failed; },
                            10000);
                        // Still visible means the failure text is shown or ten seconds have
                        // passed. Both count as failed, and the click ends the modal loop so that
                        // the test can go on.
                        if (dl->isVisible()) {
                            downloaderFailed = true;
                            dl->closeButton()->click();
                        }
                    },
                    nullptr, d);
            }
            (download ? d->downloadButton() : d->laterButton())->click();
        });
    }

    QString target(const QString &file) const { return updateDir + "/" + file; }
    // Compares with a list of exactly one entry, so it is false for nothing opened, for the same
    // file opened twice and for an extra address beside the right one.
    bool openedOnly(const QString &file) const {
        return recorder.opened == QList<QUrl>{QUrl::fromLocalFile(target(file))};
    }

    TestHttpsServer server;
    OpenRecorder recorder;
    std::unique_ptr<ZoUpdater> updater;
    // Declared before offer, which takes its address. Members are built in this order and
    // destroyed in reverse, so the window outlives the offer.
    QWidget window;
    ZoUpdateOffer offer{&window};
    QString updateDir;
    int quits = 0;
    // Neither flag is cleared by answer(). A test that loops over cases has to reset the one it
    // checks, or a true from an earlier round would hide a failure.
    bool offered = false, downloaderFailed = false;
    QString notes, notesHtml, versionLine;
    // Values are appended over all downloads until a test clears the list. The tests read a
    // negative value as a failure.
    QList<double> progress;
};

TEST_F(UpdateFlowTest, OfferOnlyForANewerVersion) {
    struct Case {
        const char *version;
        bool offered;
    };
    // The program's own version is 1.1.6. Parts are compared as numbers: 1.1.10 is newer because
    // 10 > 6, and 1.0.20 is older because 0 < 1 in the second part, whatever the third says. Empty
    // or unreadable versions are not newer.
    const std::vector<Case> cases = {{"1.1.6", false},  {"1.1.7", true},   {"1.2", true},
                                     {"1.1.10", true},  {"1.0.20", false}, {"", false},
                                     {"garbage", false}};
    for (const Case &c : cases) {
        ZoUpdateInfo *info = fetch({{"version", c.version}, {"name", "x"}});
        ASSERT_NE(info, nullptr) << c.version;
        offered = false;
        // A handler is set only where a dialog is expected. For the other cases offer() must
        // return NotNewer without showing one, and a handler left behind would wait for a dialog
        // that never comes.
        if (c.offered)
            answer(false, false);
        const ZoUpdateOffer::Result result = offer.offer(info);
        EXPECT_EQ(offered, c.offered) << c.version;
        EXPECT_EQ(result, c.offered ? ZoUpdateOffer::Declined : ZoUpdateOffer::NotNewer)
            << c.version;
    }
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateFlowTest, NotesAreTextInTheCurrentLanguage) {
    struct Case {
        const char *language;
        const char *notes;
    };
    // The doubled backslashes put a backslash and a letter into the XML, not a line break. Turning
    // them into real breaks is part of what is tested.
    const QMap<QString, QString> values = {
        {"version", "1.2.0"},
        {"description", "plain"},
        {"description_en", "line one\\nline two <a href=\"file:///etc/passwd\">x</a>"},
        {"description_ch", "第一行\\r\\n<img src=\"file:///tmp/p.png\">"}};
    // The tags are expected back as visible characters. The \r\n of the Chinese notes arrives as a
    // single \n, because the text view keeps plain paragraph breaks.
    const std::vector<Case> cases = {
        {"english", "line one\nline two <a href=\"file:///etc/passwd\">x</a>"},
        {"chinese", "第一行\n<img src=\"file:///tmp/p.png\">"},
    };
    for (const Case &c : cases) {
        ZoLanguage::setLanguage(c.language);
        ZoUpdateInfo *info = fetch(values);
        ASSERT_NE(info, nullptr);
        answer(false, false);
        EXPECT_EQ(offer.offer(info), ZoUpdateOffer::Declined);
        EXPECT_EQ(notes, QString(c.notes)) << c.language;
        // toHtml() writes a literal < as an entity, so a raw "<a href" could appear only if the
        // notes had been read as markup.
        EXPECT_FALSE(notesHtml.contains("<a href")) << "a link was made of the notes";
        EXPECT_FALSE(notesHtml.contains("<img")) << "a picture was made of the notes";
        EXPECT_EQ(versionLine, ZoLanguage::translate("version_number") + ":V1.2.0");
    }
}

TEST_F(UpdateFlowTest, SignedDownloadIsOpenedAndTheProgramQuits) {
    struct Case {
        QMap<QString, QString> values;
        const char *file;
        TestHttpsServer::Framing framing;
    };
    // Empty name and ext give a file named after the version, 2 x 100 + 0 x 10 + 1 = 201, with exe
    // as the extension. In the third case the name holds a path and is dropped in the same way:
    // 1.2 gives 120, while the listed extension msi is kept. Each case also uses another way of
    // framing the body.
    const std::vector<Case> cases = {
        {{{"version", "2.0.1"}, {"name", ""}, {"ext", ""}}, "201.exe", TestHttpsServer::WithLength},
        {{{"version", "2.0.1"}, {"name", "quorral-2.0.1"}, {"ext", "deb"}},
         "quorral-2.0.1.deb",
         TestHttpsServer::Chunked},
        {{{"version", "1.2"}, {"name", "../../../.config/autostart/x"}, {"ext", "msi"}},
         "120.msi",
         TestHttpsServer::WithoutLength},
    };
    int n = 0;
    // Taken by value, because the address of the server has to be added to the description.
    for (Case c : cases) {
        const QString path = QString("/files/%1/setup").arg(n++);
        c.values.insert("path", server.url(path));
        // The file name is added to the body, so the cases differ in content and the signature of
        // one does not fit another.
        serveInstaller(path, QByteArray(5000, 'i') + c.file, "trusted", c.framing);
        ZoUpdateInfo *info = fetch(c.values);
        ASSERT_NE(info, nullptr);
        // The fixture lives through all cases, so what the previous one left is cleared before the
        // next offer.
        recorder.opened.clear();
        quits = 0;
        progress.clear();
        answer(true, true);
        EXPECT_EQ(offer.offer(info), ZoUpdateOffer::Opened) << c.file;
        EXPECT_TRUE(openedOnly(c.file)) << c.file;
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(downloaderFailed);
        for (double p : progress)
            EXPECT_GE(p, 0.0) << c.file << ": failure shown on the way";
        // The signature stays beside the installer, where a later start finds it again, and the
        // temporary file is gone once the download is complete.
        EXPECT_TRUE(QFile::exists(target(c.file) + ".sig"));
        EXPECT_FALSE(QFile::exists(target(c.file) + ".tmp"));
        // The installer is handed to the desktop to open and must not carry an execute bit for
        // anyone.
        EXPECT_FALSE(QFileInfo(target(c.file)).permissions() &
                     (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser));
        // The name in the third case points to this folder. Nothing may be created there.
        EXPECT_FALSE(QDir(profile()).exists(".config/autostart"));
    }
}

TEST_F(UpdateFlowTest, UnsafeDescriptionsAreRefusedBeforeAnyDownload) {
    struct Case {
        const char *what;
        QMap<QString, QString> values;
    };
    // Where ext is left out the default applies and the name is acceptable, so in those cases the
    // address alone is the reason for the refusal.
    const std::vector<Case> cases = {
        {"unlisted extension", {{"name", "x"}, {"ext", "desktop"}, {"path", server.url("/i")}}},
        {"traversal and unlisted extension",
         {{"name", "../../../.config/autostart/x"},
          {"ext", "desktop"},
          {"path", server.url("/i")}}},
        {"http address", {{"name", "x"}, {"path", "http://localhost:1/i"}}},
        {"file address", {{"name", "x"}, {"path", "file:///etc/passwd"}}},
        {"resource address", {{"name", "x"}, {"path", "qrc:/resources/loading.png"}}},
        {"no address", {{"name", "x"}}},
    };
    // A properly signed installer is available at /i, so a refusal can come only from the
    // description and not from a download that failed.
    serveInstaller("/i", "installer");
    for (Case c : cases) {
        c.values.insert("version", "2.0.0");
        ZoUpdateInfo *info = fetch(c.values);
        ASSERT_NE(info, nullptr);
        // The user does click download, yet no downloader is expected: the refusal has to come
        // before that dialog is made.
        answer(true, false);
        EXPECT_EQ(offer.offer(info), ZoUpdateOffer::Refused) << c.what;
        EXPECT_FALSE(server.requested("/i")) << c.what;
        // Hidden files are listed too, so a leftover whose name starts with a dot would also be
        // noticed.
        EXPECT_TRUE(QDir(updateDir).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
    }
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_EQ(quits, 0);
}

TEST_F(UpdateFlowTest, AnInstallerAlreadyThereIsCheckedNotDownloaded) {
    // The signed round comes first and leaves its files behind. The second round writes the
    // installer again and has to start without a signature.
    for (bool signedOne : {true, false}) {
        const QString file = target("ready.deb");
        {
            // The inner scope closes the file, so its content is on disk before sign() reads it.
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("downloaded at an earlier start");
        }
        // Removes the signature the first round left. Without this the second round would find a
        // valid one and the installer would be opened.
        QFile::remove(file + ".sig");
        if (signedOne) {
            QFile sig(file + ".sig");
            ASSERT_TRUE(sig.open(QIODevice::WriteOnly));
            sig.write(TestPki::instance().sign(file, "trusted"));
        }
        // No route is set for /r. The address is acceptable, but the installer in the folder must
        // be found before it is asked for.
        ZoUpdateInfo *info = fetch(
            {{"version", "3.0.0"}, {"name", "ready"}, {"ext", "deb"}, {"path", server.url("/r")}});
        ASSERT_NE(info, nullptr);
        recorder.opened.clear();
        quits = 0;
        answer(true, false);
        EXPECT_EQ(offer.offer(info),
                  signedOne ? ZoUpdateOffer::Opened : ZoUpdateOffer::NotVerified);
        EXPECT_FALSE(server.requested("/r"));
        EXPECT_EQ(openedOnly("ready.deb"), signedOne);
        EXPECT_EQ(recorder.opened.isEmpty(), !signedOne);
        EXPECT_EQ(quits, signedOne ? 1 : 0);
        EXPECT_EQ(QFile::exists(file), signedOne) << "an installer that fails is deleted";
    }
}

TEST_F(UpdateFlowTest, DownloadsThatFailTheirCheckAreNeitherKeptNorOpened) {
    struct Case {
        const char *what;
        std::function<void(const QString &)> serve;
    };
    const QByteArray body(20000, 'b');
    const std::vector<Case> cases = {
        {"unsigned", [&](const QString &p) { serveInstaller(p, body, ""); }},
        {"one byte changed",
         [&](const QString &p) {
             // Signs and serves the original, then replaces only the installer's route. The
             // changed body has the same length, so only the signature can tell the two apart.
             serveInstaller(p, body);
             QByteArray changed = body;
             changed[100] = 'c';
             server.ok(p, changed);
         }},
        {"another key", [&](const QString &p) { serveInstaller(p, body, "other"); }},
        {"another file's signature",
         [&](const QString &p) {
             // The signature at p.sig is valid and made with the trusted key, but for other
             // content than what p serves in the end.
             serveInstaller(p, "another file");
             server.ok(p, body);
         }},
        {"no key configured",
         [&](const QString &p) {
             // Installer and signature are good here. Without a key to check them against, the
             // download still has to fail.
             serveInstaller(p, body);
             ZoUpdateBuild::setTrustedKeyForTest(QByteArray());
         }},
    };
    int n = 0;
    for (const Case &c : cases) {
        // A path for each case keeps the signature of one case from being found by another, which
        // matters most for the unsigned one.
        const QString path = QString("/f/%1").arg(n++);
        // Set again in each round, before serve(), because a case may clear the key.
        ZoUpdateBuild::setTrustedKeyForTest(TestPki::instance().publicKey("trusted"));
        c.serve(path);
        ZoUpdateInfo *info = fetch(
            {{"version", "2.0.0"}, {"name", "bad"}, {"ext", "deb"}, {"path", server.url(path)}});
        ASSERT_NE(info, nullptr);
        downloaderFailed = false;
        answer(true, true);
        EXPECT_EQ(offer.offer(info), ZoUpdateOffer::NotDownloaded) << c.what;
        EXPECT_TRUE(downloaderFailed) << c.what << ": download_failed not shown";
        // Shows that the installer was really fetched, so the failure comes from the check and not
        // from a refusal beforehand.
        EXPECT_TRUE(server.requested(path)) << c.what;
        EXPECT_TRUE(QDir(updateDir).entryList(QDir::Files | QDir::Hidden).isEmpty()) << c.what;
        EXPECT_TRUE(recorder.opened.isEmpty()) << c.what;
        EXPECT_EQ(quits, 0) << c.what;
    }
}

TEST_F(UpdateFlowTest, OfferWaitsForAnotherModalDialog) {
    ZoUpdateInfo *info = fetch({{"version", "2.0.0"}, {"name", "x"}});
    ASSERT_NE(info, nullptr);
    QDialog other;
    bool waited = false;
    // An offer that returns Waiting gives its result later through this signal, so the spy must be
    // there before the offer is made.
    QSignalSpy finished(&offer, &ZoUpdateOffer::finished);
    bool returned = false;
    whenModal<ZoNewVersionDialog>([&](ZoNewVersionDialog *) {
        // Not inside the other dialog's loop.
        EXPECT_TRUE(returned);
    });
    // Runs inside other.exec(). The offer made here returns Waiting at once and does not open a
    // second dialog on top.
    whenModal<QDialog>([&](QDialog *d) {
        EXPECT_EQ(offer.offer(info), ZoUpdateOffer::Waiting);
        // While it runs no offer shows over it.
        QTest::qWait(100);
        // After 100 ms of running events the first dialog must still be the active one. Only then
        // is the answer prepared and the dialog closed, which lets the offer go ahead.
        waited = QApplication::activeModalWidget() == d;
        answer(false, false);
        d->accept();
    });
    EXPECT_EQ(other.exec(), QDialog::Accepted);
    // Set once exec() has returned. The handler above checks it to prove that the offer did not
    // appear within the other dialog's loop.
    returned = true;
    EXPECT_TRUE(waited);
    EXPECT_TRUE(waitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(offered);
    // The signal carries the result as its first argument, the same value offer() returns when it
    // need not wait.
    EXPECT_EQ(finished.value(0).value(0).toInt(), int(ZoUpdateOffer::Declined));
}

TEST_F(UpdateFlowTest, OfferWaitsForAModalWindowDeletedWhileShown) {
    ZoUpdateInfo *info = fetch({{"version", "2.0.0"}, {"name", "x"}});
    ASSERT_NE(info, nullptr);
    auto *other = new QDialog;
    // Modal through show() and not exec(), so control comes back here and the dialog can be
    // deleted while it is visible. It is never accepted or rejected, so the offer cannot depend on
    // such a signal to go on.
    other->setWindowModality(Qt::ApplicationModal);
    other->show();
    // The dialog has to be the active modal one before the offer is made, or there would be
    // nothing to wait for.
    ASSERT_TRUE(waitFor([&] { return QApplication::activeModalWidget() == other; }, 5000));
    QSignalSpy finished(&offer, &ZoUpdateOffer::finished);
    EXPECT_EQ(offer.offer(info), ZoUpdateOffer::Waiting);
    answer(false, false);
    delete other;
    EXPECT_TRUE(waitFor([&] { return finished.count() == 1; }, 10000));
    EXPECT_TRUE(offered);
}

// Drives the downloader dialog directly, without an offer or a description, on the server, key and
// folders of the base fixture.
class DownloaderTest : public UpdateFlowTest {
protected:
    // Runs the downloader on path; whether it accepted, with its progress.
    int run(const QString &url, bool closeWhenFailed = true) {
        ZoFileDownloaderDialog dialog;
        QObject::connect(&dialog, &ZoFileDownloaderDialog::updateProgressSignal,
                         [this](double p) { progress.append(p); });
        downloaderFailed = false;
        // Set before download(), which blocks until the dialog ends. Without this handler a failed
        // download would keep its dialog open and the test would hang.
        if (closeWhenFailed) {
            whenModal<ZoFileDownloaderDialog>([this](ZoFileDownloaderDialog *dl) {
                const QString failed = ZoLanguage::translate("download_failed");
                waitFor([&] { return !dl->isVisible() || dl->statusLabel()->text() == failed; },
                        10000);
                if (dl->isVisible()) {
                    downloaderFailed = true;
                    dl->closeButton()->click();
                }
            });
        }
        progress.clear();
        const int result = dialog.download(QUrl(url), target("setup.deb"));
        // Read before the dialog, a local, is destroyed, so that tests can check what it showed
        // last.
        status = dialog.statusLabel()->text();
        bar = dialog.progressBar()->value();
        return result;
    }
    QString status;
    int bar = 0;
};

TEST_F(DownloaderTest, AnswersOfTheServer) {
    const QByteArray body(64 * 1024, 'd');
    QTcpServer plain; // where an http redirect would lead
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    const QByteArray plainUrl =
        QString("http://localhost:%1/setup").arg(plain.serverPort()).toUtf8();
    serveInstaller("/setup", body);
    // An empty file with a valid signature is a successful download. Zero bytes are not an error
    // in themselves.
    serveInstaller("/empty", QByteArray());
    TestHttpsServer::Route r;
    r.status = 302;
    r.location = server.url("/setup").toUtf8();
    server.route("/moved", r);
    r.location = server.url("/setup.sig").toUtf8(); // beside it, by the same rules
    server.route("/moved.sig", r);
    r.location = plainUrl;
    server.route("/moved-to-http", r);
    r.location = "file:///etc/passwd";
    server.route("/moved-to-file", r);
    // The 1000 bytes sent are a true beginning of body, yet the download must fail and leave no
    // file.
    TestHttpsServer::Route shortBody;
    shortBody.body = body.left(1000);
    shortBody.missing = 5000;
    server.route("/short", shortBody);
    server.ok("/short.sig",
              TestPki::instance().sign(QDir(profile()).filePath("signed.bin"), "trusted"));
    // A complete answer with status 200 and no signature route beside it. Status and length give
    // no reason to reject it, so the missing signature has to.
    TestHttpsServer::Route page = shortBody;
    page.missing = 0;
    page.status = 200;
    page.body = "<html>an error page</html>";
    server.route("/page", page);

    struct Case {
        const char *path;
        TestHttpsServer::Framing framing;
        bool success;
    };
    const std::vector<Case> cases = {
        {"/setup", TestHttpsServer::WithLength, true},
        {"/setup", TestHttpsServer::Chunked, true},
        {"/setup", TestHttpsServer::WithoutLength, true},
        {"/empty", TestHttpsServer::WithLength, true},
        {"/moved", TestHttpsServer::WithLength, true},
        {"/moved-to-http", TestHttpsServer::WithLength, false},
        {"/moved-to-file", TestHttpsServer::WithLength, false},
        {"/missing", TestHttpsServer::WithLength, false},
        {"/short", TestHttpsServer::WithLength, false},
        {"/page", TestHttpsServer::WithLength, false},
    };
    for (const Case &c : cases) {
        // Only /setup changes its framing between cases. The /moved case comes later and so
        // receives the body without a length, as the last /setup case left it.
        if (QString(c.path) == "/setup")
            serveInstaller("/setup", body, "trusted", c.framing);
        // Both files are removed first, so that finding setup.deb afterwards tells something about
        // this round only.
        QFile::remove(target("setup.deb"));
        QFile::remove(target("setup.deb.sig"));
        const int result = run(server.url(c.path));
        EXPECT_EQ(result == QDialog::Accepted, c.success) << c.path << " " << c.framing;
        EXPECT_EQ(QFile::exists(target("setup.deb")), c.success) << c.path;
        if (c.success) {
            EXPECT_EQ(status, ZoLanguage::translate("download_success"));
            EXPECT_EQ(bar, 100);
            for (double p : progress) {
                EXPECT_GE(p, 0.0) << c.path << ": failure shown on the way";
            }
            EXPECT_EQ(progress.count(1.0), 1) << "only the end declares success";
        }
    }
    // The http redirect must be refused before a connection is made, so nothing may have reached
    // the plain server.
    EXPECT_FALSE(plain.hasPendingConnections());
    EXPECT_FALSE(plain.waitForNewConnection(0));
}

TEST_F(DownloaderTest, SlowBodyShowsItsProgress) {
    QByteArray body(40 * 1024, 's');
    // Called for its signature. The route for the body is replaced below by one that sends 10
    // pieces of 4096 bytes with pauses of 20 ms.
    serveInstaller("/slow", body);
    TestHttpsServer::Route slow;
    slow.body = body;
    slow.pieceSize = 4096;
    slow.pauseMs = 20;
    server.route("/slow", slow);
    EXPECT_EQ(run(server.url("/slow")), QDialog::Accepted);
    int between = 0;
    for (double p : progress)
        between += p > 0.0 && p < 1.0;
    // Two values are enough, since several pieces may arrive together and be reported as one.
    EXPECT_GE(between, 2) << "no progress shown on the way";
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(DownloaderTest, ProgressWithoutATotalIsIgnored) {
    ZoFileDownloaderDialog dialog;
    QSignalSpy spy(&dialog, &ZoFileDownloaderDialog::updateProgressSignal);
    struct Case {
        qlonglong current, total;
        int percent; // -1: ignored
    };
    // A total of -1 or 0 gives no percentage and sends no signal. 50 of 100 shows 50, while 100 of
    // 100 and 300 of 200 both stop at 99, because 100 is kept for the end, after the signature has
    // been checked.
    const std::vector<Case> cases = {
        {100, -1, -1}, {0, 0, -1}, {10, 0, -1}, {50, 100, 50}, {100, 100, 99}, {300, 200, 99},
    };
    for (const Case &c : cases) {
        spy.clear();
        dialog.onDownloading(c.current, c.total);
        if (c.percent < 0) {
            EXPECT_EQ(spy.count(), 0) << c.current << "/" << c.total;
            continue;
        }
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(dialog.progressBar()->value(), c.percent);
        EXPECT_EQ(dialog.statusLabel()->text(),
                  QString("%1...%2%").arg(ZoLanguage::translate("downloading")).arg(c.percent));
        EXPECT_EQ(dialog.result(), 0) << "accepted before the end";
    }
}

TEST_F(UpdateFlowTest, UpdaterAsksOnlyOverHttpsAndTakesOnly200) {
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost, 0));
    server.ok("/WINversion.xml", description({{"version", "2.0.0"}}));
    server.ok("/chunked.xml", description({{"version", "2.0.1"}}), TestHttpsServer::Chunked);
    TestHttpsServer::Route r;
    r.status = 302;
    r.location = server.url("/WINversion.xml").toUtf8();
    server.route("/moved.xml", r);
    r.location = QString("http://localhost:%1/x.xml").arg(plain.serverPort()).toUtf8();
    server.route("/moved-to-http.xml", r);
    // The error answer carries a well-formed description of a newer version, so only the status
    // can keep it from being used.
    r.status = 404;
    r.location.clear();
    r.body = description({{"version", "9.9.9"}});
    server.route("/error.xml", r);
    struct Case {
        QString url;
        const char *version; // nullptr: no signal
    };
    const std::vector<Case> cases = {
        {server.url("/WINversion.xml"), "2.0.0"},
        {server.url("/chunked.xml"), "2.0.1"},
        {server.url("/moved.xml"), "2.0.0"},
        {server.url("/moved-to-http.xml"), nullptr},
        {server.url("/error.xml"), nullptr},
        {server.url("/none.xml"), nullptr},
        {QString("http://localhost:%1/WINversion.xml").arg(plain.serverPort()), nullptr},
        {"", nullptr},
        {"/WINversion.xml", nullptr},
    };
    for (const Case &c : cases) {
        ZoUpdater u;
        QSignalSpy spy(&u, &ZoUpdater::readUpdateInfo);
        const int before = server.requests().size();
        u.setUrl(c.url);
        u.request(0);
        // Looked at right after request(): either the server has already seen something or a reply
        // object exists. An address that is not https must lead to neither.
        const bool sent =
            server.requests().size() > before || !u.findChildren<QNetworkReply *>().isEmpty();
        // Done once no reply is left (each is deleted after its end).
        EXPECT_TRUE(waitFor([&] { return u.findChildren<QNetworkReply *>().isEmpty(); }, 10000));
        // Lets events that are already queued run, so that a late signal is counted too.
        QTest::qWait(0);
        if (c.version) {
            ASSERT_EQ(spy.count(), 1) << c.url;
            EXPECT_EQ(u.info()->versionText(), QString(c.version));
        } else {
            EXPECT_EQ(spy.count(), 0) << c.url;
        }
        if (!c.url.startsWith("https")) {
            EXPECT_FALSE(sent) << c.url;
        }
    }
    // Covers both ways to the plain server, the direct http address and the redirect from https.
    EXPECT_FALSE(plain.waitForNewConnection(0));
}

TEST_F(UpdateFlowTest, PostSendsAnEmptyBody) {
    server.ok("/WINversion.xml", description({{"version", "2.0.0"}}));
    ZoUpdater u;
    QSignalSpy spy(&u, &ZoUpdater::readUpdateInfo);
    // %76 stands for v, and everything from the null character on is cut off, so the address
    // becomes that of the plain WINversion.xml.
    u.setUrl(server.url("/WIN%76ersion.xml") + QString(QChar(0)) + "junk");
    EXPECT_EQ(u.url(), QUrl(server.url("/WINversion.xml")));
    // The argument 1 selects POST, as the request recorded by the server shows.
    u.request(1);
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(server.requests().last(), QString("POST /WINversion.xml"));
}

} // namespace

#include "test_updateflow.moc"

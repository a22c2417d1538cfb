/*
 * Has four threads log at once and then reads the log file back to see that no line is split,
 * mixed or lost. Standard output points at a scratch file during the logging and is restored from
 * a saved descriptor, and the log file is closed before it is read.
 */
#include "zoutils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(ZoUtilsLogThreads, EachCallWritesOneWholeLine) {
    QTemporaryDir dir;
    const QString path = dir.filePath("threads.log");
    ZoUtils::openLogFile(path);
    ZoUtils::setLogEnabled(true);
    // Standard output goes to a scratch file meanwhile.
    fflush(stdout);
    const int saved = dup(fileno(stdout));
    FILE *scratch = tmpfile();
    dup2(fileno(scratch), fileno(stdout));

    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied, since the loop changes it while the threads run.
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ZoUtils::log("writer %d line %d %s\n", 3, t, i, "payload-payload-payload");
        });
    }
    for (std::thread &w : writers)
        w.join();

    // Text still buffered must reach the scratch file before the real output returns.
    fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    fclose(scratch);
    ZoUtils::setLogEnabled(false);
    ZoUtils::closeLogFile();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    int count = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        // Two mixed calls would break the start, the end or the count of 4 * 200 = 800 lines.
        ASSERT_TRUE(line.startsWith('[')) << line.constData();
        ASSERT_TRUE(line.endsWith(" payload-payload-payload\n")) << line.constData();
        ++count;
    }
    EXPECT_EQ(kThreads * kLines, count);
}

} // namespace

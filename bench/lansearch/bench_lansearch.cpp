// The LAN search with two cameras answering on loopback: how long until the
// session layer has both answers, and until the search dialog shows them.
#include "relay_fixture.h"
#include "vexolink.h"
#include "vexolink_test.h"
#include "yelmdevicesearchthread.h"
#include "zodevicemanager.h"
#include "zoloadingview.h"
#include "zoyelmdevicesearchdialog.h"
#include "zoyelmdevicetableview.h"

#include <QApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Binds to port 0, which makes the system pick an unused UDP port, and reads the choice back in
// host byte order. The socket is closed again so that the port can be bound by its user; it is not
// reserved in between.
unsigned short freePort() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    socklen_t len = sizeof sa;
    bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

// Sorts a copy of its own. An even count gives the upper of the two middle values, the third of 4;
// no values give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick = quick || strcmp(argv[i], "--short") == 0;
    // A port of our own and loopback only: no probe leaves the host.
    VEXO_Test_SetLanPort(freePort());
    VEXO_Test_SetLanTarget("127.0.0.1");
    // The cameras register with a relay of this process.
    vexolink::test::RelayFixture relay;
    if (!relay.ok()) {
        std::fprintf(stderr, "no relay\n");
        // 77 tells a set-up that failed from the 1 returned at the end when no search succeeded.
        return 77;
    }
    const int init = VEXO_Initialize2(0);
    const int a = VEXO_Device_Login("BENCHA00000000000001", nullptr, nullptr);
    const int b = VEXO_Device_Login("BENCHB00000000000002", nullptr, nullptr);
    if (init != 0 || a != 0 || b != 0) {
        std::fprintf(stderr, "cannot log the cameras in (%d, %d, %d)\n", init, a, b);
        return 77;
    }
    const int rounds = quick ? 3 : 20;
    std::vector<double> raw, table;
    for (int i = 0; i < rounds; ++i) {
        st_VexoLanSearchInfo2 found[2];
        QElapsedTimer t;
        t.start();
        // Counts a search only if both cameras answered. The others drop out of the median and
        // show as a lower number of searches in the output.
        if (VEXO_Lan_Search2(found, 2, 2000) == 2)
            raw.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The dialog's search, through a device manager of this process.
    ZoDeviceManager manager;
    // The function borrows manager by reference, so it is taken back below while manager still
    // exists.
    YELMDeviceSearchThread::setSearch(
        [&](QVector<ZoDevice *> &out, int msec) { return manager.searchLan(out, msec); });
    for (int i = 0; i < (quick ? 1 : 3); ++i) {
        QElapsedTimer t;
        t.start();
        // The timer already runs, so building the dialog is part of the figure. The dialog starts
        // its search without being shown, and since exec() is not called, the loop below has to
        // deliver its events, for 10 s at most.
        ZoYELMDeviceSearchDialog dialog;
        while (dialog.loadingView()->isLoading() && t.elapsed() < 10000)
            app.processEvents(QEventLoop::AllEvents, 10);
        // A table that lacks a camera gives no sample.
        if (dialog.tableView()->nodes().size() >= 2)
            table.push_back(double(t.elapsed()));
    }
    YELMDeviceSearchThread::setSearch(nullptr);
    VEXO_DeInitialize();
    std::printf("LAN search, two cameras on loopback\n");
    std::printf("both answers in: median %.2f ms over %zu searches (max %.2f ms)\n", median(raw),
                raw.size(), raw.empty() ? 0.0 : *std::max_element(raw.begin(), raw.end()));
    std::printf("search dialog (its first search runs its whole 2000 ms): table filled after "
                "median %.0f ms over %zu dialogs\n",
                median(table), table.size());
    // Fails if either kind of search has no complete result at all.
    return raw.empty() || table.empty() ? 1 : 0;
}

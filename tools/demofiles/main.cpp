// quorral-demo-files: stores cameras and one group of them in the program's
// data folder (XDG_DATA_HOME), as the program itself would after adding
// them, so a demo starts with cameras in its list.
//
//   quorral-demo-files --group NAME CODE=NAME...
//
// Nothing is written when the folder already holds cameras.
#include "zodevicegroup.h"
#include "zofileutils.h"
#include "zoyelmdevice.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

int usage() {
    std::fprintf(stderr, "usage: quorral-demo-files --group NAME CODE=NAME...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Quorral");
    QCoreApplication::setApplicationName("Quorral");
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 3 || args[0] != "--group")
        return usage();
    const QString groupName = args[1];
    args = args.mid(2);

    ZoFileUtils files;
    const QString cameraFolder = files.devicesDir("ZoYELM");
    if (!QDir(cameraFolder).entryList({"*.xml"}, QDir::Files).isEmpty()) {
        std::printf("demo files: cameras already stored in %s\n", qPrintable(cameraFolder));
        return 0;
    }
    QVector<ZoDevice *> devices;
    QVector<ZoDeviceGroup *> entries;
    for (const QString &arg : args) {
        const int eq = arg.indexOf('=');
        const QString code = arg.left(eq);
        const QString name = eq < 0 ? QString() : arg.mid(eq + 1);
        auto *device = new ZoYELMDevice(code);
        if (device->deviceUid().isEmpty() || name.isEmpty()) {
            std::fprintf(stderr, "demo files: bad camera %s\n", qPrintable(arg));
            return 1;
        }
        device->setName(name);
        devices.append(device);
        auto *entry = new ZoDeviceGroup(device);
        entry->setName(name);
        entries.append(entry);
    }
    // The group first, so the list opens with it.
    auto *group = new ZoDeviceGroup(devices);
    group->setName(groupName);
    group->layout = devices.size() > 4 ? 5 : 1;
    group->groupIndex = 0;
    bool ok = group->save();
    for (int i = 0; i < devices.size(); ++i) {
        entries[i]->groupIndex = i + 1;
        ok = devices[i]->save() == 1 && entries[i]->save() && ok;
    }
    std::printf("demo files: %d cameras and the group \"%s\" in %s\n", int(devices.size()),
                qPrintable(groupName), qPrintable(files.devicesDir()));
    qDeleteAll(entries);
    delete group;
    qDeleteAll(devices);
    return ok ? 0 : 1;
}

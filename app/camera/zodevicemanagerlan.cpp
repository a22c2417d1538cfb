// Search of the local network for cameras.
#include "zodevicemanager.h"

#include "vexolink.h"
#include "zoyelmdevice.h"
#include "zoyelmutils.h"

#include <cstring>
#include <vector>

namespace {

constexpr int kMaxRecords = 100;
constexpr size_t kRecordSize = 174;
constexpr size_t kUidOffset = 0, kUidField = 21;
constexpr size_t kIpOffset = 21, kIpField = 17;
constexpr size_t kPortOffset = 38;

// The records are walked as raw bytes with the offsets above, so a struct of another size would
// misplace every record after the first; the build stops instead.
static_assert(sizeof(st_VexoLanSearchInfo2) == kRecordSize, "LAN record size");

// The field width bounds the scan: a field filled to its last byte without a terminator gives its
// full width and does not run into the next field.
QString boundedText(const unsigned char *record, size_t offset, size_t field) {
    const char *text = reinterpret_cast<const char *>(record + offset);
    return QString::fromLatin1(text, int(strnlen(text, field)));
}

} // namespace

int ZoDeviceManager::searchLan(QVector<ZoDevice *> &out, int timeoutMs) {
    ZoYELMUtils::initVEXO();
    std::vector<unsigned char> buffer(kMaxRecords * kRecordSize, 0);
    int count = VEXO_Lan_Search2(reinterpret_cast<st_VexoLanSearchInfo2 *>(buffer.data()),
                                 kMaxRecords, timeoutMs);
    out.clear();
    // Finding no camera is reported like a failed search; out is already empty by then.
    if (count <= 0)
        return -1;
    devicesFromLanRecords(buffer.data(), kMaxRecords, count, out);
    return 0;
}

// Returns how many devices were appended, which is below count when records are refused; a
// negative count appends none.
int ZoDeviceManager::devicesFromLanRecords(const unsigned char *records, int capacity, int count,
                                           QVector<ZoDevice *> &out) {
    // The count comes from the session layer: never read beyond the buffer.
    count = std::min(count, capacity);
    int added = 0;
    for (int i = 0; i < count; ++i) {
        if (ZoDevice *device = deviceFromLanRecord(records + size_t(i) * kRecordSize)) {
            out.append(device);
            ++added;
        }
    }
    return added;
}

void ZoDeviceManager::stopLanSearch() {
    VEXO_Lan_Search_Stop();
}

// The caller owns the returned device.
ZoDevice *ZoDeviceManager::deviceFromLanRecord(const unsigned char *record) {
    const QString uid = boundedText(record, kUidOffset, kUidField);
    // The UID names files and folders later on.
    if (!ZoYELMDevice::isSafeUid(uid))
        return nullptr;
    auto *device = new ZoYELMDevice();
    // With no name set, displayName() falls back to the UID.
    device->setName(QString());
    device->setIp(boundedText(record, kIpOffset, kIpField));
    device->setUid(uid);
    // The port is stored low byte first: bytes 0x90, 0x1F give 0x90 | 0x1F00 = 8080.
    device->setPort(record[kPortOffset] | (record[kPortOffset + 1] << 8));
    return device;
}

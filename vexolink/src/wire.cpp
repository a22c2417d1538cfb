/*
 * Tests a UID's length and compares its characters with explicit ASCII ranges, so the locale has
 * no influence.
 */
#include "wire.h"

namespace vexolink {
namespace wire {

bool validUid(const std::string &uid) {
    if (uid.empty() || uid.size() > kUidSize)
        return false;
    for (char c : uid) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

} // namespace wire
} // namespace vexolink

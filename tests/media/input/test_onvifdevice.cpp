/*
 * Checks the fixed answers of the ONVIF device kind, and that its preview input comes from a
 * factory shared by all devices, which is empty until a live player has been constructed.
 */
#include "zodeviceplayer.h"
#include "zoonvifdevice.h"
#include "zoplayerinput.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The kind leaves connecting and cancelling to a subclass.
class FileCamera : public ZoOnvifDevice {
public:
    int checkInit() override { return 0; }
    void cancelInit() override {}
};

TEST(OnvifDeviceTest, KindAndStateAreFixed) {
    FileCamera camera;
    EXPECT_EQ(camera.type(), 2);
    EXPECT_EQ(camera.init(), 0);
    EXPECT_EQ(camera.uninit(), 0);
    EXPECT_TRUE(camera.isOnline());
    EXPECT_TRUE(camera.isConnected());
    EXPECT_TRUE(camera.displayName().isEmpty());
    FileCamera other;
    // Equality goes by the object: two cameras with the same default state still differ.
    EXPECT_FALSE(camera.isEqual(&other));
    EXPECT_TRUE(camera.isEqual(&camera));
}

TEST(OnvifDeviceTest, PreviewInputIsAFileInputOnTheFixedSource) {
    FileCamera camera;
    // Clears what an earlier test in the same process may have registered, so that the null result
    // does not depend on test order.
    ZoOnvifDevice::setPreviewInputFactory(nullptr);
    EXPECT_EQ(camera.createPreviewInput(), nullptr);
    // The live player registers the media layer's inputs.
    ZoDevicePlayer player;
    std::unique_ptr<ZoBasePlayerInput> input(camera.createPreviewInput());
    ZoPlayerInput *file = dynamic_cast<ZoPlayerInput *>(input.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->url(), ZoOnvifDevice::previewSource());
    EXPECT_TRUE(file->url().endsWith("preview.mp4"));
}

} // namespace

/*
 * Gives each node its own copy of the camera, so nodes and their sources can be deleted in any
 * order. A null source leaves the node without a camera.
 */
#include "zodevicenode.h"

#include "zoyelmdevice.h"

ZoDeviceNode::ZoDeviceNode(QObject *parent) : QObject(parent) {}

ZoDeviceNode::ZoDeviceNode(const ZoYELMDevice *c, bool on)
    : camera(c ? new ZoYELMDevice(*c) : nullptr), checked(on) {}

ZoDeviceNode::ZoDeviceNode(const ZoDeviceNode *other)
    : camera(other && other->camera ? new ZoYELMDevice(*other->camera) : nullptr),
      checked(other && other->checked) {}

ZoDeviceNode::~ZoDeviceNode() {
    delete camera;
}

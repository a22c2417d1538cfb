/*
 * Gives the camera link interface its one out-of-line destructor definition.
 */
#include "zoyelmcameralink.h"

ZoYELMCameraLink::~ZoYELMCameraLink() = default;

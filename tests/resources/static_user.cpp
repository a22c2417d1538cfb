/*
 * Wraps the resource registration in a function that tests can call.
 */
#include "quorral_resources.h"

void artStaticUserInit() {
    quorralInitResources();
}

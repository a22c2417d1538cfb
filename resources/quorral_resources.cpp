/*
 * Registers the quorral_art pictures from outside any namespace, as Q_INIT_RESOURCE requires.
 */
#include "quorral_resources.h"

#include <QtCore/qglobal.h>

static void initArt() {
    Q_INIT_RESOURCE(quorral_art);
}

void quorralInitResources() {
    initArt();
}

/*
 * Passes the parent on; subclasses supply the rows through the overrides.
 */
#include "zobaseadapter.h"

ZoBaseAdapter::ZoBaseAdapter(QObject *parent) : QObject(parent) {}

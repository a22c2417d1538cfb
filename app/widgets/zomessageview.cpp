/*
 * Passes the parent on to ZoWidget and adds no behaviour.
 */
#include "zomessageview.h"

ZoMessageView::ZoMessageView(QWidget *parent) : ZoWidget(parent) {}

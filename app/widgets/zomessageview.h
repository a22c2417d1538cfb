#ifndef ZOMESSAGEVIEW_H
#define ZOMESSAGEVIEW_H

#include "zowidget.h"

// A bare panel for a message; all its look comes from ZoWidget.
class ZoMessageView : public ZoWidget {
    Q_OBJECT
public:
    explicit ZoMessageView(QWidget *parent = nullptr);
};

#endif

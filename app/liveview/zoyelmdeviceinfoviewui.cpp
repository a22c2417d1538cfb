/*
 * Builds the widgets of the camera settings page at fixed pixel positions and leaves their
 * contents and clicks to the page that owns it. Captions are created once and left to their
 * parent, while the value labels, buttons and loading view are kept in public members for the page
 * to fill and connect. Everything but the back button sits inside the content panel, so its
 * coordinates are relative to that panel. The loading view is a further child of the panel, laid
 * over the rows while the page waits for the camera.
 */
#include "zoyelmdeviceinfoviewui.h"

#include "zolanguage.h"
#include "zoloadingview.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPushButton>

namespace {

const char *const kBlue = "QLabel{color:rgba(25, 164, 255, 255)};";
const char *const kGrey = "QLabel{color:rgba(102, 102, 102, 255)};";

// Adds the colon used for the camera name and the section headings; the indented rows use the
// plain translation.
QString caption(const char *key) {
    return QStringLiteral("%1:").arg(ZoLanguage::translate(QLatin1String(key)));
}

// The parent owns the label, so callers may ignore the returned pointer when the text will not
// change. With value set, the text is right-aligned, so values of different length end at the same
// edge.
QLabel *label(QWidget *parent, const QString &text, const char *style, const QRect &rect,
              const char *name, bool value = false) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setStyleSheet(QLatin1String(style));
    l->setFont(ZoWidgetUtils::font(15));
    if (value)
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setGeometry(rect);
    return l;
}

} // namespace

ZoYELMDeviceInfoViewUI::ZoYELMDeviceInfoViewUI(QWidget *parent)
    : ZoWidget(parent), backButton(new QPushButton(this)), content(new ZoWidget(this)) {
    setObjectName(QStringLiteral("deviceInfoViewUI"));
    setBackgroundColor(0xFFFFFF, 255);
    setBorderWidth(0);
    backButton->setObjectName(QStringLiteral("infoBackButton"));
    ZoWidgetUtils::setButtonImages(backButton, QStringLiteral(":/resources/back_dark.png"),
                                   QString(), QStringLiteral(":/resources/back_dark.png"));
    backButton->setGeometry(87, 50, 25, 25);
    content->setObjectName(QStringLiteral("infoContent"));
    // The panel keeps this size whatever the window does; resizing the page neither stretches nor
    // centres it.
    content->setGeometry(200, 40, 530, 550);

    auto tr_ = [](const char *key) { return ZoLanguage::translate(QLatin1String(key)); };
    QWidget *c = content;
    // Rows within a section are 29 pixels apart and a new heading comes 34 below the last row: 63,
    // 92 and 121, then 155. Values start at 250 and are 250 wide, so they end at 500, as do the
    // buttons at 475 with a width of 25. Inserting a row means moving all that follow.
    label(c, caption("camera_name"), kBlue, {0, 0, 250, 20}, "nameCaption");
    nameValue = label(c, QString(), kGrey, {250, 0, 250, 20}, "nameValue", true);
    label(c, caption("device_information"), kBlue, {0, 34, 250, 20}, "deviceHeader");
    label(c, tr_("device_type"), kGrey, {50, 63, 200, 20}, "modelCaption");
    modelValue = label(c, QString(), kGrey, {250, 63, 250, 20}, "modelValue", true);
    label(c, tr_("uid"), kGrey, {50, 92, 200, 20}, "uidCaption");
    uidValue = label(c, QString(), kGrey, {250, 92, 250, 20}, "uidValue", true);
    label(c, tr_("firmware_version"), kGrey, {50, 121, 200, 20}, "firmwareCaption");
    firmwareValue = label(c, QString(), kGrey, {250, 121, 250, 20}, "firmwareValue", true);
    label(c, caption("network"), kBlue, {0, 155, 250, 20}, "networkHeader");
    label(c, tr_("network_name"), kGrey, {50, 184, 200, 20}, "networkNameCaption");
    networkNameValue = label(c, QString(), kGrey, {250, 184, 250, 20}, "networkNameValue", true);
    label(c, tr_("ip_address"), kGrey, {50, 213, 200, 20}, "ipCaption");
    ipValue = label(c, QString(), kGrey, {250, 213, 250, 20}, "ipValue", true);
    label(c, tr_("mac_address"), kGrey, {50, 242, 200, 20}, "macCaption");
    macValue = label(c, QString(), kGrey, {250, 242, 250, 20}, "macValue", true);
    label(c, caption("sdcard_information"), kBlue, {0, 276, 250, 20}, "sdcardHeader");
    label(c, tr_("avaiable_space"), kGrey, {50, 305, 200, 20}, "freeCaption");
    freeValue = label(c, QString(), kGrey, {250, 305, 250, 20}, "freeValue", true);
    label(c, tr_("total_space"), kGrey, {50, 334, 200, 30}, "totalCaption");
    totalValue = label(c, QString(), kGrey, {250, 334, 250, 20}, "totalValue", true);
    label(c, tr_("sdcard_cleanup"), kGrey, {50, 373, 150, 20}, "cleanupCaption");
    cleanupButton = new QPushButton(c);
    cleanupButton->setObjectName(QStringLiteral("cleanupButton"));
    cleanupButton->setFont(ZoWidgetUtils::font(15));
    cleanupButton->setGeometry(475, 373, 25, 25);
    // Needs cleanupButton to exist already. The page replaces this look once it knows the card's
    // size.
    setCleanupEnabledLook(true);
    auto *separator = new ZoWidget(c);
    separator->setObjectName(QStringLiteral("infoSeparator"));
    separator->setBackgroundColor(0xC4C4C4, 255);
    separator->setGeometry(0, 407, 500, 1);
    label(c, tr_("unbind_camera"), kBlue, {0, 417, 250, 20}, "unbindCaption");
    unbindButton = new QPushButton(c);
    unbindButton->setObjectName(QStringLiteral("unbindButton"));
    unbindButton->setFont(ZoWidgetUtils::font(15));
    ZoWidgetUtils::setButtonImages(unbindButton, QStringLiteral(":/resources/unbind_normal.png"),
                                   QString(), QStringLiteral(":/resources/unbind_hover.png"));
    unbindButton->setGeometry(475, 417, 25, 25);

    // Created last because a new child is stacked above its older siblings; made earlier, it would
    // lie under the rows it has to cover.
    loadingView = new ZoLoadingView(c);
    loadingView->setObjectName(QStringLiteral("infoLoadingView"));
    loadingView->setHideOnClick(true);
    loadingView->setBackgroundColor(0x000000, 136);
    // Starts idle; the page starts it when it begins to wait for a reply.
    loadingView->stop();
}

// Swaps pictures and nothing else. The button stays enabled and still sends clicks, so the click
// handler must check for a card by itself.
void ZoYELMDeviceInfoViewUI::setCleanupEnabledLook(bool enabled) {
    if (enabled)
        ZoWidgetUtils::setButtonImages(cleanupButton,
                                       QStringLiteral(":/resources/cleanup_hover.png"), QString(),
                                       QStringLiteral(":/resources/cleanup_normal.png"));
    else
        ZoWidgetUtils::setButtonImage(cleanupButton,
                                      QStringLiteral(":/resources/cleanup_disable.png"));
}

void ZoYELMDeviceInfoViewUI::resizeEvent(QResizeEvent *event) {
    ZoWidget::resizeEvent(event);
    // The loading view is a child of the panel, so covering it means origin 0, 0 and the panel's
    // size, here 530 by 550. While idle its geometry is left alone.
    if (loadingView->isLoading())
        loadingView->setGeometry(0, 0, content->width(), content->height());
    const QRect r = loadingView->geometry();
    qDebug("loadingView->setGeometry(%d, %d, %d, %d)", r.x(), r.y(), r.width(), r.height());
}

/*
 * Lays out the rows for cameras and groups: a list row with an edit button, and framed rows with a
 * check mark or a remove button at the side. A row is built once and then filled through
 * setDeviceGroup, which can be called again to show another entry. The entry pointer is kept but
 * not owned. Positions are fixed pixel values worked out in resizeEvent, and button clicks leave
 * as signals that carry the row itself.
 */
#include "zoyelmgroupviews.h"

#include "zodevicegroup.h"
#include "zofileutils.h"
#include "zowidget.h"
#include "zowidgetutils.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

namespace {

// Rows copy this color and change only the alpha, so the border keeps its width and merely turns
// visible or invisible.
const QColor kSelectColor(218, 160, 100);

// Scaling by width keeps the aspect ratio: a 320 by 180 picture becomes 160 by 90. A file that
// does not load as a picture leaves the label empty.
void setThumb(QLabel *label, const QString &source) {
    label->setPixmap(QPixmap(source).scaledToWidth(160, Qt::SmoothTransformation));
}

QLabel *makeName(QWidget *parent) {
    auto *name = new QLabel(parent);
    name->setObjectName("name");
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ZoWidgetUtils::setLabelColor(name, 0x2B2B2B);
    ZoWidgetUtils::setFont(name, 12);
    return name;
}

} // namespace

// A null group, an empty path and a file that no longer exists all lead to the placeholder, so the
// result is never empty.
QString zoGroupThumbSource(ZoDeviceGroup *group) {
    const QString path = group ? group->thumbPath() : QString();
    if (!path.isEmpty() && ZoFileUtils::fileExists(path))
        return path;
    return ":/resources/device_bg.png";
}

ZoYELMGroupView::ZoYELMGroupView(QWidget *parent)
    : ZoLVItemView(parent), thumb(new QLabel(this)), name(makeName(this)),
      edit(new QPushButton(this)) {
    setObjectName("groupRow");
    thumb->setObjectName("thumb");
    edit->setObjectName("edit");
    setBackgroundColor(0xDFDFDF, 255);
    ZoWidgetUtils::setLabelBackgroundColor(name, 0xDFDFDF);
    ZoWidgetUtils::setButtonImages(edit, ":/resources/group_edit_normal.png",
                                   ":/resources/group_edit_pressed.png",
                                   ":/resources/group_edit_normal.png");
    connect(edit, &QPushButton::clicked, this, [this] { emit clickEditButton(this); });
    // Inside a constructor the call reaches this class's own version, which gives the row its
    // transparent starting border.
    onSelectedChanged(false);
}

// Sets the row for one of three cases: a group gets the edit pictures, a camera that is in a shown
// group gets the camera picture, and another camera gets no button. With null, the labels and the
// button keep what they showed before.
void ZoYELMGroupView::setDeviceGroup(ZoDeviceGroup *g, const QVector<ZoDeviceGroup *> &shown) {
    group = g;
    if (!group)
        return;
    name->setText(group->name());
    source = zoGroupThumbSource(group);
    setThumb(thumb, source);
    if (group->type == ZoDeviceGroup::Group) {
        ZoWidgetUtils::setButtonImages(edit, ":/resources/group_edit_normal.png",
                                       ":/resources/group_edit_pressed.png",
                                       ":/resources/group_edit_normal.png");
        // A reused row may have had its button hidden for the previous entry, so it has to be
        // shown again.
        edit->show();
    } else if (!group->groupsContaining(shown).isEmpty()) {
        // One picture serves all three states, so this button does not change its look when
        // pressed.
        ZoWidgetUtils::setButtonImages(edit, ":/resources/group_camera_normal.png",
                                       ":/resources/group_camera_normal.png",
                                       ":/resources/group_camera_normal.png");
        edit->show();
    } else {
        edit->hide();
    }
}

void ZoYELMGroupView::onSelectedChanged(bool selected) {
    QColor c = kSelectColor;
    c.setAlpha(selected ? 255 : 0);
    setBorder(3, c);
}

void ZoYELMGroupView::resizeEvent(QResizeEvent *event) {
    ZoLVItemView::resizeEvent(event);
    const int w = width();
    thumb->setGeometry((w - 160) / 2, 8, 160, 90);
    name->setGeometry(6, 100, 130, 20);
    // r is the last pixel column of the thumbnail. At a row width of 200 the thumbnail starts at
    // 20, r is 179 and the button starts at 164.
    const int r = thumb->x() + thumb->width() - 1;
    edit->setGeometry(r - 15, 105, 15, 11);
}

// The labels are children of the frame, so their positions count from its corner. The frame is
// declared before them and therefore exists when they take it as parent.
ZoYELMGroupFrameView::ZoYELMGroupFrameView(QWidget *parent)
    : ZoLVItemView(parent), frame(new ZoWidget(this)), thumb(new QLabel(frame)),
      name(makeName(frame)) {
    frame->setObjectName("frame");
    thumb->setObjectName("thumb");
    frame->setBackgroundColor(QColor(223, 223, 233, 255));
    QColor border = kSelectColor;
    border.setAlpha(0);
    frame->setBorder(3, 0, border);
}

// Null is allowed here: the name is emptied and the placeholder picture appears.
void ZoYELMGroupFrameView::setDeviceGroup(ZoDeviceGroup *g) {
    group = g;
    name->setText(group ? group->name() : QString());
    setThumb(thumb, zoGroupThumbSource(group));
}

void ZoYELMGroupFrameView::resizeEvent(QResizeEvent *event) {
    ZoLVItemView::resizeEvent(event);
    const int h = height();
    frame->setGeometry(0, (h - 100) / 2, 145, 100);
    thumb->setGeometry(5, 5, 135, 75);
    name->setGeometry(5, 75, 135, 20);
    // The subclass supplies this widget, so its constructor must have made it before a resize
    // arrives. In a row 120 high the frame starts at y 10 and the side widget at y 46.
    sideWidget()->setGeometry(160, (h - 28) / 2, 28, 28);
}

ZoYELMGroupSelectView::ZoYELMGroupSelectView(QWidget *parent)
    : ZoYELMGroupFrameView(parent), check(new QLabel(this)) {
    setObjectName("selectRow");
    check->setObjectName("check");
    onSelectedChanged(false);
}

// Selection shows in two places, the frame's border and the check picture, and both are set here
// so that they agree.
void ZoYELMGroupSelectView::onSelectedChanged(bool selected) {
    QColor border = kSelectColor;
    border.setAlpha(selected ? 255 : 0);
    frame->setBorder(3, 0, border);
    ZoWidgetUtils::setLabelImage(check, selected ? ":/resources/selected.png"
                                                 : ":/resources/unselected.png");
}

QWidget *ZoYELMGroupSelectView::sideWidget() const {
    return check;
}

ZoYELMGroupRemoveView::ZoYELMGroupRemoveView(QWidget *parent)
    : ZoYELMGroupFrameView(parent), remove(new QPushButton(this)) {
    setObjectName("removeRow");
    remove->setObjectName("remove");
    ZoWidgetUtils::setButtonImages(remove, ":/resources/remove_normal.png",
                                   ":/resources/remove_pressed.png",
                                   ":/resources/remove_normal.png");
    connect(remove, &QPushButton::clicked, this, [this] { emit clickRemoveButton(this); });
}

// Selection has no look in this list; the border stays transparent as the base constructor left
// it.
void ZoYELMGroupRemoveView::onSelectedChanged(bool) {}

QWidget *ZoYELMGroupRemoveView::sideWidget() const {
    return remove;
}

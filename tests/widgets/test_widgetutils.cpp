// Style-sheet helpers, the program font and the base panel's painting.
#include "widgets_test_support.h"
#include "zofontsubstitute.h"
#include "zowidget.h"
#include "zowidgetutils.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// Compares the sheet text that the ZoWidgetUtils setters write with exact strings, then proves on
// painted pixels that Qt honours such sheets. The later tests check which font family is really
// used and what ZoWidget paints for a fill, a border and a radius. Pixel tests go through two
// helpers: one grabs the visible tooltip, the other renders a panel into a transparent image, so
// whatever the panel leaves unpainted keeps alpha 0. toolTipRule is the tail expected after the
// button image rules; the comparison is literal, so even a changed space in a helper's output
// fails.
const QString toolTipRule =
    "QToolTip{background-color:#ffffff;border:1px;border-color:#888888;color:#222222;}";

// apply runs one helper on a fresh widget and expected is the complete sheet it must leave behind;
// name serves only to tell the cases apart in a failure message.
struct SheetCase {
    const char *name;
    std::function<void(QWidget *)> apply;
    QString expected;
};

TEST(WidgetsWidgetUtilsSheets, EachHelperWritesItsExactSheet) {
    // Colours are given as 0xRRGGBB and written in decimal with full alpha: 0x19a4ff splits into
    // 0x19 = 25, 0xa4 = 164 and 0xff = 255. The button image helpers end with the tooltip rule,
    // while the colour and label helpers write a single rule with no newline after it.
    const std::vector<SheetCase> cases = {
        {"button image", [](QWidget *w) { ZoWidgetUtils::setButtonImage(w, ":/a.png"); },
         "QPushButton{border-image:url(:/a.png);}\n" + toolTipRule},
        {"three images",
         [](QWidget *w) { ZoWidgetUtils::setButtonImages(w, ":/n.png", ":/p.png", ":/h.png"); },
         "QPushButton{border-image:url(:/n.png);}\n"
         "QPushButton:pressed{border-image:url(:/p.png);}\n"
         "QPushButton:hover{border-image:url(:/h.png);}\n" +
             toolTipRule},
        {"no pressed image",
         [](QWidget *w) { ZoWidgetUtils::setButtonImages(w, ":/n.png", "", ":/h.png"); },
         "QPushButton{border-image:url(:/n.png);}\n"
         "QPushButton:hover{border-image:url(:/h.png);}\n" +
             toolTipRule},
        {"normal image only", [](QWidget *w) { ZoWidgetUtils::setButtonImages(w, "", "", ""); },
         "QPushButton{border-image:url();}\n" + toolTipRule},
        {"label colour", [](QWidget *w) { ZoWidgetUtils::setLabelColor(w, 0x19a4ff); },
         "QLabel{color:rgba(25, 164, 255, 255);}"},
        {"label colour black", [](QWidget *w) { ZoWidgetUtils::setLabelColor(w, 0x000000); },
         "QLabel{color:rgba(0, 0, 0, 255);}"},
        {"background",
         [](QWidget *w) { ZoWidgetUtils::setBackgroundColor(w, "QWidget#panel", 0x0a0b0c); },
         "QWidget#panel{background-color:rgba(10, 11, 12, 255);}"},
        {"label background",
         [](QWidget *w) { ZoWidgetUtils::setLabelBackgroundColor(w, 0xdfdfdf); },
         "QLabel{background-color:rgba(223, 223, 223, 255);}"},
        {"button background",
         [](QWidget *w) { ZoWidgetUtils::setButtonBackgroundColor(w, 0xffffff); },
         "QPushButton{background-color:rgba(255, 255, 255, 255);}"},
        {"label image", [](QWidget *w) { ZoWidgetUtils::setLabelImage(w, ":/logo.png"); },
         "QLabel{border-image:url(:/logo.png);}"},
    };
    for (const SheetCase &c : cases) {
        QWidget widget;
        // The widget starts with a rule of its own, so a helper that appended to the sheet instead
        // of replacing it would fail the comparison.
        widget.setStyleSheet("QWidget{color:red;}");
        c.apply(&widget);
        EXPECT_EQ(widget.styleSheet(), c.expected) << c.name;
    }
}

TEST(WidgetsWidgetUtilsSheets, EveryCallReplacesTheWholeSheet) {
    QLabel label;
    // The image goes in first and is expected to be gone after the colour call. Two of these
    // helpers therefore can't be combined on one widget; the last call wins.
    ZoWidgetUtils::setLabelImage(&label, ":/resources/logo_white.png");
    ZoWidgetUtils::setLabelColor(&label, 0x19a4ff);
    EXPECT_EQ(label.styleSheet(), "QLabel{color:rgba(25, 164, 255, 255);}");
}

TEST(WidgetsWidgetUtilsSheets, FontAndToolTipLeaveTheSheetAlone) {
    QPushButton button;
    button.setStyleSheet("QPushButton{color:red;}");
    // The sheet set above has no font rule, so the pixel size read back below can only come from
    // the widget's own font.
    ZoWidgetUtils::setFont(&button, 18);
    ZoWidgetUtils::setToolTip(&button, "Record video");
    EXPECT_EQ(button.styleSheet(), "QPushButton{color:red;}");
    EXPECT_EQ(button.toolTip(), "Record video");
    EXPECT_EQ(button.font().pixelSize(), 18);
}

// Writes an 8 by 8 single-colour picture into dir. The file goes away with the QTemporaryDir, so
// dir must outlive every sheet that names the picture.
QImage solidPng(QTemporaryDir &dir, const char *name, QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    image.save(dir.filePath(name));
    return image;
}

// Renders a tooltip the way Qt shows it for the widget and returns the
// colour in the middle of its left padding.
QColor toolTipBackground(QWidget *widget) {
    // Passing the widget matters: Qt styles the tip with the sheet of the widget it is shown for,
    // and without it the QToolTip rule would not be used.
    QToolTip::showText(widget->mapToGlobal(QPoint(5, 5)), "tip tip tip tip", widget);
    QWidget *tip = nullptr;
    // Qt offers no public way to reach the tip's label, so it is looked up by its internal class
    // name among the top-level widgets. The visibility check skips a label left over from an
    // earlier tip.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            tip = w;
    }
    // An invalid colour compares unequal to white, so an equality check fails when no tip came up.
    if (!tip)
        return QColor();
    const QImage image = tip->grab().toImage();
    QToolTip::hideText();
    // Column 2 at half height lies beside the text, so no glyph colours the sample.
    return image.pixelColor(2, image.height() / 2);
}

// A sheet Qt drops in part shows no error: the only proof that Qt takes the
// whole sheet is the look it paints.
TEST(WidgetsWidgetUtilsSheets, QtAppliesTheImageAndTheToolTipRules) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    solidPng(dir, "red.png", QColor(255, 0, 0));
    QWidget window;
    window.resize(100, 60);
    QPushButton button(&window);
    button.setGeometry(10, 10, 40, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ZoWidgetUtils::setButtonImage(&button, dir.filePath("red.png"));
    // (20, 15) is the centre of the 40 by 30 button; red there means the image file was loaded and
    // drawn over the button's face.
    EXPECT_EQ(button.grab().toImage().pixelColor(20, 15), QColor(255, 0, 0));
    EXPECT_EQ(toolTipBackground(&button), QColor(255, 255, 255));

    ZoWidgetUtils::setButtonImages(&button, dir.filePath("red.png"), "", "");
    EXPECT_EQ(button.grab().toImage().pixelColor(20, 15), QColor(255, 0, 0));
    EXPECT_EQ(toolTipBackground(&button), QColor(255, 255, 255));

    // What a stray ";" after a rule does to the tooltip.
    button.setStyleSheet(QString("QPushButton{border-image:url(%1)};\n%2")
                             .arg(dir.filePath("red.png"), toolTipRule));
    // This sheet differs from the working ones in the ";" between the two rules, and the tip is
    // then no longer white. Helpers must therefore separate rules with a newline alone.
    EXPECT_NE(toolTipBackground(&button), QColor(255, 255, 255));
}

TEST(WidgetsWidgetUtilsFont, ProgramFontIsTheFamilyAtAPixelSize) {
    const QFont font = ZoWidgetUtils::font(14);
    // QFont reports the family that was asked for, not the one found, so this holds on a machine
    // without that font.
    EXPECT_EQ(font.family(), "Microsoft YaHei");
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_FALSE(font.italic());
    EXPECT_EQ(font.weight(), QFont::Normal);
}

TEST(WidgetsWidgetUtilsFont, ChineseTextGetsAnInstalledCjkFamily) {
    // The test entry ran the start-up substitution.
    const QFont font = ZoWidgetUtils::font(14);
    // QFontInfo resolves the request to the family actually in use, which is what the substitution
    // has to change.
    const QString used = QFontInfo(font).family();
    EXPECT_TRUE(ZoFontSubstitute::candidates().contains(used)) << used.toStdString();
    // Calling install() again must name the same family, so a repeated call does not switch fonts.
    EXPECT_EQ(ZoFontSubstitute::install(), used);
    QFontMetrics metrics(font);
    // The checks take code points and cover two Chinese characters and a Latin letter, since one
    // family has to serve both scripts.
    EXPECT_TRUE(metrics.inFontUcs4(0x6444)); // 摄
    EXPECT_TRUE(metrics.inFontUcs4(0x50CF)); // 像
    EXPECT_TRUE(metrics.inFontUcs4('A'));
}

// Paints a panel into a transparent image, as its parent would see it.
QImage paintPanel(ZoWidget &panel) {
    QImage image(panel.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the panel's area with the
    // palette's window colour, which would hide transparent corners.
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Painting used premultiplied alpha; converting back gives plain channel values that can be
    // compared with the expected colours.
    return image.convertToFormat(QImage::Format_ARGB32);
}

TEST(WidgetsZoWidgetPaint, NewPanelPaintsNothing) {
    ZoWidget panel;
    panel.resize(40, 30);
    // The default colour is white with alpha 0, so only the alpha makes a new panel invisible.
    EXPECT_EQ(panel.backgroundColor(), QColor(255, 255, 255, 0));
    EXPECT_EQ(panel.borderWidth(), 0);
    const QImage image = paintPanel(panel);
    for (const QPoint p : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29), QPoint(0, 15)})
        EXPECT_EQ(qAlpha(image.pixel(p)), 0) << p;
}

TEST(WidgetsZoWidgetPaint, FillBorderWidthsAndRoundedCorner) {
    const QColor fill(25, 164, 255);
    // corner, edge and inside are the colours expected at (0, 0), (0, 15) and (1, 15) of a 40 by
    // 30 panel.
    struct Case {
        int width, radius;
        QColor border;
        QColor corner, edge, inside;
    };
    const QColor clear(0, 0, 0, 0);
    const QColor black(0, 0, 0);
    // The blended values follow from the fill (25, 164, 255) under a black pen: half of it is
    // about (12, 82, 127) for the edge, and a quarter is about (6, 41, 63) for the corner.
    const std::vector<Case> cases = {
        // Square fill, no border.
        {0, 0, black, fill, fill, fill},
        // Half of a 1 px pen lies outside: the edge column is half black, the
        // corner (two edges) three quarters.
        {1, 0, black, QColor(6, 41, 63), QColor(12, 82, 127), fill},
        // A 2 px pen covers the outer column fully.
        {2, 0, black, black, black, fill},
        // Radius 5 leaves the corner pixel clear; an invisible border keeps it.
        {0, 5, black, clear, fill, fill},
        {1, 5, QColor(0, 0, 0, 0), clear, fill, fill},
    };
    for (const Case &c : cases) {
        ZoWidget panel;
        panel.resize(40, 30);
        panel.setBackgroundColor(0x19a4ff, 255);
        panel.setBorder(c.width, c.radius, c.border);
        const QImage image = paintPanel(panel);
        const QColor corner = image.pixelColor(0, 0);
        // Row 15 is half-way down, clear of any rounding. A 2 px pen centred on the outline
        // reaches one pixel inwards, so column 0 is border and column 1 is already fill.
        const QColor edge = image.pixelColor(0, 15);
        const QColor inside = image.pixelColor(1, 15);
        // Antialiasing and premultiplied storage round the channels, so each may be off by up to
        // 2.
        auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) <= 2 && qAbs(a.green() - b.green()) <= 2 &&
                   qAbs(a.blue() - b.blue()) <= 2 && qAbs(a.alpha() - b.alpha()) <= 2;
        };
        const std::string label =
            "width " + std::to_string(c.width) + " radius " + std::to_string(c.radius);
        EXPECT_TRUE(near(corner, c.corner))
            << label << " corner " << corner.name(QColor::HexArgb).toStdString();
        EXPECT_TRUE(near(edge, c.edge))
            << label << " edge " << edge.name(QColor::HexArgb).toStdString();
        EXPECT_TRUE(near(inside, c.inside))
            << label << " inside " << inside.name(QColor::HexArgb).toStdString();
        EXPECT_TRUE(near(image.pixelColor(20, 15), fill)) << label;
    }
}

TEST(WidgetsZoWidgetPaint, SettersKeepTheirValues) {
    ZoWidget panel;
    // This overload takes the colour as a number plus an alpha: 0x123456 becomes red 0x12, green
    // 0x34 and blue 0x56.
    panel.setBorder(3, 7, 0x123456, 200);
    EXPECT_EQ(panel.borderWidth(), 3);
    EXPECT_EQ(panel.borderRadius(), 7);
    EXPECT_EQ(panel.borderColor(), QColor(0x12, 0x34, 0x56, 200));
    EXPECT_EQ(ZoWidget::color(0xff8000, 10), QColor(255, 128, 0, 10));
    // Each single setter must override its part of what setBorder stored.
    panel.setBorderWidth(1);
    panel.setBorderRadius(2);
    panel.setBorderColor(Qt::red);
    EXPECT_EQ(panel.borderWidth(), 1);
    EXPECT_EQ(panel.borderRadius(), 2);
    EXPECT_EQ(panel.borderColor(), QColor(Qt::red));
}

} // namespace

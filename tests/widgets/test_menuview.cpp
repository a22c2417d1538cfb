// The help menu and its entries.
#include "widgets_test_support.h"
#include "zolanguage.h"
#include "zomenulabel.h"
#include "zomenuview.h"
#include "zowidget.h"

#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace widgetstest;

namespace {

// Clicks the entries of the help menu and reads back which ones are visible, selected and
// signalled, and what colour they paint. The language entry opens and closes a second column, and
// choosing from that column or clicking the manual entry closes it. The fixture selects English
// before it builds the view, so the expected texts are the English ones, and it shows the window
// before a test body runs. The view belongs to the window through its parent. The corner, release
// and contains() tests build widgets of their own.
class WidgetsMenuView : public ::testing::Test {
protected:
    void SetUp() override {
        ZoLanguage::setRoot(QUORRAL_LANGUAGE_DIR);
        ZoLanguage::setLanguage("english");
        view = new ZoMenuView(&window);
        window.resize(300, 120);
        view->setGeometry(10, 10, 210, 80);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The language is set through a static call, so without this it would carry over into later
    // tests of the same process.
    void TearDown() override { ZoLanguage::setLanguage("none"); }

    // The entry's own background, without its text.
    static QImage background(ZoMenuLabel *item) {
        QImage image(item->size(), QImage::Format_ARGB32);
        // Pixels the entry doesn't paint keep alpha 0. The corner test depends on this to tell a
        // rounded corner from a square one.
        image.fill(Qt::transparent);
        // Empty flags leave out DrawChildren, which render() would otherwise include. The text,
        // arrow and separator are child widgets and so stay out of the image.
        item->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        return image;
    }
    // For an entry of 104 x 25 this is pixel (52, 12), well away from rounded corners.
    static QColor centre(ZoMenuLabel *item) {
        return background(item).pixelColor(item->width() / 2, item->height() / 2);
    }

    QWidget window;
    ZoMenuView *view = nullptr;
};

TEST_F(WidgetsMenuView, EntriesAtTheirPlaces) {
    struct Case {
        ZoMenuLabel *item;
        QRect rect;
        const char *text;
        bool arrow;
    };
    EXPECT_FALSE(view->isLanguageItemsVisible());
    EXPECT_FALSE(view->englishItem()->isVisible());
    EXPECT_FALSE(view->chineseItem()->isVisible());
    EXPECT_FALSE(view->languageItem()->isSelected());
    view->showLanguageItems(); // hidden entries are laid out when shown
    // Entries are 104 wide and 25 high. The second column starts at 104 + 2 = 106 and ends at 106
    // + 104 = 210, exactly the width given to the view in SetUp. English stands level with the
    // Language entry, and Chinese one row lower.
    const std::vector<Case> cases = {
        {view->helpItem(), {0, 0, 104, 25}, "User Manual", false},
        {view->languageItem(), {0, 25, 104, 25}, "Language", true},
        {view->englishItem(), {106, 25, 104, 25}, "English", false},
        {view->chineseItem(), {106, 50, 104, 25}, "Chinese", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.item->geometry(), c.rect) << c.text;
        EXPECT_EQ(c.item->text(), c.text);
        // isHidden() reads the arrow's own state, whether or not its parents are on screen.
        EXPECT_EQ(!c.item->arrowLabel()->isHidden(), c.arrow) << c.text;
        EXPECT_FALSE(c.item->hasMouseTracking());
        // The text has a margin of 10 and ends at 10 + 84 = 94, where the arrow starts. The
        // arrow's y is (25 - 5) / 2 = 10, and the separator takes the last pixel row, 24. Entries
        // without an arrow keep the same layout.
        EXPECT_EQ(c.item->textLabel()->geometry(), QRect(10, 0, 84, 25));
        EXPECT_EQ(c.item->arrowLabel()->geometry(), QRect(94, 10, 5, 5));
        EXPECT_EQ(c.item->separator()->geometry(), QRect(0, 24, 104, 1));
    }
    EXPECT_EQ(view->englishItem()->textLabel()->alignment(), Qt::AlignCenter);
}

TEST_F(WidgetsMenuView, LanguageEntryTogglesTheColumn) {
    click(view->languageItem(), Qt::LeftButton, QPointF(20, 10));
    EXPECT_TRUE(view->isLanguageItemsVisible());
    EXPECT_TRUE(view->englishItem()->isVisible());
    EXPECT_TRUE(view->chineseItem()->isVisible());
    EXPECT_TRUE(view->languageItem()->isSelected());
    EXPECT_EQ(centre(view->languageItem()), QColor(238, 238, 238));
    // The same click on the same entry must now undo everything the first one did, colour
    // included.
    click(view->languageItem(), Qt::LeftButton, QPointF(20, 10));
    EXPECT_FALSE(view->isLanguageItemsVisible());
    EXPECT_FALSE(view->englishItem()->isVisible());
    EXPECT_FALSE(view->languageItem()->isSelected());
    EXPECT_EQ(centre(view->languageItem()), QColor(255, 255, 255));
}

TEST_F(WidgetsMenuView, ChoosingALanguageReportsItAndClosesTheColumn) {
    // Four pairs, among them choosing the language that is already current: that must be reported
    // as well.
    for (const char *current : {"english", "chinese"}) {
        for (const char *chosen : {"english", "chinese"}) {
            view->setCurrentLanguage(current);
            click(view->languageItem(), Qt::LeftButton, QPointF(20, 10));
            // The opening click is a toggle, so it works in each pass only because the previous
            // choice closed the column.
            ASSERT_TRUE(view->isLanguageItemsVisible());
            // A new spy per pass, made after the opening click, so that it counts nothing but the
            // choice.
            QSignalSpy spy(view, &ZoMenuView::clickLanguage);
            ZoMenuLabel *item =
                QString(chosen) == "english" ? view->englishItem() : view->chineseItem();
            click(item, Qt::LeftButton, QPointF(50, 12));
            ASSERT_EQ(spy.count(), 1) << current << " -> " << chosen;
            EXPECT_EQ(spy.at(0).at(0).toString(), chosen);
            EXPECT_FALSE(view->isLanguageItemsVisible());
            EXPECT_FALSE(view->languageItem()->isSelected());
        }
    }
}

TEST_F(WidgetsMenuView, UserManualEntryReportsAndClosesTheColumn) {
    QSignalSpy help(view, &ZoMenuView::clickHelp);
    QSignalSpy language(view, &ZoMenuView::clickLanguage);
    // The column is opened first, otherwise the closing checked below would hold without any
    // effect of the help click.
    click(view->languageItem(), Qt::LeftButton, QPointF(20, 10));
    click(view->helpItem(), Qt::LeftButton, QPointF(20, 10));
    EXPECT_EQ(help.count(), 1);
    EXPECT_EQ(language.count(), 0);
    EXPECT_FALSE(view->isLanguageItemsVisible());
    EXPECT_FALSE(view->languageItem()->isSelected());
}

TEST_F(WidgetsMenuView, CurrentLanguageIsHighlighted) {
    struct Case {
        const char *language;
        QColor english, chinese;
    };
    const QColor grey(238, 238, 238), white(255, 255, 255);
    // Only "chinese" itself, case and all, selects the chinese entry.
    const std::vector<Case> cases = {
        {"chinese", white, grey},
        {"english", grey, white},
        {"Chinese", grey, white},
        {"", grey, white},
    };
    // The entries get their geometry when shown, and centre() renders them at their current size.
    view->showLanguageItems();
    for (const Case &c : cases) {
        // The view is reused, so each step must also clear the highlight left by the one before:
        // from the first row to the second, grey moves from Chinese to English.
        view->setCurrentLanguage(c.language);
        EXPECT_EQ(centre(view->englishItem()), c.english) << c.language;
        EXPECT_EQ(centre(view->chineseItem()), c.chinese) << c.language;
    }
}

TEST_F(WidgetsMenuView, CornersFollowTheRadii) {
    struct Case {
        int tl, bl, tr, br;
    };
    // The order is top left, bottom left, top right, bottom right. {2, 0, 2, 0} rounds the top
    // pair and {0, 2, 0, 2} the bottom pair. The last row has four different values, with the
    // single square corner at the top right, so swapped arguments show up.
    const std::vector<Case> cases = {{0, 0, 0, 0}, {2, 0, 2, 0}, {0, 2, 0, 2}, {6, 3, 0, 5}};
    ZoMenuLabel item;
    item.resize(104, 25);
    for (const Case &c : cases) {
        item.setRadius(c.tl, c.bl, c.tr, c.br);
        const QImage image = background(&item);
        const int right = image.width() - 1, bottom = image.height() - 1;
        // A corner with radius 0 is painted in full; a rounded one is not.
        EXPECT_EQ(image.pixelColor(0, 0).alpha() == 255, c.tl == 0) << c.tl;
        EXPECT_EQ(image.pixelColor(0, bottom).alpha() == 255, c.bl == 0) << c.bl;
        EXPECT_EQ(image.pixelColor(right, 0).alpha() == 255, c.tr == 0) << c.tr;
        EXPECT_EQ(image.pixelColor(right, bottom).alpha() == 255, c.br == 0) << c.br;
        // With four square corners the whole rectangle must be plain white, edges included. ASSERT
        // ends the test at the first wrong pixel instead of reporting up to 2600 of them.
        if (c.tl + c.bl + c.tr + c.br == 0) {
            for (int y = 0; y <= bottom; ++y)
                for (int x = 0; x <= right; ++x)
                    ASSERT_EQ(image.pixelColor(x, y), QColor(255, 255, 255)) << x << "," << y;
        }
        EXPECT_EQ(image.pixelColor(52, 12), QColor(255, 255, 255));
    }
}

TEST_F(WidgetsMenuView, ReleaseAnywhereClicks) {
    ZoMenuLabel item;
    item.resize(104, 25);
    QSignalSpy spy(&item, &ZoMenuLabel::click);
    // The point is far outside the 104 x 25 entry and no press came before it. The release alone
    // is enough for one click signal.
    release(&item, Qt::LeftButton, QPointF(500, 500));
    EXPECT_EQ(spy.count(), 1);
}

TEST(WidgetsMenuViewContains, LastColumnAndRowAreOutside) {
    QWidget parent;
    QWidget child(&parent);
    child.setGeometry(10, 20, 30, 40);
    struct Case {
        QPointF point;
        bool inside;
    };
    // Points are in the parent's coordinates. The child covers columns 10 to 39 and rows 20 to 59,
    // but the test is x < 39 and y < 59, so 38.9 is inside and 39 is not. Fractions aren't
    // rounded: 9.5 stays outside although it would round to 10.
    const std::vector<Case> cases = {
        {{10, 20}, true},  {{38.9, 58.9}, true}, {{39, 30}, false},
        {{20, 59}, false}, {{9.5, 30}, false},   {{20, 19}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ZoMenuView::contains(&child, c.point), c.inside)
            << c.point.x() << "," << c.point.y();
}

} // namespace

// The image view: zoom steps and fit, scroll sizes, centring, what a paint puts on every
// window pixel at several zooms and scroll positions, and the selection outline.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/ScopedSettings.h"
#include "shell/LumentaDoc.h"
#include "view/LumentaView.h"

namespace {

constexpr QRgb kGrey = 0xFF7F7F7F;

// Grey level v for values below 255: display levels 0 and 255.
uint8_t TestValue(int x, int y) {
    return static_cast<uint8_t>((x * 7 + y * 3) % 250);
}

class ViewTest : public ::testing::Test {
  protected:
    // A view whose client area is exactly width x height.
    void MakeView(int imageWidth, int imageHeight, int width = 1200, int height = 900) {
        document_.Plane = MakePlane(imageWidth, imageHeight, TestValue);
        document_.Plane->DisplayBlack = 0;
        document_.Plane->DisplayWhite = 255;
        view_ = std::make_unique<CLumentaView>(&document_);
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->resize(width, height);
        view_->show();
        ASSERT_EQ(view_->viewport()->size(), QSize(width, height));
    }
    QImage Render() {
        QImage image(view_->viewport()->size(), QImage::Format_RGB32);
        image.fill(Qt::red);
        QPainter painter(&image);
        view_->PaintView(painter, image.rect());
        return image;
    }
    void ScrollTo(int x, int y) {
        view_->horizontalScrollBar()->setValue(x);
        view_->verticalScrollBar()->setValue(y);
    }
    // The last text written into a pane.
    std::string Pane(int pane) const {
        std::string text;
        for (const auto& [p, t] : recorder_.StatusTexts())
            if (p == pane) text = t;
        return text;
    }

    ScopedSettings settings_;
    OperatorRecorder recorder_;
    CLumentaDoc document_;
    std::unique_ptr<CLumentaView> view_;
};

}  // namespace

struct FitCase {
    int width;
    int height;
    double zoom;
    const char* zoomPane;
};

TEST_F(ViewTest, ZoomFitChoosesTheLargestStepThatFitsWithRoomToSpare) {
    const FitCase cases[] = {
        {1000, 800, 1, "100%"},     // 1000 < 1200 and 800 < 900, but not at 2
        {1200, 800, 0.5, "50%"},    // equal width does not fit
        {10, 10, 64, "6400%"},      // every step fits
        {30000, 50, 0.0625, "6%"},  // not even the smallest step fits
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.width);
        MakeView(c.width, c.height);
        view_->OnInitialUpdate();
        EXPECT_EQ(view_->Zoom(), c.zoom);
        EXPECT_EQ(Pane(PaneZoom), c.zoomPane);
        EXPECT_EQ(Pane(PanePictureSize), std::to_string(c.width) + "x" + std::to_string(c.height));
        // The first update ends with a fixed scrollable size, whatever the picture.
        EXPECT_EQ(view_->ScrollSize(), QSize(100, 100));
    }
}

TEST_F(ViewTest, ZoomStepsStopAtTheirEnds) {
    MakeView(40, 30);
    view_->OnInitialUpdate();
    view_->SetZoom(64);
    view_->ZoomIn();
    EXPECT_EQ(view_->Zoom(), 64);
    view_->SetZoom(0.0625);
    view_->ZoomOut();
    EXPECT_EQ(view_->Zoom(), 0.0625);
    view_->ZoomIn();
    EXPECT_EQ(view_->Zoom(), 0.125);
    view_->SetZoom(1000);
    EXPECT_EQ(view_->Zoom(), 64);
    view_->SetZoom(0.001);
    EXPECT_EQ(view_->Zoom(), 0.0625);
}

TEST_F(ViewTest, ScrollSizesAfterAZoomAndAfterARebuild) {
    MakeView(300, 200);
    view_->OnInitialUpdate();
    view_->SetZoom(4);
    EXPECT_EQ(view_->ScrollSize(), QSize(4 * 301, 4 * 201));
    EXPECT_EQ(view_->horizontalScrollBar()->maximum(), 4 * 301 - 1200);

    // A rebuild of the same size keeps the zoom and scrolls over the picture itself.
    view_->OnUpdate(1);
    EXPECT_EQ(view_->Zoom(), 4);
    EXPECT_EQ(view_->ScrollSize(), QSize(4 * 300, 4 * 200));

    // Another size refits.
    document_.Plane = MakePlane(1000, 800, TestValue);
    view_->OnUpdate(1);
    EXPECT_EQ(view_->Zoom(), 1);
}

TEST_F(ViewTest, EveryRebuildClearsTheSelection) {
    MakeView(30, 20);
    view_->OnInitialUpdate();
    document_.Selection = ImageRect{1, 1, 5, 5};
    view_->OnUpdate(1);
    EXPECT_TRUE(document_.Selection.IsEmpty());
}

struct PaintCase {
    int width;
    int height;
    double zoom;
    int scrollX;
    int scrollY;
};

TEST_F(ViewTest, PaintShowsEachPictureColumnAndRowWhereTheTransformsPutThem) {
    const PaintCase cases[] = {
        {1000, 800, 1, 0, 0},     // centred, grey border
        {1300, 1000, 1, 37, 55},  // scrolled, window covered
        {500, 400, 2, 0, 0},      // replicated 2 x 2, centred vertically
        {700, 500, 2, 101, 33},   // scrolled by an odd amount: whole zoomed pixels
        {500, 400, 4, 403, 802},  // partly visible last row and column
        {3000, 2000, 0.5, 0, 0},  // reduced; picture wider than the window
        {3000, 2000, 0.25, 40, 20}, {3000, 2000, 0.0625, 0, 0},
    };
    for (const PaintCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.zoom);
        MakeView(c.width, c.height);
        view_->OnInitialUpdate();
        view_->SetZoom(c.zoom);
        ScrollTo(c.scrollX, c.scrollY);
        const QImage image = Render();

        const double z = c.zoom;
        const int cw = 1200;
        const int ch = 900;
        const QPoint origin(std::max(0, (cw - static_cast<int>(c.width * z)) / 2),
                            std::max(0, (ch - static_cast<int>(c.height * z)) / 2));
        EXPECT_EQ(view_->DisplayOrigin(), origin);
        const QPoint scroll = view_->ScrollPosition();
        const int x0 = static_cast<int>(scroll.x() / z);
        const int y0 = static_cast<int>(scroll.y() / z);
        int mismatches = 0;
        for (int wy = 0; wy < ch; ++wy) {
            for (int wx = 0; wx < cw; ++wx) {
                QRgb expected = kGrey;
                if (wx >= origin.x() && wy >= origin.y()) {
                    const int ix = x0 + static_cast<int>((wx - origin.x()) / z);
                    const int iy = y0 + static_cast<int>((wy - origin.y()) / z);
                    if (ix < c.width && iy < c.height) {
                        const uint8_t v = TestValue(ix, iy);
                        expected = qRgb(v, v, v);
                    }
                }
                if (image.pixel(wx, wy) != expected && ++mismatches <= 3)
                    ADD_FAILURE() << "window pixel (" << wx << "," << wy << ")";
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(ViewTest, WithoutAPictureTheViewIsGreyAndFitDoesNothing) {
    MakeView(10, 10);
    document_.Plane.reset();
    view_->OnInitialUpdate();
    view_->ZoomFit();
    EXPECT_EQ(view_->Zoom(), 1);
    EXPECT_FALSE(view_->HasPicture());
    const QImage image = Render();
    EXPECT_EQ(image.pixel(0, 0), kGrey);
    EXPECT_EQ(image.pixel(1199, 899), kGrey);

    view_->ShowViewStatus(false);
    EXPECT_EQ(Pane(PaneZoom), " ");
    EXPECT_EQ(Pane(PanePictureSize), " ");
    EXPECT_EQ(Pane(PaneMessage), "Ready.");
}

TEST_F(ViewTest, SelectionOutlineInvertsItsBorderAndMovesWithScrolling) {
    // Binning 2 and origin (100, 40) on the sensor; zoom 2, so one image pixel is 2 x 2.
    MakeView(1000, 800);
    document_.Plane->BinX = 2;
    document_.Plane->BinY = 2;
    document_.Plane->OriginX = 100;
    document_.Plane->OriginY = 40;
    view_->OnInitialUpdate();
    view_->SetZoom(2);

    auto check = [&](const QImage& image, QRect outline) {
        auto inverted = [&](int x, int y) {
            const QPoint picture = view_->ImageToWindow(0, 0);
            const int ix = static_cast<int>((x - picture.x()) / 2);
            const int iy = static_cast<int>((y - picture.y()) / 2);
            const uint8_t v = 255 - TestValue(ix, iy);
            return image.pixel(x, y) == qRgb(v, v, v);
        };
        // Corners and edge midpoints inverted; one pixel inside and outside untouched.
        for (QPoint p : {outline.topLeft(), outline.bottomRight(), outline.topRight(),
                         outline.bottomLeft(), QPoint(outline.center().x(), outline.top()),
                         QPoint(outline.left(), outline.center().y())})
            EXPECT_TRUE(inverted(p.x(), p.y())) << p.x() << "," << p.y();
        for (QPoint p : {outline.topLeft() + QPoint(1, 1), outline.topLeft() - QPoint(1, 1),
                         outline.bottomRight() + QPoint(1, 1)})
            EXPECT_FALSE(inverted(p.x(), p.y())) << p.x() << "," << p.y();
    };

    // Image pixels (10, 5) to (60, 45) on the sensor.
    document_.Selection = ImageRect{120, 50, 220, 130};
    check(Render(), QRect(QPoint(20, 10), QPoint(119, 89)));

    // Scrolled by 30 x 16 window pixels (15 x 8 image pixels): the outline moves with the
    // picture, partly out of the window, and nothing stays at its old place.
    ScrollTo(30, 16);
    const QImage scrolled = Render();
    auto invertedAt = [&](int x, int y) {
        const uint8_t v = 255 - TestValue(15 + x / 2, 8 + y / 2);
        return scrolled.pixel(x, y) == qRgb(v, v, v);
    };
    EXPECT_TRUE(invertedAt(89, 40));    // right edge
    EXPECT_TRUE(invertedAt(40, 73));    // bottom edge
    EXPECT_TRUE(invertedAt(89, 73));    // bottom-right corner
    EXPECT_FALSE(invertedAt(88, 72));   // inside
    EXPECT_FALSE(invertedAt(119, 89));  // the old corner
    EXPECT_FALSE(invertedAt(100, 89));  // the old bottom edge
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The image view: zoom steps and fit, scroll sizes, centring, what a paint puts on every
// window pixel at several zooms and scroll positions, and the selection outline.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <random>

#include "base/SettingsStore.h"
#include "common/OperatorRecorder.h"
#include "common/PlaneFixtures.h"
#include "common/ScopedSettings.h"
#include "document/LumentaDoc.h"
#include "image/BitmapRows.h"
#include "view/LumentaView.h"

namespace {

constexpr QRgb kGrey = 0xFF7F7F7F;

// Grey level v for values below 255: display levels 0 and 255.
uint8_t TestValue(int x, int y) {
    return static_cast<uint8_t>((x * 7 + y * 3) % 250);
}

// What a reduced zoom shows for the block of step x step pixels from (x, y): the mean grey
// (rounded) or the brightest, as the view chooses for that step; edge blocks are partial.
int BlockGrey(int x, int y, int step, int width, int height) {
    int sum = 0, count = 0, brightest = 0;
    for (int by = y; by < std::min(y + step, height); ++by)
        for (int bx = x; bx < std::min(x + step, width); ++bx) {
            sum += TestValue(bx, by);
            brightest = std::max<int>(brightest, TestValue(bx, by));
            ++count;
        }
    return ReductionForStep(step) == BlockReduction::Average ? (sum + count / 2) / count
                                                             : brightest;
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
                        const int v =
                            z < 1 ? BlockGrey(ix, iy, static_cast<int>(1 / z), c.width, c.height)
                                  : TestValue(ix, iy);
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

namespace {

// A dark sky with a faint star in the middle of every 32 x 32 square, each at its own fraction
// of a pixel: bias 1000, noise 10, peaks of 150 over 1.2 pixels.
std::unique_ptr<CImagePlane> FaintStarField(int side) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 10);
    std::uniform_real_distribution<double> offset(-4, 4);
    std::vector<double> sky(static_cast<size_t>(side) * side);
    for (double& v : sky) v = 1000 + noise(random);
    for (int sy = 16; sy < side; sy += 32)
        for (int sx = 16; sx < side; sx += 32) {
            const double cx = sx + offset(random), cy = sy + offset(random);
            for (int y = sy - 8; y < sy + 8; ++y)
                for (int x = sx - 8; x < sx + 8; ++x)
                    sky[static_cast<size_t>(y) * side + x] +=
                        150 * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * 1.44));
        }
    return MakePlane(side, side, [&](int x, int y) {
        return std::clamp(std::lround(sky[static_cast<size_t>(y) * side + x]), 0L, 65535L);
    });
}

}  // namespace

// Linear levels of one grey per count from three noise widths below the sky: a star shows at
// every reduced zoom, clearly above the sky around it. (Keeping one pixel of each block loses
// nearly all of them at 1/16.)
TEST_F(ViewTest, ReducedZoomsKeepFaintStars) {
    const int side = 1024;
    MakeView(16, 16);
    document_.Plane = FaintStarField(side);
    document_.Plane->DisplayBlack = 970;
    document_.Plane->DisplayWhite = 1225;
    view_->OnInitialUpdate();
    for (const double zoom : {0.5, 0.25, 0.125, 0.0625}) {
        SCOPED_TRACE(zoom);
        view_->SetZoom(zoom);
        ScrollTo(0, 0);
        const QImage image = Render();
        const QPoint origin = view_->DisplayOrigin();
        const int step = static_cast<int>(1 / zoom);
        const int cells = 32 / step;  // window pixels per star square
        const int picture = side / step;
        std::vector<int> greys;
        for (int y = 0; y < picture; ++y)
            for (int x = 0; x < picture; ++x)
                greys.push_back(qGray(image.pixel(origin.x() + x, origin.y() + y)));
        std::nth_element(greys.begin(), greys.begin() + greys.size() / 2, greys.end());
        const int sky = greys[greys.size() / 2];
        int shown = 0, stars = 0;
        for (int sy = 0; sy < side / 32; ++sy)
            for (int sx = 0; sx < side / 32; ++sx) {
                // The brightest window pixel of the star's square against the sky's median.
                int peak = 0;
                for (int y = 0; y < cells; ++y)
                    for (int x = 0; x < cells; ++x)
                        peak = std::max(peak, qGray(image.pixel(origin.x() + sx * cells + x,
                                                                origin.y() + sy * cells + y)));
                ++stars;
                if (peak - sky >= 12) ++shown;
            }
        EXPECT_GE(shown, stars * 95 / 100) << shown << " of " << stars;
    }
}

TEST_F(ViewTest, CtrlWheelZoomsAboutTheCursor) {
    MakeView(2000, 1500, 400, 300);
    view_->OnInitialUpdate();
    view_->SetZoom(1);
    ScrollTo(500, 400);
    const QPoint cursor(130, 70);
    auto pixelUnderCursor = [&] {
        const ViewPoint p = view_->Transform().WindowToImage({cursor.x(), cursor.y()});
        return QPoint(p.x, p.y);
    };
    const QPoint before = pixelUnderCursor();
    auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        QWheelEvent event(cursor, view_->viewport()->mapToGlobal(QPointF(cursor)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_->viewport(), &event);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(view_->Zoom(), 2);
    EXPECT_EQ(pixelUnderCursor(), before);
    wheel(-240, Qt::ControlModifier);
    EXPECT_EQ(view_->Zoom(), 0.5);
    EXPECT_LE((pixelUnderCursor() - before).manhattanLength(), 2);

    // Half a notch does nothing yet; the wheel alone scrolls and keeps the zoom.
    wheel(60, Qt::ControlModifier);
    EXPECT_EQ(view_->Zoom(), 0.5);
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(view_->Zoom(), 0.5);
}

// A faint frame (sky 1000, noise 10, linear levels over the whole 16-bit range) is black when
// drawn linearly; stretched, the sky comes a quarter of the way up the grey scale and the
// stars above it.
TEST_F(ViewTest, AutoStretchLiftsTheSkyAndIsKept) {
    MakeView(16, 16, 400, 300);
    document_.Plane = FaintStarField(256);
    document_.Plane->Analyze(ImageRect{});
    document_.Plane->DisplayBlack = 0;
    document_.Plane->DisplayWhite = 65535;
    view_->OnInitialUpdate();
    view_->SetZoom(1);
    ScrollTo(0, 0);
    // The mean of a starless corner.
    auto sky = [&] {
        const QImage image = Render();
        int sum = 0;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                sum += qGray(image.pixel(view_->DisplayOrigin() + QPoint(x, y)));
        return sum / 36;
    };
    auto star = [&] {
        const QImage image = Render();
        int peak = 0;
        for (int y = 8; y < 24; ++y)
            for (int x = 8; x < 24; ++x)
                peak = std::max(peak, qGray(image.pixel(view_->DisplayOrigin() + QPoint(x, y))));
        return peak;
    };
    EXPECT_FALSE(CLumentaView::AutoStretchEnabled());
    EXPECT_LE(sky(), 5);

    CLumentaView::SetAutoStretchEnabled(true);
    view_->RedrawPicture();
    EXPECT_NEAR(sky(), 64, 24);
    EXPECT_GT(star(), sky() + 60);
    EXPECT_EQ(view_->Zoom(), 1);
    EXPECT_EQ(ReadSettingInt("View", "AutoStretch", 0), 1);

    // Later builds (a new frame) keep drawing stretched until it is turned off.
    view_->OnUpdate(1);
    EXPECT_NEAR(sky(), 64, 24);
    CLumentaView::SetAutoStretchEnabled(false);
    view_->RedrawPicture();
    EXPECT_LE(sky(), 5);
}

// The grab worker makes a frame's reduction with its picture, so it must know the step before the
// first frame comes: a new size is fitted to the window, the size shown keeps its zoom.
TEST_F(ViewTest, TheStepOfAComingFrameIsTheOneItIsShownAt) {
    MakeView(64, 48, 400, 300);
    view_->OnInitialUpdate();
    auto frame = [&](int width, int height) {
        document_.Plane = MakePlane(width, height, TestValue);
        document_.Plane->DisplayWhite = 255;
        view_->OnUpdate(kHintNewFrame);
        return view_->Zoom() < 1 ? static_cast<int>(1 / view_->Zoom()) : 0;
    };
    for (const auto& [width, height] :
         {std::pair{2048, 1536}, {1600, 300}, {300, 1000}, {64, 48}, {800, 600}}) {
        const int coming = CLumentaView::ReductionStepFor(document_, width, height);
        EXPECT_EQ(coming, frame(width, height)) << width << "x" << height;
    }
    view_->SetZoom(0.25);
    EXPECT_EQ(CLumentaView::ReductionStepFor(document_, 800, 600), 4) << "zoom kept";
    EXPECT_EQ(frame(800, 600), 4);
}

// A grabbed frame comes with its picture, and its reduction for the zoom the view was at, made
// off the user-interface thread: the view paints them exactly as it paints its own.
TEST_F(ViewTest, AFramesReadyPictureAndReductionPaintAsTheViewsOwn) {
    MakeView(64, 48, 400, 300);
    view_->OnInitialUpdate();
    CImagePlane& plane = *document_.Plane;
    ASSERT_TRUE(plane.Analyze(ImageRect{}));
    plane.DisplayBlack = plane.AutoBlack;
    plane.DisplayWhite = plane.AutoWhite;
    for (double zoom : {0.25, 2.0}) {
        view_->SetZoom(zoom);
        ScrollTo(0, 0);
        plane.Ready.reductionStep = zoom < 1 ? 4 : 0;
        ASSERT_TRUE(PrepareReadyPicture(plane));
        view_->OnUpdate(kHintNewFrame);
        EXPECT_FALSE(plane.Ready.ready) << "taken";
        const QImage ready = Render();
        view_->RedrawPicture();
        EXPECT_EQ(Render(), ready) << "zoom " << zoom;
    }
}

// At a reduced zoom a frame comes as its reduction alone: the operator sees the frame's pane
// texts as for any picture, and zooming with the wheel to another step and to zoom 1 shows what
// the view's own build of the whole picture shows, without further texts.
TEST_F(ViewTest, AFrameTakenAsItsReductionIsDrawnWholeWhenZoomedIn) {
    MakeView(16, 16, 400, 300);
    document_.Plane = FaintStarField(1003);  // partial blocks at the right and bottom
    CImagePlane& plane = *document_.Plane;
    ASSERT_TRUE(plane.Analyze(ImageRect{}));
    plane.DisplayBlack = plane.AutoBlack;
    plane.DisplayWhite = plane.AutoWhite;
    view_->OnInitialUpdate();
    ASSERT_EQ(view_->Zoom(), 0.25);
    plane.Ready.reductionStep = CLumentaView::ReductionStepFor(document_, 1003, 1003);
    ASSERT_TRUE(PrepareReadyPicture(plane));
    recorder_.Clear();
    view_->OnUpdate(kHintNewFrame);
    ASSERT_FALSE(plane.Ready.ready) << "taken";
    const std::vector<std::pair<int, std::string>> texts{{PaneMessage, "Creating image bitmap."},
                                                         {PaneMessage, "Ready."}};
    EXPECT_EQ(recorder_.StatusTexts(), texts);
    recorder_.Clear();

    struct Seen {
        double zoom;
        QPoint scroll;
        QImage image;
    };
    std::vector<Seen> seen{{view_->Zoom(), view_->ScrollPosition(), Render()}};
    const QPoint cursor(200, 150);
    for (int notch = 0; notch < 2; ++notch) {
        QWheelEvent event(cursor, view_->viewport()->mapToGlobal(QPointF(cursor)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(view_->viewport(), &event);
        seen.push_back({view_->Zoom(), view_->ScrollPosition(), Render()});
    }
    ASSERT_EQ(seen.back().zoom, 1);
    for (const auto& [pane, text] : recorder_.StatusTexts())
        EXPECT_NE(pane, PaneMessage) << text << ": the picture was filled quietly";

    view_->RedrawPicture();  // the view's own build
    for (const Seen& s : seen) {
        view_->SetZoom(s.zoom);
        ScrollTo(s.scroll.x(), s.scroll.y());
        EXPECT_EQ(Render(), s.image) << "zoom " << s.zoom;
    }
}

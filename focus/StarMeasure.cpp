// SPDX-License-Identifier: GPL-3.0-or-later
// Star measurement: background grid, groups above the detection level, then per group the
// rejection tests and the measurement of centroid, flux, half-flux radius and FWHM.
//
// Real skies put other light near a star: hot pixels, neighbours, crowded fields. A group with
// several clear maxima is split along the valleys between them, and the pixels of every other
// object near a star (other groups with a pixel's border, other parts of its own group) are
// left out of its sums; they count as the point opposite them across the centre, or as the
// mean of the star's own pixels at their distance.
//
// Half-flux radius: the pixels nearest the centroid are taken first until they hold half the
// flux, and their area is turned into the radius of a disc. Interpolating the cumulative flux
// linearly in radius instead reads several percent high near focus.
//
// FWHM: a weighted fit of ln(value) = c0 + a x + b y + c1 r^2 + c2 r^4 to the pixels above a
// fifth of the peak, solved for the radius where the profile has fallen to half. The r^4 term
// lets the fit follow Moffat-like profiles as well as Gaussian ones; second moments would read
// 10 to 16 % high on real seeing profiles.
#include "focus/StarMeasure.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "focus/StarBackground.h"
#include "focus/StarGroups.h"
#include "image/ImagePlane.h"

namespace starmeasure {
namespace {

constexpr double kSpikeRatio = 0.1;         // neighbours of a hit's peak hold less than this
constexpr double kBlendSigmas = 4.0;        // a second maximum stands this far above its saddle
constexpr double kBlendFraction = 0.15;     // ... and this fraction of its height above sky
constexpr double kSlopeSigmas = 2.0;        // the sky's change across a group, at most
constexpr int kCentroidRadiusLimit = 96;    // the centroid's core: wider objects are not stars
constexpr double kApertureFwhms = 3.0;      // measuring radius in first-guess FWHMs, ...
constexpr double kAperturePadding = 2.0;    // ... plus this
constexpr double kFitFloor = 0.2;           // the fit uses pixels above this fraction of the peak
constexpr double kBinnedFwhms = 0.75;       // half the flux mostly lies inside this many FWHMs,
constexpr double kBinnedPadding = 1.0;      // ... plus this (else the whole disc is binned)
constexpr int kBinsPerPixelSquared = 4;     // radial bins of a quarter pixel^2
constexpr double kSeparationFwhms = 1.5;    // maxima of one group closer than this are a blend
constexpr double kCleanSigmas = 3.0;        // a pixel this far above its opposite is lit by another
constexpr double kObjectSigmas = 3.0;       // another object reaches this far above detection
constexpr int kHalo = 2;                    // another object's wing may light pixels this near it
constexpr uint8_t kNear = 1, kForeign = 2;  // marks: near another object, another object's

// Four values at a time, in the compiler's vectors, which every target we build for has.
constexpr int kLanes = 4;
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using Ints = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));

// Natural logarithms of four positive, finite values, to within a unit or two in the last
// place of a float: the library's call a value costs more than the fit's sums. The mantissa
// is brought into [sqrt(1/2), sqrt(2)) and its logarithm taken from a polynomial.
Floats Log(Floats v) {
    const Ints bits = (Ints)v;  // a cast between vectors of one size keeps the bits
    Ints exponent = ((bits >> 23) & 0xFF) - 126;
    const Ints mantissaBits = (bits & 0x007FFFFF) | 0x3F000000;  // mantissa in [1/2, 1)
    const Floats m = (Floats)mantissaBits;
    const Ints small = m < static_cast<float>(M_SQRT1_2);
    exponent += small;  // -1 where set
    const Floats twice = m + m;
    const Floats x = (Floats)(((Ints)twice & small) | ((Ints)m & ~small)) - 1.0f;
    const Floats e = __builtin_convertvector(exponent, Floats);
    const Floats z = x * x;
    Floats y = Floats{} + 7.0376836292e-2f;
    y = y * x - 1.1514610310e-1f;
    y = y * x + 1.1676998740e-1f;
    y = y * x - 1.2420140846e-1f;
    y = y * x + 1.4249322787e-1f;
    y = y * x - 1.6668057665e-1f;
    y = y * x + 2.0000714765e-1f;
    y = y * x - 2.4999993993e-1f;
    y = y * x + 3.3333331174e-1f;
    y = y * x * z;
    y += e * -2.12194440e-4f;
    y -= 0.5f * z;
    return x + y + e * 0.693359375f;
}

#if defined(__SSE2__)
uint32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// The 32-bit lanes of a and b added, of which a's and b's 16-bit lanes are the low and high
// halves: eight 16-bit values or products, summed in four 32-bit lanes.
__m128i WidenedSum(__m128i low, __m128i high) {
    return _mm_add_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high));
}

// The first n (at most 16) of the sixteen pixels from p, all of which may be read: their sum,
// and the sum of each times its index. Without a loop, whose varying end a short chord's rows
// would mispredict.
void SumAndMoment16(const uint16_t* p, int n, uint32_t& sum, uint32_t& moment) {
    const __m128i index0 = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i index1 = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i count = _mm_set1_epi16(static_cast<short>(n));
    const __m128i v0 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     _mm_cmpgt_epi16(count, index0));
    const __m128i v1 = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)),
                                     _mm_cmpgt_epi16(count, index1));
    const __m128i zero = _mm_setzero_si128();
    sum = HorizontalSum(_mm_add_epi32(WidenedSum(v0, zero), WidenedSum(v1, zero)));
    // Products of at most 15 x 65535, from their low and high 16 bits.
    moment = HorizontalSum(
        _mm_add_epi32(WidenedSum(_mm_mullo_epi16(v0, index0), _mm_mulhi_epu16(v0, index0)),
                      WidenedSum(_mm_mullo_epi16(v1, index1), _mm_mulhi_epu16(v1, index1))));
}

// The bits set in a 16-bit mask, in neighbouring fields added up: the library's count is a
// call on targets without an instruction for it.
int BitCount16(unsigned bits) {
    bits -= (bits >> 1) & 0x5555u;
    bits = (bits & 0x3333u) + ((bits >> 2) & 0x3333u);
    bits = (bits + (bits >> 4)) & 0x0F0Fu;
    return static_cast<int>((bits + (bits >> 8)) & 0x1Fu);
}

// Whether BrightMask16 can compare with level.
bool Maskable(int level) {
    return level >= 0 && level < 65535;
}

// Bit i set where p[i] > level, for i below count (at most 16); all sixteen pixels from p may be
// read.
unsigned BrightMask16(const uint16_t* p, int level, int count) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i floor = _mm_set1_epi16(static_cast<short>(level ^ 0x8000));
    auto bright = [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        return _mm_cmpgt_epi16(_mm_xor_si128(v, flip), floor);
    };
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(bright(0), bright(8)))) &
           ((1u << count) - 1);
}
#endif

// Sum of n pixels from p, and with Pair, of n from q as well: two rows in one loop end one
// loop less, whose varying end is mispredicted. Eight at a time; the last few from the eight
// that end with them, with the ones already counted masked off, so that nothing past the end
// is read. A row of at most 32 pixels, when 32 may be read, in four eights with the lanes past
// its end masked off, without a loop.
template <bool Pair = false>
uint32_t SumPixels(const uint16_t* p, int n, int readable, const uint16_t* q = nullptr) {
#if defined(__SSE2__)
    if (n >= 8 || (n <= 32 && readable >= 32)) {
        const __m128i zero = _mm_setzero_si128();
        __m128i sum = zero;
        auto add = [&](int i, __m128i keep) {
            __m128i v =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), keep);
            if constexpr (Pair)
                v = _mm_add_epi32(
                    WidenedSum(v, zero),
                    WidenedSum(_mm_and_si128(
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)), keep),
                               zero));
            else
                v = WidenedSum(v, zero);
            sum = _mm_add_epi32(sum, v);
        };
        if (n <= 32 && readable >= 32) {
            const __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
            for (int i = 0; i < 32; i += 8)
                add(i, _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<short>(n - i)), index));
            return HorizontalSum(sum);
        }
        const __m128i all = _mm_set1_epi16(-1);
        int i = 0;
        for (; i + 8 <= n; i += 8) add(i, all);
        if (i < n) {
            alignas(16) static constexpr uint16_t kLastOnes[16] = {
                0,      0,      0,      0,      0,      0,      0,      0,
                0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
            add(n - 8, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLastOnes + (n - i))));
        }
        return HorizontalSum(sum);
    }
#endif
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += p[i] + (Pair ? q[i] : 0);
    return sum;
}

// Radial bins of sixteen pixels of a row, the first dx0 to the right of the centre, fdy2 the
// row's own part in quarter pixels^2: min(bins - 1, (dx^2 + dy^2) x 4) for the first n, and a
// spare bin each, bins + i, for the ones after.
void ShortChordBins(float dx0, float fdy2, int n, int bins, int* binOf) {
#if defined(__SSE2__)
    // The truncation keeps the order: the smaller of a value and bins - 1, truncated, is the
    // smaller of the truncated value and bins - 1.
    const __m128 last = _mm_set1_ps(static_cast<float>(bins - 1)), dy2 = _mm_set1_ps(fdy2);
    const __m128 four = _mm_set1_ps(static_cast<float>(kBinsPerPixelSquared));
    const __m128i count = _mm_set1_epi32(n), spare = _mm_set1_epi32(bins);
    for (int k = 0; k < 16; k += 4) {
        const __m128i index = _mm_add_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(k));
        const __m128 dx = _mm_add_ps(_mm_set1_ps(dx0), _mm_cvtepi32_ps(index));
        const __m128 d2 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(dx, dx), four), dy2);
        const __m128i bin = _mm_cvttps_epi32(_mm_min_ps(d2, last));
        const __m128i inside = _mm_cmpgt_epi32(count, index);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(binOf + k),
                         _mm_or_si128(_mm_and_si128(inside, bin),
                                      _mm_andnot_si128(inside, _mm_add_epi32(spare, index))));
    }
#else
    for (int i = 0; i < 16; ++i) {
        const float dx = dx0 + static_cast<float>(i);
        const int b = std::min(bins - 1, static_cast<int>(dx * dx * kBinsPerPixelSquared + fdy2));
        binOf[i] = i < n ? b : bins + i;
    }
#endif
}

// Sorts values by key(value), a 64-bit integer, ascending, a byte at a time from the lowest, so
// that equal keys keep their order: a comparison sort mispredicts about every other comparison
// of keys that are as good as random. Bytes that every key shares are skipped. scratch is
// working memory.
template <typename T, typename Key>
void RadixSort(std::vector<T>& values, std::vector<T>& scratch, Key key) {
    const size_t n = values.size();
    if (n < 2) return;
    std::array<std::array<uint32_t, 256>, 8> counts{};
    for (const T& v : values) {
        const uint64_t k = key(v);
        for (int b = 0; b < 8; ++b) ++counts[b][(k >> (8 * b)) & 0xFF];
    }
    scratch.resize(n);
    T* from = values.data();
    T* to = scratch.data();
    const uint64_t first = key(values[0]);
    for (int b = 0; b < 8; ++b) {
        std::array<uint32_t, 256>& at = counts[b];
        if (at[(first >> (8 * b)) & 0xFF] == n) continue;
        uint32_t sum = 0;
        for (uint32_t& c : at) sum += std::exchange(c, sum);
        for (size_t i = 0; i < n; ++i) to[at[(key(from[i]) >> (8 * b)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != values.data()) std::copy(from, from + n, values.data());
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + mid, values.end());
    const double upper = values[mid];
    if (values.size() % 2) return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + mid));
}

// Solves the n x n system m x = v in place for a symmetric positive definite m, of which only
// the lower triangle is read (m = L D L^T); false when m is not positive definite.
template <int N>
bool SolveSymmetric(std::array<std::array<double, N>, N>& m, std::array<double, N>& v, int n) {
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < j; ++k) {
            const double ljk = m[j][k] / m[k][k];  // m[j][k] holds L[j][k] d[k] until now
            m[j][j] -= ljk * m[j][k];
            for (int i = j + 1; i < n; ++i) m[i][j] -= m[i][k] * ljk;
        }
        if (!(m[j][j] > 0)) return false;
    }
    // m[i][j] (i > j) now holds L[i][j] d[j], m[j][j] holds d[j].
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < i; ++k) v[i] -= m[i][k] / m[k][k] * v[k];
    for (int i = n - 1; i >= 0; --i) {
        v[i] /= m[i][i];
        for (int k = i + 1; k < n; ++k) v[i] -= m[k][i] / m[i][i] * v[k];
    }
    return true;
}

// Weighted least squares of ln(value) on the basis 1, x, y, r^2 and (optionally) r^4.
class ProfileFit {
  public:
    static constexpr int kTerms = 5;

    // A point (x, y) where ln(value) is z.
    void Add(double x, double y, double z, double weight) {
        const double u = x * x + y * y, u2 = u * u;
        // The distinct products of the basis only: 1 u^2 and u u are one sum, and so are
        // x x + y y and 1 u. Two sums to an instruction.
        const Doubles xy = {x, y}, uu2 = {u, u2};
        const Doubles wxy = weight * xy, wuu2 = weight * uu2;
        weight_ += weight;
        rhs0_ += weight * z;
        x_y_ += wxy;
        u_u2_ += wuu2;
        xx_xy_ += wxy[0] * xy;
        xu_xu2_ += wxy[0] * uu2;
        yu_yu2_ += wxy[1] * uu2;
        u3_u4_ += wuu2 * u2;
        rhsXY_ += wxy * z;
        rhsU_ += wuu2 * z;
        ++count_;
    }

    // Full width at half maximum, or 0 when the fit finds none.
    double Fwhm() const {
        if (count_ >= 8) {
            const double width = Width(kTerms);
            if (width > 0) return width;
        }
        return count_ >= 5 ? Width(kTerms - 1) : 0.0;
    }

  private:
    double Width(int terms) const {
        // The normal equations' lower triangle.
        std::array<std::array<double, kTerms>, kTerms> m{{
            {weight_},
            {x_y_[0], xx_xy_[0]},
            {x_y_[1], xx_xy_[1], u_u2_[0] - xx_xy_[0]},
            {u_u2_[0], xu_xu2_[0], yu_yu2_[0], u_u2_[1]},
            {u_u2_[1], xu_xu2_[1], yu_yu2_[1], u3_u4_[0], u3_u4_[1]},
        }};
        std::array<double, kTerms> v = {rhs0_, rhsXY_[0], rhsXY_[1], rhsU_[0], rhsU_[1]};
        if (!SolveSymmetric<kTerms>(m, v, terms)) return 0;
        const double c1 = v[3], c2 = terms > 4 ? v[4] : 0.0;
        if (!(c1 < 0)) return 0;
        // The smallest u = r^2 > 0 with c1 u + c2 u^2 = -ln 2, in the cancellation-free form.
        const double disc = c1 * c1 - 4 * c2 * std::log(2.0);
        if (disc < 0) return 0;
        const double q = 0.5 * (std::sqrt(disc) - c1);
        const double u = std::log(2.0) / q;
        return u > 0 && std::isfinite(u) ? 2 * std::sqrt(u) : 0.0;
    }

    using Doubles = double __attribute__((vector_size(2 * sizeof(double))));
    // Sums of weight times the products named, in pairs.
    double weight_ = 0, rhs0_ = 0;
    Doubles x_y_{}, u_u2_{}, xx_xy_{}, xu_xu2_{}, yu_yu2_{}, u3_u4_{};
    Doubles rhsXY_{}, rhsU_{};  // ... times z
    int count_ = 0;
};

// Half-widths of whole-pixel discs: the widest dx with dx^2 + dy^2 <= r^2, for r up to kMax.
class DiscChords {
  public:
    static constexpr int kMax = 96;
    DiscChords() {
        for (int r = 0; r <= kMax; ++r)
            for (int dy = 0; dy <= kMax; ++dy) {
                int dx = -1;
                while (dy <= r && (dx + 1) * (dx + 1) + dy * dy <= r * r) ++dx;
                halfWidth_[r][dy] = static_cast<int8_t>(dx);
            }
    }
    // -1 where the row lies outside the disc.
    int HalfWidth(int r, int dy) const { return dy > kMax ? -1 : halfWidth_[r][dy]; }

  private:
    std::array<std::array<int8_t, kMax + 1>, kMax + 1> halfWidth_{};
};

const DiscChords& Chords() {
    static const DiscChords chords;
    return chords;
}

// Radial bin b (of a quarter pixel^2) to its ring of half a pixel: floor(sqrt(b)), without a
// square root a pixel.
class RingTable {
  public:
    static constexpr int kMaxRadius = DiscChords::kMax;
    static constexpr int kBins = (kMaxRadius + 1) * (kMaxRadius + 1) * kBinsPerPixelSquared;
    RingTable() : ring_(kBins) {
        for (int b = 0; b < kBins; ++b) {
            int r = static_cast<int>(std::sqrt(static_cast<double>(b)));
            while (r * r > b) --r;
            while ((r + 1) * (r + 1) <= b) ++r;
            ring_[b] = static_cast<int16_t>(r);
        }
    }
    int16_t operator[](int b) const { return ring_[std::min(b, kBins - 1)]; }

  private:
    std::vector<int16_t> ring_;
};

const RingTable& Rings() {
    static const RingTable rings;
    return rings;
}

// Takes the groups as the pass hands them on. The quick tests run at once; a candidate star
// waits until the pass is a measuring radius below it, so that its rows are read while they
// are still in the cache.
class StarMeter : public GroupSink {
  public:
    StarMeter(const PixelView& image, const Area& area, const BackgroundGrid& grid,
              const StarMeasureSettings& settings, StarMeasurement& result)
        : image_(image), area_(area), grid_(grid), settings_(settings), result_(result) {}

    void GroupDone(const PixelGroup& g, const std::vector<PixelRun>& runs) override {
        runs_ = &runs;
        result_.BrightestPeak = std::max(result_.BrightestPeak, g.peak);
        if (g.peak >= settings_.SaturationLevel) {
            const uint16_t clip = settings_.SaturationLevel;
            result_.ClippedPixels += CountAbove(g, clip - 1);
        }
        if (g.pixels < settings_.MinimumPixels) {
            ++result_.Rejected.Small;
            return;
        }
        if (g.left == area_.X0 || g.top == area_.Y0 || g.right == area_.X1 - 1 ||
            g.bottom == area_.Y1 - 1) {
            ++result_.Rejected.Edge;
            return;
        }
        if (g.peak >= settings_.SaturationLevel) {
            ++result_.Rejected.Saturated;
            return;
        }
        Candidate c{g, grid_.LevelAt(g.peakX, g.peakY), 0, 0};
        if (IsSpike(Core{g.peakX, g.peakY, g.peak, g.pixels}, c.background)) {
            ++result_.Rejected.Spike;
            return;
        }
        // First guess of the width: the area above half the peak within the group.
        const double top = g.peak - c.background;
        const double half = c.background + top / 2;
        const int halfArea = CountAbove(g, half < 0 ? -1 : static_cast<int>(std::floor(half)));
        c.guess = std::max(1.0, 2 * std::sqrt(halfArea / M_PI));
        c.readyRow = g.bottom + static_cast<int>(std::ceil(Radius(c.guess))) + 1;
        pending_.push_back(c);
        std::push_heap(pending_.begin(), pending_.end(), Later);
    }

    void RowDone(int y, const std::vector<PixelRun>& runs) override {
        runs_ = &runs;
        if (y >= area_.Y0 && y < area_.Y1 && y > lastRow_) {
            const int from = y > area_.Y0 ? rowEnd_[y - 1 - area_.Y0] : 0;
            rowEnd_[y - area_.Y0] = static_cast<int>(runs.size());
            lastRow_ = y;
            uint8_t* counts = blockRuns_.data() +
                              static_cast<size_t>((y - area_.Y0) / kBlockRows) * blockColumns_;
            // Most runs lie in one block or two: those without a loop.
            for (int r = from; r < static_cast<int>(runs.size()); ++r) {
                const int b0 = (runs[r].x0 - area_.X0) / kBlockColumns;
                const int b1 = (runs[r].x1 - 1 - area_.X0) / kBlockColumns;
                ++counts[b0];
                counts[b1] += b1 != b0;
                for (int b = b0 + 1; b < b1; ++b) ++counts[b];
            }
        }
        stamp_.resize(runs.size(), 0u);
        while (!pending_.empty() && pending_.front().readyRow <= y) {
            std::pop_heap(pending_.begin(), pending_.end(), Later);
            const Candidate c = pending_.back();
            pending_.pop_back();
            Prefetch(c);
            // The group's own runs are told from those of every other object near a star.
            ++serial_;
            for (int r = c.group.firstRun; r >= 0; r = runs[r].next) stamp_[r] = serial_;
            group_ = &c.group;
            const int parts = Segment(c.group, c.background);
            if (parts <= 1) {
                const PixelGroup& g = c.group;
                Keep(Measure(Core{g.peakX, g.peakY, g.peak, g.pixels}, c.background, c.guess, -1));
                continue;
            }
            for (int part = 0; part < parts; ++part) MeasurePart(c.group, part);
        }
    }

    void PassDone() override {
        if (runs_) RowDone(std::numeric_limits<int>::max(), *runs_);
    }

  private:
    struct Candidate {
        PixelGroup group;
        double background;
        double guess;  // FWHM from the area above half the peak
        int readyRow;
    };
    // The brightest pixel of a star and how many pixels it holds above the detection level.
    struct Core {
        int peakX, peakY;
        uint16_t peak;
        int pixels;
    };
    // A pixel of a disc: offset from the centre, value above the sky, ln(d) for the fit.
    struct DiscPoint {
        double dx, dy, d, z;
    };
    // A maximum of a group that stands clearly above its saddles with the others.
    struct Part {
        Core core;
        int halfArea;  // pixels above half its height over the sky
    };
    static bool Later(const Candidate& a, const Candidate& b) { return a.readyRow > b.readyRow; }

    // What became of a star: measured (null), or the rejection it counts under.
    using Outcome = int StarRejections::*;
    void Keep(Outcome outcome) {
        if (outcome)
            ++(result_.Rejected.*outcome);
        else
            result_.Stars.push_back(star_);
    }

    // One maximum of a group of several: measured with the other parts' pixels left out,
    // unless another maximum lies so close that their cores overlap.
    void MeasurePart(const PixelGroup& g, int part) {
        const Part& p = parts_[part];
        if (p.core.pixels < settings_.MinimumPixels) return Keep(&StarRejections::Small);
        const double background = grid_.LevelAt(p.core.peakX, p.core.peakY);
        if (IsSpike(p.core, background)) return Keep(&StarRejections::Spike);
        const double guess = std::max(1.0, 2 * std::sqrt(p.halfArea / M_PI));
        // The nearest other maximum, looked for among the parts' pixels around this one.
        const int reach = static_cast<int>(std::ceil(kSeparationFwhms * guess));
        const int w = g.right - g.left + 1;
        const int x0 = std::max(g.left, p.core.peakX - reach);
        const int x1 = std::min(g.right, p.core.peakX + reach);
        const int y1 = std::min(g.bottom, p.core.peakY + reach);
        const double closest2 = kSeparationFwhms * guess * kSeparationFwhms * guess;
        for (int y = std::max(g.top, p.core.peakY - reach); y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const int other = partOf_[static_cast<size_t>(y - g.top) * w + (x - g.left)];
                if (other < 0 || other == part) continue;
                const double dx = parts_[other].core.peakX - p.core.peakX;
                const double dy = parts_[other].core.peakY - p.core.peakY;
                if (dx * dx + dy * dy < closest2) return Keep(&StarRejections::Blended);
            }
        Keep(Measure(p.core, background, guess, part));
    }

    // Asks for the measuring disc's rows while the blend test and the centroid run: other
    // work on the machine may have pushed them out of the nearer caches.
    void Prefetch(const Candidate& c) const {
        const int radius = static_cast<int>(std::ceil(Radius(c.guess)));
        const int x0 = std::max(area_.X0, c.group.peakX - radius);
        const int x1 = std::min(area_.X1 - 1, c.group.peakX + radius);
        const int y1 = std::min(area_.Y1 - 1, c.group.peakY + radius);
        for (int y = std::max(area_.Y0, c.group.peakY - radius); y <= y1; ++y) {
            const uint16_t* row = image_.Pixels + static_cast<size_t>(y) * image_.Stride;
            for (int x = x0; x <= x1; x += 32) __builtin_prefetch(row + x);
            __builtin_prefetch(row + x1);
        }
    }

    double Radius(double guess) const {
        return std::min<double>(settings_.MaximumRadius, kApertureFwhms * guess + kAperturePadding);
    }

    // f(x, y, value) for every pixel of the group.
    template <typename F>
    void ForRuns(const PixelGroup& g, F&& f) const {
        const std::vector<PixelRun>& runs = *runs_;
        for (int r = g.firstRun; r >= 0; r = runs[r].next) {
            const PixelRun& run = runs[r];
            const uint16_t* row = image_.Pixels + static_cast<size_t>(run.y) * image_.Stride;
            for (int x = run.x0; x < run.x1; ++x) f(x, run.y, row[x]);
        }
    }

    // The group's pixels above level; a short run's from a mask, without a loop to mispredict.
    int CountAbove(const PixelGroup& g, int level) const {
        const std::vector<PixelRun>& runs = *runs_;
        int count = 0;
        for (int r = g.firstRun; r >= 0; r = runs[r].next) {
            const PixelRun& run = runs[r];
            const uint16_t* row = image_.Pixels + static_cast<size_t>(run.y) * image_.Stride;
#if defined(__SSE2__)
            if (run.x1 - run.x0 <= 16 && run.x0 + 16 <= image_.Width && Maskable(level)) {
                count += BitCount16(BrightMask16(row + run.x0, level, run.x1 - run.x0));
                continue;
            }
#endif
            for (int x = run.x0; x < run.x1; ++x) count += row[x] > level;
        }
        return count;
    }

    uint16_t Px(int x, int y) const {
        return image_.Pixels[static_cast<size_t>(y) * image_.Stride + x];
    }

    // Far sharper than any focused star: across the peak in some direction the neighbours
    // hold almost nothing (a hot pixel with company, a cosmic-ray hit or track).
    bool IsSpike(const Core& g, double background) const {
        const double top = g.peak - background;
        if (top <= 0) return false;
        static constexpr int kDirections[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
        for (const auto& d : kDirections) {
            const double across =
                0.5 * (Px(g.peakX + d[0], g.peakY + d[1]) + Px(g.peakX - d[0], g.peakY - d[1])) -
                background;
            if (across < kSpikeRatio * top) return true;
        }
        return false;
    }

    // The maxima of a group that each stand clearly above the saddle between them: pixels are
    // added from the brightest down, and where two parts meet, the lower part's maximum above
    // the meeting level is its prominence. A part with too little of it joins the other; parts
    // with enough stay apart, and a pixel joins the part of its first neighbour found, which
    // splits the group along the valleys between its stars. Returns the number of parts (1:
    // a single star, nothing kept) and fills parts_ and partOf_.
    //
    // Every pixel of the group lies above the detection level, so the lower of two such maxima
    // stands at least kBlendSigmas x sqrt(2) x noise above it: maxima below that (with two
    // sigmas to spare for the sky's slope across the group) need not be looked at.
    int Segment(const PixelGroup& g, double background) {
        const double lowest =
            background +
            (settings_.DetectionSigma - kSlopeSigmas + kBlendSigmas * M_SQRT2) * grid_.Noise();
        if (lowest >= g.peak || CountLocalMaxima(g, lowest, 2) < 2) return 1;
        const int w = g.right - g.left + 1, h = g.bottom - g.top + 1;
        // With a border of one empty pixel, so that every pixel has eight neighbours to look at.
        const int stride = w + 2;
        slot_.assign(static_cast<size_t>(stride) * (h + 2), -1);
        const int neighbours[8] = {-stride - 1, -stride,    -stride + 1, -1,
                                   1,           stride - 1, stride,      stride + 1};
        // Brightest first, ties in reading order: one integer key a pixel, sorted as is.
        keys_.clear();
        ForRuns(g, [&](int x, int y, uint16_t v) {
            const auto slot = static_cast<uint32_t>((y - g.top) * w + (x - g.left));
            keys_.push_back(uint64_t{static_cast<uint16_t>(65535 - v)} << 32 | slot);
        });
        RadixSort(keys_, sortScratch_, [](uint64_t key) { return key; });
        const int n = static_cast<int>(keys_.size());
        parent_.assign(n, 0);
        peakOf_.assign(n, 0.0);
        for (int k = 0; k < n; ++k) {
            const int i = static_cast<int>(keys_[k] & 0xFFFFFFFFu), x = i % w, y = i / w;
            const double v = 65535.0 - static_cast<double>(keys_[k] >> 32);
            parent_[k] = k;
            peakOf_[k] = v;
            int* here = slot_.data() + (y + 1) * stride + (x + 1);
            *here = k;
            // The neighbours placed already, found without a branch each: which they are is
            // as good as random.
            unsigned placed = 0;
            for (int i = 0; i < 8; ++i)
                placed |= static_cast<unsigned>(here[neighbours[i]] >= 0) << i;
            for (; placed; placed &= placed - 1) {
                const int other = here[neighbours[__builtin_ctz(placed)]];
                int a = Root(k), b = Root(other);
                if (a == b) continue;
                if (peakOf_[a] < peakOf_[b]) std::swap(a, b);
                // b is the lower part; it meets a at level v.
                const double prominence = peakOf_[b] - v;
                if (prominence > kBlendSigmas * NoiseOfDifference(v - background) &&
                    prominence > kBlendFraction * (peakOf_[b] - background))
                    continue;
                parent_[b] = a;
            }
        }
        // The roots are the parts; each root's pixel is its part's maximum.
        parts_.clear();
        partOf_.assign(static_cast<size_t>(w) * h, -1);
        for (int k = 0; k < n; ++k) {
            if (parent_[k] != k) continue;
            const int i = static_cast<int>(keys_[k] & 0xFFFFFFFFu);
            parent_[k] = -1 - static_cast<int>(parts_.size());  // root marked with its part
            parts_.push_back(
                Part{Core{g.left + i % w, g.top + i / w, static_cast<uint16_t>(peakOf_[k]), 0}, 0});
        }
        if (parts_.size() < 2) return 1;
        for (int k = 0; k < n; ++k) {
            int root = k;
            while (parent_[root] >= 0) root = parent_[root];
            const int part = -1 - parent_[root];
            const int i = static_cast<int>(keys_[k] & 0xFFFFFFFFu);
            partOf_[i] = part;
            Part& p = parts_[part];
            ++p.core.pixels;
            const double v = 65535.0 - static_cast<double>(keys_[k] >> 32);
            p.halfArea += 2 * (v - background) > p.core.peak - background;
        }
        return static_cast<int>(parts_.size());
    }

    // Local maxima of the group at or above lowest.
    // Stops counting at `enough`. The group does not touch the area's edge, so every pixel has
    // its eight neighbours.
    int CountLocalMaxima(const PixelGroup& g, double lowest, int enough) const {
        const int from = lowest <= 0 ? 0 : static_cast<int>(std::ceil(lowest));
        const std::vector<PixelRun>& runs = *runs_;
        int maxima = 0;
        for (int r = g.firstRun; r >= 0 && maxima < enough; r = runs[r].next) {
            const PixelRun& run = runs[r];
            if (run.peak < from) continue;  // most runs of a star's wing
            const uint16_t* up = image_.Pixels + static_cast<size_t>(run.y - 1) * image_.Stride;
            const uint16_t* row = up + image_.Stride;
            const uint16_t* down = row + image_.Stride;
            int x = run.x0;
#if defined(__SSE2__)
            // Eight pixels at a time, as long as their right neighbours lie inside the image
            // row; lanes past the run's end are masked off.
            const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
            const __m128i floor = _mm_set1_epi16(static_cast<short>(from ^ 0x8000));
            auto load = [&](const uint16_t* p) {
                return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), flip);
            };
            for (; x < run.x1 && x + 9 <= image_.Width; x += 8) {
                const __m128i v = load(row + x);
                // v above its neighbours up and left; no neighbour down or right above v.
                const __m128i above =
                    _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(v, load(up + x - 1)),
                                                _mm_cmpgt_epi16(v, load(up + x))),
                                  _mm_and_si128(_mm_cmpgt_epi16(v, load(up + x + 1)),
                                                _mm_cmpgt_epi16(v, load(row + x - 1))));
                const __m128i below =
                    _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(load(row + x + 1), v),
                                                           _mm_cmpgt_epi16(load(down + x - 1), v)),
                                              _mm_or_si128(_mm_cmpgt_epi16(load(down + x), v),
                                                           _mm_cmpgt_epi16(load(down + x + 1), v))),
                                 _mm_cmpgt_epi16(floor, v));
                auto lanes =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(below, above)));
                lanes &= (1u << (2 * std::min(8, run.x1 - x))) - 1;
                // Two bits a lane: the lanes are counted by adding neighbouring fields.
                lanes &= 0x5555u;
                lanes = (lanes + (lanes >> 2)) & 0x3333u;
                lanes = (lanes + (lanes >> 4)) & 0x0F0Fu;
                maxima += static_cast<int>((lanes + (lanes >> 8)) & 0x1Fu);
            }
#endif
            // Without branches: which pixels pass is as good as random.
            for (; x < run.x1; ++x) {
                const int v = row[x];
                // Of a flat top only its first pixel in reading order counts.
                maxima += (v >= from) & (v > up[x - 1]) & (v > up[x]) & (v > up[x + 1]) &
                          (v > row[x - 1]) & (v >= row[x + 1]) & (v >= down[x - 1]) &
                          (v >= down[x]) & (v >= down[x + 1]);
            }
        }
        return maxima;
    }

    // Noise of the difference of two pixels at the given level above the sky, taking one
    // count as one electron for the shot noise: bright stars' flat tops are noisy too.
    double NoiseOfDifference(double level) const {
        return std::sqrt(2 * (grid_.Noise() * grid_.Noise() + std::max(0.0, level)));
    }

    int Root(int k) {
        while (parent_[k] != k) {
            parent_[k] = parent_[parent_[k]];
            k = parent_[k];
        }
        return k;
    }

    // Measures the star of core into star_; part is its part of a group of several, or -1.
    Outcome Measure(const Core& g, double background, double guess, int part) {
        const double top = g.peak - background;
        if (top <= 0) return &StarRejections::Unmeasurable;
        const double radius = Radius(guess);
        // Pixels of other objects near the star are left out of its sums.
        const bool masked =
            MarkOthers(g, static_cast<int>(std::ceil(radius)) + 2, part, background);

        // Centroid over the core, twice: the second pass is centred on the first.
        double cx = g.peakX, cy = g.peakY;
        const double coreRadius = std::min<double>(std::max(1.5, guess), kCentroidRadiusLimit);
        for (int pass = 0; pass < 2; ++pass) {
            double sum = 0, sx = 0, sy = 0;
            Centroid(cx, cy, coreRadius, masked, background, sum, sx, sy);
            if (!(sum > 0)) break;
            cx = sx / sum;
            cy = sy / sum;
        }
        background = grid_.LevelAt(cx, cy);

        double flux = 0, hfrArea = -1;
        // Half the flux lies well inside the first guess of the FWHM: only the inner part is
        // sorted into radial bins, the rest only adds to the flux.
        const double binned = std::min(radius, kBinnedFwhms * guess + kBinnedPadding);
        // A star near a few other objects: the quick sums, mended where the mask says. Among
        // others (a part of a group, or one whose marked pixels have no opposite of its own),
        // the slow sums over every pixel.
        const double core = guess / 2;
        const bool amidOthers = masked && part >= 0;
        // The profile fit over the core, from the pixels above a floor. Without a mask, the
        // half-flux walk gathers its points from the rows it reads anyway.
        const double fitRadius = guess + 1.5;  // a fifth of the peak lies within 0.85 FWHM
        const double floorLevel = background + kFitFloor * top;
        const int above = floorLevel < 0 ? -1 : static_cast<int>(std::floor(floorLevel));
        fitDisc_ = FitDisc{!masked, fitRadius, above, -1};
        if (!amidOthers)
            hfrArea = HalfFluxArea(cx, cy, background, radius, binned, masked, core, flux);
        if (amidOthers || hfrArea == kNeedsEveryPixel) {
            hfrArea = MaskedHalfFluxArea(cx, cy, background, radius, binned, core, part >= 0, flux);
            if (flux > 0 && hfrArea < 0)
                hfrArea =
                    MaskedHalfFluxArea(cx, cy, background, radius, radius, core, part >= 0, flux);
        } else if (flux > 0 && hfrArea < 0) {
            hfrArea = HalfFluxArea(cx, cy, background, radius, radius, masked, core, flux);
        }
        if (!(flux > 0)) return &StarRejections::Unmeasurable;

        const double variance = grid_.Noise() * grid_.Noise();
        if (hfrArea <= 0) return &StarRejections::Unmeasurable;
        // The points first, their logarithms in a loop of their own, the sums after: a call to
        // the logarithm amid the sums would put all of them out to memory and back per pixel.
        const auto [points, pointCount] =
            fitDisc_.count >= 0 ? std::pair{points_.data(), fitDisc_.count}
                                : DiscPoints(cx, cy, fitRadius, masked, above, background);
        for (int i = 0; i < pointCount; i += kLanes) {
            Floats d = Floats{} + 1.0f;
            const int lanes = std::min(kLanes, pointCount - i);
            for (int k = 0; k < lanes; ++k) d[k] = static_cast<float>(points[i + k].d);
            const Floats z = Log(d);
            for (int k = 0; k < lanes; ++k) points[i + k].z = z[k];
        }
        ProfileFit fit;
        for (const DiscPoint& p : std::span(points, pointCount))
            // ln(d) has the variance var(d) / d^2; the pixel's own shot noise is taken as if one
            // count were one electron.
            fit.Add(p.dx, p.dy, p.z, p.d * p.d / (variance + p.d));
        const double fwhm = fit.Fwhm();
        if (!(fwhm > 0)) return &StarRejections::Unmeasurable;

        star_.X = cx;
        star_.Y = cy;
        star_.Flux = flux;
        star_.Background = background;
        star_.Peak = g.peak;
        star_.Pixels = g.pixels;
        star_.Hfr = std::sqrt(hfrArea / M_PI);
        star_.Fwhm = fwhm;
        return nullptr;
    }

    // Marks in mask_ the pixels within reach of the peak that belong to another object: the
    // runs of every other group with a pixel's border around them (their light spills a
    // little below the detection level), and for a part of a group, the group's other parts.
    // Runs that reach no higher than a little above the detection level are left alone: most
    // are bits of the star's own wing that noise cut off from it, and a fainter object adds
    // little. False when nothing is marked, and the star is measured without the mask.
    bool MarkOthers(const Core& g, int reach, int part, double background) {
        const std::vector<PixelRun>& runs = *runs_;
        maskX0_ = std::max(area_.X0, g.peakX - reach);
        maskY0_ = std::max(area_.Y0, g.peakY - reach);
        maskX1_ = std::min(area_.X1 - 1, g.peakX + reach);
        maskY1_ = std::min(area_.Y1 - 1, g.peakY + reach);
        maskWidth_ = maskX1_ - maskX0_ + 1;
        // The other objects' runs near the box first: for most stars there are none, which
        // the count of runs in the blocks around them, less the star's own, tells at once.
        others_.clear();
        const int last = std::min(maskY1_ + 1 + kHalo, lastRow_);
        const int first = std::max(area_.Y0, maskY0_ - 1 - kHalo);
        if (!OthersInBlocks(first, last, maskX0_ - 1 - kHalo, maskX1_ + 1 + kHalo) && part < 0)
            return false;
        const int firstBlock = (first - area_.Y0) / kBlockRows;
        const double faint =
            background + (settings_.DetectionSigma + kObjectSigmas) * grid_.Noise();
        for (int y = first; y <= last; ++y) {
            const int block = (y - area_.Y0) / kBlockRows - firstBlock;
            if (othersInRow_[block] == 0) {
                // Only the star's own runs in these rows.
                y = area_.Y0 + (firstBlock + block + 1) * kBlockRows - 1;
                continue;
            }
            // A row's runs lie in order along it: the first that reaches the box, halving the
            // row's runs without a branch, since which half it lies in is as good as random.
            const auto end = runs.begin() + rowEnd_[y - area_.Y0];
            auto run = runs.begin() + (y > area_.Y0 ? rowEnd_[y - 1 - area_.Y0] : 0);
            for (auto count = end - run; count > 1;) {
                const auto half = count / 2;
                run = run[half - 1].x1 + kHalo < maskX0_ ? run + half : run;
                count -= half;
            }
            if (run != end && run->x1 + kHalo < maskX0_) ++run;
            for (; run != end && run->x0 <= maskX1_ + 1 + kHalo; ++run) {
                const auto r = static_cast<int>(run - runs.begin());
                if (stamp_[r] != serial_ && run->peak >= faint) others_.push_back(r);
            }
        }
        if (others_.empty() && part < 0) return false;
        // Marks outside the disc the star is measured in (with room for the centroid to move)
        // are kept but do not call for the mask.
        const int disc2 = (reach - 1) * (reach - 1);
        // Cuts columns x0 to x1 of row y to the mask; false when nothing is left.
        auto cut = [&](int y, int& x0, int& x1) -> bool {
            x0 = std::max(x0, maskX0_);
            x1 = std::min(x1, maskX1_);
            // One branch for the three tests, which are as good as random.
            return (y >= maskY0_) & (y <= maskY1_) & (x0 <= x1);
        };
        auto inDisc = [&](int y, int x0, int x1) {
            const int dy = y - g.peakY;
            const int dx = x1 < g.peakX ? g.peakX - x1 : x0 > g.peakX ? x0 - g.peakX : 0;
            return dx * dx + dy * dy <= disc2;
        };
        // Another object's pixel (a run with a pixel's border) within the disc; without one, a
        // single star needs no mask, and most are told so before one is made.
        auto reachesDisc = [&](int r) {
            for (int y = runs[r].y - 1; y <= runs[r].y + 1; ++y) {
                int x0 = runs[r].x0 - 1, x1 = runs[r].x1;
                if (cut(y, x0, x1) && inDisc(y, x0, x1)) return true;
            }
            return false;
        };
        if (part < 0 && std::none_of(others_.begin(), others_.end(), reachesDisc)) return false;
        const int maskRows = maskY1_ - maskY0_ + 1;
        mask_.assign(static_cast<size_t>(maskWidth_) * maskRows, 0);
        markedFrom_.assign(maskRows, maskX1_ + 1);
        markedTo_.assign(maskRows, maskX0_ - 1);
        foreignFrom_.assign(maskRows, maskX1_ + 1);
        foreignTo_.assign(maskRows, maskX0_ - 1);
        bool inside = false;
        // Columns x0 to x1 of row y, inclusive, become `what`.
        auto mark = [&](int y, int x0, int x1, uint8_t what) {
            if (!cut(y, x0, x1)) return;
            inside = inside || (what == kForeign && inDisc(y, x0, x1));
            const int i = y - maskY0_;
            markedFrom_[i] = std::min(markedFrom_[i], x0);
            markedTo_[i] = std::max(markedTo_[i], x1);
            if (what == kForeign) {
                foreignFrom_[i] = std::min(foreignFrom_[i], x0);
                foreignTo_[i] = std::max(foreignTo_[i], x1);
            }
            uint8_t* row = mask_.data() + static_cast<size_t>(i) * maskWidth_;
            std::fill(row + (x0 - maskX0_), row + (x1 - maskX0_) + 1, what);
        };
        // The surroundings first, so that the objects themselves overwrite them.
        for (const int r : others_)
            for (int dy = -1 - kHalo; dy <= 1 + kHalo; ++dy)
                mark(runs[r].y + dy, runs[r].x0 - 1 - kHalo, runs[r].x1 + kHalo, kNear);
        for (const int r : others_)
            for (int dy = -1; dy <= 1; ++dy)
                mark(runs[r].y + dy, runs[r].x0 - 1, runs[r].x1, kForeign);
        if (part >= 0) {
            const PixelGroup& group = *group_;
            const int w = group.right - group.left + 1;
            for (int r = group.firstRun; r >= 0; r = runs[r].next) {
                const PixelRun& run = runs[r];
                if (run.y < maskY0_ || run.y > maskY1_) continue;
                const int* of = partOf_.data() + static_cast<size_t>(run.y - group.top) * w;
                for (int x = std::max(run.x0, maskX0_); x < std::min(run.x1, maskX1_ + 1); ++x)
                    if (of[x - group.left] != part) mark(run.y, x, x, kForeign);
            }
        }
        return inside;
    }

    // Whether the blocks of rows y0 to y1 and columns x0 to x1 hold runs other than the
    // measured group's; othersInRow_ receives their count per row of blocks, from y0's on.
    bool OthersInBlocks(int y0, int y1, int x0, int x1) {
        othersInRow_.clear();
        if (y1 < y0) return false;
        const int by0 = (y0 - area_.Y0) / kBlockRows, by1 = (y1 - area_.Y0) / kBlockRows;
        const int bx0 = std::max(0, x0 - area_.X0) / kBlockColumns;
        const int bx1 = std::min(area_.X1 - 1, x1) - area_.X0;
        const int lastColumn = bx1 / kBlockColumns;
        othersInRow_.assign(by1 - by0 + 1, 0);
        for (int by = by0; by <= by1; ++by)
            for (int bx = bx0; bx <= lastColumn; ++bx)
                othersInRow_[by - by0] += blockRuns_[static_cast<size_t>(by) * blockColumns_ + bx];
        const std::vector<PixelRun>& runs = *runs_;
        for (int r = group_->firstRun; r >= 0; r = runs[r].next) {
            const PixelRun& run = runs[r];
            const int by = (run.y - area_.Y0) / kBlockRows;
            if (by < by0 || by > by1 || run.y > lastRow_) continue;
            const int b0 = std::max(bx0, (run.x0 - area_.X0) / kBlockColumns);
            const int b1 = std::min(lastColumn, (run.x1 - 1 - area_.X0) / kBlockColumns);
            othersInRow_[by - by0] -= std::max(0, b1 - b0 + 1);
        }
        return std::any_of(othersInRow_.begin(), othersInRow_.end(), [](int n) { return n > 0; });
    }

    // Whether pixel (x, y) or (x + 1, y) was marked as another object's.
    bool OtherOfPair(int x, int y) const {
        if (y < maskY0_ || y > maskY1_) return false;
        const int i = y - maskY0_;
        if (x + 1 < foreignFrom_[i] || x > foreignTo_[i]) return false;
        const uint8_t* marks = mask_.data() + static_cast<size_t>(i) * maskWidth_ - maskX0_;
        return (x >= foreignFrom_[i] && marks[x] == kForeign) ||
               (x + 1 <= foreignTo_[i] && marks[x + 1] == kForeign);
    }

    // The value at the point opposite (x, y) across (cx, cy), interpolated between its four
    // pixels; false when one of them is another object's or outside the area.
    bool Opposite(double cx, double cy, int x, int y, double& value) const {
        const double mx = 2 * cx - x, my = 2 * cy - y;
        const int x0 = FloorInt(mx), y0 = FloorInt(my);
        if (x0 < area_.X0 || y0 < area_.Y0 || x0 + 1 >= area_.X1 || y0 + 1 >= area_.Y1 ||
            OtherOfPair(x0, y0) || OtherOfPair(x0, y0 + 1))
            return false;
        const double fx = mx - x0, fy = my - y0;
        const uint16_t* p = image_.Pixels + static_cast<size_t>(y0) * image_.Stride + x0;
        const uint16_t* q = p + image_.Stride;
        value = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * q[0] + fx * q[1]);
        return true;
    }

    // What a marked pixel (x, y) of value counts as in a star centred at (cx, cy): another
    // object's pixel the value opposite; a pixel near one, outside the core, the value opposite
    // when it is far brighter than that, as the other's wing below the detection level lit it.
    // False when another object's pixel has no opposite of the star's own.
    bool Replacement(double cx, double cy, int x, int y, uint8_t mark, double background,
                     double core2, double& value) const {
        if (mark == kForeign) return Opposite(cx, cy, x, y, value);
        const double dx = x - cx, dy = y - cy;
        double across = 0;
        if (value > background + kCleanSigmas * M_SQRT2 * grid_.Noise() &&
            dx * dx + dy * dy > core2 && Opposite(cx, cy, x, y, across) &&
            value - across > kCleanSigmas * NoiseOfDifference(across - background))
            value = across;
        return true;
    }

    // HalfFluxArea with marked pixels in the disc. A marked pixel takes the value of the point
    // opposite it across the centre when that is the star's own; outside the core, an own pixel
    // far brighter than its opposite point takes that point's value too, as another object's
    // wing below the detection level lit it. What is still unknown counts as the mean of the
    // known pixels at its distance, in rings half a pixel wide; from the first ring with less
    // than a third of its pixels known (a star amid others), nothing more is added. Radial bins
    // reach out to binned only, as in HalfFluxArea; -1 when half the flux lies beyond.
    // nearEverywhere: every pixel is treated as near another object (a part of a group).
    double MaskedHalfFluxArea(double cx, double cy, double background, double radius, double binned,
                              double coreRadius, bool nearEverywhere, double& flux) {
        const RingTable& ringOf = Rings();
        const double reach = std::min(radius, double{RingTable::kMaxRadius});
        const int bins = static_cast<int>(binned * binned * kBinsPerPixelSquared) + 1;
        const int rings = ringOf[static_cast<int>(reach * reach * kBinsPerPixelSquared)] + 1;
        binAll_.assign(bins, 0);
        binOwn_.assign(bins, 0);
        binSum_.assign(bins, 0.0);
        ringAll_.assign(rings, 0);
        ringOwn_.assign(rings, 0);
        ringSum_.assign(rings, 0.0);
        const double core2 = coreRadius * coreRadius;
        // Row by row with the mask's row at hand: this runs for every pixel of the disc.
        const int y0 = DiscRows(cx, cy, reach);
        for (int r = 0; r < static_cast<int>(rowFrom_.size()); ++r) {
            const int y = y0 + r;
            if (rowTo_[r] < rowFrom_[r]) continue;
            const double dy2 = (y - cy) * (y - cy);
            const uint16_t* row = image_.Pixels + static_cast<size_t>(y) * image_.Stride;
            // The mask is read between the row's first and last marked columns only.
            int from = 0, to = -1;
            const uint8_t* marks = nullptr;
            if (y >= maskY0_ && y <= maskY1_) {
                from = markedFrom_[y - maskY0_];
                to = markedTo_[y - maskY0_];
                marks = mask_.data() + static_cast<size_t>(y - maskY0_) * maskWidth_ - maskX0_;
            }
            for (int x = rowFrom_[r]; x <= rowTo_[r]; ++x) {
                const double d2 = (x - cx) * (x - cx) + dy2;
                const int b = static_cast<int>(d2 * kBinsPerPixelSquared);
                const int ring = std::min(rings - 1, int{ringOf[b]});
                ++ringAll_[ring];
                if (b < bins) ++binAll_[b];
                double value = row[x];
                uint8_t mark = x >= from && x <= to ? marks[x] : 0;
                if (!mark && nearEverywhere) mark = kNear;
                if (mark && !Replacement(cx, cy, x, y, mark, background, core2, value)) continue;
                ++ringOwn_[ring];
                ringSum_[ring] += value - background;
                if (b < bins) {
                    ++binOwn_[b];
                    binSum_[b] += value - background;
                }
            }
        }
        // Per ring, what an unknown pixel counts as; 0 from the first ring too little known.
        flux = 0;
        int lastRing = 0;
        while (lastRing < rings && 3 * ringOwn_[lastRing] >= ringAll_[lastRing]) ++lastRing;
        for (int ring = 0; ring < rings; ++ring) {
            ringSum_[ring] =
                ring < lastRing && ringOwn_[ring] ? ringSum_[ring] / ringOwn_[ring] : 0;
            flux += ringAll_[ring] * ringSum_[ring];
        }
        const double halfFlux = flux / 2;
        double cumulative = 0, area = 0;
        // An empty bin adds nothing and is not told apart: which bins are empty near the centre
        // is as good as random.
        for (int b = 0; b < bins; ++b) {
            const int ring = std::min(rings - 1, int{ringOf[b]});
            const double f =
                ring < lastRing ? binSum_[b] + (binAll_[b] - binOwn_[b]) * ringSum_[ring] : 0.0;
            if (cumulative + f >= halfFlux && f > 0)
                return area + binAll_[b] * (halfFlux - cumulative) / f;
            cumulative += f;
            area += binAll_[b];
        }
        return -1;
    }

    // The area of the pixels nearest (cx, cy) that hold half the flux within radius, counted
    // in radial bins of a quarter pixel^2 out to binned; the crossing bin is shared by flux.
    // -1 when half the flux lies beyond binned. flux receives the flux within radius.
    //
    // The flux aperture and the binned part are whole-pixel discs around the pixel nearest the
    // centre, read from a table: a square root per row for the exact disc cost more than the
    // pixels. The binned disc is wide enough to hold every pixel within binned of the centre.
    //
    // mended: the pixels marked in the mask count as Replacement says, with the core radius
    // given; kNeedsEveryPixel when one of them has none.
    double HalfFluxArea(double cx, double cy, double background, double radius, double binned,
                        bool mended, double core, double& flux) {
        const DiscChords& chords = Chords();
        const int icx = static_cast<int>(std::lround(cx)), icy = static_cast<int>(std::lround(cy));
        const int outer = std::clamp(static_cast<int>(std::lround(radius)), 1, DiscChords::kMax);
        const int inner = std::min(outer, static_cast<int>(std::ceil(binned + M_SQRT1_2)));
        // Bins inside binned are complete; the ones beyond only take the disc's corners.
        const double whole = std::max(0.0, std::min(binned, inner - M_SQRT1_2));
        const int complete = static_cast<int>(whole * whole * kBinsPerPixelSquared);
        const double reach = inner + M_SQRT1_2;
        const int bins = static_cast<int>(reach * reach * kBinsPerPixelSquared) + 1;
        // Raw sum and count of a bin in one integer, the count above kCountShift: one add a
        // pixel. The background comes off once per bin.
        bins_.assign(bins + 16, 0u);  // with the spare bins of short chords
        uint64_t* bin = bins_.data();
        if (mended) mends_.assign(bins, 0.0);
        double mendedFlux = 0;
        const double core2 = core * core;
        // The marked pixels of columns x0 to x1 of row y, left to right; those of columns b0 to
        // b1 are in the bins binOf_ names. Most rows hold none, which the row's marked columns
        // tell before the call.
        auto mend = [&](int y, const uint16_t* row, int x0, int x1, int b0, int b1) {
            const int i = y - maskY0_;
            const uint8_t* marks = mask_.data() + static_cast<size_t>(i) * maskWidth_;
            for (int x = std::max(x0, markedFrom_[i]); x <= std::min(x1, markedTo_[i]); ++x) {
                const uint8_t mark = marks[x - maskX0_];
                if (!mark) continue;
                double value = row[x];
                if (!Replacement(cx, cy, x, y, mark, background, core2, value)) return false;
                const double change = value - row[x];
                mendedFlux += change;
                if (x >= b0 && x <= b1) mends_[binOf_[x - b0]] += change;
            }
            return true;
        };
        auto marked = [&](int y, int x0, int x1) -> bool {
            if (!mended) return false;
            // One branch for the three tests; a row outside the mask reads its first row.
            const bool inside =
                static_cast<unsigned>(y - maskY0_) <= static_cast<unsigned>(maskY1_ - maskY0_);
            const int i = inside ? y - maskY0_ : 0;
            return inside & (markedFrom_[i] <= x1) & (markedTo_[i] >= x0);
        };
        const int y0 = std::max(area_.Y0, icy - outer), y1 = std::min(area_.Y1 - 1, icy + outer);
        const auto fcx = static_cast<float>(cx);
        // Held in locals: the stores to the bins might otherwise alias them.
        const int left = area_.X0, right = area_.X1 - 1, width = image_.Width;
        const uint16_t* const image = image_.Pixels;
        const size_t stride = image_.Stride;
        int* const binOf = binOf_.data();
        // The fit's points, when wanted and every row of its disc lies among the walk's.
        const double fitR2 = fitDisc_.radius * fitDisc_.radius;
        const int fitY0 = std::max(area_.Y0, CeilInt(cy - fitDisc_.radius));
        const int fitY1 = std::min(area_.Y1 - 1, FloorInt(cy + fitDisc_.radius));
        const bool gather = fitDisc_.wanted && !mended && fitY0 >= y0 && fitY1 <= y1;
        DiscPoint* points = nullptr;
        int gathered = 0;
        if (gather) {
            const size_t most = static_cast<size_t>(std::max(0, fitY1 - fitY0 + 1)) *
                                (static_cast<size_t>(2 * fitDisc_.radius) + 2);
            if (points_.size() < most) points_.resize(most);
            points = points_.data();
        }
        // Rows beyond the band hold neither bins nor fit points: they are summed after, dy
        // above and below the centre together. With marked pixels, whose mended values add up
        // in row order, every row is walked in order.
        const int band =
            mended ? outer : std::max(inner, gather ? std::max(icy - fitY0, fitY1 - icy) : 0);
        int64_t total = 0, pixels = 0;
        for (int y = std::max(y0, icy - band); y <= std::min(y1, icy + band); ++y) {
            const int dy = std::abs(y - icy);
            const int half = chords.HalfWidth(outer, dy);
            const int x0 = std::max(left, icx - half);
            const int x1 = std::min(right, icx + half);
            const uint16_t* row = image + static_cast<size_t>(y) * stride;
            if (gather && y >= fitY0 && y <= fitY1) {
                int first = 0, last = -1;
                Chord(cx, fitR2, y - cy, left, right, first, last);
                gathered = RowPoints(row, image_.Width, first, last, last + 1, last, nullptr, cx,
                                     y - cy, fitDisc_.above, background, points, gathered);
            }
            if (x1 < x0) continue;
            pixels += x1 - x0 + 1;
            total += SumPixels(row + x0, x1 - x0 + 1, width - x0);
            if (dy > inner) {
                if (marked(y, x0, x1) && !mend(y, row, x0, x1, 0, -1)) return kNeedsEveryPixel;
                continue;
            }
            const int halfInner = chords.HalfWidth(inner, dy);
            const int b0 = std::max(left, icx - halfInner);
            const int b1 = std::min(right, icx + halfInner);
            const auto fdy2 = static_cast<float>((y - cy) * (y - cy) * kBinsPerPixelSquared);
            // The bins first, in a loop the compiler vectorises; the adds after.
            const int n = b1 - b0 + 1;
            const float fx0 = static_cast<float>(b0) - fcx;
            const uint16_t* chordPixels = row + b0;
            if (n <= kShortChord && b0 + kShortChord <= width) {
                // A short chord as twelve pixels (most chords of the bins are shorter), without
                // a loop whose varying end is mispredicted: those past its end go to spare bins,
                // one each, so that no add waits for another's.
                ShortChordBins(fx0, fdy2, n, bins, binOf);
                for (int i = 0; i < kShortChord; ++i) bin[binOf[i]] += kOnePixel + chordPixels[i];
            } else {
                for (int i = 0; i < n; ++i) {
                    const float dx = fx0 + static_cast<float>(i);
                    binOf[i] =
                        std::min(bins - 1, static_cast<int>(dx * dx * kBinsPerPixelSquared + fdy2));
                }
                for (int i = 0; i < n; ++i) bin[binOf[i]] += kOnePixel + chordPixels[i];
            }
            if (marked(y, x0, x1) && !mend(y, row, x0, x1, b0, b1)) return kNeedsEveryPixel;
        }
        for (int dy = band + 1; dy <= outer; ++dy) {
            const int half = chords.HalfWidth(outer, dy);
            const int x0 = std::max(left, icx - half);
            const int x1 = std::min(right, icx + half);
            const bool above = icy - dy >= y0, below = icy + dy <= y1;
            if (x1 < x0 || !(above || below)) continue;
            const int n = x1 - x0 + 1;
            const uint16_t* up =
                above ? image + static_cast<size_t>(icy - dy) * stride + x0 : nullptr;
            const uint16_t* down =
                below ? image + static_cast<size_t>(icy + dy) * stride + x0 : nullptr;
            if (above && below) {
                total += SumPixels<true>(up, n, width - x0, down);
                pixels += 2 * n;
            } else {
                total += SumPixels(above ? up : down, n, width - x0);
                pixels += n;
            }
        }
        if (gather) fitDisc_ = FitDisc{false, fitDisc_.radius, fitDisc_.above, gathered};
        flux = static_cast<double>(total) - background * static_cast<double>(pixels) + mendedFlux;
        const double halfFlux = flux / 2;
        double cumulative = 0, area = 0;
        for (int k = 0; k < complete; ++k) {
            // An empty bin adds nothing, as in MaskedHalfFluxArea.
            const auto count = static_cast<double>(bin[k] >> kCountShift);
            const double binFlux = static_cast<double>(bin[k] & (kOnePixel - 1)) -
                                   background * count + (mended ? mends_[k] : 0.0);
            if (cumulative + binFlux >= halfFlux && binFlux > 0)
                return area + count * (halfFlux - cumulative) / binFlux;
            cumulative += binFlux;
            area += count;
        }
        return -1;
    }

    // Background-subtracted sums of value, x * value and y * value over the pixels within
    // radius of (cx, cy), less other objects' pixels when masked. The raw sums are taken in
    // integers, a row's chord at a time, and the background comes off once at the end; the
    // few pixels of others are taken off the row's sums after.
    void Centroid(double cx, double cy, double radius, bool masked, double background, double& sum,
                  double& sx, double& sy) {
        int64_t raw = 0, rawX = 0, rawY = 0, count = 0, countX = 0, countY = 0;
        const int y0 = DiscRows(cx, cy, radius);
        const uint16_t* const image = image_.Pixels;
        const size_t stride = image_.Stride;
        for (int r = 0; r < static_cast<int>(rowFrom_.size()); ++r) {
            const int y = y0 + r, x0 = rowFrom_[r], x1 = rowTo_[r];
            if (x1 < x0) continue;
            const uint16_t* row = image + static_cast<size_t>(y) * stride + x0;
            const int n = x1 - x0 + 1;
            // The moment about x0 fits in 32 bits: the radius is at most kCentroidRadiusLimit.
            uint32_t rowSum = 0, rowMoment = 0;
#if defined(__SSE2__)
            if (n <= 16 && x0 + 16 <= image_.Width)
                SumAndMoment16(row, n, rowSum, rowMoment);
            else
#endif
                for (int i = 0; i < n; ++i) {
                    rowSum += row[i];
                    rowMoment += static_cast<uint32_t>(i) * row[i];
                }
            int others = 0, othersX = 0;
            if (masked && y >= maskY0_ && y <= maskY1_) {
                const int i = y - maskY0_;
                const uint8_t* marks = mask_.data() + static_cast<size_t>(i) * maskWidth_ - maskX0_;
                for (int x = std::max(x0, foreignFrom_[i]); x <= std::min(x1, foreignTo_[i]); ++x) {
                    if (marks[x] != kForeign) continue;
                    rowSum -= row[x - x0];
                    rowMoment -= static_cast<uint32_t>(x - x0) * row[x - x0];
                    ++others;
                    othersX += x;
                }
            }
            raw += rowSum;
            rawX += int64_t{rowMoment} + int64_t{x0} * rowSum;
            rawY += int64_t{y} * rowSum;
            count += n - others;
            countX += int64_t{n} * (x0 + x1) / 2 - othersX;  // n (x0 + x1) is even
            countY += int64_t{y} * (n - others);
        }
        sum = static_cast<double>(raw) - background * static_cast<double>(count);
        sx = static_cast<double>(rawX) - background * static_cast<double>(countX);
        sy = static_cast<double>(rawY) - background * static_cast<double>(countY);
    }

    // The pixels of the area within radius of (cx, cy) whose value lies above `above`, except,
    // when masked, other objects' pixels: their offsets from the centre and values above the
    // background, in points_ (z left unset). Returns the points and their count. Every pixel is
    // written and the count moves on by whether it passes: which pass is as good as random.
    std::pair<DiscPoint*, int> DiscPoints(double cx, double cy, double radius, bool masked,
                                          int above, double background) {
        const int y0 = DiscRows(cx, cy, radius);
        const int rows = static_cast<int>(rowFrom_.size());
        size_t most = 0;
        for (int r = 0; r < rows; ++r) most += std::max(0, rowTo_[r] - rowFrom_[r] + 1);
        if (points_.size() < most) points_.resize(most);
        DiscPoint* out = points_.data();
        int n = 0;
        for (int r = 0; r < rows; ++r) {
            const int y = y0 + r;
            const double dy = y - cy;
            const uint16_t* row = image_.Pixels + static_cast<size_t>(y) * image_.Stride;
            int from = rowTo_[r] + 1, to = rowTo_[r];
            const uint8_t* marks = nullptr;
            if (masked && y >= maskY0_ && y <= maskY1_) {
                const int i = y - maskY0_;
                from = std::max(rowFrom_[r], foreignFrom_[i]);
                to = std::min(rowTo_[r], foreignTo_[i]);
                marks = mask_.data() + static_cast<size_t>(i) * maskWidth_ - maskX0_;
            }
            n = RowPoints(row, image_.Width, rowFrom_[r], rowTo_[r], from, to, marks, cx, dy, above,
                          background, out, n);
        }
        return {out, n};
    }

    // DiscPoints' work on columns x to last of one row, dy below the centre: the points are
    // written from out[n] on; the new count is returned. Between from and to, the pixels the
    // marks name as another object's are left out.
    // Sixteen pixels from row[x] on may be read when x + 16 <= width.
    static int RowPoints(const uint16_t* row, int width, int x, int last, int from, int to,
                         const uint8_t* marks, double cx, double dy, int above, double background,
                         DiscPoint* out, int n) {
        // The mask is looked at only between the row's first and last marked pixel.
        auto take = [&](int x, bool other) {
            out[n] = {x - cx, dy, row[x] - background, 0};
            n += (row[x] > above) & !other;
        };
        // Pixels at or below `above` at either end of the chord would not pass: the sky
        // around a star, most of the disc when the fit's floor is set. A short chord's ends
        // are found from a mask of its pixels above, without a loop to mispredict.
#if defined(__SSE2__)
        if (last - x < 16 && x + 16 <= width && Maskable(above)) {
            const unsigned bits = BrightMask16(row + x, above, std::max(0, last - x + 1));
            // Without pixels above, last ends before the new x.
            last = x + 31 - __builtin_clz(bits | 1u);
            x += __builtin_ctz(bits | 0x10000u);
        } else
#endif
        {
            while (x <= last && row[x] <= above) ++x;
            while (last >= x && row[last] <= above) --last;
        }
        for (; x < std::min(from, last + 1); ++x) take(x, false);
        for (; x <= std::min(to, last); ++x) take(x, marks[x] == kForeign);
        for (; x <= last; ++x) take(x, false);
        return n;
    }

    // The columns first to last of the disc of radius^2 r2 around cx, in the row dy from its
    // centre, cut to the columns left to right; last < first where the row misses the disc.
    static void Chord(double cx, double r2, double dy, int left, int right, int& first, int& last) {
        const double reach2 = r2 - dy * dy;
        const double reach = std::sqrt(std::max(0.0, reach2));
        first = std::max(left, CeilInt(cx - reach));
        last = reach2 < 0 ? first - 1 : std::min(right, FloorInt(cx + reach));
    }

    // The chords of the disc of radius around (cx, cy) within the area: row y0 + r holds
    // columns rowFrom_[r] to rowTo_[r] (none where rowTo_[r] < rowFrom_[r]). Returns y0.
    // All rows are worked out before any is read, so that their square roots overlap.
    int DiscRows(double cx, double cy, double radius) {
        const double r2 = radius * radius;
        const int y0 = std::max(area_.Y0, CeilInt(cy - radius));
        const int y1 = std::min(area_.Y1 - 1, FloorInt(cy + radius));
        const int rows = std::max(0, y1 - y0 + 1);
        rowFrom_.resize(rows);
        rowTo_.resize(rows);
        // In locals, which the stores to the rows' ends cannot change.
        const int left = area_.X0, right = area_.X1 - 1;
        int* const from = rowFrom_.data();
        int* const to = rowTo_.data();
        for (int r = 0; r < rows; ++r) Chord(cx, r2, y0 + r - cy, left, right, from[r], to[r]);
        return y0;
    }

    // Rounding to integers without the library's calls (|v| well inside the int range).
    static int FloorInt(double v) {
        const int t = static_cast<int>(v);
        return t - (t > v);
    }
    static int CeilInt(double v) {
        const int t = static_cast<int>(v);
        return t + (t < v);
    }

    const PixelView& image_;
    const Area& area_;
    const BackgroundGrid& grid_;
    const StarMeasureSettings& settings_;
    StarMeasurement& result_;
    const std::vector<PixelRun>* runs_ = nullptr;
    std::vector<Candidate> pending_;  // a heap, earliest ready row first
    MeasuredStar star_;
    // Per row of the area, one past its last run; rows up to lastRow_ have been scanned.
    std::vector<int> rowEnd_ = std::vector<int>(static_cast<size_t>(area_.Height()), 0);
    int lastRow_ = -1;
    // Per run, the serial of the last group that stamped it as its own. Kept per thread with
    // its capacity, as the runs are: fresh memory on every frame costs page faults.
    static std::vector<uint32_t>& Stamps() {
        thread_local std::vector<uint32_t> stamps;
        stamps.clear();
        return stamps;
    }
    std::vector<uint32_t>& stamp_ = Stamps();
    uint32_t serial_ = 0;
    const PixelGroup* group_ = nullptr;  // the group being measured
    std::vector<Part> parts_;
    std::vector<DiscPoint> points_;  // DiscPoints' working memory
    // The fit's disc, whose points the half-flux walk gathers when it is wanted: count is the
    // points gathered, or -1.
    struct FitDisc {
        bool wanted = false;
        double radius = 0;
        int above = 0;
        int count = -1;
    } fitDisc_;
    std::vector<int> partOf_;  // per pixel of the group's bounds: its part, or -1
    std::vector<uint8_t> mask_;
    // Per row of the mask, the first and last column marked at all, and marked as another
    // object's: beyond them a row need not be read.
    std::vector<int> markedFrom_, markedTo_, foreignFrom_, foreignTo_;
    std::vector<int> others_;       // runs of other objects near the star being measured
    std::vector<int> othersInRow_;  // per row of blocks around the star, runs of others
    // Runs per block of the area scanned so far, so that a star far from others is seen to be
    // so without a search through the rows around it. Small blocks spare most stars the search;
    // a byte a block holds the most runs one can meet (one in two columns of each row).
    static constexpr int kBlockRows = 8, kBlockColumns = 16;
    static_assert(kBlockRows * (kBlockColumns / 2 + 1) <= 255);
    int blockColumns_ = (area_.Width() + kBlockColumns - 1) / kBlockColumns;
    static std::vector<uint8_t>& BlockStore(size_t size) {
        thread_local std::vector<uint8_t> counts;
        counts.assign(size, 0);
        return counts;
    }
    std::vector<uint8_t>& blockRuns_ = BlockStore(static_cast<size_t>(blockColumns_) *
                                                  ((area_.Height() + kBlockRows - 1) / kBlockRows));
    int maskX0_ = 0, maskY0_ = 0, maskX1_ = -1, maskY1_ = -1, maskWidth_ = 0;
    std::vector<int> binAll_, binOwn_, ringAll_, ringOwn_;
    std::vector<double> binSum_, ringSum_;
    std::vector<int> slot_, parent_;
    std::vector<int> rowFrom_, rowTo_;
    std::vector<uint64_t> keys_, sortScratch_;
    std::vector<double> peakOf_;
    // A bin's count above this bit, its sum below: room for 2^24 pixels of 65535.
    static constexpr int kCountShift = 40;
    static constexpr uint64_t kOnePixel = uint64_t{1} << kCountShift;
    std::vector<uint64_t> bins_;
    std::vector<double> mends_;  // per bin, what the marked pixels' replacements changed
    static constexpr double kNeedsEveryPixel = -2;
    static constexpr int kShortChord = 12;
    std::array<int, 2 * DiscChords::kMax + 1> binOf_{};
};

// Brightest flux first; stars of equal flux in the order they were measured.
void SortByFlux(std::vector<MeasuredStar>& stars) {
    struct Order {
        uint64_t key;
        uint32_t star;
    };
    std::vector<Order> order(stars.size()), scratch;
    for (size_t i = 0; i < stars.size(); ++i) {
        // The bits of a double in the order of its value, then turned round for the brightest
        // first.
        const auto bits = std::bit_cast<uint64_t>(stars[i].Flux);
        const uint64_t ascending = bits >> 63 ? ~bits : bits | uint64_t{1} << 63;
        order[i] = {~ascending, static_cast<uint32_t>(i)};
    }
    RadixSort(order, scratch, [](const Order& o) { return o.key; });
    std::vector<MeasuredStar> sorted;
    sorted.reserve(stars.size());
    for (const Order& o : order) sorted.push_back(stars[o.star]);
    stars = std::move(sorted);
}

}  // namespace
}  // namespace starmeasure

bool MeasureStars(const PixelView& image, const ImageRect& region,
                  const StarMeasureSettings& settings, StarMeasurement& result) {
    using namespace starmeasure;
    result = StarMeasurement{};
    if (!image.Pixels || image.Width <= 0 || image.Height <= 0) return false;

    Area area{0, 0, image.Width, image.Height};
    if (!region.IsEmpty()) {
        area.X0 = std::max(0, std::min(region.left, region.right));
        area.X1 = std::min(image.Width, std::max(region.left, region.right));
        area.Y0 = std::max(0, std::min(region.top, region.bottom));
        area.Y1 = std::min(image.Height, std::max(region.top, region.bottom));
    }
    // The smallest area that can hold a star with a pixel of sky on each side.
    if (area.Width() < 3 || area.Height() < 3) return false;

    BackgroundGrid grid;
    if (!grid.Estimate(image, area)) return false;
    result.Background = grid.Median();
    result.Noise = grid.Noise();

    StarMeter meter(image, area, grid, settings, result);
    FindGroups(image, area, grid, settings.DetectionSigma, settings.SaturationLevel, meter);

    SortByFlux(result.Stars);
    result.StarCount = static_cast<int>(result.Stars.size());
    std::vector<double> hfr, fwhm;
    hfr.reserve(result.Stars.size());
    fwhm.reserve(result.Stars.size());
    for (const MeasuredStar& s : result.Stars) {
        hfr.push_back(s.Hfr);
        fwhm.push_back(s.Fwhm);
    }
    result.MedianHfr = Median(std::move(hfr));
    result.MedianFwhm = Median(std::move(fwhm));
    return true;
}

bool MeasureStars(const CImagePlane& plane, const ImageRect& region,
                  const StarMeasureSettings& settings, StarMeasurement& result) {
    PixelView view{plane.Pixels.get(), plane.Width, plane.Height,
                   static_cast<size_t>(plane.Width > 0 ? plane.Width : 0)};
    if (plane.PixelCount() == 0) view.Pixels = nullptr;
    return MeasureStars(view, region, settings, result);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "focus/StarGroups.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define STAR_AVX2_SKIP 1
#include <immintrin.h>
#endif

#include "base/CpuFeatures.h"

namespace starmeasure {
namespace {

#if defined(STAR_AVX2_SKIP)
// Skips from i on whole stretches of 64 pixels none of which lies above its threshold, sixteen
// pixels to an instruction: most of a frame is such stretches of sky. Where a stretch holds a
// bright pixel, it stops at the first sixteen that do, so that the dark ones before are not
// looked at again one by one.
__attribute__((target("avx2"))) int SkipDarkAvx2(const uint16_t* row, const uint16_t* threshold,
                                                 int i, int n) {
    for (; i + 64 <= n; i += 64) {
        const auto* v = reinterpret_cast<const __m256i*>(row + i);
        const auto* t = reinterpret_cast<const __m256i*>(threshold + i);
        __m256i above[4];
        for (int k = 0; k < 4; ++k)
            above[k] = _mm256_subs_epu16(_mm256_loadu_si256(v + k), _mm256_loadu_si256(t + k));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(above[0], above[1]),
                                            _mm256_or_si256(above[2], above[3]));
        if (!_mm256_testz_si256(any, any)) {
            unsigned bright = 0;
            for (int k = 0; k < 4; ++k)
                bright |= static_cast<unsigned>(!_mm256_testz_si256(above[k], above[k])) << k;
            return i + 16 * __builtin_ctz(bright);
        }
    }
    return i;
}

#endif

// Appends the runs of pixels brighter than their threshold in row[0, n), as image columns.
void RowRuns(const uint16_t* row, const uint16_t* threshold, int n, int x0, int y,
             std::vector<PixelRun>& out) {
    int open = -1;
    auto emit = [&](int begin, int end) { out.push_back({y, x0 + begin, x0 + end}); };
    int i = 0;
#if defined(__SSE2__)
    // Almost every pixel is sky: sixteen at a time, and only a chunk with a bright pixel or an
    // open run is looked at closer. Between runs, 64 at a time with one test.
    const __m128i zero = _mm_setzero_si128();
    auto dark = [&](int k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + k));
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(threshold + k));
        return _mm_cmpeq_epi16(_mm_subs_epu16(v, t), zero);
    };
#if defined(STAR_AVX2_SKIP)
    const bool avx2 = CpuHasAvx2();
#endif
    for (; i + 16 <= n; i += 16) {
#if defined(STAR_AVX2_SKIP)
        // Where it stops, the next 64 hold a bright pixel: no need to look at them again.
        if (open < 0 && avx2) {
            i = SkipDarkAvx2(row, threshold, i, n);
        } else
#endif
        {
            while (open < 0 && i + 64 <= n) {
                const __m128i all =
                    _mm_and_si128(_mm_and_si128(_mm_and_si128(dark(i), dark(i + 8)),
                                                _mm_and_si128(dark(i + 16), dark(i + 24))),
                                  _mm_and_si128(_mm_and_si128(dark(i + 32), dark(i + 40)),
                                                _mm_and_si128(dark(i + 48), dark(i + 56))));
                if (_mm_movemask_epi8(all) != 0xFFFF) break;
                i += 64;
            }
        }
        if (i + 16 > n) break;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i + 8));
        const __m128i ta = _mm_loadu_si128(reinterpret_cast<const __m128i*>(threshold + i));
        const __m128i tb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(threshold + i + 8));
        const __m128i darkA = _mm_cmpeq_epi16(_mm_subs_epu16(a, ta), zero);
        const __m128i darkB = _mm_cmpeq_epi16(_mm_subs_epu16(b, tb), zero);
        const unsigned dark =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(darkA, darkB)));
        if (dark == 0xFFFF) {
            if (open >= 0) emit(open, i), open = -1;
            continue;
        }
        const unsigned bright = ~dark & 0xFFFF;
        for (int j = 0; j < 16;) {
            const unsigned rest = (open < 0 ? bright : dark) >> j;
            if (!rest) break;
            j += __builtin_ctz(rest);
            if (open < 0) {
                open = i + j;
            } else {
                emit(open, i + j);
                open = -1;
            }
        }
    }
#endif
    for (; i < n; ++i) {
        const bool bright = row[i] > threshold[i];
        if (bright && open < 0) {
            open = i;
        } else if (!bright && open >= 0) {
            emit(open, i);
            open = -1;
        }
    }
    if (open >= 0) emit(open, n);
}

// threshold[x] = levels[x] + above, cut to 0..highest and rounded down.
void ToThresholds(const float* levels, float above, float highest, int n, uint16_t* threshold) {
    int x = 0;
#if defined(__SSE2__)
    // Packed with signed saturation around 32768, as plain SSE2 has no unsigned 32-to-16 pack.
    const __m128 low = _mm_setzero_ps(), high = _mm_set1_ps(highest), add = _mm_set1_ps(above);
    const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; x + 8 <= n; x += 8) {
        const __m128 a =
            _mm_min_ps(high, _mm_max_ps(low, _mm_add_ps(_mm_loadu_ps(levels + x), add)));
        const __m128 b =
            _mm_min_ps(high, _mm_max_ps(low, _mm_add_ps(_mm_loadu_ps(levels + x + 4), add)));
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(_mm_cvttps_epi32(a), bias),
                                               _mm_sub_epi32(_mm_cvttps_epi32(b), bias));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(threshold + x), _mm_xor_si128(packed, flip));
    }
#endif
    for (; x < n; ++x) {
        const float t = std::min(highest, std::max(0.0f, levels[x] + above));
        threshold[x] = static_cast<uint16_t>(static_cast<int>(t));  // t >= 0: floor
    }
}

// Union-find over groups; each root holds its group's bounds, peak and run list. A run that
// continues a group is added to it; only a run that touches none starts a group.
class RunGroups {
  public:
    void Clear() { nodes_.clear(); }

    // A new group of run r.
    void Start(int r, std::vector<PixelRun>& runs, const PixelView& image) {
        const int i = static_cast<int>(nodes_.size());
        Node& node = nodes_.emplace_back();
        node.parent = i;
        node.tail = r;
        node.doneRow = -1;
        PixelGroup& g = node.group;
        const PixelRun& run = runs[r];
        g.firstRun = r;
        g.pixels = run.x1 - run.x0;
        g.left = run.x0;
        g.right = run.x1 - 1;
        g.top = g.bottom = run.y;
        g.peakY = run.y;
        RunPeak(run, image, g.peak, g.peakX);
        runs[r].group = i;
        runs[r].peak = g.peak;
    }

    // Adds run r, of a row below every run so far, to the group with that root.
    void Extend(int root, int r, std::vector<PixelRun>& runs, const PixelView& image) {
        Node& node = nodes_[root];
        PixelGroup& g = node.group;
        const PixelRun& run = runs[r];
        g.pixels += run.x1 - run.x0;
        g.left = std::min(g.left, run.x0);
        g.right = std::max(g.right, run.x1 - 1);
        g.bottom = std::max(g.bottom, run.y);
        uint16_t peak;
        int peakX;
        RunPeak(run, image, peak, peakX);
        runs[r].peak = peak;
        // Taken over or not without a branch: which run of a star holds its peak is as good
        // as random.
        const bool before = Before(peak, peakX, run.y, g);
        g.peak = before ? peak : g.peak;
        g.peakX = before ? peakX : g.peakX;
        g.peakY = before ? run.y : g.peakY;
        runs[node.tail].next = r;
        node.tail = r;
        runs[r].group = root;
    }

    int Find(int i) {
        while (nodes_[i].parent != i) {
            nodes_[i].parent = nodes_[nodes_[i].parent].parent;
            i = nodes_[i].parent;
        }
        return i;
    }

    // Merges the groups with roots a and b; returns the root of the whole.
    int Join(int a, int b, std::vector<PixelRun>& runs) {
        if (a == b) return a;
        if (b < a) std::swap(a, b);
        nodes_[b].parent = a;
        PixelGroup& into = nodes_[a].group;
        const PixelGroup& from = nodes_[b].group;
        into.pixels += from.pixels;
        into.left = std::min(into.left, from.left);
        into.right = std::max(into.right, from.right);
        into.top = std::min(into.top, from.top);
        into.bottom = std::max(into.bottom, from.bottom);
        if (Before(from.peak, from.peakX, from.peakY, into)) {
            into.peak = from.peak;
            into.peakX = from.peakX;
            into.peakY = from.peakY;
        }
        runs[nodes_[a].tail].next = from.firstRun;
        nodes_[a].tail = nodes_[b].tail;
        return a;
    }

    const PixelGroup& Group(int root) const { return nodes_[root].group; }
    // Marks the root as seen in row y; returns false when it already was.
    bool Mark(int root, int y) {
        if (nodes_[root].doneRow == y) return false;
        nodes_[root].doneRow = y;
        return true;
    }
    int MarkedRow(int root) const { return nodes_[root].doneRow; }

  private:
    // The first brightest pixel of a run, without a branch a pixel; a short run's from sixteen
    // lanes at once, without a loop whose varying end is mispredicted.
    static void RunPeak(const PixelRun& run, const PixelView& image, uint16_t& peak, int& peakX) {
        const uint16_t* row = image.Pixels + static_cast<size_t>(run.y) * image.Stride;
#if defined(__SSE2__)
        const int n = run.x1 - run.x0;
        if (n <= 16 && run.x0 + 16 <= image.Width) {
            // Lanes past the run read as 0; compared as signed values once flipped.
            const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
            const __m128i count = _mm_set1_epi16(static_cast<short>(n));
            auto lanes = [&](int k) {
                const __m128i index = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                                    _mm_set1_epi16(static_cast<short>(k)));
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + run.x0 + k));
                return _mm_xor_si128(_mm_and_si128(v, _mm_cmpgt_epi16(count, index)), flip);
            };
            const __m128i v0 = lanes(0), v1 = lanes(8);
            __m128i top = _mm_max_epi16(v0, v1);
            top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(1, 0, 3, 2)));
            top = _mm_max_epi16(top, _mm_shuffle_epi32(top, _MM_SHUFFLE(2, 3, 0, 1)));
            top = _mm_max_epi16(top, _mm_shufflelo_epi16(top, _MM_SHUFFLE(2, 3, 0, 1)));
            const int best = _mm_extract_epi16(top, 0);  // flipped
            const __m128i all = _mm_set1_epi16(static_cast<short>(best));
            const auto first = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
                                   _mm_cmpeq_epi16(v0, all), _mm_cmpeq_epi16(v1, all)))) &
                               ((1u << n) - 1);
            peak = static_cast<uint16_t>(best ^ 0x8000);
            peakX = run.x0 + __builtin_ctz(first);
            return;
        }
#endif
        unsigned best = 0;
        int at = run.x0;
        for (int x = run.x0; x < run.x1; ++x) {
            const unsigned v = row[x];
            const bool higher = v > best;
            best = higher ? v : best;
            at = higher ? x : at;
        }
        peak = static_cast<uint16_t>(best);
        peakX = at;
    }

    // Whether a peak at (x, y) is brighter than the group's, or as bright and first in
    // reading order.
    static bool Before(uint16_t peak, int x, int y, const PixelGroup& g) {
        return Rank(peak, x, y) > Rank(g.peak, g.peakX, g.peakY);
    }
    // Brighter, then earlier in reading order, as one number (coordinates below 2^24): one
    // comparison instead of several branches as good as random.
    static uint64_t Rank(uint16_t peak, int x, int y) {
        return uint64_t{peak} << 48 | uint64_t{0xFFFFFFu - static_cast<uint32_t>(y)} << 24 |
               (0xFFFFFFu - static_cast<uint32_t>(x));
    }

    struct Node {
        int parent, tail, doneRow;
        PixelGroup group;
    };
    std::vector<Node> nodes_;
};

}  // namespace

void FindGroups(const PixelView& image, const Area& area, const BackgroundGrid& grid, double sigmas,
                uint16_t ceiling, GroupSink& sink) {
    const int width = area.Width();
    // Kept per thread with their capacity: fresh megabytes on every frame cost more in page
    // faults than the pass itself.
    thread_local std::vector<uint16_t> threshold;
    thread_local std::vector<PixelRun> runs;
    thread_local RunGroups groups;
    threshold.resize(width);
    runs.clear();
    groups.Clear();
    constexpr int kHandedOn = -2;  // a root's mark once its group was handed on
    int previousBegin = 0, previousEnd = 0;
    // The detection level follows the interpolated sky; a few rows share one computation, as
    // many as keep it within a quarter of the noise of the sky's own level under a gradient.
    const double slope = grid.SteepestRowSlope();
    const int rowsPerLevel =
        slope > 0 ? std::clamp(1 + static_cast<int>(0.5 * grid.Noise() / slope), 1, 16) : 16;
    thread_local std::vector<float> levels;
    const auto above = static_cast<float>(sigmas * grid.Noise());
    const float highest = std::max(0, int{ceiling} - 1);
    for (int y = area.Y0; y < area.Y1; ++y) {
        if ((y - area.Y0) % rowsPerLevel == 0) {
            grid.RowLevels(std::min(y + 0.5 * (rowsPerLevel - 1), area.Y1 - 1.0), levels);
            ToThresholds(levels.data(), above, highest, width, threshold.data());
        }
        const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride + area.X0;
        const int begin = static_cast<int>(runs.size());
        RowRuns(row, threshold.data(), width, area.X0, y, runs);
        const int end = static_cast<int>(runs.size());
        // 8-connected: runs touch when they overlap or meet at a corner.
        int p = previousBegin;
        for (int r = begin; r < end; ++r) {
            while (p < previousEnd && runs[p].x1 < runs[r].x0) ++p;
            int root = -1;
            for (int q = p; q < previousEnd && runs[q].x0 <= runs[r].x1; ++q) {
                const int other = groups.Find(runs[q].group);
                if (root < 0) {
                    groups.Extend(other, r, runs, image);
                    root = other;
                } else {
                    root = groups.Join(root, other, runs);
                }
            }
            if (root < 0) groups.Start(r, runs, image);
        }
        // Groups of the row above that this row did not reach are complete.
        for (int r = begin; r < end; ++r) groups.Mark(groups.Find(runs[r].group), y);
        for (int q = previousBegin; q < previousEnd; ++q) {
            const int root = groups.Find(runs[q].group);
            if (groups.MarkedRow(root) != y && groups.Mark(root, kHandedOn))
                sink.GroupDone(groups.Group(root), runs);
        }
        previousBegin = begin;
        previousEnd = end;
        sink.RowDone(y, runs);
    }
    for (int q = previousBegin; q < previousEnd; ++q) {
        const int root = groups.Find(runs[q].group);
        if (groups.Mark(root, kHandedOn)) sink.GroupDone(groups.Group(root), runs);
    }
    sink.RowDone(area.Y1 - 1, runs);
    sink.PassDone();
}

}  // namespace starmeasure

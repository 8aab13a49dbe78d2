#include "focus/StarGroups.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace starmeasure {
namespace {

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
    for (; i + 16 <= n; i += 16) {
        while (open < 0 && i + 64 <= n) {
            const __m128i all =
                _mm_and_si128(_mm_and_si128(_mm_and_si128(dark(i), dark(i + 8)),
                                            _mm_and_si128(dark(i + 16), dark(i + 24))),
                              _mm_and_si128(_mm_and_si128(dark(i + 32), dark(i + 40)),
                                            _mm_and_si128(dark(i + 48), dark(i + 56))));
            if (_mm_movemask_epi8(all) != 0xFFFF) break;
            i += 64;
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

// threshold[x] = levels[x] + above, cut to 0..65535 and rounded down.
void ToThresholds(const float* levels, float above, int n, uint16_t* threshold) {
    int x = 0;
#if defined(__SSE2__)
    // Packed with signed saturation around 32768, as plain SSE2 has no unsigned 32-to-16 pack.
    const __m128 low = _mm_setzero_ps(), high = _mm_set1_ps(65535.0f), add = _mm_set1_ps(above);
    const __m128i bias = _mm_set1_epi32(32768), flip = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; x + 8 <= n; x += 8) {
        const __m128 a = _mm_min_ps(high, _mm_max_ps(low, _mm_add_ps(_mm_loadu_ps(levels + x), add)));
        const __m128 b =
            _mm_min_ps(high, _mm_max_ps(low, _mm_add_ps(_mm_loadu_ps(levels + x + 4), add)));
        const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(_mm_cvttps_epi32(a), bias),
                                               _mm_sub_epi32(_mm_cvttps_epi32(b), bias));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(threshold + x), _mm_xor_si128(packed, flip));
    }
#endif
    for (; x < n; ++x) {
        const float t = std::min(65535.0f, std::max(0.0f, levels[x] + above));
        threshold[x] = static_cast<uint16_t>(static_cast<int>(t));  // t >= 0: floor
    }
}

// Union-find over runs; each root holds its group's bounds, peak and run list. One record a
// run, appended in one piece.
class RunGroups {
  public:
    void Clear() { nodes_.clear(); }

    void Add(const PixelRun& run, const PixelView& image) {
        const int i = static_cast<int>(nodes_.size());
        Node& node = nodes_.emplace_back();
        node.parent = node.tail = i;
        node.doneRow = -1;
        PixelGroup& g = node.group;
        g.firstRun = i;
        g.pixels = run.x1 - run.x0;
        g.left = run.x0;
        g.right = run.x1 - 1;
        g.top = g.bottom = run.y;
        g.peakY = run.y;
        // The first brightest pixel, without a branch a pixel.
        const uint16_t* row = image.Pixels + static_cast<size_t>(run.y) * image.Stride;
        unsigned peak = 0;
        int peakX = run.x0;
        for (int x = run.x0; x < run.x1; ++x) {
            const unsigned v = row[x];
            const bool higher = v > peak;
            peak = higher ? v : peak;
            peakX = higher ? x : peakX;
        }
        g.peak = static_cast<uint16_t>(peak);
        g.peakX = peakX;
    }

    int Find(int i) {
        while (nodes_[i].parent != i) {
            nodes_[i].parent = nodes_[nodes_[i].parent].parent;
            i = nodes_[i].parent;
        }
        return i;
    }

    void Join(int a, int b, std::vector<PixelRun>& runs) {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        if (b < a) std::swap(a, b);
        nodes_[b].parent = a;
        PixelGroup& into = nodes_[a].group;
        const PixelGroup& from = nodes_[b].group;
        into.pixels += from.pixels;
        into.left = std::min(into.left, from.left);
        into.right = std::max(into.right, from.right);
        into.top = std::min(into.top, from.top);
        into.bottom = std::max(into.bottom, from.bottom);
        if (from.peak > into.peak ||
            (from.peak == into.peak &&
             (from.peakY < into.peakY || (from.peakY == into.peakY && from.peakX < into.peakX)))) {
            into.peak = from.peak;
            into.peakX = from.peakX;
            into.peakY = from.peakY;
        }
        runs[nodes_[a].tail].next = from.firstRun;
        nodes_[a].tail = nodes_[b].tail;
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
    struct Node {
        int parent, tail, doneRow;
        PixelGroup group;
    };
    std::vector<Node> nodes_;
};

}  // namespace

void FindGroups(const PixelView& image, const Area& area, const BackgroundGrid& grid, double sigmas,
                GroupSink& sink) {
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
    // The detection level follows the interpolated sky; a few rows share one computation.
    constexpr int kRowsPerLevel = 16;
    thread_local std::vector<float> levels;
    const auto above = static_cast<float>(sigmas * grid.Noise());
    for (int y = area.Y0; y < area.Y1; ++y) {
        if ((y - area.Y0) % kRowsPerLevel == 0) {
            grid.RowLevels(y + 0.5 * (kRowsPerLevel - 1), levels);
            ToThresholds(levels.data(), above, width, threshold.data());
        }
        const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride + area.X0;
        const int begin = static_cast<int>(runs.size());
        RowRuns(row, threshold.data(), width, area.X0, y, runs);
        const int end = static_cast<int>(runs.size());
        for (int r = begin; r < end; ++r) groups.Add(runs[r], image);
        // 8-connected: runs touch when they overlap or meet at a corner.
        if (previousEnd > previousBegin) {
            int p = previousBegin;
            for (int r = begin; r < end; ++r) {
                while (p < previousEnd && runs[p].x1 < runs[r].x0) ++p;
                for (int q = p; q < previousEnd && runs[q].x0 <= runs[r].x1; ++q)
                    groups.Join(r, q, runs);
            }
        }
        // Groups of the row above that this row did not reach are complete.
        for (int r = begin; r < end; ++r) groups.Mark(groups.Find(r), y);
        for (int q = previousBegin; q < previousEnd; ++q) {
            const int root = groups.Find(q);
            if (groups.MarkedRow(root) != y && groups.Mark(root, kHandedOn))
                sink.GroupDone(groups.Group(root), runs);
        }
        previousBegin = begin;
        previousEnd = end;
        sink.RowDone(y);
    }
    for (int q = previousBegin; q < previousEnd; ++q) {
        const int root = groups.Find(q);
        if (groups.Mark(root, kHandedOn)) sink.GroupDone(groups.Group(root), runs);
    }
    sink.RowDone(area.Y1 - 1);
    sink.PassDone();
}

}  // namespace starmeasure

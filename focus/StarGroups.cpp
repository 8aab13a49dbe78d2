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
    // open run is looked at closer.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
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

// Union-find over runs; each root holds its group's bounds, peak and run list.
class RunGroups {
  public:
    void Clear() {
        parent_.clear();
        tail_.clear();
        doneRow_.clear();
        groups_.clear();
    }

    void Add(const PixelRun& run, const PixelView& image) {
        const int i = static_cast<int>(parent_.size());
        parent_.push_back(i);
        tail_.push_back(i);
        doneRow_.push_back(-1);
        PixelGroup g;
        g.firstRun = i;
        g.pixels = run.x1 - run.x0;
        g.left = run.x0;
        g.right = run.x1 - 1;
        g.top = g.bottom = run.y;
        g.peakX = run.x0;
        g.peakY = run.y;
        const uint16_t* row = image.Pixels + static_cast<size_t>(run.y) * image.Stride;
        for (int x = run.x0; x < run.x1; ++x)
            if (row[x] > g.peak) {
                g.peak = row[x];
                g.peakX = x;
            }
        groups_.push_back(g);
    }

    int Find(int i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }

    void Join(int a, int b, std::vector<PixelRun>& runs) {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        if (b < a) std::swap(a, b);
        parent_[b] = a;
        PixelGroup& into = groups_[a];
        const PixelGroup& from = groups_[b];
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
        runs[tail_[a]].next = from.firstRun;
        tail_[a] = tail_[b];
    }

    const PixelGroup& Group(int root) const { return groups_[root]; }
    // Marks the root as seen in row y; returns false when it already was.
    bool Mark(int root, int y) {
        if (doneRow_[root] == y) return false;
        doneRow_[root] = y;
        return true;
    }
    int MarkedRow(int root) const { return doneRow_[root]; }

  private:
    std::vector<int> parent_, tail_, doneRow_;
    std::vector<PixelGroup> groups_;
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
            for (int x = 0; x < width; ++x) {
                const float t = std::min(65535.0f, std::max(0.0f, levels[x] + above));
                threshold[x] = static_cast<uint16_t>(static_cast<int>(t));  // t >= 0: floor
            }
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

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

int Find(std::vector<int>& parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void Join(std::vector<int>& parent, int a, int b) {
    a = Find(parent, a);
    b = Find(parent, b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
}

}  // namespace

void FindGroups(const PixelView& image, const Area& area, const BackgroundGrid& grid, double sigmas,
                GroupList& out) {
    out.runs.clear();
    out.groups.clear();
    const int width = area.Width();
    std::vector<uint16_t> threshold(width);
    std::vector<PixelRun> runs;
    std::vector<int> parent;
    int previousBegin = 0, previousEnd = 0;
    int tileRow = -1, nextTileRow = 0;
    for (int y = area.Y0; y < area.Y1; ++y) {
        if (y - area.Y0 >= nextTileRow) {
            nextTileRow = grid.TileStartY(++tileRow + 1);
            for (int tx = 0; tx < grid.TilesX(); ++tx) {
                const double level = grid.TileLevel(tx, tileRow) + sigmas * grid.Noise();
                const auto t = static_cast<uint16_t>(std::clamp(std::floor(level), 0.0, 65535.0));
                std::fill(threshold.begin() + grid.TileStartX(tx),
                          threshold.begin() + grid.TileStartX(tx + 1), t);
            }
        }
        const uint16_t* row = image.Pixels + static_cast<size_t>(y) * image.Stride + area.X0;
        const int begin = static_cast<int>(runs.size());
        RowRuns(row, threshold.data(), width, area.X0, y, runs);
        const int end = static_cast<int>(runs.size());
        for (int r = begin; r < end; ++r) parent.push_back(r);
        // 8-connected: runs touch when they overlap or meet at a corner.
        if (previousEnd > previousBegin) {
            int p = previousBegin;
            for (int r = begin; r < end; ++r) {
                while (p < previousEnd && runs[p].x1 < runs[r].x0) ++p;
                for (int q = p; q < previousEnd && runs[q].x0 <= runs[r].x1; ++q)
                    Join(parent, r, q);
            }
        }
        previousBegin = begin;
        previousEnd = end;
    }

    // Number the groups in the order of their first run, then order the runs by group.
    const int runCount = static_cast<int>(runs.size());
    std::vector<int> groupOf(runCount);
    int groups = 0;
    for (int r = 0; r < runCount; ++r) {
        const int root = Find(parent, r);
        groupOf[r] = root == r ? groups++ : groupOf[root];
    }
    out.groups.assign(groups, PixelGroup{});
    for (int r = 0; r < runCount; ++r) ++out.groups[groupOf[r]].runCount;
    int first = 0;
    for (PixelGroup& g : out.groups) {
        g.firstRun = first;
        first += g.runCount;
        g.runCount = 0;
    }
    out.runs.resize(runCount);
    for (int r = 0; r < runCount; ++r) {
        PixelGroup& g = out.groups[groupOf[r]];
        out.runs[g.firstRun + g.runCount++] = runs[r];
    }

    for (PixelGroup& g : out.groups) {
        const PixelRun& head = out.runs[g.firstRun];
        g.left = head.x0;
        g.right = head.x1 - 1;
        g.top = g.bottom = head.y;
        g.peakX = head.x0;
        g.peakY = head.y;
        g.peak = 0;
        for (int r = g.firstRun; r < g.firstRun + g.runCount; ++r) {
            const PixelRun& run = out.runs[r];
            g.pixels += run.x1 - run.x0;
            g.left = std::min(g.left, run.x0);
            g.right = std::max(g.right, run.x1 - 1);
            g.top = std::min(g.top, run.y);
            g.bottom = std::max(g.bottom, run.y);
            const uint16_t* row = image.Pixels + static_cast<size_t>(run.y) * image.Stride;
            for (int x = run.x0; x < run.x1; ++x)
                if (row[x] > g.peak) {
                    g.peak = row[x];
                    g.peakX = x;
                    g.peakY = run.y;
                }
        }
    }
}

}  // namespace starmeasure

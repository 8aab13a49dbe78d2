// SPDX-License-Identifier: GPL-3.0-or-later
#include "calibration/MasterCombine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <thread>

const char* MasterKindText(MasterKind kind) {
    switch (kind) {
        case MasterKind::Bias:
            return "Master Bias";
        case MasterKind::Dark:
            return "Master Dark";
        case MasterKind::Flat:
            return "Master Flat";
    }
    // Reached only for a value outside the three kinds; the empty text then matches no kind in
    // MasterKindFromText.
    return "";
}

bool MasterKindFromText(const std::string& text, MasterKind& kind) {
    // Matching is exact and case-sensitive, so "master dark" is not taken as a master.
    for (MasterKind k : {MasterKind::Bias, MasterKind::Dark, MasterKind::Flat}) {
        if (text == MasterKindText(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

const char* CombineMethodText(CombineMethod method) {
    return method == CombineMethod::Median ? "median" : "clipped mean";
}

float CombineValues(float* values, int n, CombineMethod method, double kappa) {
    // Zero or negative counts give 0 rather than a division by zero.
    if (n <= 0) return 0;
    if (method == CombineMethod::Median) {
        const int half = n / 2;
        // nth_element puts the half-th smallest at index half with all smaller ones before it, so
        // for even n the lower middle is the largest of the first half. For {4, 1, 3, 2}: half is
        // 2, upper 3, lower 2, result 2.5.
        std::nth_element(values, values + half, values + n);
        const float upper = values[half];
        if (n % 2 == 1) return upper;
        const float lower = *std::max_element(values, values + half);
        return 0.5f * (lower + upper);
    }
    int kept = n;
    double mean = 0;
    for (;;) {
        double sum = 0, squares = 0;
        for (int i = 0; i < kept; ++i) sum += values[i];
        mean = sum / kept;
        // With fewer than 3 values left, their mean is returned without clipping.
        if (kept < 3) break;
        for (int i = 0; i < kept; ++i) squares += (values[i] - mean) * (values[i] - mean);
        // The limit uses the sample standard deviation of the values still kept. For {10, 10, 10,
        // 10, 100} and kappa 1.5: mean 28, deviation about 40.2, limit about 60.4, so 100 is
        // dropped and the next pass keeps all four 10s.
        const double limit = kappa * std::sqrt(squares / (kept - 1));
        int next = 0;
        for (int i = 0; i < kept; ++i)
            if (std::fabs(values[i] - mean) <= limit) values[next++] = values[i];
        // Stops when a pass drops nothing, or when it would drop everything, in which case the
        // last mean stands.
        if (next == kept || next == 0) break;
        kept = next;
    }
    return static_cast<float>(mean);
}

namespace {

// Median of a frame after the subtraction, from a histogram of whole values: flats lie
// thousands of counts above zero, so one count is fine enough.
bool FrameMedian(const CombineRequest& r, int frame, std::vector<float>& band, double& median,
                 std::string& error) {
    // One bin per whole count from 0 to 65535; each value is clamped into that range and rounded
    // to the nearest bin.
    std::vector<uint32_t> histogram(65536, 0);
    const size_t w = static_cast<size_t>(r.width);
    for (int row = 0; row < r.height; row += r.bandRows) {
        const int count = std::min(r.bandRows, r.height - row);
        if (!r.read(frame, row, count, band.data())) {
            error = "frame " + std::to_string(frame + 1) + " could not be read";
            return false;
        }
        // The subtracted master is indexed at the same row, so its band lines up pixel for pixel
        // with the frame's band.
        const float* sub = r.subtract ? r.subtract->data() + row * w : nullptr;
        for (size_t i = 0; i < count * w; ++i) {
            const float v = sub ? band[i] - sub[i] : band[i];
            ++histogram[static_cast<size_t>(std::clamp(v, 0.0f, 65535.0f) + 0.5f)];
        }
    }
    // half is the ceiling of half the pixel count, so for 5 pixels the median is the first bin
    // where the running count reaches 3.
    const uint64_t half = (static_cast<uint64_t>(r.width) * r.height + 1) / 2;
    uint64_t seen = 0;
    for (size_t v = 0; v < histogram.size(); ++v) {
        seen += histogram[v];
        if (seen >= half) {
            median = static_cast<double>(v);
            break;
        }
    }
    // A zero median would make the scale 1/median infinite, so such a frame stops the whole
    // combination.
    if (median <= 0) {
        error = "frame " + std::to_string(frame + 1) + " has no signal to normalise";
        return false;
    }
    return true;
}

}  // namespace

bool CombineFrames(const CombineRequest& r, std::vector<float>& master, std::string& error) {
    if (r.frames <= 0 || r.width <= 0 || r.height <= 0 || r.bandRows <= 0 || !r.read) {
        error = "nothing to combine";
        return false;
    }
    const size_t w = static_cast<size_t>(r.width);
    const size_t bandPixels = static_cast<size_t>(r.bandRows) * w;
    if (r.subtract && r.subtract->size() != w * r.height) {
        error = "the master to subtract has another size";
        return false;
    }
    // Every frame is weighted 1 unless normalisation sets the reciprocal of its median.
    std::vector<float> scale(r.frames, 1.0f);
    // One band buffer per frame, side by side; FrameMedian borrows it as scratch space before the
    // combining pass.
    std::vector<float> bands(bandPixels * r.frames);
    // Normalising reads every frame in full once to find its median, before the combining pass
    // reads it again band by band.
    if (r.normalise) {
        for (int f = 0; f < r.frames; ++f) {
            double median = 0;
            if (!FrameMedian(r, f, bands, median, error)) return false;
            scale[f] = static_cast<float>(1.0 / median);
        }
    }
    master.assign(w * r.height, 0.0f);
    for (int row = 0; row < r.height; row += r.bandRows) {
        // Abort is honoured only between bands; the master is cleared so a partial result is never
        // returned.
        if (r.abort && r.abort->load()) {
            master.clear();
            error = "aborted";
            return false;
        }
        const int count = std::min(r.bandRows, r.height - row);
        const size_t pixels = count * w;
        for (int f = 0; f < r.frames; ++f) {
            float* band = bands.data() + f * bandPixels;
            if (!r.read(f, row, count, band)) {
                master.clear();
                error = "frame " + std::to_string(f + 1) + " could not be read";
                return false;
            }
            const float* sub = r.subtract ? r.subtract->data() + row * w : nullptr;
            const float s = scale[f];
            // The subtraction and scaling pass is skipped when there is neither a master to
            // subtract nor normalisation, leaving the read values as they are.
            if (sub || r.normalise)
                for (size_t i = 0; i < pixels; ++i) band[i] = (band[i] - (sub ? sub[i] : 0)) * s;
        }
        // The pixels of a band are independent: they are shared out among the processor cores.
        float* out = master.data() + row * w;
        auto combineRange = [&](size_t begin, size_t end) {
            // Each range gets its own scratch vector because CombineValues reorders the values it
            // is given.
            std::vector<float> values(r.frames);
            for (size_t i = begin; i < end; ++i) {
                for (int f = 0; f < r.frames; ++f) values[f] = bands[f * bandPixels + i];
                out[i] = CombineValues(values.data(), r.frames, r.method, r.kappa);
            }
        };
        // hardware_concurrency may report 0, which becomes 1; at most 8 workers are used.
        const size_t workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
        std::vector<std::thread> threads;
        // Worker t takes the band's pixels from pixels*t/workers to pixels*(t+1)/workers and this
        // thread takes the first share: for 100 pixels and 3 workers, 0 to 33 here, 33 to 66 and
        // 66 to 100 in the threads.
        for (size_t t = 1; t < workers; ++t)
            threads.emplace_back(combineRange, pixels * t / workers, pixels * (t + 1) / workers);
        combineRange(0, pixels / workers);
        // All workers are joined before the next band, whose reading overwrites the shared band
        // buffers.
        for (std::thread& thread : threads) thread.join();
    }
    return true;
}

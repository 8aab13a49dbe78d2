// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/MasterTaking.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "acquisition/CameraCapabilities.h"
#include "acquisition/FrameTaker.h"
#include "base/OperatorHooks.h"
#include "calibration/ApplyCalibration.h"
#include "calibration/CalibrationLibrary.h"
#include "calibration/MasterCombine.h"
#include "files/FitsFile.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock, so changes to the wall clock do not upset the cooling
// timeout or the readout estimate.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The frames of one master on disk, so that memory holds one frame whatever their number. The
// file is removed when the spool goes, whichever way the run ends.
class FrameSpool {
  public:
    // Mode w+b creates the file or empties an existing one of that name; Open must hold before
    // Append or ReadRows is used.
    FrameSpool(std::string path, int width, int height)
        : path_(std::move(path)), width_(width), height_(height) {
        file_ = std::fopen(path_.c_str(), "w+b");
        // One row of pixels, reused for every row ReadRows converts.
        rowBuffer_.resize(static_cast<size_t>(width_));
    }
    ~FrameSpool() {
        if (file_) std::fclose(file_);
        std::error_code ignored;
        // The error-code form of remove, so a missing file does not throw from the destructor.
        std::filesystem::remove(path_, ignored);
    }
    FrameSpool(const FrameSpool&) = delete;
    FrameSpool& operator=(const FrameSpool&) = delete;

    bool Open() const { return file_ != nullptr; }
    bool Append(const std::uint16_t* pixels) {
        const size_t n = static_cast<size_t>(width_) * height_;
        // The seek to the end comes first because ReadRows may have left the position inside the
        // file, and a stream opened for update needs a seek between a read and a write.
        if (std::fseek(file_, 0, SEEK_END) != 0) return false;
        if (std::fwrite(pixels, sizeof *pixels, n, file_) != n) return false;
        ++frames_;
        // Flushed after each frame so that its pixels can be read back through the same stream.
        return std::fflush(file_) == 0;
    }
    // Rows of one frame as floats, for the combination.
    bool ReadRows(int frame, int row, int count, float* out) {
        // Only whole rows of frames already appended can be read; a range past the last row is
        // refused.
        if (frame < 0 || frame >= frames_ || row < 0 || row + count > height_) return false;
        // Byte offset example: frame 2, row 10 of a 100 by 50 frame starts at (2*50+10)*100*2 =
        // 22000.
        const long long first =
            (static_cast<long long>(frame) * height_ + row) * width_ * sizeof(std::uint16_t);
        // fseeko takes an off_t, which can reach past the long range of fseek for a spool of many
        // large frames.
        if (fseeko(file_, static_cast<off_t>(first), SEEK_SET) != 0) return false;
        for (int r = 0; r < count; ++r) {
            if (std::fread(rowBuffer_.data(), sizeof(std::uint16_t), rowBuffer_.size(), file_) !=
                rowBuffer_.size())
                return false;
            // Each pixel is widened to a float at its row's place in out, which must hold count
            // times width floats.
            std::copy(rowBuffer_.begin(), rowBuffer_.end(), out + static_cast<size_t>(r) * width_);
        }
        return true;
    }
    int Frames() const { return frames_; }

  private:
    std::string path_;
    int width_, height_;
    std::FILE* file_ = nullptr;
    int frames_ = 0;
    std::vector<std::uint16_t> rowBuffer_;
};

// "master dark of 2 s at 2x2", as the operator's texts name a master.
std::string MasterName(const MasterInfo& m) {
    // The kind text is lower-cased to sit inside a sentence.
    std::string kind = MasterKindText(m.kind);
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A bias has no exposure, so none is named; %g prints 2 s rather than 2.000000 s.
    if (m.kind == MasterKind::Bias) return FormatText("%s at %dx%d", kind.c_str(), m.binX, m.binY);
    return FormatText("%s of %g s at %dx%d", kind.c_str(), m.exposure, m.binX, m.binY);
}

class MasterRun {
  public:
    MasterRun(const MasterTakingRequest& request, const std::atomic<bool>& abort,
              std::string& error)
        : r_(request), abort_(abort), error_(error), library_(request.folder) {
        // framesTotal is the sum of all requested masters' counts, fixed before any frame is
        // taken.
        for (const MasterInfo& m : r_.masters) progress_.framesTotal += m.count;
    }

    bool Run() {
        // The library is rebuilt from its folder before any match is made.
        library_.Rebuild();
        // Bias and darks first: the flats need them subtracted, and a camera without a shutter
        // is covered once for all of them.
        order_ = r_.masters;
        // stable_partition keeps the requested order within the bias-and-dark group and within the
        // flats.
        std::stable_partition(order_.begin(), order_.end(),
                              [](const MasterInfo& m) { return m.kind != MasterKind::Flat; });
        if (r_.setCooler) {
            // The cooler is set once, before any master; a failure ends the run with the camera's
            // result text.
            if (const int result = VYRSetCoolerTarget(r_.camera, r_.setTemp); result != 0)
                return Fail(FormatText("The cooler could not be set to %.1f °C (%s).", r_.setTemp,
                                       CameraResultText(result)));
        }
        bool covered = false, lit = false;
        for (const MasterInfo& m : order_) {
            const bool dark = m.kind != MasterKind::Flat;
            // Every bias and dark waits for the set-point again; flats do not wait.
            if (dark && !WaitForSetPoint()) return false;
            // Without a shutter the operator is asked once to cover the telescope before the first
            // bias or dark, and once, after all of them, to light the flat source; with a shutter
            // neither question is asked.
            if (!r_.hasShutter && dark && !covered) {
                if (!Ask(kCoverTelescopeText)) return false;
                covered = true;
            }
            if (!r_.hasShutter && !dark && !lit) {
                if (!Ask(kLightFlatSourceText)) return false;
                lit = true;
            }
            if (!TakeMaster(m)) return false;
        }
        Report("All masters are in the library.");
        return true;
    }

  private:
    // Keeps the message for the caller and returns false, so each failure path can return its
    // result directly.
    bool Fail(std::string why) {
        error_ = std::move(why);
        return false;
    }
    bool Aborted() { return Fail(kMasterTakingAbortedText); }

    bool Ask(const std::string& question) {
        // Without an ask hook no question is shown; a declined question or an abort flagged
        // meanwhile both end the run as aborted.
        if (r_.ask && !r_.ask(question)) return Aborted();
        return !abort_.load() || Aborted();
    }

    void Report(std::string step) {
        progress_.step = std::move(step);
        // The whole progress record is passed each time, with only the step text changed here.
        if (r_.progress) r_.progress(progress_);
    }

    // Polls the sensor until it is within the tolerance of the set-point.
    bool WaitForSetPoint() {
        const Clock::time_point start = Clock::now();
        for (;;) {
            if (abort_.load()) return Aborted();
            double sensor = 0;
            if (const int result =
                    VYRMeasureTemperature(r_.camera, VYR_TEMPERATURE_SENSOR, &sensor);
                result != 0)
                return Fail(FormatText("The sensor temperature cannot be read (%s).",
                                       CameraResultText(result)));
            // Example: a set-point of -10 °C with a tolerance of 0.5 accepts a sensor at -9.6, as
            // the difference of 0.4 lies within it.
            if (std::fabs(sensor - r_.setTemp) <= r_.tolerance) return true;
            // The timeout counts from the start of this wait, so each bias or dark gets the full
            // coolingTimeout.
            if (SecondsSince(start) >= r_.coolingTimeout)
                return Fail(FormatText(
                    "The sensor did not reach the set-point of %.1f °C within %g s: it is at "
                    "%.1f °C.",
                    r_.setTemp, r_.coolingTimeout, sensor));
            Report(FormatText("Cooling to %.1f °C: the sensor is at %.1f °C", r_.setTemp, sensor));
            // Polls every 200 ms, reporting the current sensor reading each time.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // What is left of the run: the exposures to come and a readout each.
    double SecondsLeft(int framesOfCurrentLeft, double currentExposure) const {
        // Example: 3 frames of 2 s left with a readout of 0.5 s give 7.5 s; a later bias of 10
        // frames adds 10*(0+0.5) = 5, for 12.5 s. readout_ stays 0 until the first frame has been
        // timed.
        double left = framesOfCurrentLeft * (currentExposure + readout_);
        // next_ has already moved past the current master, so only the masters after it are added
        // here.
        for (size_t i = next_; i < order_.size(); ++i) {
            const MasterInfo& m = order_[i];
            left += m.count * ((m.kind == MasterKind::Bias ? 0 : m.exposure) + readout_);
        }
        return left;
    }

    bool TakeMaster(const MasterInfo& m) {
        const std::string name = MasterName(m);
        // One spool per master, always under the same name in the library folder; the file is
        // deleted when TakeMaster returns.
        FrameSpool spool((std::filesystem::path(r_.folder) / ".master-frames.spool").string(),
                         m.width, m.height);
        if (!spool.Open())
            return Fail("The spool file for the frames cannot be made in " + r_.folder + ".");
        FrameRequest frames;
        // Flats are taken as normal light frames.
        frames.frameType = m.kind == MasterKind::Bias   ? FRAME_BIAS
                           : m.kind == MasterKind::Dark ? FRAME_DARK
                                                        : FRAME_NORMAL;
        const double exposure = m.kind == MasterKind::Bias ? 0 : m.exposure;
        // Rounded to whole milliseconds: 2.5 s gives 2500, and a bias 0.
        frames.exposureMs = static_cast<int>(std::lround(exposure * 1000));
        frames.binX = m.binX;
        frames.binY = m.binY;
        frames.offsetX = m.originX;
        frames.offsetY = m.originY;
        frames.width = m.width;
        frames.height = m.height;
        frames.count = m.count;

        Master master;
        master.info = m;
        master.info.method = r_.method;
        // Advanced before SecondsLeft, so that the current master is counted only through its own
        // frames left.
        ++next_;
        progress_.secondsLeft = SecondsLeft(m.count, exposure);
        Report(FormatText("Taking the %s", name.c_str()));
        Clock::time_point last = Clock::now();
        bool spooled = true;
        auto sink = [&](const TakenFrame& frame) {
            // Whatever a frame took beyond its exposure is readout (and flushing, for the first).
            const double took = SecondsSince(last);
            last = Clock::now();
            // A running mean over all frames of the run, negatives taken as 0: after 2 frames at
            // 0.4 s, a frame taking 3.0 s of which 2.5 s were exposed gives (0.8+0.5)/3, about
            // 0.43 s.
            readout_ = (readout_ * measured_ + std::max(0.0, took - frame.exposedSeconds)) /
                       (measured_ + 1);
            ++measured_;
            // The master's temperature and start date come from its first frame.
            if (frame.number == 1) {
                master.info.ccdTemp = frame.sensorTemp;
                master.info.dateObs = UtcDateText(frame.startTime);
            }
            // A write failure makes the sink return false and leaves spooled false for the check
            // after TakeFrames.
            if (!spool.Append(frame.pixels)) return spooled = false;
            ++progress_.framesDone;
            progress_.secondsLeft = SecondsLeft(m.count - frame.number, exposure);
            Report(
                FormatText("Taking the %s: frame %d of %d", name.c_str(), frame.number, m.count));
            return true;
        };
        std::string why;
        // An abort is recognised by the text TakeFrames reports, and is reported with the aborted
        // text rather than as a failure.
        if (!TakeFrames(r_.camera, frames, abort_, sink, why))
            return why == kFramesAbortedText ? Aborted()
                                             : Fail("Taking the " + name + " failed: " + why + ".");
        // Every requested frame must be on disk before the combination starts.
        if (!spooled || spool.Frames() != m.count)
            return Fail("The frames of the " + name + " could not be spooled to " + r_.folder +
                        ".");

        CombineRequest combine;
        combine.frames = spool.Frames();
        combine.width = m.width;
        combine.height = m.height;
        combine.method = r_.method;
        combine.abort = &abort_;
        // The combination reads rows from the spool as it needs them, through the spool's float
        // conversion.
        combine.read = [&spool](int f, int row, int count, float* out) {
            return spool.ReadRows(f, row, count, out);
        };
        std::vector<float> level;
        if (m.kind == MasterKind::Flat) {
            // Flats get the bias and dark level subtracted and are normalised; a failing FlatLevel
            // has already set error_.
            if (!FlatLevel(m, level)) return false;
            combine.subtract = &level;
            combine.normalise = true;
        }
        Report(FormatText("Combining the %s", name.c_str()));
        if (!CombineFrames(combine, master.pixels, why))
            return abort_.load() ? Aborted()
                                 : Fail("Combining the " + name + " failed: " + why + ".");
        if (!library_.Store(master, why))
            return Fail("Filing the " + name + " failed: " + why + ".");
        return true;
    }

    // What a calibrated frame of the flat's settings gets subtracted: the library's matching bias
    // and dark, scaled as for any frame.
    bool FlatLevel(const MasterInfo& m, std::vector<float>& level) {
        const FrameInfo frame{m.camera, m.binX,   m.binY,     m.originX, m.originY,
                              m.width,  m.height, m.exposure, r_.setTemp};
        // Matched at the run's set-point, the temperature the darks were waited for.
        CalibrationMatch match = library_.Match(frame, r_.tolerance);
        // The flat match is dropped, so that only bias and dark make up the level.
        match.flat.reset();
        // At least one of bias and dark must match; the match's reason explains a miss.
        if (!match.bias && !match.dark)
            return Fail("The flats cannot be made: " + match.reason + ".");
        CalibrationPlan plan;
        std::string why;
        if (!plan.Prepare(match, frame, why)) return Fail("The flats cannot be made: " + why + ".");
        // The plan's level is copied out, so it outlives the plan.
        level.assign(plan.Level().begin(), plan.Level().end());
        return true;
    }

    // r_, abort_ and error_ belong to the caller and must outlive the run.
    const MasterTakingRequest& r_;
    const std::atomic<bool>& abort_;
    std::string& error_;
    CalibrationLibrary library_;
    MasterTakingProgress progress_;
    std::vector<MasterInfo> order_;
    size_t next_ = 0;  // into order_, for the time left
    // Mean seconds per frame beyond its exposure, over the measured_ frames of the whole run.
    double readout_ = 0;
    int measured_ = 0;
};

}  // namespace

bool TakeMissingMasters(const MasterTakingRequest& request, const std::atomic<bool>& abort,
                        std::string& error) {
    error.clear();
    // Both are checked before anything touches the camera or the folder.
    if (request.camera == VYR_NO_HANDLE || request.folder.empty()) {
        error = "There is no camera or no library folder.";
        return false;
    }
    return MasterRun(request, abort, error).Run();
}

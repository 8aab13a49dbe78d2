// SPDX-License-Identifier: GPL-3.0-or-later
#include "libvyr/SimAccessories.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <type_traits>

#include "libvyr/CallLog.h"
#include "libvyr/libvyr.h"

namespace vyrsim {
namespace {

// Returns b minus a in seconds as a double; the result is negative when b is earlier than a.
double SecondsBetween(SimClock::time_point a, SimClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A wheel turns the short way round, taking moveMs per slot passed.
class WheelState {
  public:
    explicit WheelState(const WheelConfig& c) : config_(c) {}

    const WheelConfig& Config() const { return config_; }

    // The slot in front of the sensor at this moment becomes the start of the new move, so a move
    // ordered mid-turn starts from where the wheel is now.
    void MoveTo(int slot, SimClock::time_point now) {
        std::lock_guard lock(mutex_);
        from_ = SlotLocked(now);
        target_ = slot;
        start_ = now;
    }
    // The slot in front of the sensor (the one being passed while moving).
    int Slot(SimClock::time_point now, bool* moving) {
        std::lock_guard lock(mutex_);
        const int slot = SlotLocked(now);
        *moving = slot != target_ || now < Arrival();
        return slot;
    }

  private:
    // The short way round: from 4 to 2 on five slots is min(2, 3) = 2 slots.
    int Distance() const {
        const int d = std::abs(target_ - from_);
        return std::min(d, config_.slots - d);
    }
    SimClock::time_point Arrival() const {
        return start_ + std::chrono::milliseconds(int64_t(Distance()) * config_.moveMs);
    }
    // Slots run from 1 to n. For example, with n = 5, from 4 to target 2, (2 - 4 + 5) % 5 = 3 > 2,
    // so the wheel turns backward, and after one slot's time it gives ((4 - 1 - 1) % 5 + 5) % 5 +
    // 1 = 3.
    int SlotLocked(SimClock::time_point now) const {
        if (now >= Arrival() || config_.moveMs == 0) return target_;
        const int passed = int(SecondsBetween(start_, now) * 1000.0 / config_.moveMs);
        const int n = config_.slots;
        // Forward is the short way when going up by at most half the wheel.
        const bool forward = (target_ - from_ + n) % n <= n / 2;
        const int step = forward ? passed : -passed;
        // The extra + n keeps the remainder non-negative when step is negative; slot numbers shift
        // to 0-based for the wrap and back to 1-based after it.
        return ((from_ - 1 + step) % n + n) % n + 1;
    }

    const WheelConfig config_;
    std::mutex mutex_;
    // Both start at slot 1, so a wheel that was never moved reports slot 1 as still.
    int from_ = 1, target_ = 1;
    SimClock::time_point start_{};
};

// The focuser's position runs at its speed towards the target; the optics follow the position
// with the backlash as play, so that a reversal first takes up the play without moving them.
class FocuserState {
  public:
    FocuserState(const FocuserConfig& c, SimClock::time_point now)
        : config_(c), from_(c.position), target_(c.position), optics_(c.position), created_(now) {}

    const FocuserConfig& Config() const { return config_; }

    // Counts the moves asked of it since the configuration was set; true when the move of
    // number failing is this one.
    bool CountMove(int failing) {
        std::lock_guard lock(mutex_);
        return ++moves_ == failing;
    }
    // The play is worked out from the position reached so far before from_ is reset, so slack
    // taken up during an interrupted move is kept.
    void MoveTo(int target, SimClock::time_point now) {
        std::lock_guard lock(mutex_);
        const double position = PositionLocked(now);
        optics_ = Play(optics_, position);
        from_ = position;
        target_ = target;
        start_ = now;
    }
    double Position(SimClock::time_point now, bool* moving) {
        std::lock_guard lock(mutex_);
        const double position = PositionLocked(now);
        *moving = position != target_;
        return position;
    }
    // Takes no lock because it reads only config_ and created_, which are fixed at construction;
    // the drift starts when the state is created and is clamped to between -60 and 60.
    double Temperature(SimClock::time_point now) const {
        const double hours = SecondsBetween(created_, now) / 3600.0;
        return std::clamp(config_.temperature + config_.driftPerHour * hours, -60.0, 60.0);
    }
    // Distance from best focus as a blur radius in pixels, signed.
    double Defocus(SimClock::time_point now) {
        std::lock_guard lock(mutex_);
        // The best focus shifts by stepsPerDegree for each degree the temperature has drifted from
        // its configured start.
        const double optics = Play(optics_, PositionLocked(now));
        const double best =
            config_.best + config_.stepsPerDegree * (Temperature(now) - config_.temperature);
        return (optics - best) / config_.stepsPerPixel;
    }

  private:
    // For example, speed 100 from 1000 to 1500, 2 s after the start, has travelled 200 and gives
    // 1200; positions between the ends are rounded to whole steps, and a start_ later than now
    // counts as no travel.
    double PositionLocked(SimClock::time_point now) const {
        const double travelled = config_.speed * std::max(0.0, SecondsBetween(start_, now));
        const double distance = target_ - from_;
        if (std::fabs(distance) <= travelled) return target_;
        return std::round(from_ + std::copysign(travelled, distance));
    }
    // For example, with backlash 10 and optics at 100, position 130 drags the optics to 120;
    // position 115 then pulls them down to 115; position 118 after that leaves them at 115 until
    // the play of 10 is used up.
    double Play(double optics, double position) const {
        if (position - optics > config_.backlash) return position - config_.backlash;
        if (position < optics) return position;
        return optics;
    }

    const FocuserConfig config_;
    std::mutex mutex_;
    double from_, target_, optics_;
    // Never reset inside one state; a new count only starts when the registry replaces the state.
    int moves_ = 0;
    SimClock::time_point start_{}, created_;
};

// The states of one kind, renewed with the configuration.
template <class State>
class Registry {
  public:
    // When the configuration generation has changed, every stored state is dropped. Devices opened
    // earlier keep their old state through their own shared_ptr.
    template <class Config>
    std::shared_ptr<State> For(const Config& config, SimClock::time_point now) {
        std::lock_guard lock(mutex_);
        const uint64_t generation = ConfigGeneration();
        if (generation != generation_) {
            states_.clear();
            generation_ = generation;
        }
        // States are keyed by device name, so two opens of the same name share one state.
        auto& state = states_[config.name];
        if (!state) {
            // The choice is made at compile time: FocuserState needs the creation time for its
            // temperature drift, and WheelState takes only the configuration.
            if constexpr (std::is_constructible_v<State, const Config&, SimClock::time_point>)
                state = std::make_shared<State>(config, now);
            else
                state = std::make_shared<State>(config);
        }
        return state;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<State>> states_;
    uint64_t generation_ = 0;
};

// Function-local static, built on first use.
Registry<WheelState>& Wheels() {
    static Registry<WheelState> registry;
    return registry;
}

Registry<FocuserState>& Focusers() {
    static Registry<FocuserState> registry;
    return registry;
}

// What the wheel and focuser devices share: their lock and being closed.
template <class Base, class State>
class SimAccessory : public Base {
  public:
    // The device's own mutex_ is separate from the state's lock, and closing only sets the flag;
    // it leaves the shared state alone.
    explicit SimAccessory(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::mutex& Mutex() override { return mutex_; }
    void Close() override { closed_ = true; }
    bool Closed() const override { return closed_; }

  protected:
    std::shared_ptr<State> state_;

  private:
    std::mutex mutex_;
    bool closed_ = false;
};

class SimWheel : public SimAccessory<WheelDevice, WheelState> {
  public:
    using SimAccessory::SimAccessory;

    int ReadSlotCount(int* count) override {
        *count = state_->Config().slots;
        return 0;
    }
    int ReadSlotName(int slot, std::string& name) override {
        if (int r = CheckSlot(slot)) return r;
        // CheckSlot has already ensured 1 <= slot <= slots, so slot - 1 indexes names.
        name = state_->Config().names[size_t(slot - 1)];
        return 0;
    }
    int MoveToSlot(int slot) override {
        if (int r = CheckSlot(slot)) return r;
        state_->MoveTo(slot, SimClock::now());
        return 0;
    }
    int ReadSlot(int* slot, int* moving) override {
        bool m = false;
        *slot = state_->Slot(SimClock::now(), &m);
        *moving = m;
        return 0;
    }

  private:
    // Returns the nonzero result of Fail for an out-of-range slot, so callers can pass it straight
    // on.
    int CheckSlot(int slot) const {
        return slot < 1 || slot > state_->Config().slots ? Fail(VYR_ERROR_ARGUMENT, "no such slot")
                                                         : 0;
    }
};

class SimFocuser : public SimAccessory<FocuserDevice, FocuserState> {
  public:
    using SimAccessory::SimAccessory;

    int ReadLimits(int* minimum, int* maximum) override {
        *minimum = 0;
        *maximum = state_->Config().max;
        return 0;
    }
    int ReadPosition(int* position, int* moving) override {
        bool m = false;
        *position = int(state_->Position(SimClock::now(), &m));
        *moving = m;
        return 0;
    }
    int MoveTo(int position) override {
        // The limits are checked before the fault counter, so rejected moves do not count towards
        // faultFocuserMove.
        if (position < 0 || position > state_->Config().max)
            return Fail(VYR_ERROR_ARGUMENT, "position outside the focuser's limits");
        if (int r = InjectedFault()) return r;
        state_->MoveTo(position, SimClock::now());
        return 0;
    }
    int MoveBy(int steps) override {
        bool moving = false;
        // Counts from the current position, which may be mid-move, not from the target. int64_t
        // keeps position + steps from overflowing int before the range check.
        const int64_t target = int64_t(state_->Position(SimClock::now(), &moving)) + steps;
        if (target < 0 || target > state_->Config().max)
            return Fail(VYR_ERROR_ARGUMENT, "move beyond the focuser's limits");
        // A move failed by injection does not start, so the focuser keeps its earlier move.
        if (int r = InjectedFault()) return r;
        state_->MoveTo(int(target), SimClock::now());
        return 0;
    }
    int MeasureTemperature(double* value) override {
        if (!state_->Config().hasTemperature)
            return Fail(VYR_ERROR_UNSUPPORTED, "focuser has no temperature sensor");
        *value = std::round(state_->Temperature(SimClock::now()) * 100.0) / 100.0;
        return 0;
    }

  private:
    int InjectedFault() {
        // Only the one move whose count equals faultFocuserMove fails; the moves before and after
        // it succeed.
        return state_->CountMove(CurrentConfig()->faultFocuserMove)
                   ? Fail(VYR_ERROR_DEVICE, "simulated focuser failure")
                   : 0;
    }
};

template <class Device, class Base, class Config, class State>
int OpenAccessory(const Config* config, Registry<State>& registry, std::unique_ptr<Base>& out) {
    if (!config) return Fail(VYR_ERROR_NOT_FOUND, "no such device");
    // A refused connect returns before a state is created or fetched.
    if (CurrentConfig()->ConnectRefused(config->name))
        return Fail(VYR_ERROR_DEVICE, "simulated connect failure");
    out = std::make_unique<Device>(registry.For(*config, SimClock::now()));
    return 0;
}

}  // namespace

int OpenSimWheel(const std::string& name, std::unique_ptr<WheelDevice>& out) {
    // Holding the configuration keeps it in place for the whole call while the pointer returned by
    // FindWheel is used.
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    return OpenAccessory<SimWheel>(config->FindWheel(name), Wheels(), out);
}

int OpenSimFocuser(const std::string& name, std::unique_ptr<FocuserDevice>& out) {
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    return OpenAccessory<SimFocuser>(config->FindFocuser(name), Focusers(), out);
}

// Appends to the list without clearing it.
void ListSimWheels(std::vector<ScanEntry>& list) {
    for (const WheelConfig& w : CurrentConfig()->wheels)
        list.push_back({VYR_DEVICE_FILTER_WHEEL, w.name,
                        "Vyr filter wheel, " + std::to_string(w.slots) + " slots, USB"});
}

void ListSimFocusers(std::vector<ScanEntry>& list) {
    for (const FocuserConfig& f : CurrentConfig()->focusers)
        list.push_back({VYR_DEVICE_FOCUSER, f.name, "Vyr focuser, USB"});
}

// Adds up the defocus of every focuser bound to this camera, so the result is 0 when there is
// none. A focuser that was never opened still gets a state here, which starts its temperature
// drift.
double SimFocuserDefocus(const std::string& camera, SimClock::time_point now) {
    std::shared_ptr<const SimConfig> config = CurrentConfig();
    double defocus = 0;
    for (const FocuserConfig& f : config->focusers)
        if (f.camera == camera) defocus += Focusers().For(f, now)->Defocus(now);
    return defocus;
}

}  // namespace vyrsim
